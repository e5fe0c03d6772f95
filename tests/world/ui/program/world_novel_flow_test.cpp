// 成书 and 续写 in the real program: the composition root's services, the
// real works root and project store, the dialogs answered through
// WorldNovelDialogs and the kickoff dialog on screen. The dialogue files
// and the prompts equal the golden files, and the line is bound to the new
// novel. Then the action bar's chips reach the real dialogs.
#include "app_services.h"
#include "core/folder_sources.h"
#include "core/error_hooks.h"
#include "library/novel_creation.h"
#include "program_rig.h"
#include "projects/store/collection_store.h"
#include "shell/ui/workspace/window_frame.h"
#include "temp_home.h"
#include "ui_shots.h"
#include "world/ui/world_novel_flows.h"
#include "world/world_chat_controller.h"
#include "world/world_novel_texts.h"
#include "writing/open_chapters.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_assets.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <deque>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// One unbound line (it has no bookRef) with two rounds. The second reply is stopped and has
// thinking but no content; the first has an untitled status bar and a patch mixing whole and
// fractional numbers, a list, an empty string and a nested object. The outputs built from this are
// compared with golden files, so a change here needs matching changes there.
const QByteArray kNovelLineChat =
    R"({"version":1,"currentLineId":"wc-line-1","lines":[{"id":"wc-line-1","cardId":"card-7","cardName":"长安夜","title":"夜行",)"
    R"("character":{},"messages":[)"
    R"({"role":"player","content":"进城","createdAt":"2026-03-01T08:01:00.000Z"},)"
    R"({"role":"narrator","content":"夜雨落在长安。","thinking":"先写雨。","statusBars":[{"title":"📊 状态","body":"- 钱 3 贯"},)"
    R"({"title":"","body":"无名模块"}],)"
    R"("statePatch":{"money":3,"hp":80.0,"items":["铜钱","书箱"],"mood":"","flags":{"night":true}},"createdAt":"2026-03-01T08:02:00.000Z"},)"
    R"({"role":"player","content":"去西市","createdAt":"2026-03-01T08:03:00.000Z"},)"
    R"({"role":"narrator","content":"","thinking":"想","stopped":true,"createdAt":"2026-03-01T08:04:00.000Z"}],)"
    R"("createdAt":"2026-03-01T08:00:00.000Z","updatedAt":"2026-03-01T08:04:00.000Z"}],"saves":[]})";

// PND_WORLD_GOLDEN must be a string literal, because it is joined to "/" at compile time. A golden
// file that cannot be opened gives an empty string, which then differs from any real prompt or
// dialogue.
QString novelGolden(const QString& name) {
  QFile f(QStringLiteral(PND_WORLD_GOLDEN "/") + name);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A missing file also reads as an empty string, so where absence itself matters the tests ask
// QFile::exists instead.
QString readNovelText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The answers a test gives in place of the four dialogs, taken in order.
class ScriptedNovelDialogs : public WorldNovelDialogs {
 public:
  // One queue for each kind of dialog. A test pushes the answer before it starts the flow that
  // will ask for it.
  std::deque<std::optional<WorldNovelDialogResult>> setups;
  std::deque<bool> confirms;
  std::deque<WorldRebindChoice> rebinds;
  std::deque<std::optional<Project>> picks;
  // One entry for each dialog shown, in order: the kind, a colon, then the arguments, such as
  // "rebind:长安夜话:found". It shows that a dialog was really asked for, even where its answer equals
  // the fallback.
  QStringList asked;

  QCoro::Task<std::optional<Project>> showBindNovelDialog(QString bookRef, QString) override {
    asked << QStringLiteral("bind:") + bookRef;
    co_return take(picks, std::optional<Project>());
  }
  QCoro::Task<bool> showContinueBindConfirm(Project open) override {
    asked << QStringLiteral("confirm:") + open.name;
    co_return take(confirms, false);
  }
  QCoro::Task<WorldRebindChoice> showRebindChoiceDialog(QString name, bool found) override {
    asked << QStringLiteral("rebind:") + name + (found ? QStringLiteral(":found") : QStringLiteral(":missing"));
    co_return take(rebinds, WorldRebindChoice::cancel);
  }
  QCoro::Task<std::optional<WorldNovelDialogResult>> showWorldNovelSetupDialog(QString card, QString title,
                                                                               QString defaultTitle) override {
    asked << QStringLiteral("setup:") + card + u'|' + title + u'|' + defaultTitle;
    co_return take(setups, std::optional<WorldNovelDialogResult>());
  }

 private:
  // An empty queue gives the fallback, which stands for a cancelled or declined dialog. A dialog
  // the test did not expect therefore ends the flow quietly instead of hanging it, and the checks
  // that follow notice the missing result.
  template <typename T>
  static T take(std::deque<T>& q, T fallback) {
    if (q.empty()) return fallback;
    T v = q.front();
    q.pop_front();
    return v;
  }
};

// Starts a flow without waiting for it, because the flow may sit behind a dialog that the test
// itself has to close. The returned flag turns true when the task completes; if it throws, that
// line is skipped, the flag stays false and the caller's wait runs out.
std::shared_ptr<bool> startNovelTask(QCoro::Task<void> task) {
  auto done = std::make_shared<bool>(false);
  // The task and the flag are passed as parameters and not captured: parameters are kept in the
  // coroutine's frame, while captures would live in the temporary lambda, which is gone once this
  // statement ends.
  spawnGuarded(
      [](QCoro::Task<void> t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
        co_await std::move(t);
        *d = true;
      }(std::move(task), done),
      QStringLiteral("test flow"));
  return done;
}

// Searches the widgets of the whole application, because a dialog may be a window of its own and
// not a child of the workspace. It returns the first visible widget with that key and type; hidden
// ones and those of another type are passed over, and null means none is showing yet.
template <typename T = QWidget>
T* shownNovel(const QString& key) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == key && w->isVisible())
      if (auto* t = qobject_cast<T*>(w)) return t;
  return nullptr;
}

