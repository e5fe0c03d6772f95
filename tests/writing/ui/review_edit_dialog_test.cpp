/*
 * Drives the review dialog for pending edits against real stores in a temporary home, not mocks. A
 * typical test writes a chapter, stages a before/after pair, opens the dialog over a themed window
 * and runs accept or keep-mine, then checks four outcomes: the file on disk, its version history,
 * the pending edit in the store and the yes/no answer delivered through the relay. Two tests go
 * through showEditReviewDialog with a coroutine left running, because closing the dialog is what
 * completes it. The screenshot tests save pictures in both themes and at two widths but compare no
 * pixels.
 */
#include "writing/ui/review_edit_dialog.h"

#include "shell/ui/app_dialog.h"

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "core/text_measures.h"
#include "projects/workspace/pending_edits_store.h"
#include "shell/ui/theme_controller.h"
#include "manuscript_rig.h"
#include "store_world.h"
#include "ui_shots.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using test::readAt;
using test::runTask;
using test::waitUntil;
using test::writeAt;

namespace {

// Both versions come from the same 24 paragraphs, so the diff between them is fixed. In the AI
// version i = 1, 6, 11, 16 and 21 get a reworded phrase, 3, 10 and 17 become a different sentence,
// and 4, 13 and 22 are dropped, leaving 21 paragraphs. The three index sets do not overlap, so
// each kind of change really appears.
QString chapterText(bool aiVersion) {
  QStringList out{QStringLiteral("# 第三章 渡口")};
  for (int i = 0; i < 24; ++i) {
    QString line = QStringLiteral("　　江风很冷。船夫把篙插进水里，回头看了一眼岸上的人：“客官，这一趟要到天黑才能过去。”");
    if (aiVersion && i % 5 == 1) line.replace(QStringLiteral("很冷"), QStringLiteral("带着湿气，吹得人骨头发凉"));
    if (aiVersion && i % 7 == 3) line = QStringLiteral("　　远处传来钟声，一下，两下，像是从对岸的寺里来。");
    if (aiVersion && i % 9 == 4) continue;
    out << line;
  }
  return out.join(QStringLiteral("\n\n"));
}

// A temporary home with the real stores, a themed window and one novel.
struct ReviewWorld {
  // Member order matters here: initialisers run top to bottom and destruction runs in reverse. The
  // rig takes the address of a store inside world, settings takes the address of registry, and
  // path is built from root and rel, so each must follow what it uses.
  test::StoreWorld world;
  test::ManuscriptRig manuscript{&world.s().documents, world.s().files};
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  QWidget window;
  AppThemeController* theme = nullptr;
  QString root = world.novel(QStringLiteral("长夜"));
  QString rel = QStringLiteral("章节内容/第3章.md");
  // Setting up the world puts no chapter at this path. A test that needs an existing file writes
  // it first; one that does not is reviewing a new file.
  QString path = root + u'/' + rel;
  // Empty means no decision has arrived. That differs from false, which is a delivered answer, so
  // tests check for presence before looking at the value.
  std::optional<bool> result;
  ReviewResultRelay relay;

