// The chapter page's "修改记录": after an AI edit was accepted, the version
// kept before it is listed and the page goes back to it, the writer's
// unsaved typing landing first and kept as a version of its own.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "projects/ui/version_history_dialog.h"
#include "projects/workspace/project_files_signal.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/theme_controller.h"
#include "manuscript_rig.h"
#include "store_world.h"
#include "ui_shots.h"
#include "writing/review_confirm.h"
#include "page_support.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pnd;
using namespace std::chrono_literals;
using test::readAt;
using test::runTask;
using test::waitUntil;
using test::writeAt;

using test::shown;
using test::click;

namespace {

// Builds a novel on disk whose chapter already went through one accepted AI edit, opens a page on
// it and drives the version history dialog from the toolbar button. The fixture's constructor
// lands the AI text before the page exists, so the page loads it from the file with nothing
// unsaved and one version in the list. One test restores that version over fresh typing and checks
// page, file and list; the other measures and photographs the dialog in both themes at both
// widths.
const QString kRelative = QStringLiteral("章节内容/第1章.md");
const QString kBefore = QStringLiteral("# 第1章\n\n雨夜，客栈里只剩一盏灯。");
const QString kAiText = QStringLiteral("# 第1章\n\n雨夜，客栈里只剩一盏灯。门外来了一个披着蓑衣的剑客。");

// A themed host with the page on a chapter whose AI edit was accepted, the
// page's "修改记录" wired the way the composition root wires it.
struct HistoryPage {
  // Members are built from top to bottom and lean on earlier ones: settings points at registry,
  // root comes from world, path from root, and manuscript holds the address of files. Keep this
  // order when adding a member.
  test::StoreWorld world;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  QWidget host;
  AppThemeController* theme = nullptr;
  ProjectFilesSignal files;
  QString root = world.novel(QStringLiteral("长夜"));
  QString path = root + u'/' + kRelative;
  VersionHistoryStore versions{world.s().files};
  test::ManuscriptRig manuscript{&world.s().documents, world.s().files, &files};
  ChapterEditorPage* page = nullptr;

  explicit HistoryPage(bool dark = false, int width = 1024) {
    runTask(settings.load(world.dataFolder + QStringLiteral("/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme = new AppThemeController(&settings, &host);
    // A fixed answer, so the desktop's own dark setting cannot reach the colours being compared.
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(&host);
    theme->refresh();
    // The old text has to be on disk first, since the confirmer keeps what it replaces as the
    // version the tests later look for.
    writeAt(path, kBefore.toUtf8());
    const PendingEditConfirmer confirmer(&world.s().pendingEdits, world.s().files, manuscript.land());
    // This calls the confirmer directly and stages no pending edit. EXPECT is used because a fatal
    // gtest assertion returns, which a constructor does not allow.
    EXPECT_TRUE(runTask(confirmer.writeKeepingVersion(root, kRelative, kAiText, QString::fromUtf16(kBeforeAiEditReason))).isSuccess());

    ChapterPageServices services;
    services.chapters = &manuscript.chapters;
    services.filesSignal = &files;
    DocumentService* documents = &world.s().documents;
    VersionHistoryStore store = versions;
    const auto write = versionRestoreWrite(manuscript.land());
    // The captures are copies because the callback runs on a later click, when the constructor's
    // locals are gone; documents points into world, which outlives the page.
    services.openVersionHistory = [store, documents, write](ChapterEditorView& view, QString projectRoot) {
      return openPageVersionHistory(view, std::move(projectRoot), store, documents, write);
    };
    ChapterEditorInputs in;
    in.documents = documents;
    in.document.id = QStringLiteral("doc:novel-1:") + kRelative;
    in.document.title = QStringLiteral("第1章");
    in.document.filePath = path;
    in.projectId = QStringLiteral("novel-1");
    in.projectRoot = root;
    in.pendingEdits = &world.s().pendingEdits;
    page = new ChapterEditorPage(in, std::move(services), &host);
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(page);
    host.resize(width, width == 1024 ? 720 : 900);
    host.show();
    // Loading goes on after show(), and the tests read the page's text straight away.
    EXPECT_TRUE(waitUntil([&] { return page->loaded() && page->isVisible(); }));
    // An hour's delay keeps autosave out of the run, so typed text is still unsaved when the
    // restore starts.
    page->setAutosaveDelay(1h);
  }
  // The body runs before any member is destroyed, so a last save still finds its stores and signal
  // alive.
  ~HistoryPage() { test::closeChapterPage(page); }

  // Returns null when the button is missing or the dialog does not appear in time, so callers
  // check it before use.
  VersionHistoryView* open() {
    auto* button = page->findChild<QToolButton*>(QStringLiteral("editor-action-versionHistory"));
    EXPECT_TRUE(button && button->isEnabled());
    if (!button) return nullptr;
    button->click();
    VersionHistoryView* view = nullptr;
    // The predicate assigns view itself; after a timeout it is still null, so the wait's own
    // result is not needed.
    waitUntil([&] { return (view = shown<VersionHistoryView>(QStringLiteral("version-history-dialog"))) != nullptr; });
    return view;
  }
  bool dialogGone() const { return !shown<VersionHistoryView>(QStringLiteral("version-history-dialog")); }
};

}  // namespace

TEST(PageVersionHistory, TheVersionBeforeAnAcceptedAiEditComesBackAndTheTypingIsKept) {
  HistoryPage p;
  ASSERT_EQ(p.page->text(), kAiText);
  QTextCursor end = p.page->textArea()->textCursor();
  end.movePosition(QTextCursor::End);
  p.page->textArea()->setTextCursor(end);
  QTest::keyClicks(p.page->textArea(), "!");
  ASSERT_TRUE(p.page->chapter().dirty());

  VersionHistoryView* view = p.open();
  ASSERT_NE(view, nullptr);
  // Only the fixture's accepted edit has left a version; the "!" is not saved yet and adds none.
  ASSERT_EQ(view->versions().size(), 1);
  const DocumentVersion before = view->versions().first();
  EXPECT_EQ(before.summary, QStringLiteral("AI 改动确认前"));
  EXPECT_EQ(view->preview()->toPlainText(), kBefore);

  auto* back = view->findChild<QPushButton*>(QStringLiteral("restore-") + before.id);
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return p.dialogGone(); }));
  // The dialog can be gone while the page is still writing, so the file is read only once the page
  // is neither dirty nor saving.
  ASSERT_TRUE(waitUntil([&] { return !p.page->chapter().dirty() && !p.page->chapter().saving(); }));

