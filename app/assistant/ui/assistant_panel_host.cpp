/*
 * Ties the workspace's current novel to the assistant panel shown beside it. A project change on
 * the screen leads to showCurrentProject, which gets the novel's session from the session store
 * and puts a new panel for it in the host's layout; prefill, review and prompt requests run the
 * same step first, then act on that session. sessionInputs and viewInputs turn the host's
 * dependencies into what the session and the panel need, as callbacks. Sessions outlive panels and
 * may outlive the host, so those callbacks hold guarded pointers and check them when called.
 * Documents are opened and tabs moved by coroutines that check their guarded pointers again after
 * each wait they go on from.
 */
#include "assistant/ui/assistant_panel_host.h"

#include "ai/llm_client_registry.h"
#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel.h"
#include "assistant/ui/conversation_overlay.h"
#include "assistant/ui/lists/turn_materials.h"
#include "writing/ui/pipeline/draft_pick_dialog.h"
#include "writing/ui/review_edit_dialog.h"
#include "agent/agent_toolbox.h"
#include "writing/open_chapters.h"
#include "core/error_hooks.h"
#include "projects/store/document_service.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/project_files_signal.h"
#include "projects/ui/workbench/workspace_screen.h"

#include <QFileInfo>
#include <QStackedLayout>

namespace pnd {

// Finds the document by listing the project's files afresh, so one written a moment ago is found
// too. The parameters are taken by value because the coroutine goes on after its caller has
// returned.
QCoro::Task<void> openProjectDocumentByName(QPointer<WorkspaceScreen> screen, DocumentService* documents,
                                            QString relativePath) {
  if (!screen || !documents || !screen->currentProject()) co_return;
  // A copy, since the screen's current project can change while the listing is awaited.
  const Project project = *screen->currentProject();
  const QString file = project.directoryPath + u'/' + relativePath;
  auto listing = documents->refreshIndex(project.directoryPath, project.id);
  const auto listed = co_await std::move(listing);
  // The screen can be destroyed during the wait; the guarded pointer is then null and there is
  // nothing left to open in.
  if (!screen) co_return;
  if (listed.isSuccess())
    for (const ProjectDocument& d : listed.value())
      if (QFileInfo(d.filePath) == QFileInfo(file)) {
        auto opening = screen->openDocument(d);
        co_await std::move(opening);
        co_return;
      }
  // The notice names only the last part of the path: "notes/people.md" is shown as "people.md".
  screen->showNotice(QStringLiteral("项目里还没有「") + relativePath.section(u'/', -1) +
                     QStringLiteral("」这份文档，让 AI 写一份，或在左侧栏新建。"));
}

namespace {

// Saves the unsaved typing under the path, then tells whether it is clear to go on: false only
// when text there is still unsaved after the save. With no open chapters, or when they go away
// during the save, nothing can be pending and the answer is true.
QCoro::Task<bool> landTypingAt(QPointer<OpenChapters> chapters, QString path) {
  if (!chapters) co_return true;
  auto saving = chapters->saveUnder(path);
  co_await std::move(saving);
  co_return !chapters || !chapters->unsavedText(path);
}

// The novel's index after the move, then the tabs follow as after a rename
// in the side bar; the file tree reloads.
// The tree reloads after the tabs followed: a reload before would find the
// tab's file gone and mark it missing.
QCoro::Task<void> followMovedFile(QPointer<WorkspaceScreen> screen, DocumentService* documents,
                                  QPointer<ProjectFilesSignal> filesSignal, QString from, QString to) {
  // A novel behind another has no tab in front to follow.
  const std::optional<Project> project = screen ? screen->currentProject() : std::nullopt;
  // The slash ends the prefix at a whole folder name: with the project in "/n/book", a file in
  // "/n/book2" does not count as its own.
  if (documents && project && from.startsWith(project->directoryPath + u'/')) {
    auto listing = documents->refreshIndex(project->directoryPath, project->id);
    const auto listed = co_await std::move(listing);
    if (screen && listed.isSuccess()) screen->followMovedEntry(from, to, listed.value());
  }
  // Outside the condition on purpose of order and reach: the file tree is told of the move even
  // when the project is not in front or the listing failed.
  if (filesSignal) filesSignal->bump();
}

// The side bar's steps around a move or a trash, for the agent's tools.
class WorkspaceOpenPages : public OpenPages {
 public:
  WorkspaceOpenPages(QPointer<WorkspaceScreen> screen, QPointer<OpenChapters> chapters, DocumentService* documents,
                     QPointer<ProjectFilesSignal> filesSignal)
      : screen_(std::move(screen)), chapters_(std::move(chapters)), documents_(documents),
        filesSignal_(std::move(filesSignal)) {}

  QCoro::Task<bool> saveUnder(QString path) override { return landTypingAt(chapters_, std::move(path)); }
  QCoro::Task<void> followMove(QString from, QString to) override {
    return followMovedFile(screen_, documents_, filesSignal_, std::move(from), std::move(to));
  }
  // Tabs close before the signal, so the reload does not meet tabs whose files are gone.
  void closeUnder(QString path) override {
    if (screen_) screen_->closeTabsUnder(path);
    if (filesSignal_) filesSignal_->bump();
  }