  ReviewWorld() {
    runTask(settings.load(world.dataFolder + QStringLiteral("/settings.json")));
    settings.setThemeMode(ThemeMode::light);
    theme = new AppThemeController(&settings, &window);
    // Pins the system's dark setting to false, so the look does not depend on the machine that
    // runs the tests.
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(&window);
    theme->refresh();
    window.resize(1024, 760);
    window.show();
    // The lambda captures this, so a ReviewWorld has to stay where it was constructed while the
    // relay can still fire.
    QObject::connect(&relay, &ReviewResultRelay::decided, &window, [this](bool r) { result = r; });
  }
  PendingEditsStore& edits() { return world.s().pendingEdits; }
  // Each call builds a fresh confirmer over the same stores. It passes no source of unsaved text;
  // the test about unsaved typing builds its own with that fourth argument.
  PendingEditConfirmer confirmer() {
    return PendingEditConfirmer(&edits(), world.s().files, manuscript.land());
  }
  // Stages the pair without writing the chapter itself. Tests put the file on disk separately,
  // which lets the file and the staged "before" text differ on purpose.
  PendingEdit stage(const QString& before, const QString& after) {
    auto staged = runTask(edits().add(root, rel, before, after));
    EXPECT_FALSE(staged.isFailure());
    return staged.value();
  }
  // Constructs the dialog directly instead of through showEditReviewDialog, so the test can call
  // its methods and keep it after the decision. The dialog has two owners, the returned pointer
  // and the parent window. It must be destroyed before the ReviewWorld, or the window would delete
  // it first and the pointer would delete it again; declaring it after the world gives that order.
  std::unique_ptr<PendingEditReviewDialog> open(const PendingEdit& edit) {
    auto d = std::make_unique<PendingEditReviewDialog>(root, edit, confirmer(), &window);
    d->setRelay(&relay);
    d->show();
    return d;
  }
  // Returns at once if an earlier dialog in the same test already delivered an answer, so result
  // must be reset before waiting for a second decision.
  bool decided() { return waitUntil([&] { return result.has_value(); }); }
  // The history store takes the relative path first and the root second, the reverse of findEdit
  // and add. Both are strings, so the compiler would not notice a swap.
  QList<DocumentVersion> versions() { return VersionHistoryStore(world.s().files).list(rel, root); }
  QString file() { return QString::fromUtf8(readAt(path)); }
};

// Joins the text of every label below w, at any depth and whether visible or not. A match proves
// that the wording exists in the tree, not that the user can see it; tests that care about that
// check isVisible separately.
QString labelTexts(QWidget* w) {
  QStringList out;
  for (auto* l : w->findChildren<QLabel*>()) out << l->text();
  return out.join(u'|');
}

TEST(ReviewEditDialog, AcceptWritesTheEditedAiTextAfterKeepingTheOldFileAsAVersion) {
  ReviewWorld w;
  writeAt(w.path, QStringLiteral("甲\n乙\n丙").toUtf8());
  // The AI side adds 改 to the second line and a fourth line 丁. That makes two separate additions
  // and no deletion, which is where the 2 marks and the "nothing deleted" label come from.
  const PendingEdit edit = w.stage(QStringLiteral("甲\n乙\n丙"), QStringLiteral("甲\n乙改\n丙\n丁"));
  auto d = w.open(edit);
  EXPECT_EQ(d->afterField()->extraSelections().size(), 2);
  EXPECT_TRUE(labelTexts(d.get()).contains(QStringLiteral("标绿加下划线的 2 处是 AI 新写的")));
  EXPECT_TRUE(labelTexts(d.get()).contains(QStringLiteral("没有删掉的内容")));
  // Typing drops the field's marks; the counts stay.
  d->afterField()->moveCursor(QTextCursor::End);
  // textCursor() returns a copy, but inserting through it still edits the document. The position
  // comes from the moveCursor call before it, so the mark lands after 丁.
  d->afterField()->textCursor().insertText(QStringLiteral("！"));
  EXPECT_TRUE(d->afterField()->extraSelections().isEmpty());
  runTask(d->confirmAiEditAccept());
  ASSERT_TRUE(w.decided());
  EXPECT_TRUE(*w.result);
  // The trailing ！ shows that accept writes what the right field holds at that moment, not the
  // text that was staged.
  EXPECT_EQ(w.file(), QStringLiteral("甲\n乙改\n丙\n丁！"));
  const auto versions = w.versions();
  ASSERT_EQ(versions.size(), 1);
  EXPECT_EQ(versions[0].summary, QStringLiteral("AI 改动确认前"));
  // Reads the version's content back, because a correct summary alone would not prove that the old
  // text was kept.
  EXPECT_EQ(VersionHistoryStore(w.world.s().files).readVersion(w.rel, w.root, versions[0].id),
            QStringLiteral("甲\n乙\n丙"));
  EXPECT_FALSE(w.edits().findEdit(w.root, w.rel));
}

TEST(ReviewEditDialog, KeepMineWritesOnlyWhenTheWriterEditedTheLeftSide) {
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited);
    ReviewWorld w;
    writeAt(w.path, QStringLiteral("原文").toUtf8());
    auto d = w.open(w.stage(QStringLiteral("原文"), QStringLiteral("AI 文")));
    if (edited) {
      d->beforeField()->moveCursor(QTextCursor::End);
      d->beforeField()->textCursor().insertText(QStringLiteral("加"));
    }
    runTask(d->confirmAiEditKeepMine());
    ASSERT_TRUE(w.decided());
    // The answer says whether the file was written, not which side won: keeping an untouched left
    // side gives false, keeping an edited one gives true.
    EXPECT_EQ(*w.result, edited);
    EXPECT_EQ(w.file(), edited ? QStringLiteral("原文加") : QStringLiteral("原文"));
    EXPECT_EQ(w.versions().size(), edited ? 1 : 0);
    // Keep-mine settles the edit in both cases, even when nothing was written. Closing the dialog,
    // by contrast, leaves the edit staged.
    EXPECT_FALSE(w.edits().findEdit(w.root, w.rel));
  }
}

