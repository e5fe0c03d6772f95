// The chapter page and the edits waiting for the writer: the review's
// notices, a refused review, closing over typing, accepting into a dirty
// page, the strip's sentence and accepting every arriving chapter at once.
#include "writing/ui/chapter_editor_page.h"
#include "writing/ui/review_edit_dialog.h"
#include "writing/ui/eliding_label.h"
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
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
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
using test::typeText;

TEST(ChapterEditorPage, AfterTheReviewTheNoticeNamesWhatWasWritten) {
  const QString rel = QStringLiteral("章节内容/第1章.md");
  const QString aiText = QStringLiteral("# 第1章\n\nAI 的正文");
  struct Case {
    std::optional<QString> written;  // none: closed without a decision
    QString notice;
  };
  const QList<Case> cases{{aiText, QStringLiteral("已替换成 AI 的版本。")},
                          {QStringLiteral("# 第1章\n\n我在对照里改过的正文"), QStringLiteral("已写入你在对照里确认的版本。")},
                          {std::nullopt, QStringLiteral("保留了你原来的内容。")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice.toStdString());
    PageWorld w;
    ASSERT_TRUE(runTask(w.world.s().pendingEdits.add(w.root, rel, w.docText(), aiText)).isSuccess());
    ChapterPageServices services;
    PendingEditsStore* store = &w.world.s().pendingEdits;
    PageWorld* world = &w;
    services.reviewPendingEdit = [c, store, world](QString root, PendingEdit edit, QWidget*) -> QCoro::Task<bool> {
      if (!c.written) co_return false;
      EXPECT_TRUE(world->land(*c.written).isSuccess());
      co_await store->remove(root, edit.relativePath);
      co_return true;
    };
    w.buildShared(std::move(services));
    auto* review = w.child("pending-ai-edit-review");
    ASSERT_TRUE(review && review->isVisibleTo(w.page) && review->isEnabled());
    w.notices.clear();
    QTest::mouseClick(review, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !w.notices.isEmpty(); }));
    EXPECT_EQ(w.notices.last(), c.notice);
  }
}

// One review at a time in the whole program: while another review (the
// assistant's) is shown, "查看对照" says so and the strip stays; once that
// one is released, the page's own review opens.
TEST(ChapterEditorPage, AReviewRefusedWhileAnotherIsShownKeepsTheStrip) {
  const QString rel = QStringLiteral("章节内容/第1章.md");
  PageWorld w;
  ASSERT_TRUE(runTask(w.world.s().pendingEdits.add(w.root, rel, w.docText(), QStringLiteral("AI 的正文"))).isSuccess());
  int reviews = 0;
  ChapterPageServices services;
  services.reviewPendingEdit = [&reviews](QString, PendingEdit, QWidget*) -> QCoro::Task<bool> {
    ++reviews;
    co_return false;
  };
  w.buildShared(std::move(services));
  auto* review = w.child("pending-ai-edit-review");
  ASSERT_TRUE(waitUntil([&] { return review->isVisibleTo(w.page); }));
  const std::optional<PendingEdit> staged = w.world.s().pendingEdits.findEdit(w.root, rel);
  ASSERT_TRUE(staged);
  auto other = std::make_unique<PendingEditReviewDialog>(
      w.root, *staged, PendingEditConfirmer(&w.world.s().pendingEdits, w.world.s().files, w.rig->land()), &w.host);
  other->show();
  ASSERT_EQ(PendingEditReviewDialog::openCount(), 1);
  w.notices.clear();
  QTest::mouseClick(review, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !w.notices.isEmpty(); }));
  EXPECT_EQ(w.notices.last(), QStringLiteral("先处理完正在显示的那一份改动。"));
  EXPECT_EQ(reviews, 0);
  EXPECT_TRUE(w.page->chapter().pendingEdit());
  EXPECT_TRUE(w.child("pending-ai-edit-strip")->isVisibleTo(w.page));
  EXPECT_TRUE(w.world.s().pendingEdits.findEdit(w.root, rel));

  other.reset();
  ASSERT_EQ(PendingEditReviewDialog::openCount(), 0);
  w.notices.clear();
  QTest::mouseClick(review, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return reviews == 1 && !w.notices.isEmpty(); }));
  EXPECT_EQ(w.notices.last(), QStringLiteral("保留了你原来的内容。"));
}

