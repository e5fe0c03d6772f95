// The four novel dialogs offscreen, found by their element keys: the book
// picker's loading, failure with 重试, rows and its mark on the bound novel;
// the bind question before 续写; the rebind choice with and without the
// bound novel; the set-up of a new novel. Pictures at 1024 and 1440, light
// and dark.
#include "core/error_hooks.h"
#include "world/ui/world_novel_dialogs.h"
#include "world_ui_rig.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// The id is read as Latin-1 and so must stay plain ASCII; the name may be Chinese and is read as
// UTF-8. The directory is derived from the name, as in /works/雾城.
Project novelNamed(const char* id, const char* name) {
  Project p;
  p.id = QString::fromLatin1(id);
  p.name = QString::fromUtf8(name);
  p.directoryPath = QStringLiteral("/works/") + p.name;
  return p;
}

// A lister that fails `failures` times, waits while `hold` is set, then
// answers the novels.
struct ScriptedLister {
  // Counts down by one for each failed call, so a value of 1 makes the first call fail and the
  // retry succeed.
  int failures = 0;
  bool hold = false;
  int calls = 0;
  QList<Project> novels;
  // The returned function points back at this object, so the lister has to outlive the dialog that
  // was given it. Copies of the function share the same counters.
  WorldNovelLister fn() {
    return [this](QString) -> QCoro::Task<MutationResult<NovelListing>> {
      // Counted on entry, before any waiting, so a call that is still held is already included.
      ++calls;
      while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
      // Checked after the hold, so one lister can show the loading state first and the failure
      // next within a single call.
      if (failures > 0) {
        --failures;
        co_return MutationResult<NovelListing>::failure(MutationError(QStringLiteral("磁盘读不了")));
      }
      // The novels are read when the call answers, not when the function was made.
      NovelListing l;
      l.novels = novels;
      co_return MutationResult<NovelListing>::success(l);
    };
  }
};

// Holds a dialog's answer until the test looks at it. The outer optional says whether the dialog
// has answered at all; where T is itself optional, the inner one tells a choice from a cancel.
template <typename T>
struct PendingAnswer {
  // Shared with the running coroutine, so the slot stays valid whichever of the two ends first.
  std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
  bool done() const { return value->has_value(); }
};

// Starts a dialog's task and returns at once, leaving the test free to find and click the widgets
// that will finish it.
template <typename T>
PendingAnswer<T> beginDialog(QCoro::Task<T> task) {
  PendingAnswer<T> p;
  // The task and the slot are passed as parameters, which are kept in the coroutine's frame.
  // Captures would live in the temporary lambda, which is gone once this statement ends, while the
  // dialog is still open.
  spawnGuarded(
      [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
        T v = co_await std::move(t);
        *out = std::move(v);
      }(std::move(task), p.value),
      QStringLiteral("novel dialog test"));
  return p;
}

// Waits for the label. One that does not appear gives an empty text, so the caller's comparison
// fails instead of reading through a null pointer.
QString novelLabelText(const QString& key) {
  auto* l = waitShown<QLabel>(key);
  return l ? l->text() : QString();
}

}  // namespace

