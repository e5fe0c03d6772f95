// The one writer of document texts and the owner of open chapters, on real
// files: every program write keeps the old text as a version first, writes
// only over what it read, follows with the index row and the announcement,
// and never lets a path leave the novel; an open chapter takes the text in
// its document after the writer's own typing has landed.
#include "core/text_measures.h"
#include "projects/store/version_history_store.h"
#include "writing/manuscript_store.h"
#include "writing/open_chapters.h"
#include "writing/review_confirm.h"
#include "projects/workspace/pending_edits_store.h"

#include "manuscript_rig.h"
#include "store_world.h"

#include <QCoro/QCoroTimer>
#include <QDirIterator>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pnd;
using namespace std::chrono_literals;
using test::readAt;
using test::runTask;
using test::waitUntil;
using test::writeAt;

namespace {

const QString kChapterRelative = QStringLiteral("章节内容/第1章.md");

struct NovelOnDisk {
  test::StoreWorld world;
  QString root = world.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  QString outside = world.home.root() + QStringLiteral("/outside.md");
  test::ManuscriptRig rig{&world.s().documents, world.s().files};

  NovelOnDisk() {
    EXPECT_TRUE(runTask(world.s().documents.refreshIndex(root, QStringLiteral("p1"))).isSuccess());
    writeAt(outside, "外面的文件");
  }
  QString at(const QString& rel) const { return root + u'/' + rel; }
  QList<DocumentVersion> versions(const QString& rel = kChapterRelative) const { return rig.versions->list(rel, root); }
  qint64 indexedWords() {
    return runTask(world.s().documents.getDocument(documentIdFor(QStringLiteral("p1"), kChapterRelative))).value()->wordCount;
  }
  ProjectDocument chapter() {
    return *runTask(world.s().documents.getDocument(documentIdFor(QStringLiteral("p1"), kChapterRelative))).value();
  }
  QStringList rescueCopies() const {
    QStringList out;
    QDirIterator it(root + QStringLiteral("/章节内容"), {QStringLiteral("*.未保存副本-*.md")}, QDir::Files);
    while (it.hasNext()) out << it.next();
    return out;
  }
};

}  // namespace

