#include "writing/ui/chapter_editor_page.h"
#include "writing/ui/review_edit_dialog.h"
#include "writing/manuscript_store.h"
#include "projects/store/version_history_store.h"

#include "core/appearance_settings.h"
#include "core/endpoint_config.h"
#include "core/settings_access.h"
#include "core/settings_service.h"
#include "projects/workspace/project_files_signal.h"
#include "shell/app_palette.h"
#include "shell/ui/ai_content_badge.h"
#include "shell/ui/markup_text.h"
#include "shell/ui/panel_surface.h"
#include "shell/ui/theme_controller.h"
#include "manuscript_rig.h"
#include "store_world.h"
#include "../editor_support.h"
#include "chapter_page_world.h"
#include "page_support.h"
#include "ui_shots.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

using namespace pnd;
using namespace std::chrono_literals;
using test::readAt;
using test::runTask;
using test::waitUntil;
using test::writeAt;
using test::writeFromOtherProcess;
using test::PageWorld;
using test::pixelsNear;
using test::longChapter;
using test::typeText;

TEST(ChapterEditorPage, TypingShowsUnsavedAndTheAutosaveWritesIt) {
  PageWorld w;
  EXPECT_EQ(w.status(), QStringLiteral("自动保存"));
  EXPECT_FALSE(w.child("editor-word-count")->property("text").toString().isEmpty());
  w.page->setAutosaveDelay(30ms);
  w.caretTo(int(w.docText().size()));
  typeText(w.page->textArea(), QStringLiteral("。新的一句"));
  EXPECT_EQ(w.page->text(), QStringLiteral("# 第1章\n\n原来的正文。新的一句"));
  EXPECT_EQ(w.status(), QStringLiteral("未保存"));
  ASSERT_TRUE(waitUntil([&] { return w.status() == QStringLiteral("自动保存"); }));
  EXPECT_EQ(QString::fromUtf8(readAt(w.path)), QStringLiteral("# 第1章\n\n原来的正文。新的一句"));
  // No green "passed" for a check that does not exist.
  for (QLabel* l : w.page->findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains(QStringLiteral("连续性检查")));
}

