#pragma once

// The assistant panel in the running program: the workspace's right-hand
// view that shows the panel of the novel in front, made afresh when another
// novel comes up, over the process-wide sessions every panel shares.

#include "writing/manuscript_store.h"
#include "assistant/assistant_panel_controller.h"
#include "assistant/ui/assistant_panel_hooks.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace pnd {

class ExperienceStore;

class AiAssistantPanel;
class AiContextPrefs;
class AssistantSessions;
class SkillRegistry;
class DocumentService;
class LlmClientRegistry;
class ModelChannels;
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
  // The agent's direct writes (免确认).
  ProgramTextLanding land;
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
  AiAssistantPanel* panel() const;
  // Sends `prompt` as the writer's first message once the panel's
  // conversations are loaded; false when no panel is shown.
  bool sendPrompt(QString prompt);
  // Shows the panel with `text` in its composer, unsent.
  bool prefill(QString text);

 private:
  void showCurrentProject();
  void completeHooks(AssistantPanelHooks& hooks, const QString& projectRoot) const;

  AssistantHostDeps deps_;
  QPointer<WorkspaceScreen> screen_;
  QPointer<AiAssistantPanel> panel_;
  QString shownKey_;
  QHash<QString, QPointer<AiAssistantPanel>> kept_;
};

}  // namespace pnd