// Closing a page with unsaved typing saves it once, at release, through
// its writer; a file another program changed meanwhile is not written over
// (the typing goes to a rescue copy beside it).
TEST(ChapterEditorPage, ClosingSavesTheTypingOnceAndNeverOverAChangedFile) {
  for (bool changedOnDisk : {false, true}) {
    SCOPED_TRACE(changedOnDisk);
    PageWorld w;
    ManuscriptStore store(&w.world.s().documents, std::make_shared<VersionHistoryStore>(w.world.s().files));
    auto writes = std::make_shared<int>(0);
    ChapterPageServices counted;
    counted.writer = [writes, real = store.editorWriter()](ProjectDocument d, QString baseline,
                                                           QString text) -> QCoro::Task<ChapterWriteOutcome> {
      ++*writes;
      co_return co_await real(std::move(d), std::move(baseline), std::move(text));
    };
    w.build(std::move(counted));
    w.caretTo(int(w.docText().size()));
    typeText(w.page->textArea(), QStringLiteral("。关窗前写的"));
    ASSERT_TRUE(w.page->chapter().dirty());
    ASSERT_EQ(*writes, 0);
    if (changedOnDisk) writeFromOtherProcess(w.path, QStringLiteral("别处写的"));
    w.page->setNoticeSink({});
    delete w.page;
    w.page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return *writes >= 1; }));
    QTest::qWait(100);
    EXPECT_EQ(*writes, 1);
    if (!changedOnDisk) {
      EXPECT_TRUE(waitUntil([&] { return QString::fromUtf8(readAt(w.path)) == QStringLiteral("# 第1章\n\n原来的正文。关窗前写的"); }));
    } else {
      EXPECT_TRUE(waitUntil([&] {
        return !QDir(QFileInfo(w.path).absolutePath()).entryList({QStringLiteral("*.未保存副本-*.md")}, QDir::Files).isEmpty();
      }));
      EXPECT_EQ(QString::fromUtf8(readAt(w.path)), QStringLiteral("别处写的"));
    }
  }
}

// An AI edit accepted over typing the writer did after it was staged: the
// AI's passage goes into the page's text, so the page and the file hold
// both; the text before it is the version kept first, and one undo takes
// the AI's passage out again with the typing still there.
TEST(ChapterEditorPage, AnAcceptedEditOfADirtyPageKeepsTheTypingAndOneUndoRemovesIt) {
  const QString rel = QStringLiteral("章节内容/第1章.md");
  PageWorld w;
  w.buildShared();
  const QString saved = w.docText();
  const std::optional<PendingEdit> staged =
      runTask(w.world.s().pendingEdits.add(w.root, rel, saved, QStringLiteral("# 第1章\n\nAI 改过的正文"))).value();
  w.caretTo(int(saved.size()));
  typeText(w.page->textArea(), QStringLiteral("。我刚写的"));
  const QString typed = QStringLiteral("# 第1章\n\n原来的正文。我刚写的");
  ASSERT_EQ(w.page->text(), typed);
  ASSERT_TRUE(w.page->chapter().dirty());

  PendingEditReviewDialog review(w.root, *staged,
                                 PendingEditConfirmer(&w.world.s().pendingEdits, w.world.s().files, w.rig->land(),
                                                      w.rig->chapters.unsavedTextSource()),
                                 &w.host);
  review.show();
  const QString both = QStringLiteral("# 第1章\n\nAI 改过的正文。我刚写的");
  EXPECT_EQ(review.afterField()->toPlainText(), both);
  runTask(review.confirmAiEditAccept());
  ASSERT_TRUE(waitUntil([&] { return !w.world.s().pendingEdits.findEdit(w.root, rel); }));
  EXPECT_EQ(w.page->text(), both);
  EXPECT_EQ(QString::fromUtf8(readAt(w.path)), both);
  EXPECT_FALSE(w.page->chapter().dirty());
  const auto versions = w.rig->versions->list(rel, w.root);
  ASSERT_EQ(versions.size(), 1);
  EXPECT_EQ(versions[0].summary, QStringLiteral("AI 改动确认前"));
  EXPECT_EQ(w.rig->versions->readVersion(rel, w.root, versions[0].id), typed);

  w.page->textArea()->undo();
  EXPECT_EQ(w.page->text(), typed);
  EXPECT_TRUE(w.page->chapter().dirty());
}