// The three parts share one world and build on each other: the file 新章 accepted in the first part
// is the "before" text of the other two.
TEST(ReviewEditDialog, NewFileAndEqualSidesAndANewerEditStagedWhileOpen) {
  ReviewWorld w;
  // A new file: the whole AI text is one added range; no version is kept.
  {
    auto d = w.open(w.stage(QString(), QStringLiteral("新章")));
    // The single range starts at 0 and covers both characters of 新章, since an empty "before"
    // leaves nothing to match against.
    EXPECT_EQ(d->highlights().added, (QList<CharRange>{{0, 2}}));
    runTask(d->confirmAiEditAccept());
    ASSERT_TRUE(w.decided());
    EXPECT_EQ(w.file(), QStringLiteral("新章"));
    // No file existed before the accept, so there was no old text to keep.
    EXPECT_TRUE(w.versions().isEmpty());
  }
  // Equal sides: nothing marked, count 0.
  {
    auto d = w.open(w.stage(QStringLiteral("新章"), QStringLiteral("新章")));
    const QString texts = labelTexts(d.get());
    EXPECT_TRUE(texts.contains(QStringLiteral("没有删掉的内容")));
    EXPECT_TRUE(texts.contains(QStringLiteral("没有新增的内容")));
    EXPECT_TRUE(texts.contains(QStringLiteral("改动 0 处　·　修改前 2 字　·　修改后 2 字")));
  }
  // The assistant stages again while the dialog is open: the newer text wins.
  w.result.reset();
  auto d = w.open(w.stage(QStringLiteral("新章"), QStringLiteral("第一版")));
  // Lets the clock move on a few milliseconds between the two stagings.
  QTest::qWait(5);
  // The returned edit is dropped on purpose. The open dialog still holds the first one, so accept
  // can reach 第二版 only by looking in the store again when it writes.
  w.stage(QStringLiteral("新章"), QStringLiteral("第二版"));
  runTask(d->confirmAiEditAccept());
  ASSERT_TRUE(w.decided());
  EXPECT_EQ(w.file(), QStringLiteral("第二版"));
  // Searches from the window instead of the dialog, so the notice is found wherever under the
  // window it is shown.
  EXPECT_TRUE(labelTexts(&w.window).contains(QStringLiteral("这份文档在你确认期间 AI 又改了一次，已按最新版本写入。")));
}

// The review of an AI edit names the model in its title row, left of the
// close button; a cloud edit came from no model and shows none.
TEST(ReviewEditDialog, TheTitleRowNamesTheModelOfAnAiEditOnly) {
  ReviewWorld w;
  // A factory for the model row: it receives the parent and returns a new label owned by it. The
  // object name lets the test count how many rows were made.
  const auto make = [](QWidget* parent) -> QWidget* {
    auto* label = new QLabel(QStringLiteral("DeepSeek V3"), parent);
    label->setObjectName(QStringLiteral("model-row"));
    return label;
  };
  auto ai = w.stage(QStringLiteral("原文"), QStringLiteral("AI 文"));
  {
    // A QCoro task starts running when it is called, so the dialog already exists on the next line
    // although nothing has awaited the task yet.
    auto showing = showEditReviewDialog(w.root, ai, w.confirmer(), &w.window, make);
    auto* d = w.window.findChild<PendingEditReviewDialog*>();
    ASSERT_NE(d, nullptr);
    QWidget* row = d->modelLabel();
    ASSERT_NE(row, nullptr);
    // geometry() is relative to the parent widget, so the row has to sit directly in the dialog
    // for the position checks below to mean anything.
    EXPECT_EQ(row->parentWidget(), d);
    // Lets pending layout work run before positions are read.
    QApplication::processEvents();
    EXPECT_TRUE(row->isVisible());
    auto* close = d->findChild<QWidget*>(QStringLiteral("pending-ai-dialog-close"));
    ASSERT_NE(close, nullptr);
    EXPECT_LT(row->geometry().right(), close->geometry().left());
    // Allows the vertical centres to differ by up to 8 pixels, so a label and a button of
    // different heights still count as one row.
    EXPECT_LE(std::abs(row->geometry().center().y() - close->geometry().center().y()), 8);
    // A second call makes no second row.
    d->setModelLabel(make);
    EXPECT_EQ(d->findChildren<QLabel*>(QStringLiteral("model-row")).size(), 1);
    // Rejecting finishes the review with false, which lets the task awaited on the next line
    // complete.
    d->reject();
    EXPECT_FALSE(runTask(std::move(showing)));
  }
  // Only this copy gets the sync origin; the stored edit is unchanged. Everything else stays
  // equal, so the origin alone decides that the factory's label is not shown.
  PendingEdit cloud = ai;
  cloud.origin = QStringView(kSyncEditOrigin).toString();
  auto d = w.open(cloud);
  d->setModelLabel(make);
  EXPECT_EQ(d->modelLabel(), nullptr);
  EXPECT_TRUE(d->findChildren<QLabel*>(QStringLiteral("model-row")).isEmpty());
}

