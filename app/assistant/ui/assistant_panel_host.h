#pragma once

// The assistant panel in the running program: the workspace's right-hand
// view that shows the panel of the novel in front over that novel's
// session. Another novel in front replaces the panel by one over its own
// session; the session left behind goes on (a running turn finishes and is
// saved) and its novel's next panel shows it as it stands.

#include "writing/manuscript_store.h"
#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel_hooks.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace pnd {

class ExperienceStore;

class AiAssistantPanel;
struct AssistantPanelViewInputs;
struct Project;
class AiContextPrefs;
class AssistantSessions;
class SkillRegistry;
class DocumentService;
class LlmClientRegistry;
class ModelChannels;
class OpenChapters;
class OpenPages;
class ProjectFilesSignal;
class WorkspaceScreen;

struct AssistantHostDeps {
  AssistantSessions* sessions = nullptr;
  LlmClientRegistry* registry = nullptr;
  ModelChannels* channels = nullptr;
  PendingEditsStore* pendingEdits = nullptr;
  DocumentService* documents = nullptr;
  ProjectFilesSignal* filesSignal = nullptr;
  std::shared_ptr<AtomicFileStore> files;
  // The open chapters, whose typing lands before the agent moves or trashes
  // their file; none: no page is open anywhere.
  OpenChapters* openChapters = nullptr;
  // The agent's direct writes (免确认).
  ProgramTextLanding land;
  // The canon library the agent's chapter fallback reads.
  CanonLookup canon;
  // The web tools' context; none: the agent has no web tools.
  std::optional<WebToolContext> web;
  const AiContextPrefs* aiPrefs = nullptr;
  const SkillRegistry* skills = nullptr;
  // The experience notes the plain chat's prompt draws on; none: no notes.
  std::shared_ptr<const ExperienceStore> experience;
  // Plays the writer's completion sound at the end of a turn; none: silent.
  std::function<void()> playCompletionSound;
  // The skill picker's link to the skill settings.
  std::function<void()> openSkillSettings;
  // The review dialog over `context`'s window.
  std::function<QCoro::Task<std::optional<bool>>(PendingEdit edit, QString projectRoot, QWidget* context)> review;
  // The trash confirmation of the agent's file tool.
  std::function<QCoro::Task<bool>(QString path, QWidget* context)> confirmTrash;
  AssistantPanelHooks hooks;
};

// Opens the document at `relativePath` of the open novel in the workspace,
// or tells the writer it is not there.
QCoro::Task<void> openProjectDocumentByName(QPointer<WorkspaceScreen> screen, DocumentService* documents,
                                            QString relativePath);

class AssistantPanelHost : public QWidget {
  Q_OBJECT
 public:
  AssistantPanelHost(AssistantHostDeps deps, WorkspaceScreen& screen, QWidget* parent = nullptr);
  ~AssistantPanelHost() override;
  AiAssistantPanel* panel() const;
  // The session of the novel in front; none before the first panel.
  AssistantSession* session() const;
  // Sends `prompt` as the writer's first message once the panel's
  // conversations are loaded; false when no panel is shown.
  bool sendPrompt(QString prompt);
  // Shows the panel with `text` in its composer, unsent.
  bool prefill(QString text);
  // The review of the waiting edit of a file of the novel in front (the
  // side bar's row of a file the agent wrote that is not on disk yet).
  void reviewPendingFile(const QString& relativePath);

 private:
  void showCurrentProject();
  void completeHooks(AssistantPanelHooks& hooks, const QString& projectRoot) const;
  AssistantSessionInputs sessionInputs(const std::optional<Project>& project);
  AssistantPanelViewInputs viewInputs(const std::optional<Project>& project) const;

  AssistantHostDeps deps_;
  QPointer<WorkspaceScreen> screen_;
  QPointer<AiAssistantPanel> panel_;
  QString shownKey_;
  QPointer<AssistantSession> session_;
  // The workspace's steps around the agent's moves and trashes.
  std::unique_ptr<OpenPages> openPages_;
};

}  // namespace pnd