TEST(ManuscriptStore, AProgramWriteKeepsTheOldTextFirstAndWritesOnlyOverWhatItRead) {
  struct Case {
    const char* name;
    QString relativePath;
    std::optional<QString> expected;  // the caller's idea of the file now
    bool lands;
    bool keepsVersion;
  };
  const QString original = QStringLiteral("# 第1章.md\n\n正文");
  const Case cases[] = {
      {"a chapter", kChapterRelative, std::nullopt, true, true},
      {"a chapter as the caller read it", kChapterRelative, original, true, true},
      {"a chapter changed since the caller read it", kChapterRelative, QStringLiteral("调用方以为的旧文"), false, false},
      {"a new note", QStringLiteral("小说资料/新设定.md"), std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NovelOnDisk n;
    ASSERT_EQ(QString::fromUtf8(readAt(n.at(kChapterRelative))), original);
    QSignalSpy saved(&n.rig.store, &ManuscriptStore::chapterSaved);
    const auto r = runTask(n.rig.store.writeProgramText({n.root, c.relativePath, QStringLiteral("AI 写的新正文"),
                                                         QStringLiteral("AI 改动确认前"), c.expected, std::nullopt}));
    ASSERT_EQ(r.isSuccess(), c.lands) << (r.isFailure() ? r.errorOrNull()->message().toStdString() : "");
    const QString disk = QString::fromUtf8(readAt(n.at(c.relativePath)));
    EXPECT_EQ(disk, c.lands ? QStringLiteral("AI 写的新正文") : original);
    EXPECT_EQ(n.versions(c.relativePath).size(), c.keepsVersion ? 1 : 0);
    if (c.keepsVersion) {
      EXPECT_EQ(n.rig.versions->readVersion(c.relativePath, n.root, n.versions(c.relativePath)[0].id), original);
    }
    if (!c.lands) {
      EXPECT_EQ(r.errorOrNull()->kind(), MutationErrorCode::revisionConflict);
      EXPECT_EQ(saved.size(), 0);
      continue;
    }
    EXPECT_EQ(r.value(), n.at(c.relativePath));
    // The AI's words are nobody's writing of the day.
    EXPECT_EQ(saved.size(), 0);
    if (c.relativePath == kChapterRelative) {
      EXPECT_EQ(n.indexedWords(), countWords(QStringLiteral("AI 写的新正文")));
    }
  }
}

TEST(ManuscriptStore, PathsFromOutsideNeverLeaveTheNovel) {
  NovelOnDisk n;
  ASSERT_TRUE(QFile::link(n.world.home.root(), n.root + QStringLiteral("/链接")));
  for (const char* bad : {"../../outside.md", "../outside.md", "/tmp/x.md", "链接/outside.md", ".pendraleth/session.json",
                          "章节内容/../../outside.md", ""}) {
    SCOPED_TRACE(bad);
    const auto viaStore = runTask(
        n.rig.store.writeProgramText({n.root, QString::fromUtf8(bad), QStringLiteral("覆盖"), QStringLiteral("x"), {}}));
    EXPECT_TRUE(viaStore.isFailure());
    const auto viaLanding = runTask(n.rig.land()({n.root, QString::fromUtf8(bad), QStringLiteral("覆盖"), QStringLiteral("x"), {}}));
    EXPECT_TRUE(viaLanding.isFailure());
  }
  EXPECT_EQ(readAt(n.outside), QByteArray("外面的文件"));
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/x.md")));
}

// The owner of open chapters: one document per chapter for every page that
// shows it, dropped (and saved) with the last one.
// The day's words are the writer's own saves: a program text landed into
// the open page (an accepted AI edit, an adopted candidate, a restore) is
// saved without a count, and the writer's next save counts only what was
// typed beyond it; a program text for a closed file counts nothing.
TEST(ManuscriptStore, TheDaysWordsAreOnlyTheWritersOwnSaves) {
  NovelOnDisk n;
  const ProjectDocument d = n.chapter();
  ChapterDocument* page = n.rig.chapters.acquire(d).document;
  runTask(page->open(d));
  page->setAutosaveDelay(1h);
  QSignalSpy saved(&n.rig.store, &ManuscriptStore::chapterSaved);
  const QString typed = page->currentText() + QStringLiteral("我写的");
  const qint64 before = countWords(page->currentText());
  page->setText(typed);
  runTask(page->runSaveLoop());
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved[0][1].toLongLong(), before);
  EXPECT_EQ(saved[0][2].toLongLong(), countWords(typed));

  const QString ai = typed + QStringLiteral("AI 续写的四千字");
  ASSERT_TRUE(runTask(n.rig.land()({n.root, kChapterRelative, ai, QStringLiteral("AI 改动确认前"), std::nullopt,
                                    std::nullopt})).isSuccess());
  EXPECT_EQ(QString::fromUtf8(readAt(n.at(kChapterRelative))), ai);
  EXPECT_EQ(saved.size(), 1);

  page->setText(ai + QStringLiteral("又写"));
  runTask(page->runSaveLoop());
  ASSERT_EQ(saved.size(), 2);
  EXPECT_EQ(saved[1][1].toLongLong(), countWords(ai));
  EXPECT_EQ(saved[1][2].toLongLong(), countWords(ai + QStringLiteral("又写")));
  n.rig.chapters.release(page);
  ASSERT_TRUE(waitUntil([&] { return n.indexedWords() == countWords(ai + QStringLiteral("又写")); }));

  ASSERT_TRUE(runTask(n.rig.store.writeProgramText({n.root, QStringLiteral("章节内容/第2章.md"), QStringLiteral("恢复的一版"),
                                                    QStringLiteral("回滚到历史版本"), std::nullopt, std::nullopt}))
                  .isSuccess());
  EXPECT_EQ(saved.size(), 2);
}