TEST(ReviewEditDialog, AFileChangedOrDeletedSinceStagingIsToldBeforeItIsOverwritten) {
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted);
    ReviewWorld w;
    writeAt(w.path, QStringLiteral("原文").toUtf8());
    // The dialog opens while the file still matches the staged text. The change comes afterwards,
    // so it can be noticed only at accept time.
    auto d = w.open(w.stage(QStringLiteral("原文"), QStringLiteral("AI 文")));
    if (deleted)
      QFile::remove(w.path);
    else  // the passage the AI changed, changed again: nothing to merge
      writeAt(w.path, QStringLiteral("源文，作者刚又保存了一句").toUtf8());
    // The first accept must stop short: it shows the warning, writes nothing, keeps the edit
    // staged and delivers no answer. It also has to clear busy, or the second accept could not go
    // ahead.
    runTask(d->confirmAiEditAccept());
    auto* warning = d->findChild<QLabel*>(QStringLiteral("pending-ai-drift-warning"));
    EXPECT_TRUE(warning->isVisible());
    EXPECT_FALSE(d->busy());
    EXPECT_FALSE(w.result);
    EXPECT_EQ(w.file(), deleted ? QStringLiteral("<missing>") : QStringLiteral("源文，作者刚又保存了一句"));
    EXPECT_TRUE(w.edits().findEdit(w.root, w.rel));
    // The second click is the writer's decision; the newer text is kept as a version.
    runTask(d->confirmAiEditAccept());
    ASSERT_TRUE(w.decided());
    EXPECT_EQ(w.file(), QStringLiteral("AI 文"));
    // After a deletion there is no newer text to save, so the history stays empty; after a change
    // the author's sentence becomes the one version.
    EXPECT_EQ(w.versions().size(), deleted ? 0 : 1);
  }
}

TEST(ReviewEditDialog, AFailedWriteKeepsTheEditAndTheDialog) {
  ReviewWorld w;
  // A file where the chapter folder should be: no write can succeed.
  writeAt(w.root + QStringLiteral("/章节内容"), "not a folder");
  // The chapter path needs 章节内容 to be a folder, and a plain file now has that name.
  auto d = w.open(w.stage(QString(), QStringLiteral("AI 文")));
  runTask(d->confirmAiEditAccept());
  EXPECT_FALSE(d->busy());
  // The apply button must work again after the failure so the writer can retry without reopening
  // the review.
  EXPECT_TRUE(d->findChild<QPushButton*>(QStringLiteral("pending-ai-apply"))->isEnabled());
  EXPECT_TRUE(d->noticeText().startsWith(QStringLiteral("写入失败：")));
  EXPECT_TRUE(w.edits().findEdit(w.root, w.rel));
  // Delivers queued signals first, so a decision sent by mistake would have arrived before the
  // check that there is none.
  QApplication::processEvents();
  EXPECT_FALSE(w.result);
}