// Where the AI's passage itself was changed since, the page is not merged
// into: the review shows both texts and says so, and only the writer's
// second click replaces the page (its text kept as a version first).
TEST(ChapterEditorPage, AnEditOfAPassageTheWriterChangedSinceAsksFirst) {
  const QString rel = QStringLiteral("章节内容/第1章.md");
  PageWorld w;
  w.buildShared();
  const QString saved = w.docText();
  const QString ai = QStringLiteral("# 第1章\n\nAI 改过的正文");
  const std::optional<PendingEdit> staged = runTask(w.world.s().pendingEdits.add(w.root, rel, saved, ai)).value();
  QTextCursor c = w.page->textArea()->textCursor();
  c.setPosition(int(saved.indexOf(QStringLiteral("原来"))));
  c.setPosition(c.position() + 2, QTextCursor::KeepAnchor);
  w.page->textArea()->setTextCursor(c);
  typeText(w.page->textArea(), QStringLiteral("我改"));
  const QString typed = QStringLiteral("# 第1章\n\n我改的正文");
  ASSERT_EQ(w.page->text(), typed);

  PendingEditReviewDialog review(w.root, *staged,
                                 PendingEditConfirmer(&w.world.s().pendingEdits, w.world.s().files, w.rig->land(),
                                                      w.rig->chapters.unsavedTextSource()),
                                 &w.host);
  review.show();
  EXPECT_EQ(review.beforeField()->toPlainText(), typed);
  EXPECT_EQ(review.afterField()->toPlainText(), ai);
  runTask(review.confirmAiEditAccept());
  auto* warning = review.findChild<QLabel*>(QStringLiteral("pending-ai-drift-warning"));
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->isVisible());
  EXPECT_TRUE(warning->text().startsWith(QStringLiteral("AI 改的那一段在它改完之后又被改过"))) << warning->text().toStdString();
  EXPECT_EQ(w.page->text(), typed);
  EXPECT_TRUE(w.world.s().pendingEdits.findEdit(w.root, rel));
  runTask(review.confirmAiEditAccept());
  ASSERT_TRUE(waitUntil([&] { return !w.world.s().pendingEdits.findEdit(w.root, rel); }));
  EXPECT_EQ(w.page->text(), ai);
  const auto versions = w.rig->versions->list(rel, w.root);
  ASSERT_FALSE(versions.isEmpty());
  EXPECT_EQ(w.rig->versions->readVersion(rel, w.root, versions[0].id), typed);
}