 private:
  QPointer<WorkspaceScreen> screen_;
  QPointer<OpenChapters> chapters_;
  DocumentService* documents_;
  QPointer<ProjectFilesSignal> filesSignal_;
};

}  // namespace

AssistantPanelHost::AssistantPanelHost(AssistantHostDeps deps, WorkspaceScreen& screen, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), screen_(&screen) {
  openPages_ = std::make_unique<WorkspaceOpenPages>(screen_, QPointer<OpenChapters>(deps_.openChapters),
                                                    deps_.documents, QPointer<ProjectFilesSignal>(deps_.filesSignal));
  setObjectName(QStringLiteral("ai-panel-host"));
  // The layout must exist before showCurrentProject runs below, which casts layout() to this type
  // and adds the panel to it.
  auto* layout = new QStackedLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&screen, &WorkspaceScreen::currentProjectChanged, this, [this] { showCurrentProject(); });
  showCurrentProject();
}

AssistantPanelHost::~AssistantPanelHost() = default;

AiAssistantPanel* AssistantPanelHost::panel() const { return panel_.data(); }

AssistantSession* AssistantPanelHost::session() const { return session_.data(); }

// Puts text in the composer of the current novel, opening the AI panel first if it is hidden.
// False means there is no session to take it.
bool AssistantPanelHost::prefill(QString text) {
  if (screen_ && !screen_->aiPanelVisible()) screen_->toggleAiPanel();
  showCurrentProject();
  if (!session_) return false;
  // The same text asked for twice is put in twice: the session takes a
  // prefill only when it differs from the last one.
  AssistantSessionInputs next = session_->inputs();
  // Asking for "A" twice gives the session "A", empty, "A": each step differs from the one before,
  // so the second request counts.
  next.prefillText.clear();
  session_->applyInputChanges(next);
  next.prefillText = std::move(text);
  session_->applyInputChanges(next);
  return true;
}

void AssistantPanelHost::reviewPendingFile(const QString& relativePath) {
  showCurrentProject();
  if (!session_ || !deps_.pendingEdits) return;
  // The edit is looked up by project root and relative path at this moment; one already settled
  // gives none and nothing opens.
  const std::optional<PendingEdit> edit =
      deps_.pendingEdits->findEdit(session_->inputs().projectRoot, relativePath);
  if (edit)
    spawnGuarded(session_->turns().reviewPendingEdit(*edit), QStringLiteral("assistant pending review"));
}

// Hands the prompt over through the session's inputs, starting from its present ones so that the
// other fields keep their values. Unlike prefill, it leaves a hidden panel hidden.
bool AssistantPanelHost::sendPrompt(QString prompt) {
  // The novel just opened may still be on its way to the panel.
  showCurrentProject();
  if (!session_) return false;
  AssistantSessionInputs next = session_->inputs();
  next.autoSendPrompt = std::move(prompt);
  session_->applyInputChanges(next);
  return true;
}

// The lists and pickers the panel reaches through its hooks, where the
// program did not give its own.
void AssistantPanelHost::completeHooks(AssistantPanelHooks& hooks, const QString& projectRoot) const {
  // Only empty hooks are filled, so the program's own win. The ones that need a project folder
  // stay empty when the root is empty, which leaves their controls disabled.
  if (!hooks.openConversationList)
    hooks.openConversationList = [](QWidget* panel) { toggleConversationList(qobject_cast<AiAssistantPanel*>(panel)); };
  if (!hooks.pickContextFiles && !projectRoot.isEmpty())
    hooks.pickContextFiles = [projectRoot](QWidget* context, QStringList) { return pickTurnFiles(context, projectRoot); };
  if (!hooks.pickSkill && deps_.skills)
    hooks.pickSkill = [skills = deps_.skills, open = deps_.openSkillSettings](QWidget* context, QStringList current) {
      return pickTurnSkills(context, skills, std::move(current), open);
    };
  // The draft pick runs inside the runner's send (three lanes, the
  // chosen text as the reply).
  if (!hooks.pickDraft)
    hooks.pickDraft = [](QWidget* panel, QString instruction) {
      auto* p = qobject_cast<AiAssistantPanel*>(panel);
      if (!p) return;
      spawnGuarded(p->session().turns().sendMessage(std::move(instruction)), QStringLiteral("assistant draft pick"));
    };
  if (!hooks.continueNextChapter && !projectRoot.isEmpty())
    hooks.continueNextChapter = [](QWidget* panel) {
      auto* p = qobject_cast<AiAssistantPanel*>(panel);
      if (!p) return;
      spawnGuarded(p->session().turns().continueNextChapter(), QStringLiteral("assistant next chapter"));
    };
}