TEST(ReviewEditDialog, APathFromOutsideIsRefusedRightBeforeWriting) {
  ReviewWorld w;
  QDir().mkpath(w.root + QStringLiteral("/章节内容"));
  const QString outside = w.world.home.root() + QStringLiteral("/outside");
  QDir().mkpath(outside);
  // The link lies inside the novel but leads out of it, so a path through it looks harmless as
  // text and is caught only if links are resolved.
  QFile::link(outside, w.root + QStringLiteral("/章节内容/链接"));
  // Four ways to a forbidden target: climbing with "..", an absolute path, a path through the
  // link, and a file under .pendraleth, which lies inside the root and is refused all the same.
  for (const QString& bad : {QStringLiteral("../外面.md"), QStringLiteral("/etc/x.md"),
                             QStringLiteral("章节内容/链接/逃出.md"), QStringLiteral(".pendraleth/pending_edits.json")}) {
    SCOPED_TRACE(bad.toStdString());
    // Calls the confirmer without a dialog, which shows that the refusal belongs to the write step
    // itself and does not depend on the user interface.
    const VoidResult written = runTask(w.confirmer().writeKeepingVersion(w.root, bad, QStringLiteral("x"), QString::fromUtf16(kBeforeAiEditReason)));
    EXPECT_TRUE(written.isFailure());
  }
  EXPECT_TRUE(QDir(outside).isEmpty());
  EXPECT_FALSE(QFile::exists(w.world.worksRoot + QStringLiteral("/外面.md")));
}

TEST(ReviewEditDialog, ASecondReviewIsRefusedWhileOneIsOpen) {
  ReviewWorld w;
  const PendingEdit edit = w.stage(QString(), QStringLiteral("AI 文"));
  std::optional<bool> first;
  // The coroutine uses its captures through the lambda object, so the lambda must outlive the
  // running task. That is why it is a named local and not called in place.
  auto opening = [&]() -> QCoro::Task<void> {
    auto showing = showEditReviewDialog(w.root, edit, w.confirmer(), &w.window);
    first = co_await std::move(showing);
  };
  auto running = opening();
  // openCount is static, so it is shared by the whole test program and not tied to this window.
  ASSERT_TRUE(waitUntil([] { return PendingEditReviewDialog::openCount() == 1; }));
  // The refused call completes at once with false, the same answer as a closed review, and leaves
  // the first dialog open.
  EXPECT_FALSE(runTask(showEditReviewDialog(w.root, edit, w.confirmer(), &w.window)));
  auto* dialog = w.window.findChild<PendingEditReviewDialog*>();
  ASSERT_TRUE(dialog);
  QTest::mouseClick(dialog->findChild<QWidget*>(QStringLiteral("pending-ai-dialog-close")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
  EXPECT_FALSE(*first);
  EXPECT_TRUE(w.edits().findEdit(w.root, w.rel));
  // Waits for the count to fall back to 0; otherwise a later test in the same process could have
  // its review refused.
  ASSERT_TRUE(waitUntil([] { return PendingEditReviewDialog::openCount() == 0; }));
  runTask(std::move(running));
}

TEST(ReviewEditDialog, ScreenshotsOfARealChapterWithInsertionsAndDeletions) {
  ReviewWorld w;
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots/review");
  QDir().mkpath(dir);
  writeAt(w.path, chapterText(false).toUtf8());
  const PendingEdit edit = w.stage(chapterText(false), chapterText(true));
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme->refresh();
    for (int width : {1024, 1440}) {
      w.window.resize(width, 860);
      // A new dialog is made for each of the four pictures, so each is built under the theme
      // already in force. The framed test below covers switching while a dialog is open.
      auto d = w.open(edit);
      QApplication::processEvents();
      const QString name =
          QStringLiteral("%1/review-dialog-%2-%3.png").arg(dir).arg(width).arg(dark ? u"dark" : u"light");
      ASSERT_TRUE(d->grab().save(name));
    }
  }
}

}  // namespace

