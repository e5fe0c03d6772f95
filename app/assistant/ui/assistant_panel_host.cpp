#include "assistant/ui/assistant_panel_host.h"

#include "ai/llm_client_registry.h"
#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel.h"
#include "assistant/ui/conversation_overlay.h"
#include "assistant/ui/lists/turn_materials.h"
#include "writing/ui/pipeline/draft_pick_dialog.h"
#include "writing/ui/review_edit_dialog.h"
#include "core/error_hooks.h"
#include "projects/store/document_service.h"
#include "projects/workspace/project_files_signal.h"
#include "projects/ui/workbench/workspace_screen.h"

#include <QFileInfo>
#include <QStackedLayout>

namespace pnd {

QCoro::Task<void> openProjectDocumentByName(QPointer<WorkspaceScreen> screen, DocumentService* documents,
                                            QString relativePath) {
  if (!screen || !documents || !screen->currentProject()) co_return;
  const Project project = *screen->currentProject();
  const QString file = project.directoryPath + u'/' + relativePath;
  auto listing = documents->refreshIndex(project.directoryPath, project.id);
  const auto listed = co_await std::move(listing);
  if (!screen) co_return;
  if (listed.isSuccess())
    for (const ProjectDocument& d : listed.value())
      if (QFileInfo(d.filePath) == QFileInfo(file)) {
        auto opening = screen->openDocument(d);
        co_await std::move(opening);
        co_return;
      }
  screen->showNotice(QStringLiteral("项目里还没有「") + relativePath.section(u'/', -1) +
                     QStringLiteral("」这份文档，让 AI 写一份，或在左侧栏新建。"));
}

AssistantPanelHost::AssistantPanelHost(AssistantHostDeps deps, WorkspaceScreen& screen, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), screen_(&screen) {
  setObjectName(QStringLiteral("ai-panel-host"));
  auto* layout = new QStackedLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&screen, &WorkspaceScreen::currentProjectChanged, this, [this] { showCurrentProject(); });
  showCurrentProject();
}

AiAssistantPanel* AssistantPanelHost::panel() const { return panel_.data(); }

bool AssistantPanelHost::prefill(QString text) {
  if (screen_ && !screen_->aiPanelVisible()) screen_->toggleAiPanel();
  showCurrentProject();
  if (!panel_ || !panel_->controller()) return false;
  // The same text asked for twice is put in twice: the controller takes a
  // prefill only when it differs from the last one.
  AssistantPanelInputs next = panel_->controller()->inputs();
  next.prefillText.clear();
  panel_->controller()->applyInputChanges(next);
  next.prefillText = std::move(text);
  panel_->controller()->applyInputChanges(next);
  return true;
}

bool AssistantPanelHost::sendPrompt(QString prompt) {
  // The novel just opened may still be on its way to the panel.
  showCurrentProject();
  if (!panel_ || !panel_->controller()) return false;
  AssistantPanelInputs next = panel_->controller()->inputs();
  next.autoSendPrompt = std::move(prompt);
  panel_->controller()->applyInputChanges(next);
  return true;
}

// The lists and pickers the panel reaches through its hooks, where the
// program did not give its own.
void AssistantPanelHost::completeHooks(AssistantPanelHooks& hooks, const QString& projectRoot) const {
  if (!hooks.openConversationList)
    hooks.openConversationList = [](QWidget* panel) { toggleConversationOverlay(qobject_cast<AiAssistantPanel*>(panel)); };
  if (!hooks.pickContextFiles && !projectRoot.isEmpty())
    hooks.pickContextFiles = [projectRoot](QWidget* context, QStringList) { return pickTurnFiles(context, projectRoot); };
  if (!hooks.pickSkill && deps_.skills)
    hooks.pickSkill = [skills = deps_.skills, open = deps_.openSkillSettings](QWidget* context, QStringList current) {
      return pickTurnSkills(context, skills, std::move(current), open);
    };
  // The draft pick runs inside the controller's send (three lanes, the
  // chosen text as the reply).
  if (!hooks.pickDraft)
    hooks.pickDraft = [](QWidget* panel, QString instruction) {
      auto* p = qobject_cast<AiAssistantPanel*>(panel);
      if (!p || !p->controller()) return;
      spawnGuarded(p->controller()->sendMessage(std::move(instruction)), QStringLiteral("assistant draft pick"));
    };
  if (!hooks.continueNextChapter && !projectRoot.isEmpty())
    hooks.continueNextChapter = [](QWidget* panel) {
      auto* p = qobject_cast<AiAssistantPanel*>(panel);
      if (!p || !p->controller()) return;
      spawnGuarded(p->controller()->continueNextChapter(), QStringLiteral("assistant next chapter"));
    };
}

