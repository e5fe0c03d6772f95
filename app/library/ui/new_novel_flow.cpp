/*
 * Coroutines that take the writer from a request to a novel open in the workbench. startNewNovel()
 * asks how to begin and hands over to the chat or the setup-sheet path; both create the folder,
 * show it on the overview tab and end with an instruction for the assistant. Opening an existing
 * folder goes through adoptCopyIfAsked() first, which may stop it. The screen is held through
 * QPointer because it can be destroyed during an await, so it is tested again before it is used
 * afterwards.
 */
#include "library/ui/new_novel_flow.h"

#include "core/log.h"
#include "library/kickoff_prompts.h"
#include "library/ui/new_novel_dialogs.h"
#include "library/ui/new_novel_setup_sheet.h"
#include "projects/store/project_directory.h"
#include "projects/store/project_repository.h"
#include "projects/workspace/workspace_controller.h"
#include "shell/ui/app_dialog.h"
#include "shell/shell_enums.h"
#include "projects/ui/workbench/workspace_screen.h"

#include <QFileInfo>

namespace pnd {
namespace {

const QString kNewNovelLog = QStringLiteral("[new-novel] ");
// Dynamic property on the screen. While it is unset it reads as an invalid QVariant, which
// toBool() turns into false, so a fresh screen counts as idle.
constexpr const char* kChatBusy = "pndChatStartBusy";

// The workbench shows the novel on its overview tab with no document tab
// open; false when the novel did not open (the screen said why).
QCoro::Task<bool> showOnOverview(QPointer<WorkspaceScreen> screen, QString folder) {
  if (!screen) co_return false;
  screen->goToDestination(AppRailDestination::workbench);
  auto loading = screen->loadNovel(folder);
  co_await std::move(loading);
  // Success is judged by what is open now: if another novel took over during the await, the paths
  // differ and the caller must not touch its tabs. The comparison is on the exact string, so
  // `folder` has to be spelled as the project's directoryPath is.
  if (!screen || !screen->currentProject() || screen->currentProject()->directoryPath != folder) co_return false;
  screen->documentTabs().clear();
  screen->selectSection(ProjectTab::overview);
  co_return true;
}

// Creates the novel; false, after the notice, when it could not be made.
QCoro::Task<bool> createNovel(QPointer<WorkspaceScreen> screen, std::shared_ptr<const NovelCreator> creator, ProjectBrief brief,
                              QString folder) {
  if (!creator) {
    if (screen) screen->showNotice(QStringLiteral("创建小说失败: 项目服务没有准备好"));
    co_return false;
  }
  // `creator` is a shared_ptr taken by value, so the coroutine frame keeps the service alive until
  // the creation has finished.
  auto creating = creator->create(std::move(brief), folder);
  const auto created = co_await std::move(creating);
  // With the screen gone there is nowhere to report to, so this is false whatever the creation
  // gave, even when the novel was made.
  if (!screen) co_return false;
  if (const auto* e = created.errorOrNull()) {
    screen->showNotice(QStringLiteral("创建小说失败: ") + e->message());
    co_return false;
  }
  co_return true;
}

// Holds the chat-start mark for one scope, so each early co_return in createChatFirstNovel()
// releases it. If the screen died first, the QPointer is null and the destructor leaves it alone.
class BusyMark {
 public:
  explicit BusyMark(QPointer<WorkspaceScreen> screen) : screen_(std::move(screen)) {
    if (screen_) screen_->setProperty(kChatBusy, true);
  }
  ~BusyMark() {
    if (screen_) screen_->setProperty(kChatBusy, false);
  }