// The review opens in the program's own frame over the window, not as a
// window of its own: pictures in both themes (the second after a live
// switch) at two widths, the box inside the window and its close button in
// the box.
TEST(ReviewEditDialog, OpensFramedOverTheWindowInBothThemes) {
  ReviewWorld w;
  writeAt(w.path, chapterText(false).toUtf8());
  const PendingEdit edit = w.stage(chapterText(false), chapterText(true));
  std::optional<bool> decided;
  auto opening = [&]() -> QCoro::Task<void> {
    auto showing = showEditReviewDialog(w.root, edit, w.confirmer(), &w.window);
    decided = co_await std::move(showing);
  };
  auto running = opening();
  PendingEditReviewDialog* dialog = nullptr;
  // The condition assigns dialog as it polls, so the pointer is set once the wait succeeds.
  ASSERT_TRUE(waitUntil([&] { return (dialog = w.window.findChild<PendingEditReviewDialog*>()) && dialog->isVisible(); }));
  // False here means the dialog is embedded in another widget, not a top-level window of its own.
  EXPECT_FALSE(dialog->isWindow());
  const AppDialog* host = w.window.findChild<AppDialog*>(QStringLiteral("pending-ai-edit-dialog-host"));
  ASSERT_TRUE(host);
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme->refresh();
    for (int width : {1024, 1440}) {
      w.window.resize(width, 860);
      // The host has to follow the window when it is resized; waiting for equal geometry keeps the
      // checks below from reading the old size.
      ASSERT_TRUE(waitUntil([&] { return host->geometry() == w.window.rect(); }));
      QApplication::processEvents();
      EXPECT_TRUE(host->rect().contains(host->box()->geometry()));
      // The room the review asked for when it opened over the 1024 window.
      EXPECT_GE(host->box()->width(), 1024 - 48 - 2);
      const QWidget* close = dialog->findChild<QWidget*>(QStringLiteral("pending-ai-dialog-close"));
      ASSERT_TRUE(close);
      // The button and the box have different coordinate systems, so the button's corner is mapped
      // into the box before the rectangles are compared.
      EXPECT_TRUE(host->box()->rect().contains(QRect(close->mapTo(host->box(), QPoint(0, 0)), close->size())));
      EXPECT_TRUE(w.window.grab().save(pnd::test::screenshotFolder(QStringLiteral("review")) +
                                       QStringLiteral("/review-framed-%1-%2.png").arg(width).arg(dark ? u"dark" : u"light")));
    }
  }
  QTest::mouseClick(dialog->findChild<QWidget*>(QStringLiteral("pending-ai-dialog-close")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return decided.has_value(); }));
  EXPECT_FALSE(*decided);
  ASSERT_TRUE(waitUntil([] { return PendingEditReviewDialog::openCount() == 0; }));
  // The frame around the review is a separate widget, so its removal is awaited separately from
  // the dialog count.
  EXPECT_TRUE(waitUntil([&] { return !w.window.findChild<AppDialog*>(); }));
  runTask(std::move(running));
}

// The dialog's totals are the editor's word count of each side: the same
// text gives the same number wherever a total is shown.
TEST(ReviewEditDialog, TotalsAreTheWordCountOfEachSide) {
  // The samples cover Latin words against Chinese text with a version number, a side of nothing
  // but spaces (one of them the full-width U+3000), and several short lines.
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"He said hello world.", "江风很冷。v1.2 版本……"},
      {"  \u3000  ", "a_b c"},
      {"甲\n乙\n丙", "甲\n乙改\n丙\n丁"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    ReviewWorld w;
    const QString before = QString::fromUtf8(c.before), after = QString::fromUtf8(c.after);
    writeAt(w.path, before.toUtf8());
    auto d = w.open(w.stage(before, after));
    auto* counts = d->findChild<QLabel*>(QStringLiteral("pending-ai-counts"));
    ASSERT_TRUE(counts);
    // The expected numbers come from countWords itself, so this checks that the dialog agrees with
    // that function, not that the counting rule is right. endsWith leaves the part about the
    // number of changes unchecked.
    EXPECT_TRUE(counts->text().endsWith(QStringLiteral("修改前 %1 字　·　修改后 %2 字").arg(countWords(before)).arg(countWords(after))))
        << counts->text().toStdString();
  }
}