TEST(ChapterEditorPage, KeysOpenFindAndMarkUpAndLeaveOtherCombinationsAlone) {
  PageWorld w(QStringLiteral("猫和Cat和cAT"));
  QTest::keyClick(w.page->textArea(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(w.page->findOpen());
  QTest::keyClick(w.page, Qt::Key_Escape);  // closed bar: nothing
  EXPECT_FALSE(w.page->findOpen());

  w.caretTo(1);
  QTest::keyClick(w.page->textArea(), Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(w.page->text(), QStringLiteral("猫****和Cat和cAT"));
  EXPECT_EQ(w.page->textArea()->textCursor().position(), 3);
  QTest::keyClick(w.page->textArea(), Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(w.page->text(), QStringLiteral("猫****和Cat和cAT"));
  QTextCursor c = w.page->textArea()->textCursor();
  c.setPosition(6);
  c.setPosition(9, QTextCursor::KeepAnchor);
  w.page->textArea()->setTextCursor(c);
  QTest::keyClick(w.page->textArea(), Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(w.page->text(), QStringLiteral("猫****和*Cat*和cAT"));
  EXPECT_TRUE(w.page->chapter().dirty());

  QTest::keyClick(w.page->textArea(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(w.page->findOpen());
  typeText(w.page->findField(), QStringLiteral("CAT"));
  EXPECT_EQ(w.counter(), QStringLiteral("第 0 / 2 处"));
  QTest::keyClick(w.page->findField(), Qt::Key_Return);
  EXPECT_EQ(w.counter(), QStringLiteral("第 1 / 2 处"));
  EXPECT_EQ(w.page->text(), QStringLiteral("猫****和*Cat*和cAT"));
  w.page->previousMatch();
  EXPECT_EQ(w.counter(), QStringLiteral("第 2 / 2 处"));
  w.page->nextMatch();
  EXPECT_EQ(w.counter(), QStringLiteral("第 1 / 2 处"));
  QTest::keyClick(w.page, Qt::Key_Escape);
  EXPECT_FALSE(w.page->findOpen());
  EXPECT_EQ(w.page->currentMatch(), -1);
}

TEST(ChapterEditorPage, ReplaceFirstSelectsThenReplacesAndReplaceAllReportsThePlaces) {
  PageWorld w(QStringLiteral("猫，猫，猫"));
  w.page->showReplace();
  w.page->findField()->setText(QStringLiteral("猫"));
  w.page->replaceField()->setText(QStringLiteral("小猫"));
  w.caretTo(1);  // not on a match: the first press only selects
  w.page->replaceCurrent();
  EXPECT_EQ(w.page->text(), QStringLiteral("猫，猫，猫"));
  EXPECT_EQ(w.counter(), QStringLiteral("第 1 / 3 处"));
  w.page->replaceCurrent();
  EXPECT_EQ(w.page->text(), QStringLiteral("小猫，猫，猫"));
  // The next match starts after the inserted text, not inside it.
  EXPECT_EQ(w.page->textArea()->textCursor().selectionStart(), 3);
  EXPECT_EQ(w.counter(), QStringLiteral("第 2 / 3 处"));
  w.page->replaceField()->setText(QString());
  w.page->replaceAll();
  EXPECT_EQ(w.page->text(), QStringLiteral("小，，"));
  EXPECT_EQ(w.notices.last(), QStringLiteral("替换了 3 处"));
  w.page->findField()->setText(QStringLiteral("   "));
  w.page->replaceAll();
  EXPECT_FALSE(w.child("editor-replace-all")->isEnabled());
}

TEST(ChapterEditorPage, TidyCopyAndPreview) {
  PageWorld w(QStringLiteral("  甲  \n\n\n乙"));
  w.page->runAction(QStringLiteral("tidyManuscript"));
  EXPECT_EQ(w.page->text(), QStringLiteral("\u3000\u3000甲\n\n\u3000\u3000乙"));
  EXPECT_EQ(w.notices.last(), QStringLiteral("去掉了 4 处多余空格、压掉 1 个空行、给 2 段补了首行缩进"));
  w.page->runAction(QStringLiteral("tidyManuscript"));
  EXPECT_EQ(w.notices.last(), QStringLiteral("已经很整齐了，没有可整理的"));
  w.page->runAction(QStringLiteral("copyAll"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), w.page->text() + u'\n');
  EXPECT_EQ(w.notices.last(), QStringLiteral("全文已复制（%1 字）").arg(w.page->text().size() + 1));
  w.page->runAction(QStringLiteral("markdownPreview"));
  EXPECT_TRUE(w.page->previewMode());
  EXPECT_TRUE(w.child("editor-preview")->isVisible());
  w.page->runAction(QStringLiteral("markdownPreview"));
  EXPECT_TRUE(w.page->textArea()->isVisible());
}

TEST(ChapterEditorPage, AnExternalChangeReloadsACleanPageAndBannersADirtyOne) {
  PageWorld w;
  writeFromOtherProcess(w.path, QStringLiteral("AI 改过的版本"));
  w.files.bump();
  ASSERT_TRUE(waitUntil([&] { return w.page->text() == QStringLiteral("AI 改过的版本"); }));
  EXPECT_EQ(w.docText(), QStringLiteral("AI 改过的版本"));
  EXPECT_FALSE(w.child("disk-conflict-bar")->isVisible());

  typeText(w.page->textArea(), QStringLiteral("我"));
  writeFromOtherProcess(w.path, QStringLiteral("又改了"));
  w.files.bump();
  ASSERT_TRUE(waitUntil([&] { return w.child("disk-conflict-bar")->isVisible(); }));
  QTest::mouseClick(static_cast<QPushButton*>(w.child("disk-conflict-take-disk")), Qt::LeftButton);
  EXPECT_EQ(w.docText(), QStringLiteral("又改了"));
  EXPECT_FALSE(w.page->chapter().dirty());
  EXPECT_EQ(w.notices.last(), QStringLiteral("已经换成磁盘上那份。"));
}

TEST(ChapterEditorPage, AFailingWriterShowsTheErrorAndTheRetryButton) {
  ChapterPageServices failing;
  failing.writer = [](ProjectDocument, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
    ChapterWriteOutcome out;
    out.error = QStringLiteral("磁盘只读");
    co_return out;
  };
  PageWorld w(QStringLiteral("正文"), failing);
  w.page->chapter().setRetryDelays({1h, 1h, 1h});
  typeText(w.page->textArea(), QStringLiteral("字"));
  QTest::keyClick(w.page, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return w.page->chapter().saveError().has_value(); }));
  EXPECT_EQ(w.status(), QStringLiteral("保存失败：磁盘只读"));
  EXPECT_TRUE(static_cast<QPushButton*>(w.child("editor-save-button"))->text().contains(QStringLiteral("重试保存")));
  ASSERT_TRUE(waitUntil([&] { return !w.notices.isEmpty(); }));
  EXPECT_EQ(w.notices.last(), QStringLiteral("保存失败：磁盘只读"));
  EXPECT_EQ(QString::fromUtf8(readAt(w.path)), QStringLiteral("正文"));
}

// A save on a full disk says so in Chinese, the system's words kept for
// the log; a long failure is cut in its middle at the window's edge, the
// whole of it in the tooltip.
TEST(ChapterEditorPage, AFullDiskIsSaidInChineseAndALongFailureIsCutInTheMiddle) {
  struct Case {
    QString error;
    QString status;
  };
  const QString longPath = QStringLiteral("写临时文件失败：/tmp/") + QString(80, u'子') + QStringLiteral("/第141章.md.tmp: 读写错误");
  const QList<Case> cases{
      {QStringLiteral("写临时文件失败：/tmp/x/第141章.md.tmp: No space left on device"), QStringLiteral("保存失败：磁盘空间不够")},
      {longPath, QStringLiteral("保存失败：") + longPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.toStdString());
    ChapterPageServices failing;
    failing.writer = [error = c.error](ProjectDocument, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
      ChapterWriteOutcome out;
      out.error = error;
      co_return out;
    };
    PageWorld w(QStringLiteral("正文"), failing);
    w.page->chapter().setRetryDelays({1h, 1h, 1h});
    w.host.resize(520, 600);
    typeText(w.page->textArea(), QStringLiteral("字"));
    QTest::keyClick(w.page, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return w.page->chapter().saveError().has_value(); }));
    auto* label = w.page->findChild<QLabel*>(QStringLiteral("editor-save-state"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->toolTip(), c.status);
    EXPECT_FALSE(label->toolTip().contains(QStringLiteral("No space")));
    if (c.error == longPath) {
      ASSERT_TRUE(waitUntil([&] { return label->text().contains(QStringLiteral("…")); })) << label->text().toStdString();
      EXPECT_TRUE(label->text().startsWith(QStringLiteral("保存失败：写临时文件失败"))) << label->text().toStdString();
      EXPECT_TRUE(label->text().endsWith(QStringLiteral("读写错误"))) << label->text().toStdString();
      EXPECT_LE(label->geometry().right(), label->parentWidget()->width());
    } else {
      EXPECT_EQ(w.status(), c.status);
    }
  }
}

TEST(ChapterEditorPage, ScreenshotsWithALongChapterTheConflictBannerAndTheFindBar) {
  PageWorld w(longChapter());
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme->refresh();
    w.build();
    typeText(w.page->textArea(), QStringLiteral("她"));
    writeFromOtherProcess(w.path, longChapter() + QStringLiteral("（AI 补了一句）"));
    w.files.bump();
    ASSERT_TRUE(waitUntil([&] { return w.child("disk-conflict-bar")->isVisible(); }));
    w.page->showFind();
    w.page->findField()->setText(QStringLiteral("林晚"));
    w.page->nextMatch();
    for (int width : {1024, 1440}) {
      w.host.resize(width, 800);
      QApplication::processEvents();
      const QString name = QStringLiteral("%1/editor-chapter-%2-%3.png")
                               .arg(test::screenshotFolder())
                               .arg(width)
                               .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
      ASSERT_TRUE(w.host.grab().save(name));
    }
    w.page->chapter().takeDiskVersion();
    writeAt(w.path, longChapter().toUtf8());
  }
}

// After the review dialog wrote, the page names what is in the file now:
// the AI's text, a version the writer changed in the dialog, or their own.
TEST(ChapterEditorToolbar, ControlsAndWhichActionsCountAsEdits) {
  PageWorld w(QStringLiteral("正文"));
  struct Control {
    const char* id;
    QString tooltip;
    bool iconOnly;
  } controls[] = {
      {"undo", QStringLiteral("撤销"), true},
      {"redo", QStringLiteral("重做"), true},
      {"search", QStringLiteral("在正文里找字"), true},
      {"replacePunctuation", QStringLiteral("把英文标点换成中文标点"), true},
      {"tidyManuscript", QStringLiteral("去空格、压缩空行、首行缩进"), true},
      {"copyAll", QStringLiteral("复制全部正文"), true},
      {"rewritePolish", QStringLiteral("只把选中的这一段发给 AI，改完要你确认"), false},
      {"rewritePlot", QStringLiteral("结合小说资料改选中的剧情（会先放进 AI 助手输入框）"), false},
      {"markdownPreview", QStringLiteral("预览排版效果（再点一次回到编辑）"), false},
  };
  // The strip places its actions when its layout runs, which a loaded
  // machine may not have reached yet.
  EXPECT_TRUE(waitUntil([&] {
    int previous = -1;
    for (const Control& c : controls) {
      auto* b = w.page->findChild<QToolButton*>(QStringLiteral("editor-action-") + QString::fromLatin1(c.id));
      if (!b) return false;
      const int x = b->mapTo(w.page, QPoint(0, 0)).x();
      if (x <= previous) return false;
      previous = x;
    }
    return true;
  }));
  int lastX = -1;
  for (const Control& c : controls) {
    SCOPED_TRACE(c.id);
    auto* b = w.page->findChild<QToolButton*>(QStringLiteral("editor-action-") + QString::fromLatin1(c.id));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->toolTip().startsWith(c.tooltip));
    EXPECT_FALSE(b->icon().isNull());
    if (c.iconOnly) {
      EXPECT_EQ(b->size(), QSize(30, 30));
    } else {
      EXPECT_FALSE(b->text().isEmpty());
    }
    const int x = b->mapTo(w.page, QPoint(0, 0)).x();
    EXPECT_GT(x, lastX);  // in the order of the table
    lastX = x;
  }

  struct Dispatch {
    const char* id;
    bool marksEdited;
  } dispatches[] = {
      {"bold", true},           {"undo", true},      {"redo", true},     {"someFutureAction", true},
      {"aiWriting", false},     {"search", false},   {"copyAll", false}, {"markdownPreview", false},
      {"rewritePolish", false}, {"rewritePlot", false},
  };
  for (const Dispatch& d : dispatches) {
    SCOPED_TRACE(d.id);
    w.build();  // clean again
    ASSERT_FALSE(w.page->chapter().dirty());
    w.page->runAction(QString::fromLatin1(d.id));
    EXPECT_EQ(w.page->chapter().dirty(), d.marksEdited);
    EXPECT_EQ(w.page->chapter().autosavePending(), d.marksEdited);
    if (w.page->previewMode()) w.page->runAction(QStringLiteral("markdownPreview"));
    if (w.page->findOpen()) w.page->closeFind();
  }
}

// Each icon-only action draws its icon at its size from the page's first
// look, with the theme's sheet on the whole application as the program has
// it: the strip once drew them as dots there, the application sheet's wide
// button padding squeezing the icons to a few pixels until a theme switch.
TEST(ChapterEditorToolbar, IconsDrawAtTheirSizeFromTheFirstLook) {
  const QPalette palette = QApplication::palette();
  const QFont font = QApplication::font();
  const auto putBack = qScopeGuard([&] {
    qApp->setStyleSheet(QString());
    QApplication::setPalette(palette);
    QApplication::setFont(font);
  });
  const char* ids[] = {"undo", "redo", "search", "replacePunctuation", "tidyManuscript", "copyAll"};
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    PageWorld w(QStringLiteral("正文"));
    w.host.setStyleSheet(QString());
    w.theme->setTarget(nullptr);
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme->refresh();
    w.build();  // a page made under the application's sheet, no switch after it
    for (const char* id : ids) {
      SCOPED_TRACE(id);
      auto* b = w.page->findChild<QToolButton*>(QStringLiteral("editor-action-") + QString::fromLatin1(id));
      ASSERT_NE(b, nullptr);
      ASSERT_TRUE(waitUntil([&] { return b->isVisible(); }));
      // The ink's extent against the button's own face at its corner.
      const QImage image = b->grab().toImage();
      const QColor face = image.pixelColor(image.width() / 2, 3);
      int left = image.width(), right = -1;
      for (int y = 4; y < image.height() - 4; ++y)
        for (int x = 4; x < image.width() - 4; ++x) {
          const QColor c = image.pixelColor(x, y);
          if (std::abs(c.red() - face.red()) + std::abs(c.green() - face.green()) + std::abs(c.blue() - face.blue()) > 60) {
            left = std::min(left, x);
            right = std::max(right, x);
          }
        }
      // An 18 px glyph spans 8 px or more; the squeezed ones spanned 1-3.
      EXPECT_GE(right - left, 7) << "ink from " << left << " to " << right;
    }
  }
}

// The save button names the state: saving, failed (retry), or plain save.
TEST(ChapterEditorToolbar, SaveButtonFollowsTheSaveState) {
  auto release = std::make_shared<bool>(false);
  ChapterPageServices held;
  held.writer = [release](ProjectDocument d, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
    while (!*release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    ChapterWriteOutcome out;
    out.error = QStringLiteral("磁盘已满");
    co_return out;
  };
  PageWorld w(QStringLiteral("正文"), held);
  w.page->chapter().setRetryDelays({1h, 1h, 1h});
  auto* save = static_cast<QPushButton*>(w.child("editor-save-button"));
  EXPECT_EQ(save->text(), QStringLiteral("保存"));
  EXPECT_EQ(save->toolTip(), QStringLiteral("保存（Ctrl+S）"));
  typeText(w.page->textArea(), QStringLiteral("字"));
  // Further keys leave the button as the first one made it: each key
  // coming here, its icon drawn and its sheet polished anew would cost
  // every keystroke.
  const qint64 unsavedIcon = save->icon().cacheKey();
  typeText(w.page->textArea(), QStringLiteral("又一"));
  EXPECT_EQ(save->icon().cacheKey(), unsavedIcon);
  EXPECT_EQ(w.status(), QStringLiteral("未保存"));
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return w.page->chapter().saving(); }));
  EXPECT_EQ(save->text(), QStringLiteral("保存中"));
  EXPECT_EQ(w.status(), QStringLiteral("保存中…"));
  *release = true;
  ASSERT_TRUE(waitUntil([&] { return w.page->chapter().saveError().has_value(); }));
  EXPECT_EQ(save->text(), QStringLiteral("重试保存"));
  // The retry is drawn in the error red (what the writer sees, not how the
  // style sheet spells it).
  EXPECT_GT(pixelsNear(save->grab().toImage(), StatusColors::error), 0);
  EXPECT_FALSE(save->icon().isNull());
}