 private:
  QPointer<WorkspaceScreen> screen_;
};

}  // namespace

QCoro::Task<void> startNewNovel(QPointer<WorkspaceScreen> screen, NewNovelServices services) {
  if (!screen) co_return;
  auto asking = showNewNovelStartChooser(screen, static_cast<bool>(services.showWorldPanel));
  const std::optional<NewNovelChoice> choice = co_await std::move(asking);
  // No choice means the chooser was dismissed, and nothing has been created by then.
  if (!screen || !choice) co_return;
  switch (*choice) {
    case NewNovelChoice::byWorldCard:
      if (services.showWorldPanel) services.showWorldPanel(*screen);
      co_return;
    case NewNovelChoice::bySettings: {
      // The services can be moved away here because each case returns without using them again.
      auto creating = createNovelFromTemplate(screen, std::move(services), defaultTemplate());
      co_await std::move(creating);
      co_return;
    }
    case NewNovelChoice::byChat: {
      auto creating = createChatFirstNovel(screen, std::move(services));
      co_await std::move(creating);
      co_return;
    }
  }
}

QCoro::Task<void> createChatFirstNovel(QPointer<WorkspaceScreen> screen, NewNovelServices services) {
  // There is no await between this test and setting the mark below, so a second start on the same
  // thread cannot slip in between.
  if (!screen || screen->property(kChatBusy).toBool()) co_return;
  std::optional<BusyMark> busy;
  // Built in place: a temporary BusyMark copied into the optional would clear the property again
  // when it was destroyed.
  busy.emplace(screen);
  const GenreTemplate genre = defaultTemplate();
  // The free folder name is also the novel's title, so the two agree from the start.
  const QString name = uniqueFolderName(QStringLiteral("未命名小说"), services.worksFolder());
  const QString folder = novelFolderIn(services.worksFolder(), name);
  ProjectBrief brief;
  brief.title = name;
  brief.genreId = genre.key;
  brief.templateId = genre.id;
  brief.premise = QStringLiteral("与 AI 对话，从零开始一起写一本小说");
  auto creating = createNovel(screen, services.creator, brief, folder);
  if (!co_await std::move(creating)) co_return;
  auto showing = showOnOverview(screen, folder);
  if (!co_await std::move(showing) || !screen) co_return;
  // The call is a toggle, so it is made just when the panel is hidden; otherwise it would close a
  // panel the writer already had open.
  if (!screen->aiPanelVisible()) screen->toggleAiPanel();
  const QString instruction = buildChatStartInstruction();
  // Released before the handover and the dialog; otherwise the mark would last until the writer
  // closed the dialog.
  busy.reset();
  // An empty callback and a panel that answers false both lead to the copy dialog.
  if (services.handToAssistant && services.handToAssistant(instruction)) co_return;
  // Until the assistant panel takes it, the writer copies it by hand (the
  // start itself is over: another may begin).
  auto dialog = showKickoffPromptDialog(screen, name, instruction);
  co_await std::move(dialog);
}

// Unlike createNovel(), this returns the failure text to the caller instead of showing a notice.
// The screen is not needed for the creation itself: if it is gone afterwards, the novel still
// exists and the result is nullopt. If the screen is there but the novel did not open, the text
// names the folder.
QCoro::Task<std::optional<QString>> createNovelAndShow(QPointer<WorkspaceScreen> screen, NewNovelServices services,
                                                       ProjectBrief brief, QString folder) {
  if (!services.creator) co_return QStringLiteral("项目服务没有准备好");
  auto creating = services.creator->create(std::move(brief), folder);
  const auto created = co_await std::move(creating);
  if (const auto* e = created.errorOrNull()) co_return e->message();
  auto showing = showOnOverview(screen, folder);
  if (!co_await std::move(showing) && screen) co_return QStringLiteral("新建的小说没能打开：") + folder;
  co_return std::nullopt;
}

QCoro::Task<void> createNovelFromTemplate(QPointer<WorkspaceScreen> screen, NewNovelServices services, GenreTemplate genre) {
  if (!screen) co_return;
  auto asking = showNewNovelSetup(screen, genre);
  const std::optional<ProjectBrief> brief = co_await std::move(asking);
  if (!screen || !brief) co_return;
  const QString folder = novelFolderIn(services.worksFolder(), brief->title);
  // The title decides the folder, so the place may be taken: a directory is offered for opening, a
  // file ends the start with a notice, and a free path goes on to creation.
  switch (pathKindAt(folder)) {
    case PathKind::directory: {
      auto confirming = askConfirm({QStringLiteral("已存在同名目录"),
                                    folder + QStringLiteral("\n\n直接打开这个已有项目吗？想新建请换一个作品名称。"),
                                    QStringLiteral("打开已有目录"), QStringLiteral("new-novel-open-existing"), QString()},
                                   screen);
      const bool open = co_await std::move(confirming);
      if (!open || !screen) co_return;
      // An existing folder may itself be a copy of a registered novel, so it takes the adopting
      // path instead of being loaded directly.
      auto loading = loadNovelAdoptingCopies(screen, std::move(services), folder);
      co_await std::move(loading);
      co_return;
    }
    case PathKind::other:
      screen->showNotice(QStringLiteral("创建项目失败: ") + folder + QStringLiteral(" 已被同名文件占用，请换一个作品名称"));
      co_return;
    case PathKind::none: break;
  }
  // A failure keeps the entries remembered, so the writer finds them again.
  auto creating = createNovel(screen, services.creator, *brief, folder);
  // Returning here skips clearRememberedSetup().
  if (!co_await std::move(creating)) co_return;
  auto showing = showOnOverview(screen, folder);
  const bool shown = co_await std::move(showing);
  // Cleared before `shown` is tested: the novel exists by now, so its entries must not fill the
  // next sheet even if the workbench could not open it.
  clearRememberedSetup();
  if (!shown || !screen) co_return;
  auto dialog = showKickoffPromptDialog(screen, brief->title, buildKickoffPrompt(brief->title, brief->setup));
  co_await std::move(dialog);
}

namespace {

// False when the folder must not open: a copy of a registered novel whose
// writer declined (or whose adoption failed, after the notice). A copy
// cannot be opened as it is, so it is always asked about first.
QCoro::Task<bool> adoptCopyIfAsked(QPointer<WorkspaceScreen> screen, NewNovelServices services, QString folder) {
  if (!screen) co_return false;
  // Without a repository there is no list to compare with, so the folder opens with none of the
  // checks below.
  if (!services.repository) co_return true;
  // The works folder or a folder of novels is no novel: opened, it would
  // get a record and a session of its own over the novels inside.
  if (const std::optional<QString> refused = notOneNovelFolder(folder, services.worksRoot ? services.worksRoot() : QString())) {
    screen->showNotice(QStringLiteral("加载小说失败: ") + *refused);
    co_return false;
  }
  // A manuscript folder without a record is registered as a new novel is,
  // so it is listed on the shelf from now on.
  if (QFileInfo(folder).isDir() && !QFileInfo::exists(projectJsonPath(folder)) && services.creator) {
    auto registering = services.creator->registerFolder(folder);
    const auto registered = co_await std::move(registering);
    if (!screen) co_return false;
    if (const auto* e = registered.errorOrNull()) {
      screen->showNotice(QStringLiteral("加载小说失败: ") + e->message());
      co_return false;
    }
  }
  // Read after the registration step, so that a record written there is taken into account.
  const auto meta = readProjectJsonSync(folder);
  std::optional<Project> project;
  if (meta)
    if (auto read = Project::fromJson(*meta); read.isSuccess()) project = read.takeValue();
  // A missing or unreadable record gives no identity to compare; the folder is let through and the
  // load deals with it.
  if (!project) co_return true;
  // The folder being opened replaces any path the record carried, so the comparison is about this
  // place.
  project->directoryPath = folder;
  auto listing = services.repository->listRegistered();
  const QList<Project> registered = co_await std::move(listing);
  if (!screen) co_return false;
  if (classifyProjectIdentity(*project, registered) != ProjectIdentityKind::duplicateCopy) co_return true;
  auto confirming = askConfirm({QStringLiteral("检测到重复副本"), QStringLiteral("这是已打开小说的副本。要把它作为独立小说打开吗？"),
                                QStringLiteral("作为独立小说加载"), QStringLiteral("duplicate-copy-adopt"), QString()},
                               screen);
  const bool adopt = co_await std::move(confirming);
  // Declining ends the open quietly, without a notice.
  if (!adopt || !screen) co_return false;
  if (!services.creator) {
    screen->showNotice(QStringLiteral("加载小说失败: 项目服务没有准备好"));
    co_return false;
  }
  // The new identity must be in place before the caller loads the folder, so the result is awaited
  // and a failure blocks the open.
  auto adopting = services.creator->adoptIdentity(folder);
  const auto adopted = co_await std::move(adopting);
  if (!screen) co_return false;
  if (const auto* e = adopted.errorOrNull()) {
    screen->showNotice(QStringLiteral("加载小说失败: 重复副本独立化失败: ") + e->message());
    co_return false;
  }
  co_return true;
}

}  // namespace

// Leaves the document tabs and the chosen section as loadNovel() sets them, whereas
// loadNovelAdoptingCopies() clears the tabs and selects the overview.
QCoro::Task<void> openNovelAdoptingCopies(QPointer<WorkspaceScreen> screen, NewNovelServices services, QString folder) {
  auto asking = adoptCopyIfAsked(screen, std::move(services), folder);
  if (!co_await std::move(asking) || !screen) co_return;
  screen->goToDestination(AppRailDestination::workbench);
  auto loading = screen->loadNovel(folder);
  co_await std::move(loading);
}

QCoro::Task<void> loadNovelAdoptingCopies(QPointer<WorkspaceScreen> screen, NewNovelServices services, QString folder) {
  auto asking = adoptCopyIfAsked(screen, std::move(services), folder);
  if (!co_await std::move(asking) || !screen) co_return;
  auto showing = showOnOverview(screen, folder);
  if (!co_await std::move(showing) || !screen) co_return;
  // The workspace service may be absent and there may be no session; the novel is then open all
  // the same, just without the notice.
  const auto session = screen->services().workspace ? screen->services().workspace->currentSession() : std::nullopt;
  if (session)
    screen->showNotice(QStringLiteral("小说「") + session->project.name + QStringLiteral("」已加载（") +
                       QString::number(session->documents.size()) + QStringLiteral(" 个文档）"));
}

}  // namespace pnd