// Over typing not saved yet, the review compares the AI's version with what
// the page holds: the right side is the AI's passage put into that text,
// one line says the typing stays, and the accept keeps the page's text as
// a version before the AI's passage goes in.
TEST(ReviewEditDialog, OverUnsavedTypingTheLeftSideIsThePageAndTheTypingIsKeptAsAVersion) {
  ReviewWorld w;
  w.world.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第3章.md")});
  const QString saved = QStringLiteral("江风很冷。船夫回头看了一眼岸上的人。");
  const QString typed = saved + QStringLiteral("他没说话。");
  const QString ai = QStringLiteral("江风带着湿气。船夫回头看了一眼岸上的人。");
  writeAt(w.path, saved.toUtf8());
  // The index must be refreshed after the chapter is written, so that getDocument can find it by
  // id.
  ASSERT_TRUE(runTask(w.world.s().documents.refreshIndex(w.root, QStringLiteral("p1"))).isSuccess());
  const ProjectDocument chapter =
      *runTask(w.world.s().documents.getDocument(documentIdFor(QStringLiteral("p1"), w.rel))).value();
  ChapterDocument* page = w.manuscript.chapters.acquire(chapter).document;
  runTask(page->open(chapter));
  // An hour's delay keeps the autosave from running during the test; otherwise typed would reach
  // the file and no longer be unsaved.
  page->setAutosaveDelay(std::chrono::hours(1));
  page->setText(typed);
  // Staged against the saved text, so neither side of the edit contains the typed sentence. It can
  // reach the right side only by merging.
  const PendingEdit edit = w.stage(saved, ai);

  // The fourth argument lets the confirmer see text that is on the page but not in the file. The
  // world's own confirmer() lacks it, so open() cannot be used here.
  const PendingEditConfirmer confirmer(&w.edits(), w.world.s().files, w.manuscript.land(),
                                       w.manuscript.chapters.unsavedTextSource());
  const QString shots = test::screenshotFolder(QStringLiteral("review"));
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme->refresh();
    for (int width : {1024, 1440}) {
      w.window.resize(width, 860);
      PendingEditReviewDialog shown(w.root, edit, confirmer, &w.window);
      shown.show();
      QApplication::processEvents();
      ASSERT_TRUE(shown.grab().save(
          QStringLiteral("%1/review-unsaved-typing-%2-%3.png").arg(shots).arg(width).arg(dark ? u"dark" : u"light")));
    }
  }

  auto d = std::make_unique<PendingEditReviewDialog>(w.root, edit, confirmer, &w.window);
  d->setRelay(&w.relay);
  d->show();
  EXPECT_EQ(d->beforeField()->toPlainText(), typed);
  EXPECT_TRUE(labelTexts(d.get()).contains(QStringLiteral("修改前（页面上现在的内容，还没保存）")));
  EXPECT_TRUE(labelTexts(d.get()).contains(QStringLiteral("「修改前」是页面上现在的内容（含还没保存的输入）")));
  auto* line = d->findChild<QLabel*>(QStringLiteral("pending-ai-unsaved-typing"));
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->isVisible());
  // The AI's change 很冷 to 带着湿气 applied to the page's text, with the typed last sentence still in
  // place.
  const QString both = QStringLiteral("江风带着湿气。船夫回头看了一眼岸上的人。他没说话。");
  EXPECT_EQ(d->afterField()->toPlainText(), both);
  EXPECT_EQ(line->text(), QStringLiteral("页面上有还没保存的输入（文件里 %1 字，页面上 %2 字），右边也带着这些输入。"
                                         "替换之前，页面上现在的内容先存成版本「AI 改动确认前」，在「修改记录」里能找回。")
                              .arg(countWords(saved))
                              .arg(countWords(typed)));
  auto* counts = d->findChild<QLabel*>(QStringLiteral("pending-ai-counts"));
  ASSERT_TRUE(counts);
  EXPECT_TRUE(counts->text().contains(QStringLiteral("修改前 %1 字").arg(countWords(typed)))) << counts->text().toStdString();

  runTask(d->confirmAiEditAccept());
  ASSERT_TRUE(w.decided());
  EXPECT_TRUE(*w.result);
  EXPECT_EQ(w.file(), both);
  // The open page must take the new text as well as the file; a page still holding typed could
  // later save it over the accepted result.
  EXPECT_EQ(page->currentText(), both);
  const auto versions = w.versions();
  ASSERT_FALSE(versions.isEmpty());
  EXPECT_EQ(versions[0].summary, QStringLiteral("AI 改动确认前"));
  // The kept version is the page's text, including the sentence that had not been saved when the
  // edit was staged.
  EXPECT_EQ(VersionHistoryStore(w.world.s().files).readVersion(w.rel, w.root, versions[0].id), typed);
  // Pairs with the acquire above.
  w.manuscript.chapters.release(page);
}