TEST(OpenChapters, PagesOfOneChapterShareItsDocument) {
  NovelOnDisk n;
  const ProjectDocument d = n.chapter();
  const auto first = n.rig.chapters.acquire(d);
  const auto second = n.rig.chapters.acquire(d);
  EXPECT_TRUE(first.fresh);
  EXPECT_FALSE(second.fresh);
  EXPECT_EQ(first.document, second.document);
  runTask(first.document->open(d));
  EXPECT_EQ(n.rig.chapters.find(n.at(kChapterRelative)), first.document);
  first.document->setText(QStringLiteral("最后一页关掉前写的"));
  n.rig.chapters.release(first.document);
  EXPECT_EQ(n.rig.chapters.find(n.at(kChapterRelative)), second.document);
  n.rig.chapters.release(second.document);
  EXPECT_TRUE(n.rig.chapters.empty());
  ASSERT_TRUE(waitUntil([&] { return readAt(n.at(kChapterRelative)) == QByteArray("最后一页关掉前写的"); }));
  // The teardown save goes on to the chapter's index row after the file.
  // Ending the test before that step would leave it to run in the next
  // test against this test's freed index, rewriting the next novel's row
  // with this one's path.
  ASSERT_TRUE(waitUntil([&] { return n.indexedWords() == countWords(QStringLiteral("最后一页关掉前写的")); }));
}

// Typing that meets someone else's version on disk is kept as a rescue copy;
// the program's text then starts from the disk's.
TEST(OpenChapters, ALandingOverAConflictKeepsTheTypingAsARescueCopy) {
  NovelOnDisk n;
  const ProjectDocument d = n.chapter();
  ChapterDocument* doc = n.rig.chapters.acquire(d).document;
  runTask(doc->open(d));
  doc->setAutosaveDelay(1h);
  doc->setText(QStringLiteral("我没保存的一段"));
  writeAt(n.at(kChapterRelative), "别的程序写的");
  const auto r = runTask(n.rig.land()({n.root, kChapterRelative, QStringLiteral("AI 的版本"), QStringLiteral("AI 改动确认前"), {}}));
  ASSERT_TRUE(r.isSuccess()) << r.errorOrNull()->message().toStdString();
  EXPECT_EQ(doc->currentText(), QStringLiteral("AI 的版本"));
  EXPECT_EQ(readAt(n.at(kChapterRelative)), QByteArray("AI 的版本"));
  const QStringList copies = n.rescueCopies();
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(readAt(copies[0]), QByteArray("我没保存的一段"));
  ASSERT_EQ(n.versions().size(), 1);
  EXPECT_EQ(n.rig.versions->readVersion(kChapterRelative, n.root, n.versions()[0].id), QStringLiteral("别的程序写的"));
  n.rig.chapters.release(doc);
}

// A chapter trashed or moved away under its page is not brought back at its
// old place by the next save; the text goes beside it.
TEST(OpenChapters, ALateSaveDoesNotRecreateATrashedChapter) {
  NovelOnDisk n;
  const ProjectDocument d = n.chapter();
  ChapterDocument* doc = n.rig.chapters.acquire(d).document;
  runTask(doc->open(d));
  doc->setAutosaveDelay(1h);
  QStringList notices;
  QObject::connect(doc, &ChapterDocument::notice, [&](const QString& t, int) { notices << t; });
  doc->setText(QStringLiteral("放进回收站之后才写的"));
  ASSERT_TRUE(QFile::remove(n.at(kChapterRelative)));
  runTask(doc->runSaveLoop());
  EXPECT_FALSE(QFileInfo::exists(n.at(kChapterRelative)));
  ASSERT_TRUE(doc->saveError());
  EXPECT_FALSE(doc->retryPending());
  const QStringList copies = n.rescueCopies();
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(readAt(copies[0]), QByteArray("放进回收站之后才写的"));
  ASSERT_FALSE(notices.isEmpty());
  EXPECT_TRUE(notices.last().contains(QStringLiteral("不在原处")));
  // Closing the page afterwards does not write it back either.
  n.rig.chapters.release(doc);
  QCoreApplication::processEvents();
  EXPECT_FALSE(QFileInfo::exists(n.at(kChapterRelative)));
}

