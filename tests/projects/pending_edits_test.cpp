/*
 * Checks how PendingEditsStore holds proposed rewrites of a novel's files until they are removed,
 * and how it keeps them in one JSON record per novel, at fileOf(novel). The usual path is add,
 * then a second store built on the same AtomicFileStore and given load, so whatever it returns
 * came from disk. Other tests write the record by hand first, damaged or naming places it must
 * not, and check what load lets in and which copy is kept once add rewrites the file. Each test
 * has its own TempHome, so no record carries over from one to the next.
 */
#include "log_capture.h"
#include "projects/workspace/pending_edits_store.h"

#include "core/log.h"
#include "projects/store/store_errors.h"

#include "store_world.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pnd;
using test::readAt;
using test::writeAt;

namespace {

// Keeps the order of the list, so comparing its result checks the order of the edits as well as
// their paths.
QStringList pathsOf(const QList<PendingEdit>& edits) {
  QStringList out;
  for (const auto& e : edits) out.append(e.relativePath);
  return out;
}

using test::LogCapture;

}  // namespace

// Three adds leave two edits, because the store compares paths after turning backslashes into
// slashes, and the last two adds name the same chapter.
TEST(PendingEditsStore, OneEditPerFileThatSurvivesARestart) {
  test::TempHome home;
  const QString novel = home.root() + QStringLiteral("/长夜");
  auto files = std::make_shared<AtomicFileStore>();
  {
    // This store is gone before the second one loads, so only the record can carry the edits
    // across.
    PendingEditsStore store(files);
    QSignalSpy changed(&store, &PendingEditsStore::changed);
    ASSERT_TRUE(test::runTask(store.add(novel, QStringLiteral("小说资料/人物库.md"), QStringLiteral("甲"), QStringLiteral("乙"))).isSuccess());
    ASSERT_TRUE(test::runTask(store.add(novel, QStringLiteral("章节内容\\第1章.md"), QStringLiteral("一"), QStringLiteral("二"))).isSuccess());
    // Same chapter as the add before, spelled with a slash: 三 takes the place of 二 rather than
    // becoming a third edit. No summary is passed, so the store's own text is expected.
    const auto again = test::runTask(store.add(novel, QStringLiteral("章节内容/第1章.md"), QStringLiteral("一"), QStringLiteral("三")));
    ASSERT_TRUE(again.isSuccess());
    EXPECT_EQ(again.value().summary, QStringLiteral("AI 通过对话改写"));
    // One signal for each successful add; replacing an edit notifies just as a new one does.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(pathsOf(store.pendingEditsForProject(novel)), (QStringList{"小说资料/人物库.md", "章节内容/第1章.md"}));
    // Lookups normalise the path too, so the backslash spelling finds the edit listed with a
    // slash.
    EXPECT_EQ(store.findEdit(novel, QStringLiteral("章节内容\\第1章.md"))->after, QStringLiteral("三"));
    EXPECT_FALSE(store.findEdit(novel, QStringLiteral("章节内容/第2章.md")));
    // Edits belong to exactly the folder they were staged for; a path below it does not inherit
    // them.
    EXPECT_TRUE(store.pendingEditsForProject(novel + QStringLiteral("/x")).isEmpty());
  }
  // Parsed straight from the file, not through a store, so a change of the format shows even if
  // reader and writer change together.
  const Json file = *parseJson(readAt(PendingEditsStore::fileOf(novel)));
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["edits"].size(), 2u);

  PendingEditsStore restarted(files);
  test::runTask(restarted.load(novel));
  const auto edits = restarted.pendingEditsForProject(novel);
  ASSERT_EQ(edits.size(), 2);
  EXPECT_EQ(edits[1].after, QStringLiteral("三"));

  // Removing a path with no waiting edit neither notifies nor writes.
  QSignalSpy changed(&restarted, &PendingEditsStore::changed);
  // With the record deleted, any write would bring the file back, which makes "did not write"
  // something the test can see.
  QFile::remove(PendingEditsStore::fileOf(novel));
  test::runTask(restarted.remove(novel, QStringLiteral("章节内容/第9章.md")));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(QFileInfo::exists(PendingEditsStore::fileOf(novel)));
  // These two edits do exist, so each removal notifies and writes the record anew from memory,
  // though the file was deleted above.
  test::runTask(restarted.remove(novel, QStringLiteral("小说资料/人物库.md")));
  test::runTask(restarted.remove(novel, QStringLiteral("章节内容/第1章.md")));
  EXPECT_EQ(changed.count(), 2);
  // Compared byte for byte: removing the last edit leaves a record with an empty list, not a
  // missing file.
  EXPECT_EQ(readAt(PendingEditsStore::fileOf(novel)), QByteArray(R"({"version":1,"edits":[]})"));
}