// The kickoff dialog's prompt and hint; closed with "先不用，关闭".
struct NovelKickoff {
  QString prompt;
  bool hint = false;
};
// Call it after the flow was started and before waiting for the flow's end. EXPECT is used because
// gtest's ASSERT macros cannot be used in a function that returns a value; hence the explicit null
// checks, and an empty result when the dialog does not appear.
NovelKickoff closeNovelKickoff() {
  NovelKickoff k;
  QPlainTextEdit* preview = nullptr;
  EXPECT_TRUE(waitUntil([&] { return (preview = shownNovel<QPlainTextEdit>(QStringLiteral("novel-kickoff-preview"))) != nullptr; }));
  if (!preview) return k;
  // The text and the hint are read before the click, since the click closes the dialog they belong
  // to.
  k.prompt = preview->toPlainText();
  k.hint = shownNovel(QStringLiteral("novel-kickoff-editable-hint")) != nullptr;
  auto* later = shownNovel<QAbstractButton>(QStringLiteral("novel-kickoff-later"));
  EXPECT_NE(later, nullptr);
  if (later) later->click();
  return k;
}

// Wires the flows to the running program's own services and replaces just the dialogs. It reads
// AppServices::instance(), so the program must have been started. The controller and the
// repository go in as raw pointers, so the result is for use while those services live.
WorldNovelFlowServices novelProgramServices(std::shared_ptr<WorldNovelDialogs> dialogs) {
  AppServices* s = AppServices::instance();
  WorldNovelFlowServices f;
  f.controller = s->worldChatController.get();
  f.novels.worksRoot = s->folderSources->worksRootLookup();
  f.novels.repository = s->projectRepository.get();
  f.novels.creator = std::make_shared<const NovelCreator>(s->collectionStore.get(), s->mutationProtocol.shared(),
                                                          s->projectAssetRepository.shared());
  f.dialogs = std::move(dialogs);
  f.land = s->openChapters.get()->landing();
  return f;
}

}  // namespace