// A live theme switch draws the save state in the new theme's colours at
// once, not at the next key.
TEST(ChapterEditorToolbar, TheSaveStateFollowsALiveThemeSwitch) {
  PageWorld w;
  auto* save = static_cast<QPushButton*>(w.child("editor-save-button"));
  auto* state = w.page->findChild<QLabel*>(QStringLiteral("editor-save-state"));
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "to dark" : "to light");
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme->refresh();
    QCoreApplication::processEvents();
    const QString secondary = cssColor(AppPalette::of(w.page).textSecondary);
    EXPECT_TRUE(state->styleSheet().contains(secondary)) << state->styleSheet().toStdString();
    EXPECT_TRUE(save->styleSheet().contains(secondary)) << save->styleSheet().toStdString();
  }
}

namespace {

// Waits for the one-line dialog, types into it and presses "确定", or
// closes it with "取消" when `answer` is none.
void answerTextInput(QWidget& host, const std::optional<QString>& answer) {
  QLineEdit* field = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (field = host.findChild<QLineEdit*>(QStringLiteral("name-input-field"))); }));
  QWidget* box = field->parentWidget();
  if (!answer) {
    for (QPushButton* b : box->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("取消")) QTest::mouseClick(b, Qt::LeftButton);
  } else {
    field->setText(*answer);
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("name-input-confirm")), Qt::LeftButton);
  }
  ASSERT_TRUE(waitUntil([&] { return !host.findChild<QLineEdit*>(QStringLiteral("name-input-field")); }));
}

}  // namespace