// Of the eight elements two are usable. The last one has neither before, summary nor createdAt and
// still counts, so only a bad path or a bad after costs an element its place.
TEST(PendingEditsStore, BadElementsAreSkippedAndTheValidEditsSurviveTheNextStaging) {
  test::TempHome home;
  LogCapture log;
  const QString novel = home.root() + QStringLiteral("/长夜");
  writeAt(PendingEditsStore::fileOf(novel), QByteArray(R"({"version":1,"edits":[
      {"relativePath":"章节内容/第1章.md","before":"a","after":"b","summary":"s","createdAt":"2026-01-01T00:00:00.000"},
      42,
      {"relativePath":"","after":"empty path"},
      {"relativePath":"章节内容/第2章.md","after":7},
      {"relativePath":"../../outside.md","after":"escape"},
      {"relativePath":"/etc/passwd","after":"absolute"},
      {"relativePath":".pendraleth/project.json","after":"hidden"},
      {"relativePath":"章节内容/第3章.md","after":"c"}]})"));
  auto files = std::make_shared<AtomicFileStore>();
  PendingEditsStore store(files);
  test::runTask(store.load(novel));
  EXPECT_EQ(pathsOf(store.pendingEditsForProject(novel)), (QStringList{"章节内容/第1章.md", "章节内容/第3章.md"}));
  // A lower bound for the six refused elements, so the test does not fix the exact number of
  // lines.
  EXPECT_GE(log.lines().size(), 5);

  // Staging rewrites the whole record from what is in memory. An edit that load had wrongly
  // dropped would vanish from disk here, and the restarted store would show it.
  ASSERT_TRUE(test::runTask(store.add(novel, QStringLiteral("小说资料/大纲.md"), QString(), QStringLiteral("d"))).isSuccess());
  PendingEditsStore restarted(files);
  test::runTask(restarted.load(novel));
  EXPECT_EQ(pathsOf(restarted.pendingEditsForProject(novel)),
            (QStringList{"章节内容/第1章.md", "章节内容/第3章.md", "小说资料/大纲.md"}));
}