TEST(WorldNovelDialogs, TheBookPickerLoadsFailsRetriesAndMarksTheBoundNovel) {
  WorldUiRig rig;
  rig.show();
  ScriptedLister lister;
  lister.failures = 1;
  lister.hold = true;
  lister.novels = {novelNamed("p-1", "雾城"), novelNamed("p-2", "长安夜话")};
  // The bound id comes with spaces around it, yet the mark is expected on p-2, so the ids are
  // compared after trimming.
  auto picked = beginDialog(showBindNovelDialog(rig.top, QStringLiteral(" p-2 "), QStringLiteral("/works"), lister.fn()));
  ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-book-picker-loading")), nullptr);
  // Releases the call that has been waiting; it then uses up its one failure, which brings up the
  // error text and the retry button.
  lister.hold = false;
  EXPECT_EQ(novelLabelText(QStringLiteral("world-book-picker-error")), QStringLiteral("读取小说目录失败：磁盘读不了"));
  click(waitShown<QAbstractButton>(QStringLiteral("world-book-picker-retry")));
  ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-book-p-1")), nullptr);
  // One call when the dialog opened and one for the retry; the picker doesn't list the novels more
  // often than it is asked to.
  EXPECT_EQ(lister.calls, 2);
  EXPECT_EQ(shown<QWidget>(QStringLiteral("world-book-picker-error")), nullptr);
  EXPECT_EQ(novelLabelText(QStringLiteral("world-book-current-p-2")), QStringLiteral("现在绑的就是它"));
  EXPECT_EQ(shown<QWidget>(QStringLiteral("world-book-current-p-1")), nullptr);
  EXPECT_EQ(waitShown<QAbstractButton>(QStringLiteral("world-book-picker-close"))->toolTip(), QStringLiteral("取消"));
  click(waitShown<QAbstractButton>(QStringLiteral("world-book-p-1")));
  ASSERT_TRUE(waitUntil([&] { return picked.done(); }));
  // The first value() is the finished dialog and the second the chosen novel; both have to be
  // there before the id is read.
  ASSERT_TRUE(picked.value->value().has_value());
  EXPECT_EQ(picked.value->value()->id, QStringLiteral("p-1"));

  // An empty works root, and 取消.
  ScriptedLister empty;
  // The lister has no novels and no failures, so this is a successful but empty listing, which
  // must not look like an error.
  auto none = beginDialog(showBindNovelDialog(rig.top, QString(), QStringLiteral("/works"), empty.fn()));
  EXPECT_EQ(novelLabelText(QStringLiteral("world-book-picker-empty")), QStringLiteral("小说库里还没有可以绑定的书。先去建一本，再回来绑。"));
  click(waitShown<QAbstractButton>(QStringLiteral("world-book-picker-cancel")));
  ASSERT_TRUE(waitUntil([&] { return none.done(); }));
  // Cancelling does answer the dialog, but with an empty inner optional.
  EXPECT_FALSE(none.value->value().has_value());
}

TEST(WorldNovelDialogs, TheContinueQuestionAndTheRebindChoiceAnswerByTheirButtons) {
  WorldUiRig rig;
  rig.show();
  for (const bool yes : {true, false}) {
    auto asked = beginDialog(showContinueBindConfirm(rig.top, novelNamed("p-1", "雾城")));
    EXPECT_EQ(novelLabelText(QStringLiteral("world-continue-bind-body")),
              QStringLiteral("这条世界线还没绑定小说。要用当前打开的《雾城》续写，并把它绑到《雾城》上吗？"));
    EXPECT_EQ(waitShown<QAbstractButton>(QStringLiteral("world-continue-bind-confirm"))->text(), QStringLiteral("绑上并续写"));
    click(waitShown<QAbstractButton>(yes ? QStringLiteral("world-continue-bind-confirm") : QStringLiteral("world-continue-bind-cancel")));
    ASSERT_TRUE(waitUntil([&] { return asked.done(); }));
    // The first star goes through the shared pointer and the second through the optional, which
    // leaves the bool the dialog returned.
    EXPECT_EQ(**asked.value, yes);
  }

  // An empty body means that the text is not checked for that case, since the first row already
  // covers the same wording.
  struct Case {
    QString name;
    bool found;
    QString button;
    WorldRebindChoice answer;
    QString body;
  } cases[] = {
      {QStringLiteral("雾城"), true, QStringLiteral("world-novel-rebind-open"), WorldRebindChoice::openBound,
       QStringLiteral("这条世界线已经绑定了一本小说《雾城》。「打开《雾城》」切过去看那本；「仍然新建一本」会新建一本、并把绑定改到新书上（原来那本不会被改动）；"
                      "「只生成提示词」不新建、也不改绑定，只把完整对话放进《雾城》的「小说资料」，再给你一段可复制的提示词 —— 那段提示词你可以自己改。")},
      {QString(), false, QStringLiteral("world-novel-rebind-prompt-only"), WorldRebindChoice::promptOnly,
       QStringLiteral("这条世界线已经绑定了一本小说（绑定的那本小说）。「仍然新建一本」会新建一本、并把绑定改到新书上（原来那本不会被改动）；"
                      "「只生成提示词」不新建、也不改绑定，只把完整对话放进绑定的那本小说的「小说资料」，再给你一段可复制的提示词 —— 那段提示词你可以自己改。")},
      {QStringLiteral("雾城"), true, QStringLiteral("world-novel-rebind-new"), WorldRebindChoice::createNew, QString()},
      {QStringLiteral("雾城"), true, QStringLiteral("world-novel-rebind-cancel"), WorldRebindChoice::cancel, QString()},
  };
  for (const Case& c : cases) {
    auto chosen = beginDialog(showRebindChoiceDialog(rig.top, c.name, c.found));
    if (!c.body.isEmpty()) {
      EXPECT_EQ(novelLabelText(QStringLiteral("world-novel-rebind-body")), c.body);
    }
    // Without the bound novel there is nothing to open: the button is missing, and the body names
    // the book in general words instead of by title.
    if (!c.found) {
      EXPECT_EQ(shown<QWidget>(QStringLiteral("world-novel-rebind-open")), nullptr);
    }
    click(waitShown<QAbstractButton>(c.button));
    ASSERT_TRUE(waitUntil([&] { return chosen.done(); })) << c.button.toStdString();
    EXPECT_EQ(**chosen.value, c.answer) << c.button.toStdString();
  }
}