// Ctrl+K asks for the address ("插入链接") and wraps the selection; a blank
// selection takes the address as its label; an answer of spaces, or
// "取消", inserts nothing.
TEST(ChapterEditorToolbar, LinkInsertionTable) {
  struct Case {
    const char* name;
    QString text;
    int from, to;
    std::optional<QString> answer;
    QString result;
    int caret;
  } cases[] = {
      {"selected words", QStringLiteral("看这里吧"), 1, 3, QStringLiteral("  https://a.cn  "),
       QStringLiteral("看[这里](https://a.cn)吧"), 19},
      {"spaces selected", QStringLiteral("甲  乙"), 1, 3, QStringLiteral("https://a.cn"),
       QStringLiteral("甲[https://a.cn](https://a.cn)乙"), 29},
      {"caret only", QStringLiteral("甲乙"), 1, 1, QStringLiteral("u"), QStringLiteral("甲[u](u)乙"), 7},
      {"spaces answered", QStringLiteral("甲乙"), 1, 1, QStringLiteral("   "), QStringLiteral("甲乙"), -1},
      {"cancelled", QStringLiteral("甲乙"), 1, 1, std::nullopt, QStringLiteral("甲乙"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageWorld w(c.text);
    QTextCursor cur = w.page->textArea()->textCursor();
    cur.setPosition(c.from);
    cur.setPosition(c.to, QTextCursor::KeepAnchor);
    w.page->textArea()->setTextCursor(cur);
    QTest::keyClick(w.page->textArea(), Qt::Key_K, Qt::ControlModifier);
    answerTextInput(w.host, c.answer);
    QApplication::processEvents();
    EXPECT_EQ(w.page->text(), c.result);
    EXPECT_EQ(w.page->chapter().dirty(), c.caret >= 0);
    if (c.caret >= 0) {
      EXPECT_EQ(w.page->textArea()->textCursor().position(), c.caret);
    }
  }
}

// The punctuation dialog cancelled changes nothing and says nothing; its
// "替换" replaces the text and says so.
TEST(ChapterEditorToolbar, PunctuationCancelledOrApplied) {
  PageWorld w(QStringLiteral("你好,世界."));
  for (bool apply : {false, true}) {
    SCOPED_TRACE(apply);
    w.notices.clear();
    w.page->runAction(QStringLiteral("replacePunctuation"));
    QPushButton* button = nullptr;
    const QString key = apply ? QStringLiteral("punctuation-apply") : QStringLiteral("punctuation-cancel");
    ASSERT_TRUE(waitUntil([&] { return (button = w.host.findChild<QPushButton*>(key)); }));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !w.host.findChild<QWidget*>(QStringLiteral("punctuation-replace-dialog")); }));
    QApplication::processEvents();
    if (apply) {
      EXPECT_EQ(w.page->text(), QStringLiteral("你好，世界。"));
      EXPECT_EQ(w.notices.value(0), QStringLiteral("已经把英文标点换成中文标点了。"));
      EXPECT_TRUE(w.page->chapter().dirty());
    } else {
      EXPECT_EQ(w.page->text(), QStringLiteral("你好,世界."));
      EXPECT_TRUE(w.notices.isEmpty());
      EXPECT_FALSE(w.page->chapter().dirty());
    }
  }
}

