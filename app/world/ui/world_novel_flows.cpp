/*
 * Carries the current world line into a novel as a material file, together with a prompt that
 * points at that file. Continuing resolves a target in resolveContinueTarget and hands it to
 * writeNewestRound; making a novel goes through the rebind choice to createNovelForLine and
 * createNovelSteps, or to makeNovelPromptOnly. A failed file write is reported as a notice and the
 * prompt is still shown. Lines and projects travel as copies, because the screen, the controller
 * and the flows object can all disappear during a wait. Bindings change here through the
 * controller's setBookRef, whose refusal is explained with its statusText.
 */
#include "world/ui/world_novel_flows.h"

#include "core/exception_text.h"
#include "core/log.h"
#include "core/text.h"
#include "library/novel_creation.h"
#include "library/ui/new_novel_dialogs.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "projects/workspace/project_tabs.h"
#include "shell/shell_enums.h"
#include "world/world_chat_controller.h"
#include "world/world_novel_actions.h"
#include "world/world_novel_texts.h"
#include "world/world_turn.h"

namespace pnd {

namespace {

// Quoted in the continue prompt, so it has to name the file writeNewestRound writes; both use
// kWorldLatestDialogueFile.
const QString kLatestPath = kWorldMaterialFolder + kWorldLatestDialogueFile;
// Quoted in the prompts for making a novel. writeFullDialogue is not passed this path, so the two
// have to agree.
const QString kFullPath = kWorldMaterialFolder + kWorldFullDialogueFile;

// For use in the middle of a sentence: a blank name yields a general phrase instead of empty title
// marks.
QString novelLabel(const Project& p) {
  const QString n = trimmed(p.name);
  return n.isEmpty() ? QStringLiteral("绑定的那本小说") : QStringLiteral("《") + n + QStringLiteral("》");
}

// Clears a busy flag at every end of the run that set it.
class BusyFlag {
 public:
  // Raises the flag at once and keeps a reference to it. The flag is a member of the owner, while
  // this object lives in a coroutine frame that can outlast the owner, hence the guarded pointer
  // beside the reference.
  BusyFlag(QObject* owner, bool& flag) : owner_(owner), flag_(flag) { flag_ = true; }
  ~BusyFlag() {
    // With the owner destroyed the referenced member is gone too, and writing to it would touch
    // freed memory.
    if (owner_) flag_ = false;
  }
  // A copy would clear the flag when it died, while the original run was still going.
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  QPointer<QObject> owner_;
  bool& flag_;
};

// The default kickoff. It takes its texts by value so that they live in the coroutine frame while
// the dialog is up, and ends at once when the screen is already gone.
QCoro::Task<void> kickoffOver(QPointer<WorkspaceScreen> screen, QString title, QString prompt, QString hint) {
  if (!screen) co_return;
  auto showing = showKickoffPromptDialog(screen, std::move(title), std::move(prompt), std::move(hint));
  co_await std::move(showing);
}

}  // namespace

// The screen is the QObject parent, so the flows are destroyed with it. Services left empty are
// filled in here; the controller is not, and without one the operations stop at their notice about
// opening a world line.
WorldNovelFlows::WorldNovelFlows(WorkspaceScreen* screen, WorldNovelFlowServices services)
    : QObject(screen), screen_(screen), s_(std::move(services)) {
  // The lister has to be settled before the dialogs, because the default dialogs are built with
  // it.
  if (!s_.lister) s_.lister = directoryLister(s_.novels.repository);
  if (!s_.dialogs) s_.dialogs = screenWorldNovelDialogs(screen, s_.lister);
  if (!s_.kickoff) {
    // The stored function holds a guarded pointer, so a kickoff asked for after the screen closed
    // does nothing.
    QPointer<WorkspaceScreen> target(screen);
    s_.kickoff = [target](QString title, QString prompt, QString hint) {
      return kickoffOver(target, std::move(title), std::move(prompt), std::move(hint));
    };
  }
}

void WorldNovelFlows::notice(const QString& text) {
  if (screen_) screen_->showNotice(text);
}

// Without a controller the state is an empty object, and the dialogue can still be written.
Json WorldNovelFlows::stateOf(const WorldLine& line) const {
  // The kept line's own state: the writer may have opened another line
  // while a dialog was up.
  return s_.controller ? worldStateOf(line, s_.controller->findCard(line.cardId)) : Json::object();
}

void WorldNovelFlows::showAssistantForWorld() {
  if (!screen_) return;
  if (screen_->currentProject()) screen_->selectSection(ProjectTab::overview);
  // A toggle works both ways, so it is called only when the panel is hidden; an open panel would
  // otherwise be closed.
  if (!screen_->aiPanelVisible()) screen_->toggleAiPanel();
  screen_->selectRightPanelMode(AppRightPanelMode::assistant);
}

// ---- finding and opening the bound novel ----

QCoro::Task<std::optional<Project>> WorldNovelFlows::findBoundNovel(QString bookRef) {
  // The open novel and the tabs answer without a wait, and the works folder is listed only when
  // neither has the id. A blank reference ends here, so it is never compared with project ids.
  const QString ref = trimmed(bookRef);
  if (ref.isEmpty() || !screen_) co_return std::nullopt;
  if (screen_->currentProject() && screen_->currentProject()->id == ref) co_return *screen_->currentProject();
  if (ProjectTabs* tabs = screen_->services().projectTabs)
    for (const ProjectTabs::Tab& t : tabs->tabs())
      if (t.projectId == ref) co_return t.project;
  QPointer<WorldNovelFlows> self(this);
  auto listing = s_.lister(s_.novels.worksFolder());
  const auto listed = co_await std::move(listing);
  if (!self) co_return std::nullopt;
  // A failed listing gives the same answer as an unknown id, so callers tell the writer that the
  // novel was not found; the reason goes to the log alone.
  if (const auto* e = listed.errorOrNull()) {
    logLine(QStringLiteral("[world] "), QStringLiteral("按绑定找书失败："), e->message());
    co_return std::nullopt;
  }
  for (const Project& p : listed.value().novels)
    if (p.id == ref) co_return p;
  co_return std::nullopt;
}

QCoro::Task<bool> WorldNovelFlows::ensureNovelOpen(Project project) {
  // After the waits below only this local pointer is used and no member, which is why this method
  // needs no guard on the flows object itself. Code added after a wait that touches a member would
  // need one.
  QPointer<WorkspaceScreen> screen = screen_;
  if (!screen) co_return false;
  if (screen->currentProject() && screen->currentProject()->id == project.id) co_return true;
  int tabIndex = -1;
  if (ProjectTabs* tabs = screen->services().projectTabs) {
    const auto list = tabs->tabs();
    for (int i = 0; i < list.size(); ++i)
      if (list[i].projectId == project.id) {
        tabIndex = i;
        break;
      }
  }
  // A novel that already has a tab is brought forward through it; the folder is opened only when
  // no tab holds the id.
  if (tabIndex >= 0) {
    auto activating = screen->activateProjectTab(tabIndex);
    co_await std::move(activating);
  } else {
    auto opening = screen->openNovelFolder(project.directoryPath);
    co_await std::move(opening);
  }
  if (!screen) co_return false;
  // Neither call's completion is taken as success: the answer is whether the wanted id is now the
  // open project.
  co_return screen->currentProject() && screen->currentProject()->id == project.id;
}

// ---- 绑定 ----

QCoro::Task<void> WorldNovelFlows::bindNovel() {
  if (!shown()) co_return;
  const WorldLine* current = s_.controller ? s_.controller->currentLine() : nullptr;
  if (!current) {
    notice(QStringLiteral("先开一条世界线，再给它绑一本小说。"));
    co_return;
  }
  // The pointer belongs to the controller and may not survive the dialog. The copy also fixes the
  // target: line.id is bound even if another line has become current meanwhile.
  const WorldLine line = *current;
  QPointer<WorldNovelFlows> self(this);
  auto asking = s_.dialogs->showBindNovelDialog(line.bookRef.value_or(QString()), s_.novels.worksFolder());
  const std::optional<Project> chosen = co_await std::move(asking);
  // Closing the picker without a choice ends quietly, with the old binding left as it was.
  if (!self || !shown() || !chosen) co_return;
  const bool ok = s_.controller && s_.controller->setBookRef(line.id, chosen->id);
  if (ok) {
    notice(QStringLiteral("已经把这条世界线绑到《") + chosen->name + QStringLiteral("》。"));
  } else {
    const QString status = s_.controller ? s_.controller->statusText() : QString();
    notice(!status.isEmpty() ? status : QStringLiteral("绑定没成功，请再试一次。"));
  }
}

// ---- 续写 ----

QCoro::Task<void> WorldNovelFlows::continueWritingInNovel() {
  if (continuing_ || !shown()) co_return;
  const WorldLine* current = s_.controller ? s_.controller->currentLine() : nullptr;
  if (!current) {
    notice(QStringLiteral("先开一条世界线，再接着往下写。"));
    co_return;
  }
  if (!s_.controller->hasWritableContent()) {
    notice(kWorldNoContentReason);
    co_return;
  }
  QPointer<WorldNovelFlows> self(this);
  // There is no wait between the test of continuing_ at the top and this point, so a second call
  // cannot slip in between.
  BusyFlag busy(self, continuing_);
  const WorldLine line = *current;
  try {
    auto resolving = resolveContinueTarget(line);
    const std::optional<Project> target = co_await std::move(resolving);
    // An empty target needs no notice here: resolveContinueTarget has already given one, or the
    // writer declined.
    if (!self || !target || !shown()) co_return;
    auto writing = writeNewestRound(line, *target);
    co_await std::move(writing);
  } catch (...) {
    if (self && shown()) notice(QStringLiteral("准备续写这一步失败：") + exceptionText(std::current_exception()));
  }
}

QCoro::Task<void> WorldNovelFlows::writeNewestRound(WorldLine line, Project target) {
  const QList<WorldMessage> round = latestRound(line.messages);
  // hasWritableContent has passed by now, but the newest round is worked out separately and can
  // still be empty.
  if (round.isEmpty()) {
    notice(QStringLiteral("这条世界线还没有写出来的内容，先对话几轮。"));
    co_return;
  }
  QPointer<WorldNovelFlows> self(this);
  // Collects both kinds of failure, an error in the result and an exception, so that neither stops
  // the prompt from being shown.
  QString writeFailure;
  try {
    const QString text = buildWorldDialogueMarkdown(line.cardName, round, stateOf(line), line.title, false);
    auto writing = writeNovelMaterialFile(s_.land, text, kWorldLatestDialogueFile, target);
    const auto written = co_await std::move(writing);
    if (const auto* e = written.errorOrNull()) writeFailure = e->message();
  } catch (...) {
    writeFailure = exceptionText(std::current_exception());
  }
  if (!self || !shown()) co_return;
  if (!writeFailure.isEmpty())
    writeFailure = QStringLiteral("这一轮对话没能写进《") + target.name + QStringLiteral("》里：") + writeFailure +
                   QStringLiteral("\n下面那段提示词里说的那份文件可能是空的或不存在 —— 你可以先在书里放一份再发，或者直接跟助手说明内容在哪。");
  // The panel is opened only after the write attempt has ended, so the assistant is not in view
  // before the file has been dealt with.
  showAssistantForWorld();
  const QString prompt = buildContinuePrompt(line.cardName, line.title, kLatestPath, target.name, round.size());
  if (!writeFailure.isEmpty()) notice(writeFailure);
  auto kickoff = s_.kickoff(target.name, prompt, QString());
  co_await std::move(kickoff);
  if (!self || !shown()) co_return;
  notice(QStringLiteral("已经把最新这一轮放进《") + target.name +
         QStringLiteral("》。提示词复制给 AI 助手，它会接着上回写完的地方往下写新章节。"));
}

// Gives the novel to write into, or none. A bound line must have its novel found and open; an
// unbound line takes the open novel, but only after the writer agrees and the binding has been
// stored.
QCoro::Task<std::optional<Project>> WorldNovelFlows::resolveContinueTarget(WorldLine line) {
  QPointer<WorldNovelFlows> self(this);
  if (line.isBound()) {
    auto finding = findBoundNovel(*line.bookRef);
    const std::optional<Project> novel = co_await std::move(finding);
    if (!self || !shown()) co_return std::nullopt;
    if (!novel) {
      notice(QStringLiteral("这条世界线绑定的那本小说找不到了，先把它打开再续写。"));
      co_return std::nullopt;
    }
    if (screen_->currentProject() && screen_->currentProject()->id == novel->id) co_return novel;
    auto opening = ensureNovelOpen(*novel);
    const bool open = co_await std::move(opening);
    if (!self || !shown()) co_return std::nullopt;
    if (open) co_return novel;
    notice(QStringLiteral("这条世界线绑定的是") + novelLabel(*novel) + QStringLiteral("，先把它打开再续写。"));
    co_return std::nullopt;
  }
  if (!screen_->currentProject()) {
    notice(QStringLiteral("先打开一本书，再把这条世界线接着写下去。"));
    co_return std::nullopt;
  }
  // Copied before asking, so the answer applies to the novel named in the question even if another
  // one is opened meanwhile.
  const Project open = *screen_->currentProject();
  auto asking = s_.dialogs->showContinueBindConfirm(open);
  const bool yes = co_await std::move(asking);
  if (!self || !yes || !shown()) co_return std::nullopt;
  // Without a stored binding there is no target, so nothing is written into a novel the line does
  // not belong to.
  if (s_.controller && s_.controller->setBookRef(line.id, open.id)) co_return open;
  const QString status = s_.controller ? s_.controller->statusText() : QString();
  notice(!status.isEmpty() ? status
                           : QStringLiteral("没能把这条世界线绑到《") + open.name + QStringLiteral("》上，先再试一次。"));
  co_return std::nullopt;
}

// ---- 成书 ----

QCoro::Task<void> WorldNovelFlows::makeNovelFromLine() {
  if (creating_ || !shown()) co_return;
  const WorldLine* current = s_.controller ? s_.controller->currentLine() : nullptr;
  if (!current) {
    notice(QStringLiteral("先开一条世界线，再把它整理成小说。"));
    co_return;
  }
  if (!s_.controller->hasWritableContent()) {
    notice(kWorldNoContentReason);
    co_return;
  }
  const WorldLine line = *current;
  QPointer<WorldNovelFlows> self(this);
  if (line.isBound()) {
    auto finding = findBoundNovel(*line.bookRef);
    const std::optional<Project> bound = co_await std::move(finding);
    if (!self || !shown()) co_return;
    // The choice is offered even when the bound novel was not found; the dialog then gets an empty
    // name and found as false.
    auto asking = s_.dialogs->showRebindChoiceDialog(bound ? bound->name : QString(), bound.has_value());
    const WorldRebindChoice choice = co_await std::move(asking);
    if (!self || !shown()) co_return;
    // Only createNew leaves the switch and reaches the creation below; the other choices end the
    // operation here.
    switch (choice) {
      case WorldRebindChoice::cancel: co_return;
      case WorldRebindChoice::openBound: {
        if (!bound) {
          notice(QStringLiteral("找不到绑定的那本小说，先自己把它打开再点「成书」。"));
          co_return;
        }
        auto opening = ensureNovelOpen(*bound);
        const bool open = co_await std::move(opening);
        // Success needs no notice, since the opened novel is itself the result.
        if (self && shown() && !open)
          notice(QStringLiteral("没能打开《") + bound->name + QStringLiteral("》，先自己把它打开再点「成书」。"));
        co_return;
      }
      case WorldRebindChoice::promptOnly: {
        auto prompting = makeNovelPromptOnly(line, bound);
        co_await std::move(prompting);
        co_return;
      }
      case WorldRebindChoice::createNew: break;
    }
  }
  auto creating = createNovelForLine(line);
  co_await std::move(creating);
}

QCoro::Task<void> WorldNovelFlows::createNovelForLine(WorldLine line) {
  QPointer<WorldNovelFlows> self(this);
  // Serves twice: as the title offered in the dialog and as the name used when the writer leaves
  // the title blank.
  const QString title0 = defaultWorldNovelTitle(line);
  auto asking = s_.dialogs->showWorldNovelSetupDialog(line.cardName, line.title, title0);
  const std::optional<WorldNovelDialogResult> answer = co_await std::move(asking);
  if (!self || !answer || !shown()) co_return;
  const QString name = trimmed(answer->title).isEmpty() ? title0 : trimmed(answer->title);
  if (hasForbiddenNameCharacters(name)) {
    notice(QStringLiteral("书名里有系统不认的符号（\\ / : * ? \" < > |），换一个再试。"));
    co_return;
  }
  // The folder name a title becomes must be one the setup sheet would take:
  // never ".", "..", a hidden name, control characters or over 255 bytes.
  if (const std::optional<QString> refused = validateNovelTitle(name)) {
    notice(*refused);
    co_return;
  }
  // Tested again because creating_ is raised only on the next line, after the dialogs; another run
  // may have got this far first.
  if (creating_) co_return;
  BusyFlag busy(self, creating_);
  try {
    auto steps = createNovelSteps(line, *answer, name);
    co_await std::move(steps);
  } catch (...) {
    if (self && shown()) notice(QStringLiteral("建这本书失败：") + exceptionText(std::current_exception()));
  }
}

QCoro::Task<void> WorldNovelFlows::createNovelSteps(WorldLine line, WorldNovelDialogResult answer, QString name) {
  QPointer<WorldNovelFlows> self(this);
  const std::optional<GenreTemplate> general = findGenreTemplate(QStringLiteral("general"));
  // The general template is preferred, with the freeform one as fallback, so a brief always has a
  // genre.
  const GenreTemplate genre = general ? *general : freeformTemplate();
  const QString root = s_.novels.worksFolder();
  if (root.isEmpty()) {
    notice(QStringLiteral("建这本书失败：无法确定默认本地目录。"));
    co_return;
  }
  const QString folderName = uniqueFolderName(name, root);
  // The unique name can differ from the title checked before, so the folder name has to pass the
  // same rules itself.
  if (const std::optional<QString> refused = validateNovelTitle(folderName)) {
    notice(QStringLiteral("建这本书失败：") + *refused);
    co_return;
  }
  ProjectBrief brief;
  // The title is the folder name and not the typed name, which keeps the two equal when
  // uniqueFolderName had to change it.
  brief.title = folderName;
  brief.genreId = genre.key;
  brief.templateId = genre.id;
  const QString card = trimmed(line.cardName);
  brief.premise = card.isEmpty() ? QStringLiteral("世界模拟：把已有的推演整理成小说")
                                 : QStringLiteral("世界模拟：") + card + QStringLiteral(" —— 把已有的推演整理成小说");
  auto creating = createNovelAndShow(screen_, s_.novels, brief, novelFolderIn(root, folderName));
  const std::optional<QString> failure = co_await std::move(creating);
  if (!self || !shown()) co_return;
  if (failure) {
    notice(QStringLiteral("建这本书失败：") + *failure);
    co_return;
  }
  if (!screen_->currentProject()) co_return;
  // Copied, so the write, the prompt and the binding all concern the new novel even if the writer
  // switches to another during a wait.
  const Project novel = *screen_->currentProject();
  showAssistantForWorld();
  auto writing = writeFullDialogue(s_.land, novel, stateOf(line), line);
  const std::optional<QString> writeFailure = co_await std::move(writing);
  if (!self || !shown()) co_return;
  const QString prompt = buildMakeNovelPrompt(line.cardName, line.title, kFullPath, line.messages.size(), novel.name, answer.style);
  if (writeFailure) notice(*writeFailure);
  auto kickoff = s_.kickoff(novel.name, prompt, QString());
  co_await std::move(kickoff);
  if (!self || !shown()) co_return;
  // Binding comes after the kickoff has ended; until then the line keeps its previous binding. A
  // refusal does not undo the novel, so the notice reports both facts.
  const bool ok = s_.controller && s_.controller->setBookRef(line.id, novel.id);
  if (ok) {
    notice(QStringLiteral("《") + novel.name + QStringLiteral("》已经建好。把提示词复制给 AI 助手，它就会把这条世界线整理成稿。"));
  } else {
    const QString status = s_.controller ? s_.controller->statusText() : QString();
    notice(QStringLiteral("《") + novel.name + QStringLiteral("》已经建好，提示词也能复制了；但这条世界线暂时没绑上它") +
           (status.isEmpty() ? QStringLiteral("。") : QStringLiteral("：") + status));
  }
}

QCoro::Task<void> WorldNovelFlows::makeNovelPromptOnly(WorldLine line, std::optional<Project> bound) {
  QPointer<WorldNovelFlows> self(this);
  if (!shown()) co_return;
  if (!bound) {
    notice(QStringLiteral("找不到这条世界线绑定的那本小说（可能已被删除或改名），这次只给你提示词、素材没能落盘。"));
  } else if (!screen_->currentProject() || screen_->currentProject()->id != bound->id) {
    auto opening = ensureNovelOpen(*bound);
    const bool open = co_await std::move(opening);
    if (!self || !shown()) co_return;
    if (!open) {
      notice(QStringLiteral("没能打开") + novelLabel(*bound) + QStringLiteral("，先自己把它打开再试一次。"));
      co_return;
    }
  }
  std::optional<QString> writeFailure;
  if (bound) {
    auto writing = writeFullDialogue(s_.land, *bound, stateOf(line), line);
    writeFailure = co_await std::move(writing);
    if (!self || !shown()) co_return;
  }
  showAssistantForWorld();
  const QString name = bound ? bound->name : QString();
  // The style is empty because this path never shows the set-up dialog that asks for one.
  const QString prompt = buildMakeNovelPrompt(line.cardName, line.title, kFullPath, line.messages.size(), name, QString());
  if (writeFailure) notice(*writeFailure);
  auto kickoff = s_.kickoff(name, prompt,
                            QStringLiteral("这段提示词**可以随便改**：想强调什么、删掉什么、补上你的人设或风格，改完再粘进 AI 助手就行。"));
  co_await std::move(kickoff);
}

WorldNovelFlows* worldNovelFlowsOf(WorkspaceScreen& screen, const std::function<WorldNovelFlowServices()>& make) {
  constexpr const char* kKey = "pndWorldNovelFlows";
  // Found by object name among the direct children, so each screen keeps one instance. On later
  // calls make is not run, and services it would return have no effect.
  if (auto* flows = screen.findChild<WorldNovelFlows*>(QString::fromLatin1(kKey), Qt::FindDirectChildrenOnly)) return flows;
  auto* flows = new WorldNovelFlows(&screen, make ? make() : WorldNovelFlowServices{});
  flows->setObjectName(QString::fromLatin1(kKey));
  return flows;
}

}  // namespace pnd