// The record is input: one with an entry naming a place outside the novel
// is kept aside as it was before the next staging rewrites it, and one
// reached through a hidden folder that links out of the novel is not read.
TEST(PendingEditsStore, ARecordNamingPlacesOutsideIsKeptAndOneBehindALinkIsNotRead) {
  struct Case {
    const char* name;
    const char* path;  // the entry's path; nullptr: the hidden folder links out
  };
  const Case cases[] = {{"climbs out", "../../outside.md"},
                        {"absolute", "/etc/passwd"},
                        {"into the hidden folder", ".pendraleth/session.json"},
                        {"hidden folder behind a link", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    LogCapture log;
    const QString novel = home.root() + QStringLiteral("/长夜");
    QDir().mkpath(novel);
    // The second entry is valid in every case. It tells the two refusals apart: a bad path costs
    // only its own entry, while a record behind a link yields nothing at all.
    const QByteArray record = QByteArray(R"({"version":1,"edits":[{"relativePath":")") + (c.path ? c.path : "章节内容/第1章.md") +
                              R"(","after":"x"},{"relativePath":"章节内容/第3章.md","after":"c"}]})";
    QString file = PendingEditsStore::fileOf(novel);
    if (!c.path) {
      const QString elsewhere = home.root() + QStringLiteral("/别处");
      writeAt(elsewhere + QStringLiteral("/pending_edits.json"), record);
      // Only the novel folder was made above, because the link needs its name .pendraleth to be
      // free.
      ASSERT_TRUE(QFile::link(elsewhere, novel + QStringLiteral("/.pendraleth")));
      // From here on file is the real place of the record, so the check below reads the target's
      // bytes and not a path through the link.
      file = elsewhere + QStringLiteral("/pending_edits.json");
    } else {
      writeAt(file, record);
    }
    auto files = std::make_shared<AtomicFileStore>();
    PendingEditsStore store(files);
    test::runTask(store.load(novel));
    // The writer hears of the refusal once, with where the record is.
    const QStringList lines = store.takeRefusals();
    // The first call emptied the list, so the same refusal is not reported twice.
    EXPECT_TRUE(store.takeRefusals().isEmpty());
    ASSERT_EQ(lines.size(), 1);
    if (!c.path) {
      EXPECT_TRUE(store.pendingEditsForProject(novel).isEmpty());
      EXPECT_EQ(readAt(file), record);
      EXPECT_TRUE(lines.first().startsWith(QStringLiteral("待确认改动的记录不在小说文件夹里，没有照着做"))) << lines.first().toStdString();
      // The message names the path inside the novel, through the link, not the folder the link
      // leads to.
      EXPECT_TRUE(lines.first().endsWith(PendingEditsStore::fileOf(novel))) << lines.first().toStdString();
      continue;
    }
    EXPECT_EQ(pathsOf(store.pendingEditsForProject(novel)), QStringList{"章节内容/第3章.md"});
    ASSERT_TRUE(test::runTask(store.add(novel, QStringLiteral("小说资料/大纲.md"), QString(), QStringLiteral("d"))).isSuccess());
    const QStringList kept =
        QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("pending_edits.json.refused-*")}, QDir::Files);
    // Load and the staging after it must leave one copy between them, not one each.
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = QFileInfo(file).absolutePath() + u'/' + kept.first();
    EXPECT_EQ(readAt(keptPath), record);
    // The lines were taken before the add, yet they already name the copy, so its name has to be
    // settled by the time load ends.
    EXPECT_EQ(lines.first(), QStringLiteral("待确认改动的记录里有不对劲的条目，没有照着做：「") + QString::fromUtf8(c.path) +
                                 QStringLiteral("」不在小说里；原文件另存为 ") + keptPath);
  }
}

TEST(PendingEditsStore, UnreadableFileIsKeptAsideBeforeAnythingReplacesIt) {
  test::TempHome home;
  LogCapture log;
  const QString novel = home.root() + QStringLiteral("/长夜");
  const QString file = PendingEditsStore::fileOf(novel);
  const QByteArray damaged = R"({"version":1,"edits":[{"relativePath":"章节内容/第1章.md","after":"b"})";  // cut off
  auto files = std::make_shared<AtomicFileStore>();

  // With a readable backup the edits come from it.
  writeAt(file, damaged);
  // The backup's text differs from the "b" in the damaged record, so the result shows which file
  // was read.
  writeAt(file + ".bak", R"({"version":1,"edits":[{"relativePath":"章节内容/第1章.md","after":"从备份来"}]})");
  {
    PendingEditsStore store(files);
    test::runTask(store.load(novel));
    ASSERT_EQ(store.pendingEditsForProject(novel).size(), 1);
    EXPECT_EQ(store.pendingEditsForProject(novel)[0].after, QStringLiteral("从备份来"));
  }

  // Without one, the damaged bytes are copied aside, so the staging that
  // follows cannot take them with it.
  QFile::remove(file + ".bak");
  // A new store, since the one above still held the edit from the backup in memory.
  PendingEditsStore store(files);
  test::runTask(store.load(novel));
  EXPECT_TRUE(store.pendingEditsForProject(novel).isEmpty());
  ASSERT_TRUE(test::runTask(store.add(novel, QStringLiteral("章节内容/第2章.md"), QString(), QStringLiteral("x"))).isSuccess());
  const QStringList aside = QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("pending_edits.json.unreadable-*")});
  // Both loads met the same damaged file, but just one copy may exist at the end.
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readAt(QFileInfo(file).absolutePath() + u'/' + aside[0]), damaged);
  EXPECT_FALSE(log.lines().isEmpty());
}