void AssistantPanelHost::showCurrentProject() {
  if (!screen_ || !deps_.sessions) return;
  const std::optional<Project>& project = screen_->currentProject();
  // One panel per novel (and one without), kept while the workspace lives:
  // a turn still running in the novel left behind goes on, and its panel
  // is there again when the writer comes back.
  const QString key = QStringLiteral("ai-panel-") +
                      (project ? project->id + u'|' + project->directoryPath : QStringLiteral("none"));
  if (key == shownKey_ && panel_) return;
  shownKey_ = key;
  auto* stack = static_cast<QStackedLayout*>(layout());
  if (AiAssistantPanel* kept = kept_.value(key)) {
    stack->setCurrentWidget(kept);
    panel_ = kept;
    return;
  }

  AssistantPanelInputs in;
  in.client = deps_.registry ? deps_.registry->resolveActiveClient() : nullptr;
  in.pendingEdits = deps_.pendingEdits;
  in.files = deps_.files;
  in.land = deps_.land;
  in.conversationStore = &deps_.sessions->store();
  in.conversationList = &deps_.sessions->conversations();
  if (project) {
    in.projectId = project->id;
    in.projectName = project->name;
    in.projectRoot = project->directoryPath;
  }
  in.web = deps_.web;
  in.registry = deps_.registry;
  in.aiPrefs = deps_.aiPrefs;
  in.skills = deps_.skills;
  in.experience = deps_.experience.get();
  in.playCompletionSound = deps_.playCompletionSound;
  in.openReviewDialogs = [] { return PendingEditReviewDialog::openCount(); };
  QPointer<AssistantPanelHost> self(this);
  if (deps_.review)
    in.showReviewDialog = [self, review = deps_.review](PendingEdit edit, QString root) -> QCoro::Task<std::optional<bool>> {
      if (!self) co_return std::nullopt;
      co_return co_await review(std::move(edit), std::move(root), self.data());
    };
  QPointer<WorkspaceScreen> screen = screen_;
  DocumentService* documents = deps_.documents;
  auto open = [screen, documents](QString relativePath) {
    spawnGuarded(openProjectDocumentByName(screen, documents, std::move(relativePath)),
                 QStringLiteral("assistant open document"));
  };
  in.openDocument = open;
  if (deps_.confirmTrash)
    in.confirmTrash = [self, confirm = deps_.confirmTrash](QString path) -> QCoro::Task<bool> {
      if (!self) co_return false;
      co_return co_await confirm(std::move(path), self.data());
    };

  AssistantPanelViewInputs view;
  if (project) {
    view.projectId = project->id;
    view.projectName = project->name;
  }
  view.hooks = deps_.hooks;
  if (!view.hooks.openProjectDocument) view.hooks.openProjectDocument = open;
  completeHooks(view.hooks, project ? project->directoryPath : QString());
  view.channels = deps_.channels;
  view.pendingEdits = deps_.pendingEdits;
  LlmClientRegistry* registry = deps_.registry;
  if (registry) view.activeClient = [registry] { return registry->resolveActiveClient(); };
  AssistantThread* thread = &deps_.sessions->threadFor(project ? project->id : QString());
  // A thread that joins an already loaded list gets a conversation of its
  // own, so that its turns are saved too.
  ConversationList& list = deps_.sessions->conversations();
  if (list.loaded && !thread->activeConversationId) {
    AiConversation fresh;
    fresh.id = newConversationId();
    list.conversations.prepend(fresh);
    thread->activeConversationId = fresh.id;
  }
  in.showDraftPick = [self](QString instruction, DraftLaneFactory lanes) -> QCoro::Task<std::optional<QString>> {
    if (!self) co_return std::nullopt;
    auto picking = showDraftPickDialog(self.data(), std::move(instruction),
                                       [lanes](const QString& request) { return lanes(request); });
    co_return co_await std::move(picking);
  };
  auto* panel = new AiAssistantPanel(std::move(view), std::move(in), thread, this);
  if (ProjectFilesSignal* signal = deps_.filesSignal)
    connect(panel->controller(), &AssistantPanelController::projectFilesChanged, signal, [signal] { signal->bump(); });
  stack->addWidget(panel);
  stack->setCurrentWidget(panel);
  kept_.insert(key, panel);
  panel_ = panel;
}

}  // namespace pnd