  EXPECT_EQ(p.page->text(), kBefore);
  EXPECT_EQ(QString::fromUtf8(readAt(p.path)), kBefore);
  const QList<DocumentVersion> now = p.versions.list(kRelative, p.root);
  // The list is newest first: the text replaced by the restore, then the original kept before the
  // AI edit.
  ASSERT_EQ(now.size(), 2);
  EXPECT_EQ(now.first().summary, QStringLiteral("回滚到历史版本"));
  EXPECT_EQ(p.versions.readVersion(kRelative, p.root, now.first().id), kAiText + u'!');  // the typing too
  // The notice follows once the dialog's answer reaches the page, a turn
  // after the dialog has gone.
  EXPECT_TRUE(waitUntil([&] { return p.page->lastNotice() == versionRestoredNotice(); })) << p.page->lastNotice().toStdString();
}

TEST(PageVersionHistory, Screenshots) {
  const QString dir = test::screenshotFolder();
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      // Each theme and width gets its own fixture, so the live switch to dark below cannot leak
      // into the next round.
      HistoryPage p(dark, width);
      // A second version, so the list shows more than one row.
      ASSERT_TRUE(p.versions.saveVersion(kAiText, kRelative, p.root, QStringLiteral("commitChapter 写前快照")).isSuccess());
      VersionHistoryView* view = p.open();
      ASSERT_NE(view, nullptr);
      QCoreApplication::processEvents();
      auto* dialog = p.host.findChild<AppDialog*>();
      ASSERT_NE(dialog, nullptr);
      // Mapped into the host's coordinates, like the rectangles below, so that they can be
      // compared directly.
      const QRect box(dialog->box()->mapTo(&p.host, QPoint(0, 0)), dialog->box()->size());
      EXPECT_TRUE(p.host.rect().contains(box)) << width;
      // The preview lies inside the dialog box and shows the chosen text.
      QPlainTextEdit* preview = view->preview();
      EXPECT_TRUE(box.contains(QRect(preview->mapTo(&p.host, QPoint(0, 0)), preview->size()))) << width;
      EXPECT_FALSE(preview->toPlainText().isEmpty());
      // Every row's text is whole: as wide as it needs, inside the list.
      auto* list = view->findChild<QScrollArea*>(QStringLiteral("version-history-list"));
      ASSERT_NE(list, nullptr);
      // The viewport is the part of the list on view, so a row that needs scrolling to be seen
      // fails the check.
      const QRect shownList(list->viewport()->mapTo(&p.host, QPoint(0, 0)), list->viewport()->size());
      int rows = 0;
      for (QLabel* label : view->findChildren<QLabel*>()) {
        if (!label->objectName().startsWith(QStringLiteral("version-summary-")) &&
            !label->objectName().startsWith(QStringLiteral("version-time-")))
          continue;
        ++rows;
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString();
        EXPECT_TRUE(shownList.contains(QRect(label->mapTo(&p.host, QPoint(0, 0)), label->size())))
            << label->text().toStdString();
      }
      // Two versions with a summary and a time label each make 4. This also fails if no label name
      // matched and the loop checked nothing.
      EXPECT_EQ(rows, 4);
      const QString name = QStringLiteral("/version-history-%1-%2.png").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(p.host.grab().save(dir + name));
      if (!dark && width == 1440) {
        // Switched to dark while the dialog is up: it takes the new colours.
        const QPoint inBox = box.topLeft() + QPoint(12, box.height() / 2);
        const QImage before = p.host.grab().toImage();
        p.settings.setThemeMode(ThemeMode::dark);
        p.theme->refresh();
        QCoreApplication::processEvents();
        const QImage after = p.host.grab().toImage();
        // The image counts device pixels: at a scale of 2, point (100, 200) is read at (200, 400).
        const qreal scale = after.devicePixelRatio();
        // Grey runs from 0 to 255, and the same point must drop by more than 40: from 250 it has
        // to fall below 210.
        EXPECT_LT(qGray(after.pixel(inBox * scale)) + 40, qGray(before.pixel(inBox * scale)));
        EXPECT_TRUE(p.host.grab().save(dir + QStringLiteral("/version-history-1440-live-dark.png")));
      }
      QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("version-history-done")), Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return p.dialogGone(); }));
    }
  }
}