// An AI edit waits on the chapter when its cloud version arrives: both
// wait, the strip says two versions wait, and the review shows one after
// the other, each decided on its own; "丢弃改动" on the cloud's says what
// follows.
TEST(ChapterEditorPage, AnAiEditAndAnArrivingVersionOfOneChapterAreReviewedInTurn) {
  const QString rel = QStringLiteral("章节内容/第1章.md");
  PageWorld w;
  PendingEditsStore* store = &w.world.s().pendingEdits;
  ASSERT_TRUE(runTask(store->add(w.root, rel, w.docText(), QStringLiteral("AI 的正文"))).isSuccess());
  ASSERT_TRUE(runTask(store->add(w.root, rel, w.docText(), QStringLiteral("云端的正文"), QString::fromUtf16(kSyncEditOrigin)))
                  .isSuccess());
  QStringList reviewed;
  ChapterPageServices services;
  services.reviewPendingEdit = [&reviewed, store](QString root, PendingEdit edit, QWidget*) -> QCoro::Task<bool> {
    reviewed << edit.after;
    co_await store->remove(root, edit.relativePath, edit.origin);  // "保留我原来的"
    co_return false;
  };
  w.buildShared(std::move(services));
  auto* text = w.page->findChild<ElidingLabel*>(QStringLiteral("pending-ai-edit-text"));
  ASSERT_TRUE(text);
  ASSERT_TRUE(waitUntil([&] { return text->fullText().contains(QStringLiteral("有两份版本在等你")); }))
      << text->fullText().toStdString();
  // Pictures of the two waiting versions, in both modes at both widths.
  for (bool dark : {false, true}) {
    w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    w.theme->refresh();
    for (int width : {1024, 1440}) {
      w.host.resize(width, 720);
      ASSERT_TRUE(waitUntil([&] { return w.host.width() == width && text->isVisible(); }));
      EXPECT_TRUE(w.host.grab().save(QStringLiteral("%1/editor-two-versions-%2-%3.png")
                                         .arg(test::screenshotFolder())
                                         .arg(width)
                                         .arg(dark ? "dark" : "light")));
    }
  }
  w.settings.setThemeMode(ThemeMode::light);
  w.theme->refresh();
  QTest::mouseClick(w.child("pending-ai-edit-review"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return reviewed.size() == 2; })) << reviewed.join(u'|').toStdString();
  EXPECT_EQ(reviewed, (QStringList{QStringLiteral("AI 的正文"), QStringLiteral("云端的正文")}));
  EXPECT_TRUE(store->editsOf(w.root, rel).isEmpty());
  EXPECT_FALSE(w.page->chapter().pendingEdit());

  // Discarding an arriving version says this computer's text stays and
  // goes up with the next sync.
  ASSERT_TRUE(runTask(store->add(w.root, rel, w.docText(), QStringLiteral("云端的第二版"), QString::fromUtf16(kSyncEditOrigin)))
                  .isSuccess());
  ASSERT_TRUE(waitUntil([&] { return w.page->chapter().pendingEdit() && w.page->chapter().pendingEdit()->fromSync(); }));
  w.notices.clear();
  QTest::mouseClick(w.child("pending-ai-edit-discard"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !w.notices.isEmpty(); }));
  EXPECT_EQ(w.notices.last(), QStringLiteral("保留这台电脑的版本，下次同步会传上去。"));
  EXPECT_TRUE(store->editsOf(w.root, rel).isEmpty());
}

// "丢弃改动" and "查看对照" answered with the writer's side never read the
// chapter back from disk: the typing stays on the page and reaches the file.
TEST(ChapterEditorPage, ResolvingAPendingEditNeverDropsUnsavedTyping) {
  const QString rel = QStringLiteral("章节内容/第1章.md");
  const QString typed = QStringLiteral("# 第1章\n\n原来的正文。没保存的一句");
  for (const char* button : {"pending-ai-edit-discard", "pending-ai-edit-review"}) {
    SCOPED_TRACE(button);
    PageWorld w;
    ASSERT_TRUE(runTask(w.world.s().pendingEdits.add(w.root, rel, w.docText(), QStringLiteral("AI 的正文"))).isSuccess());
    ChapterPageServices services;
    PendingEditsStore* store = &w.world.s().pendingEdits;
    services.reviewPendingEdit = [store](QString root, PendingEdit edit, QWidget*) -> QCoro::Task<bool> {
      co_await store->remove(root, edit.relativePath);
      co_return false;  // "保留我原来的", unchanged
    };
    w.buildShared(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return w.child(button) && w.child(button)->isVisibleTo(w.page); }));
    w.caretTo(int(w.docText().size()));
    typeText(w.page->textArea(), QStringLiteral("。没保存的一句"));
    ASSERT_EQ(w.page->text(), typed);
    QTest::mouseClick(w.child(button), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !w.page->chapter().pendingEdit(); }));
    EXPECT_EQ(w.page->text(), typed);
    ASSERT_TRUE(waitUntil([&] { return QString::fromUtf8(readAt(w.path)) == typed; }));
  }
}

