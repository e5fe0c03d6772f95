// The second computer has the chapter open in the editor when a sync run
// brings another computer's text: the page shows it waiting, the writer
// reviews and accepts it in the real review dialog, and the page and the
// file take the server's text while the typing not yet saved is kept as a
// version.
#include "projects/workspace/project_files_signal.h"
#include "writing/ui/chapter_editor_page.h"
#include "writing/ui/review_edit_dialog.h"

#include "manuscript_rig.h"
#include "store_world.h"
#include "sync_homes.h"
#include "ui_shots.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace pnd {
namespace {

using test::click;
using test::Home;
using test::put;
using test::runTask;
using test::slurp;
using test::waitShown;
using test::waitUntil;

void typeIntoPage(QWidget* target, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &release);
  }
}

TEST(SyncIntoAnOpenPage, TheArrivingTextWaitsOnThePageAndAcceptingKeepsTheTyping) {
  test::WebDavServer server;
  ASSERT_TRUE(server.ok()) << "the WebDAV server did not start";
  test::TempHome home;
  Home a(home.root(), QStringLiteral("a")), b(home.root(), QStringLiteral("b"));
  const WebDavSettings settings = server.settings(QStringLiteral("/OpenPage/"));
  const QString rel = QStringLiteral("章节内容/第1章.md");
  put(a.novel(rel), "# 第1章\n\n两边都有的正文");
  a.sync(settings, SyncDirection::both);
  b.sync(settings, SyncDirection::both);
  ASSERT_EQ(slurp(b.novel(rel)), "# 第1章\n\n两边都有的正文");

  // B's program: its document service, the pending edits its pages follow
  // (the same store the sync stages into), the one landing of texts.
  test::StoreServices services(b.dir + QStringLiteral("/pendraleth_data"));
  ProjectFilesSignal filesSignal;
  test::ManuscriptRig rig(&services.documents, services.files, &filesSignal);
  b.openEdits = &services.pendingEdits;
  PendingEditsStore* edits = &services.pendingEdits;
  ChapterPageServices pageServices;
  pageServices.chapters = &rig.chapters;
  pageServices.filesSignal = &filesSignal;
  const UnsavedPageText pageText = rig.chapters.unsavedTextSource();
  pageServices.reviewPendingEdit = [edits, &services, &rig, pageText](QString root, PendingEdit edit, QWidget* context) {
    return showEditReviewDialog(std::move(root), std::move(edit),
                                PendingEditConfirmer(edits, services.files, rig.land(), pageText), context);
  };
  ChapterEditorInputs in;
  in.documents = &services.documents;
  in.document.id = QStringLiteral("doc:novel-b:") + rel;
  in.document.title = QStringLiteral("第1章");
  in.document.filePath = b.novel(rel);
  in.projectId = QStringLiteral("novel-b");
  in.projectRoot = b.novelDir();
  in.pendingEdits = edits;
  QWidget top;
  auto* layout = new QVBoxLayout(&top);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* page = new ChapterEditorPage(in, std::move(pageServices), &top);
  QStringList notices;
  page->setNoticeSink([&notices](const QString& t) { notices << t; });
  layout->addWidget(page);
  top.resize(1024, 720);
  top.show();
  ASSERT_TRUE(waitUntil([&] { return page->loaded() && page->isVisible(); }));
  page->setAutosaveDelay(std::chrono::hours(1));
  QWidget* strip = page->findChild<QWidget*>(QStringLiteral("pending-ai-edit-strip"));
  ASSERT_TRUE(strip);
  EXPECT_FALSE(strip->isVisibleTo(page));

  // A edits the chapter; B types into the open page and, before saving,
  // syncs.
  QThread::msleep(15);
  put(a.novel(rel), "# 第1章\n\n甲在另一台电脑上改过的正文");
  a.sync(settings, SyncDirection::both);
  QTextCursor caret = page->textArea()->textCursor();
  caret.movePosition(QTextCursor::End);
  page->textArea()->setTextCursor(caret);
  typeIntoPage(page->textArea(), QStringLiteral("。乙还没保存的一句"));
  const QString typed = QStringLiteral("# 第1章\n\n两边都有的正文。乙还没保存的一句");
  ASSERT_EQ(page->text(), typed);
  const QString report = b.sync(settings, SyncDirection::both);
  EXPECT_TRUE(report.contains(QStringLiteral("1 章等你在编辑器里确认"))) << report.toStdString();
  ASSERT_TRUE(waitUntil([&] { return strip->isVisibleTo(page); }));
  auto* sentence = page->findChild<QLabel*>(QStringLiteral("pending-ai-edit-text"));
  ASSERT_TRUE(sentence);
  EXPECT_EQ(sentence->toolTip(), QStringLiteral("云同步带来的新版本「第1章.md」，确认后才会替换正文"));
  // Nothing replaced yet: the file is B's, the page holds the typing.
  EXPECT_EQ(slurp(b.novel(rel)), "# 第1章\n\n两边都有的正文");
  EXPECT_EQ(page->text(), typed);

  // The review, accepted with the server's side.
  click(page->findChild<QPushButton*>(QStringLiteral("pending-ai-edit-review")));
  auto* apply = waitShown<QPushButton>(QStringLiteral("pending-ai-apply"));
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply->text(), QStringLiteral("用云端的版本替换"));
  auto* serverSide = test::shown<QPlainTextEdit>(QStringLiteral("pending-ai-after-field"));
  ASSERT_TRUE(serverSide);
  EXPECT_EQ(serverSide->toPlainText(), QStringLiteral("# 第1章\n\n甲在另一台电脑上改过的正文"));
  // The typing went into the very paragraph the server's text changed: the
  // review says so first, and the second press replaces the page.
  click(apply);
  ASSERT_TRUE(waitShown<QLabel>(QStringLiteral("pending-ai-drift-warning")));
  EXPECT_TRUE(edits->findEdit(b.novelDir(), rel));
  EXPECT_EQ(page->text(), typed);
  click(apply);
  ASSERT_TRUE(waitUntil([&] { return !strip->isVisibleTo(page) && !edits->findEdit(b.novelDir(), rel); }));
  EXPECT_EQ(page->text(), QStringLiteral("# 第1章\n\n甲在另一台电脑上改过的正文"));
  EXPECT_EQ(slurp(b.novel(rel)), "# 第1章\n\n甲在另一台电脑上改过的正文");
  EXPECT_FALSE(page->chapter().dirty());
  ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
  EXPECT_EQ(notices.last(), QStringLiteral("已替换成云端的版本。你没保存的输入先存成了版本「云同步替换前」，在「修改记录」里能找回。"));
  const auto versions = rig.versions->list(rel, b.novelDir());
  ASSERT_EQ(versions.size(), 1);
  EXPECT_EQ(rig.versions->readVersion(rel, b.novelDir(), versions[0].id), typed);
  // Named for where the new text came from, so the writer finds it as the sync's.
  EXPECT_EQ(versions[0].summary, QStringLiteral("云同步替换前"));

  // Settled: the next run neither offers it again nor calls it a conflict.
  const QString settled = b.sync(settings, SyncDirection::both);
  EXPECT_FALSE(settled.contains(QStringLiteral("两边都改过"))) << settled.toStdString();
  EXPECT_FALSE(settled.contains(QStringLiteral("等你在编辑器里确认"))) << settled.toStdString();
  page->setNoticeSink({});
  delete page;
  QApplication::processEvents();
}

}  // namespace
}  // namespace pnd