namespace {
// Qt's message handler is a plain function and cannot capture anything, so the warnings are
// collected in a global.
QStringList gQtWarnings;
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) gQtWarnings << text;
}
}  // namespace

// A theme that sizes fonts in pixels: the title is still enlarged, and Qt
// is never asked for a point size of a font that has none.
TEST(ReviewEditDialog, TheTitleIsEnlargedUnderAPixelSizedFont) {
  ReviewWorld w;
  const QFont before = QApplication::font();
  QFont pixelFont = before;
  // Setting a pixel size leaves the font's point size at -1, so code that enlarges the title by
  // scaling the point size would pass Qt an invalid value.
  pixelFont.setPixelSize(14);
  QApplication::setFont(pixelFont);
  writeAt(w.path, QStringLiteral("原文").toUtf8());
  const PendingEdit edit = w.stage(QStringLiteral("原文"), QStringLiteral("AI 文"));
  gQtWarnings.clear();
  // Installed just around opening and showing the dialog, so warnings from the setup are not
  // counted. The previous handler is put back before any check runs.
  const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
  auto d = w.open(edit);
  QApplication::processEvents();
  qInstallMessageHandler(previous);
  for (const QString& warning : gQtWarnings) EXPECT_FALSE(warning.contains(QStringLiteral("Point size"))) << warning.toStdString();
  QLabel* title = nullptr;
  for (QLabel* l : d->findChildren<QLabel*>())
    if (l->text().startsWith(QStringLiteral("AI 改了「"))) title = l;
  // Restores the font before the assertion, because a failed ASSERT_TRUE leaves the test at once
  // and later tests would inherit the pixel font.
  QApplication::setFont(before);
  ASSERT_TRUE(title);
  EXPECT_GT(title->font().pixelSize(), 14);
}

// The autosave wrote newer typing after the edit was staged: the left side
// is the file as it is now, so named, and the right side the AI's passage
// put into it; accepting keeps the newer sentence. A version whose file is
// gone says which text its left side is.
TEST(ReviewEditDialog, TheLeftSideIsTheFileAsItIsNowOrSaysWhenItWasRead) {
  ReviewWorld w;
  const QString staged = QStringLiteral("江风很冷。船夫回头看了一眼。");
  const QString now = staged + QStringLiteral("\n\n他没说话。");
  writeAt(w.path, staged.toUtf8());
  const PendingEdit edit = w.stage(staged, QStringLiteral("江风带着湿气。船夫回头看了一眼。"));
  // Changes the file after staging, as a later save would. The first paragraph still reads as
  // staged, so the AI's passage can be placed and no drift warning holds up the accept.
  writeAt(w.path, now.toUtf8());
  auto d = w.open(edit);
  EXPECT_EQ(d->beforeField()->toPlainText(), now);
  EXPECT_TRUE(labelTexts(d.get()).contains(QStringLiteral("修改前（文件里现在的内容）")));
  const QString both = QStringLiteral("江风带着湿气。船夫回头看了一眼。\n\n他没说话。");
  EXPECT_EQ(d->afterField()->toPlainText(), both);
  runTask(d->confirmAiEditAccept());
  ASSERT_TRUE(w.decided());
  EXPECT_EQ(w.file(), both);
  d.reset();

  // A cloud version of a file that is gone: the left side is the text of
  // the arrival, and says so.
  QFile::remove(w.path);
  // Calls add directly because stage() has no parameter for the origin.
  auto cloud = runTask(w.edits().add(w.root, w.rel, staged, QStringLiteral("云端的"), QString::fromUtf16(kSyncEditOrigin)));
  ASSERT_TRUE(cloud.isSuccess());
  auto gone = w.open(cloud.value());
  // With no file to read, the left side falls back to the "before" text stored with the edit.
  EXPECT_EQ(gone->beforeField()->toPlainText(), staged);
  EXPECT_TRUE(labelTexts(gone.get()).contains(QStringLiteral("修改前（云同步的新版本到达时这台电脑上的内容）")));
  // The cloud wording has to replace the AI wording in every label, since no model wrote this
  // version.
  EXPECT_FALSE(labelTexts(gone.get()).contains(QStringLiteral("AI")));
}