// The preview: headings 1 to 3 at 24, 20 and 17 points (the first bold),
// prose at the editor size and family, double spaced; code on the muted
// surface.
TEST(ChapterEditorPreview, StylesTable) {
  QTextDocument doc;
  doc.setMarkdown(QStringLiteral("# 一\n\n## 二\n\n### 三\n\n正文一段\n\n```\ncode\n```\n"));
  const AppPalette palette = AppPalette::of();
  applyChapterPreviewStyles(&doc, palette, PreviewLook{19, QStringLiteral("WenQuanYi Micro Hei")});
  struct Row {
    QString text;
    double points;
    int weight;
    int lineHeight;
  } rows[] = {
      {QStringLiteral("一"), 24, QFont::Bold, 160},
      {QStringLiteral("二"), 20, QFont::DemiBold, 160},
      {QStringLiteral("三"), 17, QFont::DemiBold, 160},
      {QStringLiteral("正文一段"), 19, -1, 200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.toStdString());
    QTextBlock b = doc.begin();
    while (b.isValid() && b.text() != r.text) b = b.next();
    ASSERT_TRUE(b.isValid());
    const QFont f = b.begin().fragment().charFormat().font();
    EXPECT_DOUBLE_EQ(f.pointSizeF(), r.points);
    if (r.weight >= 0) {
      EXPECT_EQ(f.weight(), r.weight);
    }
    EXPECT_EQ(int(b.blockFormat().lineHeight()), r.lineHeight);
  }
  QTextBlock code = doc.begin();
  while (code.isValid() && code.text() != QStringLiteral("code")) code = code.next();
  ASSERT_TRUE(code.isValid());
  EXPECT_EQ(code.blockFormat().background().color(), qcolor(palette.surfaceAlt));
  EXPECT_EQ(doc.defaultFont().family(), QStringLiteral("WenQuanYi Micro Hei"));
  // Without settings the editor size is 16.
  EXPECT_DOUBLE_EQ(editorFontSize(), 16.0);
}