// The toolbar holds the actions in their groups, icon controls 30 by 30
// with an icon each; the dispatcher marks the chapter edited after bold,
// undo, redo and an id it does not know, and not after the others.

TEST(ChapterEditorPage, ThePendingEditSentenceFollowsTheStripsWidth) {
  const QString rel = QStringLiteral("章节内容/第1章.md");
  PageWorld w;
  ASSERT_TRUE(runTask(w.world.s().pendingEdits.add(w.root, rel, w.docText(), QStringLiteral("AI 的正文"))).isSuccess());
  w.buildShared(ChapterPageServices{});
  auto* review = w.child("pending-ai-edit-review");
  ASSERT_TRUE(waitUntil([&] { return review->isVisibleTo(w.page); }));
  auto* text = w.page->findChild<QLabel*>(QStringLiteral("pending-ai-edit-text"));
  ASSERT_TRUE(text);
  const QString full = QStringLiteral("AI 改了「第1章.md」，确认后才会写进文件");
  w.host.resize(1200, w.host.height());
  ASSERT_TRUE(waitUntil([&] { return text->width() > text->fontMetrics().horizontalAdvance(full) + 10; }));
  EXPECT_TRUE(waitUntil([&] { return text->text() == full; })) << text->text().toStdString();
  w.host.resize(360, w.host.height());
  EXPECT_TRUE(waitUntil([&] { return text->text() != full && text->text().endsWith(QStringLiteral("…")); }))
      << text->text().toStdString();
  EXPECT_EQ(text->toolTip(), full);
}