TEST(WorldNovelFlow, MakeNovelAndContinueWriteTheGoldenFilesIntoRealNovels) {
  TempHome home;
  // Written before startProgram, so the line is already there when the program loads its world
  // file.
  home.writeFile(QDir(home.home()).relativeFilePath(home.appSupport() + QStringLiteral("/world_chat.json")), kNovelLineChat);
  TestHost host;
  startProgram(host);
  WorkspaceScreen* screen = workspaceOf(host);
  ASSERT_NE(screen, nullptr);
  WorldChatController* controller = AppServices::instance()->worldChatController.get();
  ASSERT_NE(controller->currentLine(), nullptr);
  const QString root = AppServices::instance()->folderSources->worksRoot();
  auto dialogs = std::make_shared<ScriptedNovelDialogs>();
  auto* flows = new WorldNovelFlows(screen, novelProgramServices(dialogs));

  // 成书 of the unbound line: the set-up dialog, a novel of the new-novel
  // flow's making, the whole line in it, the prompt, then the binding.
  dialogs->setups.push_back(WorldNovelDialogResult{QStringLiteral("长安夜话"), QStringLiteral("多写对话，少写景")});
  // Start, close the kickoff dialog, then wait for the flag: waiting first would block on a dialog
  // nobody answers.
  auto made = startNovelTask(flows->makeNovelFromLine());
  const NovelKickoff make = closeNovelKickoff();
  ASSERT_TRUE(waitUntil([&] { return *made; }));
  // Compared as a prefix: the default title begins with the line's title and a separator, and what
  // follows is left open. value(0) gives an empty string if no dialog was asked for, so the check
  // fails without reading out of range.
  EXPECT_TRUE(dialogs->asked.value(0).startsWith(QStringLiteral("setup:长安夜|夜行|夜行 · "))) << dialogs->asked.join(u'\n').toStdString();
  EXPECT_EQ(make.prompt, novelGolden(QStringLiteral("prompt_make_novel.txt")));
  EXPECT_FALSE(make.hint);
  const QString folder = root + QStringLiteral("/长安夜话");
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/.pendraleth/project.json")));
  EXPECT_EQ(readNovelText(folder + QStringLiteral("/小说资料/世界模拟·完整对话.md")), novelGolden(QStringLiteral("dialogue_full.md")));
  ASSERT_TRUE(screen->currentProject().has_value());
  // A copy, since the current project changes later in the test while this novel's id and name are
  // still compared.
  const Project novel = *screen->currentProject();
  EXPECT_EQ(novel.name, QStringLiteral("长安夜话"));
  EXPECT_EQ(novel.directoryPath, folder);
  // The line is bound by the project's id, not by its name or folder.
  EXPECT_EQ(controller->currentLine()->bookRef, novel.id);
  // The binding is in memory at this point; pending writes must finish before the file on disk is
  // read. The text searched for has no space after the colon, so it relies on the file being
  // compact JSON.
  waitForWorldChatWrites();
  EXPECT_TRUE(readNovelText(home.appSupport() + QStringLiteral("/world_chat.json")).contains(QStringLiteral("\"bookRef\":\"") + novel.id));
  EXPECT_EQ(screen->rightPanelMode(), AppRightPanelMode::assistant);
  EXPECT_TRUE(screen->aiPanelVisible());
  EXPECT_EQ(screen->currentTab(), ProjectTab::overview);
  EXPECT_TRUE(screen->noticesShown().contains(QStringLiteral("《长安夜话》已经建好。把提示词复制给 AI 助手，它就会把这条世界线整理成稿。")))
      << screen->noticesShown().join(u'\n').toStdString();
  EXPECT_FALSE(flows->creatingNovelFromLine());

  // 续写 of the now bound line into the open novel: the newest round.
  auto continued = startNovelTask(flows->continueWritingInNovel());
  // No answers are queued for this flow: the line is bound to the novel that is open, so no
  // confirmation is needed on the way to the kickoff dialog.
  const NovelKickoff cont = closeNovelKickoff();
  ASSERT_TRUE(waitUntil([&] { return *continued; }));
  EXPECT_EQ(cont.prompt, novelGolden(QStringLiteral("prompt_continue.txt")));
  EXPECT_EQ(readNovelText(folder + QStringLiteral("/小说资料/世界模拟·最新对话.md")), novelGolden(QStringLiteral("dialogue_latest.md")));
  EXPECT_EQ(screen->noticesShown().last(),
            QStringLiteral("已经把最新这一轮放进《长安夜话》。提示词复制给 AI 助手，它会接着上回写完的地方往下写新章节。"));
  EXPECT_FALSE(flows->continuingInNovel());

  // 成书 again on the bound line, 只生成提示词: no new novel, the binding
  // kept, the prompt with its hint.
  dialogs->rebinds.push_back(WorldRebindChoice::promptOnly);
  // A snapshot of the works root. The same listing after the flow must be equal, which shows that
  // a prompt alone adds no folder.
  const QStringList before = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  auto prompted = startNovelTask(flows->makeNovelFromLine());
  const NovelKickoff only = closeNovelKickoff();
  ASSERT_TRUE(waitUntil([&] { return *prompted; }));
  // The ":found" ending means the flow located the bound novel before it asked what to do with the
  // binding.
  EXPECT_TRUE(dialogs->asked.contains(QStringLiteral("rebind:长安夜话:found")));
  EXPECT_TRUE(only.hint);
  EXPECT_TRUE(only.prompt.startsWith(QStringLiteral("你现在要为《长安夜话》做整理成稿。")));
  EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), before);
  EXPECT_EQ(controller->currentLine()->bookRef, novel.id);

  // Titles a folder cannot take are refused before anything is made; the
  // line is unbound first, so the set-up dialog comes at once.
  ASSERT_TRUE(controller->setBookRef(controller->currentLineId(), std::nullopt));
  // The first two notices are taken from validateNovelTitle, which must return a message for these
  // titles because its result is dereferenced. The third is spelled out, so its wording is pinned
  // here.
  struct Refusal {
    const char* title;
    QString notice;
  } refusals[] = {
      {"..", *validateNovelTitle(QStringLiteral(".."))},
      {".隐藏", *validateNovelTitle(QStringLiteral(".隐藏"))},
      {"上/下", QStringLiteral("书名里有系统不认的符号（\\ / : * ? \" < > |），换一个再试。")},
  };
  // Hidden entries are listed too: a folder named ".隐藏" would be hidden on Unix-like systems, and
  // a plain listing would miss it.
  const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const Refusal& r : refusals) {
    // One set-up answer for each round. A refused title leaves the line unbound, so the next round
    // reaches the set-up dialog again without a rebind question. No kickoff dialog is closed here,
    // because a refused flow ends before showing one.
    dialogs->setups.push_back(WorldNovelDialogResult{QString::fromUtf8(r.title), QString()});
    auto refused = startNovelTask(flows->makeNovelFromLine());
    ASSERT_TRUE(waitUntil([&] { return *refused; })) << r.title;
    EXPECT_EQ(screen->noticesShown().last(), r.notice) << r.title;
    EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden), folders) << r.title;
  }
  EXPECT_FALSE(controller->currentLine()->bookRef.has_value());

  // A title that names an existing folder takes the first free numbered one.
  dialogs->setups.push_back(WorldNovelDialogResult{QStringLiteral("长安夜话"), QString()});
  // The folder 长安夜话 exists from the first flow and 长安夜话2 does not, so 2 is the first free number.
  // The project's name takes the number as well, not just its folder.
  auto again = startNovelTask(flows->makeNovelFromLine());
  closeNovelKickoff();
  ASSERT_TRUE(waitUntil([&] { return *again; }));
  ASSERT_TRUE(screen->currentProject().has_value());
  EXPECT_EQ(screen->currentProject()->name, QStringLiteral("长安夜话2"));
  EXPECT_EQ(controller->currentLine()->bookRef, screen->currentProject()->id);

  // 续写 on an unbound line with a novel open asks first; 取消 leaves no
  // file, prompt or notice.
  ASSERT_TRUE(controller->setBookRef(controller->currentLineId(), std::nullopt));
  // Counted beforehand, because earlier flows have already left notices; declining must add none.
  const qsizetype notices = screen->noticesShown().size();
  dialogs->confirms.push_back(false);
  auto declined = startNovelTask(flows->continueWritingInNovel());
  ASSERT_TRUE(waitUntil([&] { return *declined; }));
  // The fallback for an empty queue is also false, so this entry is what proves that the question
  // was asked, and about the open novel.
  EXPECT_TRUE(dialogs->asked.contains(QStringLiteral("confirm:长安夜话2")));
  EXPECT_EQ(screen->noticesShown().size(), notices);
  EXPECT_FALSE(QFile::exists(root + QStringLiteral("/长安夜话2/小说资料/世界模拟·最新对话.md")));
  EXPECT_FALSE(controller->currentLine()->bookRef.has_value());
  stopProgram(host);
}