// Presses count up, releases down (never below zero); the area stays
// "pressed" until the settle time after the last release has run out.
TEST(EditorPointerTracker, CountsPressesAndSettles) {
  EditorPointerTracker t(nullptr, 1ms);
  struct Step {
    char op;  // p: press, r: release
    int count;
    bool settling;
  } steps[] = {{'p', 1, false}, {'p', 2, false}, {'r', 1, false}, {'r', 0, true},
               {'p', 1, false}, {'r', 0, true},  {'r', 0, true}};
  for (const Step& s : steps) {
    s.op == 'p' ? t.press() : t.release();
    EXPECT_EQ(t.count(), s.count);
    EXPECT_EQ(t.settling(), s.settling);
    EXPECT_TRUE(t.pressed());
  }
  ASSERT_TRUE(waitUntil([&] { return !t.pressed(); }));

  // The text area reports its presses to its tracker.
  PageWorld w(QStringLiteral("正文"));
  QWidget* viewport = w.page->textArea()->viewport();
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(w.page->textArea()->pointer().count(), 1);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(w.page->textArea()->pointer().count(), 0);
  EXPECT_TRUE(w.page->textArea()->pointer().pressed());
}

// The small display pieces on a panel: fixed texts with inline markup, the
// selectable form, and a story message with its "AI生成" badge; light and
// dark, at both widths.
TEST(DisplayPieces, Screenshots) {
  test::StoreWorld world;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  runTask(settings.load(world.dataFolder + QStringLiteral("/settings.json")));
  for (bool dark : {false, true}) {
    QWidget host;
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    AppThemeController theme(&settings, &host);
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&host);
    theme.refresh();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(new MarkupText(QStringLiteral(
        "这段提示词**可以改**：想加风格要求（比如\"多写对话、少写景\"）、想删掉不喜欢的部分，直接在输入框里改就行。"
        "<br>你填的资料有限，剩下的细节 AI 会<i>边写边跟你确认</i>。")));
    column->addWidget(new SelectableMarkupText(QStringLiteral(
        "<b>数据只存在你的电脑上</b>：小说、设定和对话都在「文档」文件夹里，可以随时复制走。")));
    auto* message = new QWidget;
    auto* row = new QHBoxLayout(message);
    row->setContentsMargins(0, 0, 0, 0);
    auto* story = new QLabel(QStringLiteral("夜色里，城门缓缓打开，一队骑兵踏着积雪出城。"));
    story->setTextFormat(Qt::PlainText);
    row->addWidget(story, 1);
    row->addWidget(new AiContentBadge, 0, Qt::AlignTop);
    column->addWidget(message);
    column->addStretch(1);
    auto* panel = new PanelSurface(AppPalette::of(&host).surfaceAlt, content, nullptr,
                                   [] { return std::optional<PanelWallpaper>(); });
    (new QVBoxLayout(&host))->addWidget(panel);
    host.layout()->setContentsMargins(0, 0, 0, 0);
    for (int width : {1024, 1440}) {
      host.resize(width, 260);
      host.show();
      QApplication::processEvents();
      const QString name = QStringLiteral("%1/editor-display-pieces-%2-%3.png")
                               .arg(test::screenshotFolder())
                               .arg(width)
                               .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
      ASSERT_TRUE(host.grab().save(name));
    }
  }
}