// Chapters the cloud sync brought wait one by one; "全部接受" lists them
// and, confirmed, lands every server text through the one door: the open
// page takes its chapter (the writer's unsaved typing kept as a version),
// the other files are written with their old texts kept as versions, and
// an AI edit of the same novel still waits for its own review.
TEST(ChapterEditorPage, AcceptingEveryArrivingChapterAtOnceAfterSeeingTheList) {
  using test::click;
  using test::shown;
  using test::waitShown;
  const QString typed = QStringLiteral("# 第1章\n\n原来的正文。没保存的一句");
  PageWorld w;
  PendingEditsStore* store = &w.world.s().pendingEdits;
  const QStringList chapters{QStringLiteral("第1章.md"), QStringLiteral("第2章.md"), QStringLiteral("第3章.md")};
  auto server = [](const QString& name) -> QString { return QStringLiteral("# ") + name + QStringLiteral("\n\n另一台电脑写的"); };
  auto local = [](const QString& name) -> QString { return QStringLiteral("# ") + name + QStringLiteral("\n\n这台电脑上的"); };
  for (const QString& name : chapters.mid(1)) writeAt(w.root + QStringLiteral("/章节内容/") + name, local(name).toUtf8());
  writeAt(w.root + QStringLiteral("/章节内容/第4章.md"), "# 第4章\n\n旧的");
  for (const QString& name : chapters) {
    const QString rel = QStringLiteral("章节内容/") + name;
    const QString before = name == chapters[0] ? w.docText() : local(name);
    ASSERT_TRUE(runTask(store->add(w.root, rel, before, server(name), QString::fromUtf16(kSyncEditOrigin))).isSuccess());
  }
  ASSERT_TRUE(runTask(store->add(w.root, QStringLiteral("章节内容/第4章.md"), QStringLiteral("# 第4章\n\n旧的"),
                                 QStringLiteral("# 第4章\n\nAI 的"))).isSuccess());
  ChapterPageServices services;
  PageWorld* world = &w;
  services.acceptEverySyncEdit = [world, store](QString root, QWidget* context) {
    return acceptEverySyncEdit(std::move(root), store,
                               PendingEditConfirmer(store, world->world.s().files, world->rig->land()), context);
  };
  w.buildShared(std::move(services));
  auto* all = qobject_cast<QPushButton*>(w.child("pending-sync-accept-all"));
  ASSERT_TRUE(all);
  ASSERT_TRUE(waitUntil([&] { return all->isVisibleTo(w.page); }));
  EXPECT_EQ(all->text(), QStringLiteral("全部接受（3 章）"));
  w.caretTo(int(w.docText().size()));
  typeText(w.page->textArea(), QStringLiteral("。没保存的一句"));
  ASSERT_EQ(w.page->text(), typed);

  auto shots = [&w](const QString& name) {
    for (bool dark : {false, true}) {
      w.settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      w.theme->refresh();
      for (int width : {1024, 1440}) {
        w.host.resize(width, 720);
        QApplication::processEvents();
        EXPECT_TRUE(w.host.grab().save(QStringLiteral("%1/%2-%3-%4.png").arg(test::screenshotFolder(), name).arg(width).arg(dark ? "dark" : "light")));
      }
    }
    w.settings.setThemeMode(ThemeMode::light);
    w.theme->refresh();
    w.host.resize(1024, 720);
  };
  shots(QStringLiteral("editor-sync-strip"));

  // The list first; cancelled, nothing moves.
  click(all);
  QWidget* dialog = waitShown<QWidget>(QStringLiteral("pending-sync-accept-all-confirm-dialog"));
  ASSERT_TRUE(dialog);
  shots(QStringLiteral("editor-sync-accept-all-list"));
  QString listed;
  for (QLabel* l : dialog->findChildren<QLabel*>()) listed += l->text();
  for (const QString& name : chapters) EXPECT_TRUE(listed.contains(QStringLiteral("章节内容/") + name)) << listed.toStdString();
  EXPECT_FALSE(listed.contains(QStringLiteral("第4章"))) << listed.toStdString();
  click(shown<QPushButton>(QStringLiteral("pending-sync-accept-all-cancel")));
  ASSERT_TRUE(waitUntil([&] { return !shown<QWidget>(QStringLiteral("pending-sync-accept-all-confirm-dialog")); }));
  EXPECT_EQ(syncEditsOf(*store, w.root).size(), 3);
  EXPECT_EQ(w.page->text(), typed);

  w.notices.clear();
  click(all);
  click(waitShown<QPushButton>(QStringLiteral("pending-sync-accept-all-confirm")));
  ASSERT_TRUE(waitUntil([&] { return !w.notices.isEmpty(); }));
  EXPECT_EQ(w.notices.last(), QStringLiteral("已用云端的版本替换 3 章，替换前的正文都存成了版本，在「修改记录」里能找回。"));
  EXPECT_TRUE(syncEditsOf(*store, w.root).isEmpty());
  ASSERT_TRUE(store->findEdit(w.root, QStringLiteral("章节内容/第4章.md")));
  EXPECT_EQ(readAt(w.root + QStringLiteral("/章节内容/第4章.md")), "# 第4章\n\n旧的");
  EXPECT_EQ(w.page->text(), server(chapters[0]));
  EXPECT_FALSE(w.child("pending-ai-edit-strip")->isVisibleTo(w.page));
  for (const QString& name : chapters) {
    SCOPED_TRACE(name.toStdString());
    const QString rel = QStringLiteral("章节内容/") + name;
    EXPECT_EQ(QString::fromUtf8(readAt(w.root + u'/' + rel)), server(name));
    const auto versions = w.rig->versions->list(rel, w.root);
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(w.rig->versions->readVersion(rel, w.root, versions[0].id), name == chapters[0] ? typed : local(name));
  }
}