TEST(WorldNovelFlow, TheActionBarsChipsReachTheRealDialogs) {
  TempHome home;
  home.writeFile(QDir(home.home()).relativeFilePath(home.appSupport() + QStringLiteral("/world_chat.json")), kNovelLineChat);
  TestHost host;
  startProgram(host);
  WorkspaceScreen* screen = workspaceOf(host);
  ASSERT_NE(screen, nullptr);
  // No scripted dialogs are set up in this test: the clicks go through the program's own wiring,
  // and each dialog is answered by finding its widgets by key.
  WorldChatController* controller = AppServices::instance()->worldChatController.get();
  screen->goToDestination(AppRailDestination::simulator);
  QAbstractButton* make = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (make = shownNovel<QAbstractButton>(QStringLiteral("world-action-novel-from-world"))) != nullptr; }));
  EXPECT_TRUE(make->isEnabled());
  // No novel open and the line unbound: 续写 says why it cannot run.
  auto* cont = shownNovel<QAbstractButton>(QStringLiteral("world-action-chapter-from-dialogue"));
  ASSERT_NE(cont, nullptr);
  EXPECT_FALSE(cont->isEnabled());
  // The disabled chip gives its reason in the tooltip. Either an open novel or a binding would do,
  // and the line has neither at this point.
  EXPECT_EQ(cont->toolTip(), QStringLiteral("「续写」要落进一本书里：先打开一本书，或先把这条世界线绑定到一本书上。"));
  EXPECT_EQ(shownNovel(QStringLiteral("world-action-unbind-novel")), nullptr);

  // 成书: the real set-up dialog, answered on screen.
  make->click();
  QLineEdit* title = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (title = shownNovel<QLineEdit>(QStringLiteral("world-novel-setup-title"))) != nullptr; }));
  EXPECT_TRUE(title->text().startsWith(QStringLiteral("夜行 · ")));
  // Replaces the suggested title, so the novel's name is known when the chip's label is checked
  // later.
  title->setText(QStringLiteral("夜行记"));
  shownNovel<QAbstractButton>(QStringLiteral("world-novel-setup-confirm"))->click();
  closeNovelKickoff();
  // The binding is set on the line some time after the click, so it is waited for before it is
  // dereferenced.
  ASSERT_TRUE(waitUntil([&] { return controller->currentLine()->bookRef.has_value(); }));
  const QString novelId = *controller->currentLine()->bookRef;
  ASSERT_TRUE(screen->currentProject().has_value());
  EXPECT_EQ(screen->currentProject()->id, novelId);

  // Back to the simulator: the binding shows, and 解绑 appears.
  screen->goToDestination(AppRailDestination::simulator);
  QAbstractButton* bind = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Looked up afresh at each poll, so that a button replaced while the bar updates is not held
    // on to. After the wait, the pointer is the one found by the last poll, and it is clicked
    // below.
    bind = shownNovel<QAbstractButton>(QStringLiteral("world-action-bind-novel"));
    return bind && bind->text().startsWith(QStringLiteral("已绑定《夜行记》"));
  })) << (bind ? bind->text().toStdString() : std::string("none"));
  ASSERT_TRUE(waitUntil([&] { return shownNovel(QStringLiteral("world-action-unbind-novel")) != nullptr; }));

  // 改绑: the real book picker lists the works root and marks the bound novel.
  bind->click();
  // Each entry's key ends in the project's id, so the entry is found without depending on its
  // title or place in the list.
  ASSERT_TRUE(waitUntil([&] { return shownNovel(QStringLiteral("world-book-") + novelId) != nullptr; }));
  EXPECT_NE(shownNovel(QStringLiteral("world-book-current-") + novelId), nullptr);
  // The book already bound is picked again. That still ends in the notice, and the line stays
  // bound for the unbinding step.
  shownNovel<QAbstractButton>(QStringLiteral("world-book-") + novelId)->click();
  ASSERT_TRUE(waitUntil([&] { return screen->noticesShown().contains(QStringLiteral("已经把这条世界线绑到《夜行记》。")); }));

  // 解绑 from the chip.
  screen->goToDestination(AppRailDestination::simulator);
  // The lookup sees visible widgets alone, so the simulator is brought forward before its chip is
  // searched for.
  QAbstractButton* unbind = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (unbind = shownNovel<QAbstractButton>(QStringLiteral("world-action-unbind-novel"))) != nullptr; }));
  unbind->click();
  ASSERT_TRUE(waitUntil([&] { return !controller->currentLine()->bookRef.has_value(); }));
  // The controller changes first and the bar is polled separately. The label must now equal "绑定"
  // exactly, where the bound chip began with "已绑定" and the novel's name.
  EXPECT_TRUE(waitUntil([&] {
    auto* b = shownNovel<QAbstractButton>(QStringLiteral("world-action-bind-novel"));
    return b && b->text() == QStringLiteral("绑定");
  }));
  stopProgram(host);
}