// Keys typed while the chapter is still being read go nowhere, so the text
// arriving from the file cannot wipe them out; once it is there the page
// takes keys.
TEST(ChapterEditorPage, TakesNoKeysBeforeTheChapterIsRead) {
  auto release = std::make_shared<bool>(false);
  ChapterPageServices slow;
  slow.reader = [release](QString, ChapterTextHook) -> QCoro::Task<std::optional<QString>> {
    while (!*release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return QStringLiteral("盘上的正文");
  };
  ChapterEditorInputs in;
  in.document.id = QStringLiteral("doc:x");
  in.document.title = QStringLiteral("第1章");
  in.document.filePath = QDir::tempPath() + QStringLiteral("/不会被写.md");
  QWidget host;
  auto* page = new ChapterEditorPage(in, slow, &host);
  host.resize(800, 600);
  host.show();
  QApplication::processEvents();
  EXPECT_TRUE(page->textArea()->isReadOnly());
  typeText(page->textArea(), QStringLiteral("早"));
  EXPECT_FALSE(page->chapter().dirty());
  *release = true;
  ASSERT_TRUE(waitUntil([&] { return page->loaded(); }));
  EXPECT_FALSE(page->textArea()->isReadOnly());
  page->textArea()->moveCursor(QTextCursor::End);
  typeText(page->textArea(), QStringLiteral("。"));
  EXPECT_EQ(page->text(), QStringLiteral("盘上的正文。"));
  EXPECT_TRUE(page->chapter().dirty());
  page->setAutosaveDelay(1h);
  page->chapter().markEdited();
  // A chapter that cannot be read takes no keys either.
  ChapterPageServices unreadable;
  unreadable.reader = [](QString, ChapterTextHook) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  auto* broken = new ChapterEditorPage(in, unreadable, &host);
  ASSERT_TRUE(waitUntil([&] { return broken->chapter().unreadable(); }));
  EXPECT_TRUE(broken->textArea()->isReadOnly());
  // Not saved: the fixture's file is not ours to write; the page's
  // teardown save goes to a missing file through the real writer, so the
  // chapter is made clean first.
  page->chapter().load(page->chapter().document(), page->text());
}

// The chapter text is set in the appearance page's family and size, at 1.7
// lines: between the lines of a paragraph and between paragraphs alike.
// A short chapter, and one long enough for its text to be filled into a
// document aside: on the reading thread, or on a worker when the reader
// cannot. The same font, line height and following of edits.
TEST(ChapterEditorPage, TheTextUsesTheEditorFontAndItsLineHeight) {
  const QString paragraph = QString(QStringLiteral("江风很冷，船夫把篙插进水里。")).repeated(30);
  const QString filler = QString(QStringLiteral("\n雨落在瓦上，远处的灯一盏一盏亮起来。")).repeated(4000);
  struct Case {
    const char* name;
    QString tail;
    bool readerMakes;
  };
  for (const Case& c : {Case{"short", QString(), true}, Case{"long, made while read", filler, true},
                        Case{"long, made on a worker", filler, false}}) {
    const QString text = QStringLiteral("# 第1章\n") + paragraph + QStringLiteral("\n短的一段") + c.tail;
    SCOPED_TRACE(c.name);
    ChapterPageServices services;
    // A reader that cannot run the page's hook.
    if (!c.readerMakes)
      services.reader = [text](QString, ChapterTextHook) -> QCoro::Task<std::optional<QString>> { co_return text; };
    PageWorld w(text, services);
    w.dropPage();
    SettingsAccess::setServiceLookup([&] { return &w.settings; });
    AppearanceSettings& look = w.settings.appearance();
    look.fontFamilyKey = QStringLiteral("custom");
    look.customFontFamily = QStringLiteral("DejaVu Serif");
    look.editorFontSize = 22;
    w.build(services);
    QPlainTextEdit* edit = w.page->textArea();
    // The bar shown early for a long text goes back to showing as needed.
    EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(edit->font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(edit->font().pixelSize(), 22);
    EXPECT_EQ(edit->toPlainText(), text);
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_EQ(edit->document()->defaultFont().family(), QStringLiteral("DejaVu Serif"));

    QAbstractTextDocumentLayout* layout = edit->document()->documentLayout();
    const QTextBlock heading = edit->document()->firstBlock();
    const QTextBlock body = heading.next();
    ASSERT_EQ(body.text(), paragraph);
    // The editor lays its blocks out when asked (or painted): a loaded
    // machine may not have painted it yet.
    const qreal headingHeight = layout->blockBoundingRect(heading).height();
    ASSERT_GT(heading.layout()->lineCount(), 0);
    const qreal line = heading.layout()->lineAt(0).height();
    EXPECT_NEAR(headingHeight, 1.7 * line, 1.0);
    layout->blockBoundingRect(body);
    ASSERT_GT(body.layout()->lineCount(), 1);
    EXPECT_NEAR(body.layout()->lineAt(1).y() - body.layout()->lineAt(0).y(), 1.7 * line, 1.0);

    // Typing reaches the chapter, and undo takes back only the typing.
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    edit->setTextCursor(end);
    QTest::keyClicks(edit, QStringLiteral("x"));
    EXPECT_EQ(w.page->text(), text + u'x');
    edit->undo();
    EXPECT_EQ(w.page->text(), text);
    EXPECT_FALSE(edit->document()->isUndoAvailable());
    SettingsAccess::setServiceLookup({});
  }
}

namespace {

// `child` lies whole inside `frame` (both laid out).
bool wholeInside(const QWidget* child, const QWidget* frame) {
  const QRect r(child->mapTo(frame->window(), QPoint(0, 0)), child->size());
  const QRect f(frame->mapTo(frame->window(), QPoint(0, 0)), frame->size());
  return f.contains(r);
}

}  // namespace

// The toolbar at the widths the workbench gives the page at 1024, 1440 and
// 1920: the word count and the save button stay whole; every action is
// whole in the strip or an entry of its "更多" menu, with its label uncut;
// no button's rectangle meets another control's.
TEST(ChapterEditorPage, TheToolbarAtTheWorkbenchWidths) {
  PageWorld w(QStringLiteral("# 第1章\n\n") + QString(12345, u'字'));
  for (const int window : {1024, 1440, 1920})
    for (const AppStyle style : {AppStyle::spacious, AppStyle::fresh, AppStyle::blackGold})
      for (const bool dark : {false, true}) {
        const int width = test::documentColumnWidth(window, style);
        SCOPED_TRACE(QStringLiteral("%1 wide window, page %2, style %3, dark %4")
                         .arg(window).arg(width).arg(int(style)).arg(dark).toStdString());
        w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
        w.theme->refresh();
        w.host.resize(width, 700);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        QWidget* bar = w.child("editor-toolbar");
        QWidget* strip = w.child("editor-toolbar-strip");
        auto* more = w.page->findChild<QToolButton*>(QStringLiteral("editor-toolbar-more"));
        ASSERT_TRUE(bar && strip && more);
        for (const char* key : {"editor-word-count", "editor-save-button"}) {
          QWidget* part = w.child(key);
          EXPECT_TRUE(part->isVisible()) << key;
          EXPECT_GE(part->width(), part->sizeHint().width()) << key;
          EXPECT_TRUE(wholeInside(part, bar)) << key;
        }
        EXPECT_TRUE(static_cast<QLabel*>(w.child("editor-word-count"))->text().endsWith(QStringLiteral(" 字")));
        QStringList inStrip;
        QList<QWidget*> controls{w.child("editor-word-count"), w.child("editor-save-button")};
        for (QToolButton* b : strip->findChildren<QToolButton*>()) {
          if (!b->isVisible()) continue;
          controls << b;
          EXPECT_TRUE(wholeInside(b, strip)) << b->objectName().toStdString();
          if (b->toolButtonStyle() != Qt::ToolButtonIconOnly) {
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
          }
          if (b->objectName().startsWith(QStringLiteral("editor-action-"))) inStrip << b->objectName();
        }
        for (QWidget* c : bar->findChildren<QWidget*>())
          if (c->isVisible() && c->parentWidget() == bar && c != strip && !controls.contains(c)) controls << c;
        const auto onBar = [&](QWidget* c) { return QRect(c->mapTo(bar, QPoint(0, 0)), c->size()); };
        for (QWidget* a : controls)
          for (QWidget* b : controls)
            if (a != b && qobject_cast<QAbstractButton*>(a)) {
              EXPECT_FALSE(onBar(a).intersects(onBar(b))) << a->objectName().toStdString() << " meets "
                                                          << b->objectName().toStdString();
            }
        // The rest are entries of the menu, in their order.
        QMenu* menu = more->menu();
        ASSERT_NE(menu, nullptr);
        Q_EMIT menu->aboutToShow();
        QStringList inMenu;
        for (QAction* a : menu->actions()) inMenu << a->objectName().mid(QStringLiteral("more-").size());
        EXPECT_EQ(more->isVisible(), !inMenu.isEmpty());
        EXPECT_EQ(inStrip.size() + inMenu.size(), 10) << inStrip.join(u',').toStdString() << " | "
                                                      << inMenu.join(u',').toStdString();
        for (const QString& id : inMenu) EXPECT_FALSE(inStrip.contains(id)) << id.toStdString();
        if (window == 1920) {
          EXPECT_TRUE(inStrip.contains(QStringLiteral("editor-action-versionHistory")));
        }
        if (style == AppStyle::spacious) {
          const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots/writing");
          QDir().mkpath(dir);
          EXPECT_TRUE(bar->grab().save(dir + QStringLiteral("/toolbar-%1-%2.png").arg(window).arg(dark ? "dark" : "light")));
        }
      }
}

// The strip's sentence fits the strip's width whenever it is shown, not the
// width the strip had when the edit first came in (hidden, or narrow).