// Gathers what a session works with; without a project the id, name and root keep their defaults.
// The callbacks capture guarded pointers rather than this, as the session can call them after the
// host is destroyed.
AssistantSessionInputs AssistantPanelHost::sessionInputs(const std::optional<Project>& project) {
  AssistantSessionInputs in;
  in.client = deps_.registry ? deps_.registry->resolveActiveClient() : nullptr;
  in.pendingEdits = deps_.pendingEdits;
  in.files = deps_.files;
  in.land = deps_.land;
  in.canon = deps_.canon;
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
  // The dialogs go over this host's window; a session whose host is gone
  // asks nothing until a host shows it again.
  QPointer<AssistantPanelHost> self(this);
  // Set only when the program supplies a review dialog. With the host gone the answer is nullopt,
  // which is neither yes nor no.
  if (deps_.review)
    in.showReviewDialog = [self, review = deps_.review](PendingEdit edit, QString root) -> QCoro::Task<std::optional<bool>> {
      if (!self) co_return std::nullopt;
      co_return co_await review(std::move(edit), std::move(root), self.data());
    };
  QPointer<WorkspaceScreen> screen = screen_;
  DocumentService* documents = deps_.documents;
  in.openDocument = [screen, documents](QString relativePath) {
    spawnGuarded(openProjectDocumentByName(screen, documents, std::move(relativePath)),
                 QStringLiteral("assistant open document"));
  };
  if (deps_.confirmTrash)
    in.confirmTrash = [self, confirm = deps_.confirmTrash](QString path) -> QCoro::Task<bool> {
      // With no host to ask over, the trash is refused.
      if (!self) co_return false;
      co_return co_await confirm(std::move(path), self.data());
    };
  // Looked up at each call, so the session gets null once the host, which owns the object, is
  // gone.
  in.openPages = [self]() -> OpenPages* { return self ? self->openPages_.get() : nullptr; };
  in.showDraftPick = [self](QString instruction, DraftLaneFactory lanes) -> QCoro::Task<std::optional<QString>> {
    if (!self) co_return std::nullopt;
    auto picking = showDraftPickDialog(self.data(), std::move(instruction),
                                       [lanes](const QString& request) { return lanes(request); });
    co_return co_await std::move(picking);
  };
  return in;
}

AssistantPanelViewInputs AssistantPanelHost::viewInputs(const std::optional<Project>& project) const {
  AssistantPanelViewInputs view;
  if (project) {
    view.projectId = project->id;
    view.projectName = project->name;
  }
  // A copy, completed for this project alone. Filling deps_.hooks itself would keep the first
  // novel's root in the file picker for every later novel.
  view.hooks = deps_.hooks;
  if (!view.hooks.openProjectDocument) {
    QPointer<WorkspaceScreen> screen = screen_;
    DocumentService* documents = deps_.documents;
    view.hooks.openProjectDocument = [screen, documents](QString relativePath) {
      spawnGuarded(openProjectDocumentByName(screen, documents, std::move(relativePath)),
                   QStringLiteral("assistant open document"));
    };
  }
  completeHooks(view.hooks, project ? project->directoryPath : QString());
  view.channels = deps_.channels;
  view.pendingEdits = deps_.pendingEdits;
  LlmClientRegistry* registry = deps_.registry;
  // Resolved anew at each call, so a model chosen after the panel was built is the one used.
  if (registry) view.activeClient = [registry] { return registry->resolveActiveClient(); };
  return view;
}

// Cheap to call repeatedly: with the same novel and a living panel it returns early. Otherwise it
// replaces the panel and points session_ at the novel's session.
void AssistantPanelHost::showCurrentProject() {
  if (!screen_ || !deps_.sessions) return;
  const std::optional<Project>& project = screen_->currentProject();
  // Id "7" in "/n/a" gives "ai-panel-7|/n/a". The folder is part of the key, so a project whose
  // folder changed gets a new panel with the new root.
  const QString key = QStringLiteral("ai-panel-") +
                      (project ? project->id + u'|' + project->directoryPath : QStringLiteral("none"));
  if (key == shownKey_ && panel_) return;
  shownKey_ = key;
  // The panel of the novel left behind goes; its session stays. Later, not
  // now: the switch may come from inside one of the panel's own handlers.
  if (panel_) {
    panel_->hide();
    panel_->deleteLater();
    panel_ = nullptr;
  }
  AssistantSession& session = deps_.sessions->sessionFor(project ? project->id : QString(), sessionInputs(project));
  session_ = &session;
  // Coming back to a novel can meet the same session again; without the unique connection each
  // return would add another, and one file change would bump the signal several times.
  if (ProjectFilesSignal* signal = deps_.filesSignal)
    connect(&session, &AssistantSession::projectFilesChanged, signal, &ProjectFilesSignal::bump, Qt::UniqueConnection);
  auto* panel = new AiAssistantPanel(viewInputs(project), session, this);
  auto* stack = static_cast<QStackedLayout*>(layout());
  stack->addWidget(panel);
  stack->setCurrentWidget(panel);
  panel_ = panel;
}

}  // namespace pnd