TEST(OpenChapters, TheCloseSavesEveryDocumentAndRescuesOneThatTakesTooLong) {
  NovelOnDisk n;
  writeAt(n.at(QStringLiteral("章节内容/第2章.md")), "第二章");
  ASSERT_TRUE(runTask(n.world.s().documents.refreshIndex(n.root, QStringLiteral("p1"))).isSuccess());
  const ProjectDocument one = n.chapter();
  const ProjectDocument two =
      *runTask(n.world.s().documents.getDocument(documentIdFor(QStringLiteral("p1"), QStringLiteral("章节内容/第2章.md"))))
           .value();
  ChapterDocument* a = n.rig.chapters.acquire(one).document;
  runTask(a->open(one));
  a->setAutosaveDelay(1h);
  a->setText(QStringLiteral("第一章关窗前"));

  // The second chapter's disk never answers: a writer that stalls.
  test::ManuscriptRig stalled{&n.world.s().documents, n.world.s().files};
  stalled.chapters.setWriter([](ProjectDocument, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
    co_await QCoro::sleepFor(10s);
    co_return ChapterWriteOutcome{};
  });
  ChapterDocument* b = stalled.chapters.acquire(two).document;
  runTask(b->open(two));
  b->setAutosaveDelay(1h);
  b->setText(QStringLiteral("第二章关窗前"));

  runTask(n.rig.chapters.flushBeforeClose(200ms));
  EXPECT_EQ(readAt(n.at(kChapterRelative)), QByteArray("第一章关窗前"));
  runTask(stalled.chapters.flushBeforeClose(200ms));
  EXPECT_EQ(readAt(n.at(QStringLiteral("章节内容/第2章.md"))), QByteArray("第二章"));
  bool rescued = false;
  for (const QString& copy : n.rescueCopies()) rescued |= readAt(copy) == QByteArray("第二章关窗前");
  EXPECT_TRUE(rescued);
  n.rig.chapters.release(a);
}

// A text landed in a page counts only once the page's save reached the file:
// an AI edit accepted while the disk refuses the save stays pending, and
// the file keeps its text until the save lands.
TEST(OpenChapters, ALandingCountsOnlyOnceThePagesSaveReachedTheFile) {
  NovelOnDisk n;
  bool diskRefuses = true;
  ManuscriptStore* store = &n.rig.store;
  n.rig.chapters.setWriter([&diskRefuses, store](ProjectDocument d, QString baseline,
                                                 QString text) -> QCoro::Task<ChapterWriteOutcome> {
    if (diskRefuses) {
      ChapterWriteOutcome out;
      out.error = QStringLiteral("磁盘已满");
      co_return out;
    }
    co_return co_await store->saveEdit(std::move(d), std::move(baseline), std::move(text));
  });
  const ProjectDocument d = n.chapter();
  ChapterDocument* doc = n.rig.chapters.acquire(d).document;
  runTask(doc->open(d));
  doc->setAutosaveDelay(1h);
  doc->setRetryDelays({1h, 1h, 1h});
  const QByteArray before = readAt(n.at(kChapterRelative));
  PendingEditsStore& edits = n.world.s().pendingEdits;
  const auto staged = runTask(edits.add(n.root, kChapterRelative, QString::fromUtf8(before), QStringLiteral("AI 的版本")));
  ASSERT_TRUE(staged.isSuccess());
  const PendingEditConfirmer confirmer(&edits, n.world.s().files, n.rig.land());

  const auto refused = runTask(confirmer.accept(n.root, staged.value(), QStringLiteral("AI 的版本")));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.errorOrNull()->message().contains(QStringLiteral("磁盘已满")))
      << refused.errorOrNull()->message().toStdString();
  EXPECT_EQ(readAt(n.at(kChapterRelative)), before);
  EXPECT_TRUE(edits.findEdit(n.root, kChapterRelative));
  EXPECT_EQ(doc->currentText(), QStringLiteral("AI 的版本"));

  diskRefuses = false;
  const auto landed = runTask(confirmer.accept(n.root, staged.value(), QStringLiteral("AI 的版本")));
  ASSERT_TRUE(landed.isSuccess()) << landed.errorOrNull()->message().toStdString();
  EXPECT_EQ(readAt(n.at(kChapterRelative)), QByteArray("AI 的版本"));
  EXPECT_FALSE(edits.findEdit(n.root, kChapterRelative));
  n.rig.chapters.release(doc);
}
