#pragma once

// The assistant panel in the running program: the process-wide state every
// panel shares (one thread per novel and one without, the conversation
// list and its file) and the workspace's right-hand view that shows the
// panel of the novel in front, made afresh when another novel comes up.

#include "assistant/assistant_panel_controller.h"
#include "assistant/ui/assistant_panel_hooks.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace pnd {

class AiAssistantPanel;
class DocumentService;
class LlmClientRegistry;
class ModelChannels;
class ProjectFilesSignal;
class WorkspaceScreen;

// Lives for the whole process: closing the panel or switching novels keeps
// a conversation (and a running turn) where it is.
class AssistantPanels {
 public:
  explicit AssistantPanels(QString conversationsFile);
  // "" (or none) is the thread of the panel without a novel.
  AssistantThread* threadFor(const QString& projectId);
  AiConversationStore& store() { return store_; }
  ConversationList& list() { return list_; }

 private:
  AiConversationStore store_;
  ConversationList list_;
  QHash<QString, std::shared_ptr<AssistantThread>> threads_;
};

struct AssistantHostDeps {
  AssistantPanels* panels = nullptr;
  LlmClientRegistry* registry = nullptr;
  ModelChannels* channels = nullptr;
  PendingEditsStore* pendingEdits = nullptr;
  DocumentService* documents = nullptr;
  ProjectFilesSignal* filesSignal = nullptr;
  std::shared_ptr<AtomicFileStore> files;
  std::shared_ptr<VersionHistoryStore> versions;
  std::function<void(AgentToolbox&)> extendToolbox;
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

 private:
  void showCurrentProject();

  AssistantHostDeps deps_;
  QPointer<WorkspaceScreen> screen_;
  QPointer<AiAssistantPanel> panel_;
  QString shownKey_;
};

}  // namespace pnd