TEST(PendingEditsStore, HostilePathsNeverReachTheDisk) {
  test::TempHome home;
  // The novel lies two levels below the home, so "../../outside.md" leads exactly to the file
  // written next, and a path let through would have a real target.
  const QString novel = home.root() + QStringLiteral("/works/长夜");
  const QString outside = home.root() + QStringLiteral("/outside.md");
  writeAt(outside, "原样");
  writeAt(novel + QStringLiteral("/章节内容/第1章.md"), "旧");
  ASSERT_TRUE(QFile::link(home.root(), novel + QStringLiteral("/链接")));
  PendingEditsStore store(std::make_shared<AtomicFileStore>());

  for (const char* bad : {"../../outside.md", "../outside.md", "/tmp/x.md", ".pendraleth/session.json"}) {
    const auto staged = test::runTask(store.add(novel, QString::fromUtf8(bad), QString(), QStringLiteral("覆盖")));
    // A refused path must come back as a failure, so the caller learns that nothing was staged.
    EXPECT_TRUE(staged.isFailure()) << bad;
  }
  EXPECT_TRUE(store.pendingEditsForProject(novel).isEmpty());
  EXPECT_EQ(readAt(outside), QByteArray("原样"));
}

// A cloud version arriving for a chapter whose AI edit still waits, and
// the other way round: both wait, a newer one of either origin replaces
// only its own kind, and deciding one leaves the other — also after a
// restart.
TEST(PendingEditsStore, AnArrivingVersionAndAnAiEditOfOneChapterBothWait) {
  test::TempHome home;
  const QString novel = home.root() + QStringLiteral("/长夜");
  const QString rel = QStringLiteral("章节内容/第1章.md");
  const QString sync = QString::fromUtf16(kSyncEditOrigin);
  auto files = std::make_shared<AtomicFileStore>();
  PendingEditsStore store(files);
  ASSERT_TRUE(test::runTask(store.add(novel, rel, QStringLiteral("原文"), QStringLiteral("AI 的"))).isSuccess());
  // Same chapter and same old text, but another origin, so it waits beside the AI edit. The next
  // add has this origin too and replaces only this one.
  ASSERT_TRUE(test::runTask(store.add(novel, rel, QStringLiteral("原文"), QStringLiteral("云端的"), sync)).isSuccess());
  ASSERT_TRUE(test::runTask(store.add(novel, rel, QStringLiteral("原文"), QStringLiteral("云端更新的"), sync)).isSuccess());
  const QList<PendingEdit> both = store.editsOf(novel, rel);
  ASSERT_EQ(both.size(), 2);
  EXPECT_EQ(both[0].after, QStringLiteral("AI 的"));
  EXPECT_EQ(both[1].after, QStringLiteral("云端更新的"));
  EXPECT_EQ(store.findEdit(novel, rel)->after, QStringLiteral("AI 的"));
  EXPECT_EQ(store.findEdit(novel, rel, sync)->after, QStringLiteral("云端更新的"));
  // An edit staged without an origin is found under an empty one. Leaving the argument out, as
  // above, also gives the AI edit here, the first of the two staged.
  EXPECT_EQ(store.findEdit(novel, rel, QString())->after, QStringLiteral("AI 的"));

  PendingEditsStore restarted(files);
  test::runTask(restarted.load(novel));
  ASSERT_EQ(restarted.editsOf(novel, rel).size(), 2);
  // The empty origin picks the AI edit alone. That the other still answers fromSync() after a
  // restart shows that the record stores the origin.
  test::runTask(restarted.remove(novel, rel, QString()));
  const QList<PendingEdit> left = restarted.editsOf(novel, rel);
  ASSERT_EQ(left.size(), 1);
  EXPECT_TRUE(left[0].fromSync());
}