TEST(WorldNovelDialogs, TheSetupDialogStartsWithTheDefaultTitleAndAnswersTrimmed) {
  WorldUiRig rig;
  rig.show();
  // Blank parts vanish together with their separators: without a title only the card is named, and
  // without both just the closing sentence remains. The spaces around 长安夜 and 夜行 must not reach
  // the text.
  struct Intro {
    QString card, title, text;
  } intros[] = {
      {QStringLiteral(" 长安夜 "), QStringLiteral(" 夜行 "), QStringLiteral("世界线《夜行》 · 世界卡《长安夜》 —— 会新开一本书（书架上多一本）。")},
      {QStringLiteral("长安夜"), QString(), QStringLiteral("世界卡《长安夜》 —— 会新开一本书（书架上多一本）。")},
      {QString(), QString(), QStringLiteral("会新开一本书（书架上多一本）。")},
  };
  for (const Intro& in : intros) {
    auto answered = beginDialog(showWorldNovelSetupDialog(rig.top, in.card, in.title, QStringLiteral("夜行 · 03-07 21-05")));
    EXPECT_EQ(novelLabelText(QStringLiteral("world-novel-setup-intro")), in.text);
    // Each introduction is closed and awaited before the next opens, so the label found by its key
    // belongs to the current dialog.
    click(waitShown<QAbstractButton>(QStringLiteral("world-novel-setup-cancel")));
    ASSERT_TRUE(waitUntil([&] { return answered.done(); }));
    EXPECT_FALSE(answered.value->value().has_value());
  }
  auto answered = beginDialog(showWorldNovelSetupDialog(rig.top, QStringLiteral("长安夜"), QStringLiteral("夜行"), QStringLiteral("夜行 · 03-07 21-05")));
  auto* title = waitShown<QLineEdit>(QStringLiteral("world-novel-setup-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("夜行 · 03-07 21-05"));
  EXPECT_EQ(title->placeholderText(), QStringLiteral("书名（留空就用默认名，重名会自动避让）"));
  auto* style = waitShown<QPlainTextEdit>(QStringLiteral("world-novel-setup-style"));
  ASSERT_NE(style, nullptr);
  EXPECT_TRUE(style->toPlainText().isEmpty());
  // Enter in the title moves on to the style field.
  title->setFocus();
  // Return must not confirm the dialog: it has to stay open, because both fields are still filled
  // in below.
  QTest::keyClick(title, Qt::Key_Return);
  EXPECT_TRUE(style->hasFocus());
  // Spaces surround the title, and line breaks as well as spaces surround the style; the answer
  // must come back without them.
  title->setText(QStringLiteral("  长安夜话 "));
  style->setPlainText(QStringLiteral("\n 多写对话 \n"));
  click(waitShown<QAbstractButton>(QStringLiteral("world-novel-setup-confirm")));
  ASSERT_TRUE(waitUntil([&] { return answered.done(); }));
  ASSERT_TRUE(answered.value->value().has_value());
  EXPECT_EQ(answered.value->value()->title, QStringLiteral("长安夜话"));
  EXPECT_EQ(answered.value->value()->style, QStringLiteral("多写对话"));
}

TEST(WorldNovelDialogs, PicturesOfTheFourDialogs) {
  for (const bool dark : {false, true})
    for (const int width : {1024, 1440}) {
      const int height = width >= 1440 ? 900 : 720;
      const QString s = QStringLiteral("-%1-%2").arg(width).arg(dark ? "dark" : "light");
      // A fresh rig for each size and theme, so no dialog or state carries over from the previous
      // picture.
      WorldUiRig rig(preparedWorldChat());
      rig.show(WorldPanelPresentation::simulator, width, height, dark);
      ScriptedLister lister;
      // The second name is made too long for its row, so the picture shows how the row cuts it
      // beside the mark of the bound novel.
      lister.novels = {novelNamed("p-1", "雾城"), novelNamed("p-2", "长安夜话：一个名字很长很长的小说，长到要在行尾省略掉")};
      auto bind = beginDialog(showBindNovelDialog(rig.top, QStringLiteral("p-2"), QStringLiteral("/works"), lister.fn()));
      ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-book-p-2")), nullptr);
      EXPECT_TRUE(rig.shoot(QStringLiteral("novel-bind") + s));
      click(waitShown<QAbstractButton>(QStringLiteral("world-book-picker-cancel")));
      // Each dialog must have finished before the next one opens; otherwise the next picture could
      // show both, and a lister could go away while still in use.
      ASSERT_TRUE(waitUntil([&] { return bind.done(); }));

      ScriptedLister failing;
      failing.failures = 1;
      auto failed = beginDialog(showBindNovelDialog(rig.top, QString(), QStringLiteral("/works"), failing.fn()));
      ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-book-picker-retry")), nullptr);
      EXPECT_TRUE(rig.shoot(QStringLiteral("novel-bind-error") + s));
      // Leaves through the close button this time, while the dialog shows its error; it has to end
      // the task just as the cancel button does.
      click(waitShown<QAbstractButton>(QStringLiteral("world-book-picker-close")));
      ASSERT_TRUE(waitUntil([&] { return failed.done(); }));

      auto ask = beginDialog(showContinueBindConfirm(rig.top, novelNamed("p-1", "雾城")));
      ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-continue-bind-body")), nullptr);
      EXPECT_TRUE(rig.shoot(QStringLiteral("novel-continue-bind") + s));
      click(waitShown<QAbstractButton>(QStringLiteral("world-continue-bind-cancel")));
      ASSERT_TRUE(waitUntil([&] { return ask.done(); }));

      auto rebind = beginDialog(showRebindChoiceDialog(rig.top, QStringLiteral("雾城"), true));
      ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-novel-rebind-body")), nullptr);
      EXPECT_TRUE(rig.shoot(QStringLiteral("novel-rebind") + s));
      click(waitShown<QAbstractButton>(QStringLiteral("world-novel-rebind-cancel")));
      ASSERT_TRUE(waitUntil([&] { return rebind.done(); }));

      auto setup = beginDialog(showWorldNovelSetupDialog(rig.top, QStringLiteral("长安夜"), QStringLiteral("夜行"), QStringLiteral("夜行 · 03-07 21-05")));
      ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-novel-setup-title")), nullptr);
      EXPECT_TRUE(rig.shoot(QStringLiteral("novel-setup") + s));
      click(waitShown<QAbstractButton>(QStringLiteral("world-novel-setup-cancel")));
      ASSERT_TRUE(waitUntil([&] { return setup.done(); }));

      // The play view's action bar with the novel chips outside a workspace.
      EXPECT_TRUE(rig.shoot(QStringLiteral("novel-chips") + s));
    }
}
