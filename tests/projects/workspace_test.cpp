/*
 * Drives WorkspaceController over real files in a temporary home and checks what opening,
 * selecting, changing tabs and restoring leave behind. A test sets up a StoreWorld, lays out a
 * novel folder with makeNovel or by hand, often damages or replaces a file first, and then runs
 * the controller's tasks to their end through test::runTask. Outcomes are read from three places:
 * the returned session, the controller's own state and the raw files on disk. restart() drops the
 * services while the folders stay, so whatever is seen after it was read back from disk. The later
 * tests follow the chapter counts between the chapter files, the shared documents index and the
 * session file.
 */
#include "log_capture.h"
#include "projects/workspace/workspace_controller.h"

#include "core/log.h"
#include "core/text_measures.h"
#include "projects/store/store_errors.h"

#include "store_world.h"

#include <QDateTime>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::keysOf;
using pnd::test::titlesOf;
using test::readAt;
using test::writeAt;

namespace {

// Reads the disk directly, past the controller, so a check on it sees what was really written.
// Text that does not parse gives a default Json instead of ending the test here.
Json sessionFile(const QString& novel) { return parseJson(readAt(novel + QStringLiteral("/.pendraleth/session.json"))).value_or(Json()); }

// Waits for the open to finish and hands back its result unasserted, because several tests expect
// the failure and look at its message.
MutationResult<ProjectSession> open(test::StoreWorld& w, const QString& folder) {
  return test::runTask(w.s().workspace.openProject(folder));
}

using test::LogCapture;

// Keeps the order of the rows, and a row without an id still adds an empty string, so the list is
// as long as the rows and a comparison notices the odd one.
QStringList idsOfRows(const JsonRecords& rows) {
  QStringList out;
  for (const Json& r : rows) out.append(fromStd(r.value("id", std::string())));
  return out;
}

}  // namespace

// The chapter is chosen by the number in its title, not by comparing names as text: of 10, 3 and 2
// the lowest is 2. As text, "第 3 章" would come first, since a space sorts before a digit.
TEST(Workspace, FirstOpenSelectsTheLowestChapterAndWritesAMinimalSession) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"),
                                    {QStringLiteral("第10章.md"), QStringLiteral("第 3 章.md"), QStringLiteral("第2章.md")});
  writeAt(novel + QStringLiteral("/小说资料/大纲.md"), "x");
  QSignalSpy changed(&w.s().workspace, &WorkspaceController::changed);
  const auto s = open(w, novel);
  ASSERT_TRUE(s.isSuccess()) << s.errorOrNull()->message().toStdString();
  ASSERT_TRUE(s.value().selectedDocument);
  EXPECT_EQ(s.value().selectedDocument->title, QStringLiteral("第2章"));
  // Three chapters and the outline in 小说资料: reference documents are listed with the chapters,
  // while the selection still falls on a chapter.
  EXPECT_EQ(s.value().documents.size(), 4);
  EXPECT_GE(changed.count(), 2);
  const Json session = sessionFile(novel);
  // No tab is open yet, so neither openDocuments nor activeDocumentId is written.
  // QuickTabChangesDuringAWriteCauseOneFurtherWrite shows both keys once there are tabs.
  EXPECT_EQ(keysOf(session), (QStringList{"projectId", "selectedDocument", "updatedAt"}));
  // The id is put together from the project id and the path inside the novel folder. It holds no
  // absolute path, so it stays the same when the folder is moved.
  EXPECT_EQ(session["selectedDocument"]["id"], "doc:p1:章节内容/第2章.md");
  EXPECT_EQ(w.s().workspace.activeProjectId(), QStringLiteral("p1"));
}

// A novel must have something to select, so the open itself creates 第1章.md, holding a heading and
// an empty line, and selects it.
TEST(Workspace, NovelWithoutDocumentsGetsItsFirstChapter) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("空书"), QStringLiteral("p2"), {});
  const auto s = open(w, novel);
  ASSERT_TRUE(s.isSuccess()) << s.errorOrNull()->message().toStdString();
  const QString chapter = novel + QStringLiteral("/章节内容/第1章.md");
  EXPECT_EQ(readAt(chapter), QByteArray("# 第1章\n\n"));
  ASSERT_TRUE(s.value().selectedDocument);
  EXPECT_EQ(s.value().selectedDocument->id, QStringLiteral("doc:p2:章节内容/第1章.md"));
  // One row in the index, the one a later refresh finds as well.
  ASSERT_TRUE(test::runTask(w.s().documents.refreshIndex(novel, QStringLiteral("p2"))).isSuccess());
  const auto rows = test::runTask(w.s().documents.listIndexed(QStringLiteral("p2")));
  ASSERT_EQ(rows.value().size(), 1);
  // The chapter made by the open and the one found by the refresh must get the same id from the
  // same relative path. Two different ids would leave two rows for one file.
  EXPECT_EQ(rows.value()[0].id, s.value().selectedDocument->id);
}

// The novel's own documents.json says there are no documents while a chapter lies in the folder.
// The chapter on disk has to win: were the list believed, the novel would count as empty and get a
// first chapter as in the test above.
TEST(Workspace, EmptyIndexOfAnEarlierVersionNoLongerBlocksTheOpen) {
  test::StoreWorld w;
  const QString novel = w.novel(QStringLiteral("旧书"));
  // A schemaVersion 1 record with neither creation nor update time still opens. A schemaVersion 2
  // record without createdAt is refused, as ANovelThatCannotOpenSaysWhy shows.
  writeAt(novel + QStringLiteral("/.pendraleth/project.json"), R"({"id":"old-1","name":"旧书","schemaVersion":1})");
  writeAt(novel + QStringLiteral("/.pendraleth/documents.json"), "[]");
  writeAt(novel + QStringLiteral("/章节内容/第1章.md"), "第一章的正文");
  const auto s = open(w, novel);
  ASSERT_TRUE(s.isSuccess()) << s.errorOrNull()->message().toStdString();
  EXPECT_EQ(s.value().selectedDocument->title, QStringLiteral("第1章"));
  // The text must be the author's own and not the "# 第1章" heading that a novel without documents
  // is given.
  EXPECT_EQ(readAt(novel + QStringLiteral("/章节内容/第1章.md")), QByteArray("第一章的正文"));
}

// The novel, its tabs and the active tab come back after quitting and
// starting again (the services are dropped and built anew over the same files).
TEST(Workspace, QuitAndStartAgainRestoresTheNovelAndItsTabs) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"),
                                    {QStringLiteral("第1章.md"), QStringLiteral("第2章.md"), QStringLiteral("第3章.md")});
  const auto first = open(w, novel);
  ASSERT_TRUE(first.isSuccess());
  const QList<ProjectDocument> docs = first.value().documents;
  ASSERT_EQ(docs.size(), 3);
  const ProjectDocument second = docs[1];
  const ProjectDocument third = docs[2];
  // Tabs and selection are two separate states. replaceDocuments sets the open tabs and the active
  // one, selectDocument the chapter the novel opens on. 第1章 is left out of the tabs on purpose, so
  // that the tab list and the document list differ after the restore.
  test::runTask(w.s().workspace.replaceDocuments({second, third}, third.id));
  ASSERT_TRUE(test::runTask(w.s().workspace.selectDocument(third)).isSuccess());

  w.restart();
  // Building the services opens nothing by itself; a session appears once restoreMostRecent has
  // run, which finds the folder through the recent list that the first open wrote.
  EXPECT_FALSE(w.s().workspace.currentSession());
  const auto restored = test::runTask(w.s().workspace.restoreMostRecent());
  ASSERT_TRUE(restored.isSuccess()) << restored.errorOrNull()->message().toStdString();
  ASSERT_TRUE(restored.value().has_value());
  EXPECT_EQ(restored.value()->project.id, QStringLiteral("p1"));
  EXPECT_EQ(restored.value()->selectedDocument->id, third.id);
  EXPECT_EQ(restored.value()->documents.first().id, third.id);  // the selection leads the list
  EXPECT_EQ(restored.value()->documents.size(), 3);
  // The tabs keep their own order, 第2章 before 第3章, although the selected 第3章 was moved to the head
  // of the document list.
  EXPECT_EQ(titlesOf(w.s().workspace.listDocuments()), (QStringList{"第2章", "第3章"}));
  EXPECT_EQ(w.s().workspace.activeDocumentId(), third.id);
}

// Four kinds of damage: text that is not JSON, JSON of the wrong shape, a tab list with unusable
// entries, and fields of the wrong type. Each time the open succeeds and falls back to the default
// chapter, 第1章.
TEST(Workspace, DamagedSessionFilesNeverBlockTheOpen) {
  test::StoreWorld w;
  LogCapture log;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const QString sessionPath = novel + QStringLiteral("/.pendraleth/session.json");
  // A complete, valid tab record for 第2章. It goes into the third case between two unusable
  // neighbours, so that keeping the good entry can be told from dropping the whole list.
  const QString good = QStringLiteral(R"({"id":"doc:p1:章节内容/第2章.md","projectId":"p1","title":"第2章","filePath":"%1/章节内容/第2章.md","wordCount":1,"order":0,"revision":0,"contentHash":"","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"})")
                           .arg(novel);
  const QByteArray cases[] = {
      "{not json",
      "[1,2]",
      QStringLiteral(R"({"projectId":"p1","openDocuments":[{"id":5},7,%1],"activeDocumentId":5})").arg(good).toUtf8(),
      QStringLiteral(R"({"projectId":"p1","selectedDocument":{"title":3},"openDocuments":"x"})").toUtf8(),
  };
  for (const QByteArray& c : cases) {
    // The open writes the session file anew, so the damage has to be put back before each round.
    writeAt(sessionPath, c);
    const auto s = open(w, novel);
    ASSERT_TRUE(s.isSuccess()) << c.constData() << ": " << s.errorOrNull()->message().toStdString();
    EXPECT_EQ(s.value().selectedDocument->title, QStringLiteral("第1章")) << c.constData();
    // In the third case a tab does survive, but the active id there is the number 5 and not a
    // string, so no tab becomes active.
    EXPECT_FALSE(w.s().workspace.activeDocumentId().has_value()) << c.constData();
  }
  // Of the third case only the readable tab was kept.
  writeAt(sessionPath, cases[2]);
  // The same novel is already open in this run, yet the tabs come from the file just written:
  // opening again reads the session file again.
  ASSERT_TRUE(open(w, novel).isSuccess());
  EXPECT_EQ(titlesOf(w.s().workspace.listDocuments()), (QStringList{"第2章"}));
}

// The selected chapter and its only tab are deleted behind the program's back. Both are recorded
// in the session file, and neither may come back from there as a document without a file.
TEST(Workspace, VanishedSelectionFallsBackToTheDefaultChapter) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"),
                                    {QStringLiteral("第1章.md"), QStringLiteral("第2章.md"), QStringLiteral("第3章.md")});
  const auto first = open(w, novel);
  ASSERT_TRUE(test::runTask(w.s().workspace.selectDocument(first.value().documents[2])).isSuccess());
  test::runTask(w.s().workspace.replaceDocuments({first.value().documents[2]}, first.value().documents[2].id));
  QFile::remove(novel + QStringLiteral("/章节内容/第3章.md"));
  // 第1章 goes as well, so the fallback must be worked out from the files that are there now. The
  // lowest one left is 第2章; a default remembered from the first open would point to a missing
  // file.
  QFile::remove(novel + QStringLiteral("/章节内容/第1章.md"));
  const auto again = open(w, novel);
  ASSERT_TRUE(again.isSuccess());
  EXPECT_EQ(titlesOf(again.value().documents), (QStringList{"第2章"}));
  EXPECT_EQ(again.value().selectedDocument->title, QStringLiteral("第2章"));
  EXPECT_TRUE(w.s().workspace.listDocuments().isEmpty());  // the vanished tab is gone
}

// A novel folder whose session points outside and whose pending edit climbs
// out: opening it and accepting the edit touch nothing outside the folder.
TEST(Workspace, HostileSessionAndPendingEditStayInsideTheNovel) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const QString outside = w.home.root() + QStringLiteral("/outside.md");
  writeAt(outside, "外面的文件");
  const QString stamp = QStringLiteral(R"("wordCount":1,"order":0,"revision":0,"contentHash":"","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00")");
  // Builds a document record in which only id and path vary, so that each entry below is complete
  // and gets refused or kept for its place alone.
  auto doc = [&](const QString& id, const QString& path) {
    return QStringLiteral(R"({"id":"%1","projectId":"p1","title":"t","filePath":"%2",%3})").arg(id, path, stamp);
  };
  // The selection lies outside the novel. Of the four tabs, y climbs out with "..", z names a file
  // in the hidden folder, and the last has an id that climbs out. The remaining one has an
  // outdated absolute path, but its id ends in 章节内容/第2章.md, which leads to a file inside this
  // novel, so it is kept with a new path.
  writeAt(novel + QStringLiteral("/.pendraleth/session.json"),
          QStringLiteral(R"({"projectId":"p1","selectedDocument":%1,"openDocuments":[%2,%3,%4,%5],"activeDocumentId":"x"})")
              .arg(doc(QStringLiteral("x"), outside), doc(QStringLiteral("y"), novel + QStringLiteral("/../../outside.md")),
                   doc(QStringLiteral("z"), novel + QStringLiteral("/.pendraleth/project.json")),
                   // written when the novel lay elsewhere: rebuilt from its place inside the novel
                   doc(QStringLiteral("doc:p1:章节内容/第2章.md"), QStringLiteral("/old/place/长夜/章节内容/第2章.md")),
                   doc(QStringLiteral("doc:p1:../../outside.md"), QStringLiteral("/old/place/x.md")))
              .toUtf8());
  writeAt(novel + QStringLiteral("/.pendraleth/pending_edits.json"),
          R"({"version":1,"edits":[{"relativePath":"../../outside.md","before":"","after":"被改了","summary":"s","createdAt":""}]})");

  const auto s = open(w, novel);
  ASSERT_TRUE(s.isSuccess()) << s.errorOrNull()->message().toStdString();
  EXPECT_EQ(s.value().selectedDocument->title, QStringLiteral("第1章"));
  // The slash after the folder name matters: without it a neighbouring folder such as "长夜 副本"
  // would pass as being inside 长夜.
  for (const auto& d : s.value().documents) EXPECT_TRUE(d.filePath.startsWith(novel + u'/')) << d.filePath.toStdString();
  const auto tabs = w.s().workspace.listDocuments();
  // One of the four tabs is left, the chapter whose path was rebuilt. The stored path /old/place/…
  // must not show up in it.
  ASSERT_EQ(tabs.size(), 1);
  EXPECT_EQ(tabs[0].filePath, novel + QStringLiteral("/章节内容/第2章.md"));

  // An edit whose path leaves the folder is not offered at all, so there is nothing a user could
  // accept.
  EXPECT_TRUE(w.s().pendingEdits.pendingEditsForProject(novel).isEmpty());
  EXPECT_EQ(readAt(outside), QByteArray("外面的文件"));
  EXPECT_FALSE(QFileInfo::exists(outside + ".bak"));
  // The session now written holds only paths inside the novel.
  const Json session = sessionFile(novel);
  EXPECT_EQ(fromStd(session["openDocuments"][0]["filePath"].get<std::string>()), tabs[0].filePath);
}

TEST(Workspace, RecentList) {
  test::StoreWorld w;
  const QString recent = w.dataFolder + QStringLiteral("/recent_projects.json");
  auto& ws = w.s().workspace;
  struct Case {
    const char* json;
    QStringList expected;
  };
  const Case cases[] = {
      {R"(["/a","/b"])", {"/a", "/b"}},  // the form of earlier versions
      {R"({"projects":["", "  ", "/w/长夜"]})", {"/w/长夜"}},
      {R"({"projects":["/a", 3]})", {"/a"}},
      {R"({"projects":"x"})", {}},
      {"not json", {}},
  };
  // readRecentProjects goes to the file on each call, so rewriting it between cases is enough. An
  // unusable list is a success with an empty result and not a failure, and folders are returned
  // without a check that they exist, since /a and /b do not.
  for (const Case& c : cases) {
    writeAt(recent, c.json);
    const auto read = ws.readRecentProjects();
    ASSERT_TRUE(read.isSuccess());
    EXPECT_EQ(read.value(), c.expected) << c.json;
  }

  // Starts from a list with one old entry. The opens below push it out, because the list keeps
  // five novels.
  writeAt(recent, R"(["bare array"])");
  QStringList folders;
  for (int i = 1; i <= 6; ++i) {
    // Prepending puts the newest first: after the loop folders[0] is 书6, folders[3] is 书3 and
    // folders[5] is 书1.
    folders.prepend(w.makeNovel(QStringLiteral("书%1").arg(i), QStringLiteral("p%1").arg(i), {QStringLiteral("第1章.md")}));
    ASSERT_TRUE(open(w, folders.first()).isSuccess());
  }
  ASSERT_TRUE(open(w, folders[3]).isSuccess());  // again: moves to the front, no duplicate
  // After six opens the list reads 6, 5, 4, 3, 2, with 书1 dropped. Opening 书3 again moves it to
  // the front: 3, 6, 5, 4, 2, which are the indexes 3, 0, 1, 2, 4.
  const QStringList expected{folders[3], folders[0], folders[1], folders[2], folders[4]};
  EXPECT_EQ(ws.readRecentProjects().value(), expected);

  // The restore skips folders that are gone and opens the first that exists.
  QDir(folders[3]).removeRecursively();
  // 书3 heads the list but its folder is gone, so the next entry, 书6 at folders[0], is opened.
  const auto restored = test::runTask(ws.restoreMostRecent());
  ASSERT_TRUE(restored.isSuccess());
  EXPECT_EQ(restored.value()->project.directoryPath, folders[0]);
}

// Recent lists as earlier versions, hand edits and damage leave them: the
// next open keeps every entry it can read, and the file as it was stays
// beside the list whenever the rewrite changes its form or drops anything.
TEST(Workspace, RecentListOfAnyFormLosesNoEntry) {
  struct Case {
    const char* what;
    QByteArray content;
    QStringList after;  // the list after opening 长夜, without 长夜 itself
    const char* asideLabel;  // nullptr: nothing kept aside
  };
  // The label tells why a file was kept aside: .older- when every entry could be read and just the
  // form was old, .corrupt- when an entry or the whole file could not be used. The current form is
  // rewritten without a copy.
  const Case cases[] = {
      {"bare array of earlier versions", R"(["/w/甲","/w/乙","/w/丙"])", {"/w/甲", "/w/乙", "/w/丙"}, ".older-"},
      {"an entry that is not a path", R"({"projects":["/w/甲",7,"/w/乙"]})", {"/w/甲", "/w/乙"}, ".corrupt-"},
      {"damaged file", R"({"projects":["/w/甲","/w/)", {}, ".corrupt-"},
      {"current form", R"({"projects":["/w/甲"]})", {"/w/甲"}, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh world for each case, so that a copy kept aside in one case is not counted in the
    // next.
    test::StoreWorld w;
    LogCapture log;
    const QString recent = w.dataFolder + QStringLiteral("/recent_projects.json");
    writeAt(recent, c.content);
    const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
    ASSERT_TRUE(open(w, novel).isSuccess()) << c.what;
    EXPECT_EQ(w.s().workspace.readRecentProjects().value(), QStringList{novel} + c.after) << c.what;
    const QStringList aside = QDir(w.dataFolder).entryList({QStringLiteral("recent_projects.json.*")}, QDir::Files);
    if (!c.asideLabel) {
      EXPECT_TRUE(aside.isEmpty()) << c.what;
      continue;
    }
    ASSERT_EQ(aside.size(), 1) << c.what;
    EXPECT_TRUE(aside.first().contains(QString::fromLatin1(c.asideLabel))) << c.what;
    // The copy must equal the old file byte for byte, including the entries the new list had to
    // drop; it is the one place where those can still be found.
    EXPECT_EQ(readAt(w.dataFolder + u'/' + aside.first()), c.content) << c.what;
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(),
                            [&](const QString& l) { return l.contains(QStringLiteral("另存为 ") + aside.first()); }))
        << c.what;
    // The rewritten list is in the current form: the next open keeps nothing more aside.
    ASSERT_TRUE(open(w, novel).isSuccess()) << c.what;
    EXPECT_EQ(QDir(w.dataFolder).entryList({QStringLiteral("recent_projects.json.*")}, QDir::Files).size(), 1) << c.what;
  }
}

// A novel that cannot open says why: in the log, as lastOpenFailure() and
// through openFailed, for the screen. A start-up restore tells it the same way.
TEST(Workspace, ANovelThatCannotOpenSaysWhy) {
  test::StoreWorld w;
  auto& ws = w.s().workspace;
  // Opened first so that its id p1 is registered. The copy made below has the same id in another
  // folder and is refused for that reason.
  const QString original = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  ASSERT_TRUE(open(w, original).isSuccess());
  EXPECT_TRUE(ws.lastOpenFailure().isEmpty());

  // A copy of the registered novel (same id, other folder).
  const QString copy = w.makeNovel(QStringLiteral("长夜 副本"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  // A novel whose record lacks its creation time.
  const QString undated = w.novel(QStringLiteral("无日期"));
  writeAt(undated + QStringLiteral("/.pendraleth/project.json"),
          R"({"id":"p9","name":"无日期","updatedAt":"2026-01-02T03:04:05.000","schemaVersion":2})");
  // Kept for the comparison after the loop: a refused open must not repair or rewrite the record
  // it refused.
  const QByteArray undatedRecord = readAt(undated + QStringLiteral("/.pendraleth/project.json"));

  struct Case {
    QString folder;
    QStringList pieces;  // what the sentence must name
  };
  // Three different grounds for refusal: an id already registered to another folder, a record
  // lacking a required field, and a folder that is not there. The pieces are matched separately,
  // so the sentence around them may be reworded.
  const Case cases[] = {
      {copy, {"小说「长夜 副本」没有打开", "已登记的「长夜」", original, "重复副本未注册为独立项目"}},
      {undated, {"小说「无日期」没有打开", ".pendraleth/project.json", "createdAt"}},
      {w.novel(QStringLiteral("不存在")), {"小说「不存在」没有打开", "项目目录不存在"}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // A new spy for each case makes the count of one exact: one failed open gives one signal, and
    // its argument is the same sentence that lastOpenFailure() returns.
    QSignalSpy told(&ws, &WorkspaceController::openFailed);
    const auto opened = open(w, c.folder);
    ASSERT_TRUE(opened.isFailure());
    const QString reason = ws.lastOpenFailure();
    for (const QString& piece : c.pieces) EXPECT_TRUE(reason.contains(piece)) << reason.toStdString();
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.first().first().toString(), reason);
    EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [&](const QString& l) { return l.contains(reason); }));
    // A failed open must not close or replace what the user is working on, so the session is
    // changed only for a novel that did open.
    EXPECT_EQ(ws.currentSession()->project.directoryPath, original);  // the open novel stays current
  }
  EXPECT_EQ(readAt(undated + QStringLiteral("/.pendraleth/project.json")), undatedRecord);  // left as it was

  // The restore at start-up: the most recent novel is the undated one.
  writeAt(w.dataFolder + QStringLiteral("/recent_projects.json"),
          (QStringLiteral(R"({"projects":[")") + undated + QStringLiteral(R"("]})")).toUtf8());
  w.restart();
  // restart() built new services, so the reference ws taken above belongs to the old ones and must
  // not be used from here on. The spy has to be attached to the new controller before the restore
  // runs.
  QSignalSpy told(&w.s().workspace, &WorkspaceController::openFailed);
  const auto restored = test::runTask(w.s().workspace.restoreMostRecent());
  // The folder exists, so the restore tries it and passes its failure on. Folders that are gone
  // are skipped instead, as RecentList shows.
  ASSERT_TRUE(restored.isFailure());
  ASSERT_EQ(told.count(), 1);
  EXPECT_TRUE(w.s().workspace.lastOpenFailure().contains(QStringLiteral("createdAt")));

  // A success clears the sentence.
  ASSERT_TRUE(open(w, original).isSuccess());
  EXPECT_TRUE(w.s().workspace.lastOpenFailure().isEmpty());
}

TEST(Workspace, BrokenRecentListDoesNotFailAnOpenThatSucceeded) {
  test::StoreWorld w;
  LogCapture log;
  // With a folder in its place the list can be neither read nor replaced as a file. Remembering
  // the novel is secondary to opening it, so this ends in a log line and not in a failed open.
  QDir().mkpath(w.dataFolder + QStringLiteral("/recent_projects.json"));  // a folder where the file should be
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  const auto s = open(w, novel);
  ASSERT_TRUE(s.isSuccess()) << s.errorOrNull()->message().toStdString();
  EXPECT_EQ(w.s().workspace.currentSession()->project.id, QStringLiteral("p1"));
  EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(),
                          [](const QString& l) { return l.contains(QStringLiteral("最近打开列表")); }));
}

// While one session write runs, further tab changes do not queue a write each. They are gathered
// into one more write that stores the latest state.
TEST(Workspace, QuickTabChangesDuringAWriteCauseOneFurtherWrite) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const auto s = open(w, novel);
  ASSERT_TRUE(s.isSuccess());
  auto& ws = w.s().workspace;
  // The open writes the session too, so the test counts from here and looks at the difference.
  const int before = ws.sessionWriteCount();
  const auto docs = s.value().documents;
  auto a = ws.replaceDocuments({docs[0]}, docs[0].id);  // starts a write
  // The tasks are held and awaited together below. Waiting for each one right away would let its
  // write finish before the next change, and the changes would no longer meet a running write.
  auto b = ws.replaceDocuments({docs[0], docs[1]}, docs[1].id);
  auto c = ws.replaceDocuments({docs[1]}, docs[1].id);
  auto d = ws.replaceDocuments({docs[1], docs[0]}, docs[0].id);
  test::runTask(std::move(a));
  test::runTask(std::move(b));
  test::runTask(std::move(c));
  test::runTask(std::move(d));
  // Four changes, two writes: the one started by a, and one for b, c and d together. The file must
  // then show the state of d, with two tabs and docs[0] active; the states of b and c are never
  // needed on disk.
  EXPECT_EQ(ws.sessionWriteCount() - before, 2);
  const Json session = sessionFile(novel);
  EXPECT_EQ(session["activeDocumentId"], toStd(docs[0].id));
  EXPECT_EQ(session["openDocuments"].size(), 2u);
}

TEST(Workspace, StateErrorsAndOpenNovels) {
  test::StoreWorld w;
  auto& ws = w.s().workspace;
  // With no novel open, a selection is answered with a failure that tells the user what to do
  // first.
  const auto none = test::runTask(ws.selectDefaultDocument());
  ASSERT_TRUE(none.isFailure());
  EXPECT_EQ(none.errorOrNull()->message(), QStringLiteral("请先创建或打开项目"));

  const QString a = w.makeNovel(QStringLiteral("甲"), QStringLiteral("pa"), {QStringLiteral("第1章.md")});
  const QString copy = w.makeNovel(QStringLiteral("甲 副本"), QStringLiteral("pa"), {QStringLiteral("第1章.md")});
  const QString b = w.makeNovel(QStringLiteral("乙"), QStringLiteral("pb"), {QStringLiteral("第1章.md")});
  const auto sa = open(w, a);
  ASSERT_TRUE(sa.isSuccess());
  const auto dup = open(w, copy);
  ASSERT_TRUE(dup.isFailure());
  EXPECT_EQ(dup.errorOrNull()->message(), QStringLiteral("重复副本未注册为独立项目，请先采用独立身份，禁止直接编辑"));
  EXPECT_EQ(ws.currentSession()->project.directoryPath, a);

  const auto sb = open(w, b);
  ASSERT_TRUE(sb.isSuccess());
  // The chapter belongs to 甲, which is still open, but 乙 is now the current novel. Selecting goes
  // by the current novel alone, so the document is refused.
  const auto foreign = test::runTask(ws.selectDocument(sa.value().documents[0]));
  ASSERT_TRUE(foreign.isFailure());
  EXPECT_EQ(foreign.errorOrNull()->message(), QStringLiteral("章节不属于当前项目"));

  EXPECT_EQ(ws.openProjectIds(), (QStringList{"pa", "pb"}));
  // Switching among open novels answers with the id now active; an id that is not open gives an
  // empty result.
  EXPECT_EQ(ws.activateProject(QStringLiteral("pa")), QStringLiteral("pa"));
  EXPECT_EQ(ws.currentSession()->project.id, QStringLiteral("pa"));
  EXPECT_FALSE(ws.activateProject(QStringLiteral("nope")));
  // Forgetting the current novel leaves no current one. 乙 stays open but does not step into its
  // place; a caller has to activate it.
  ws.forgetProject(QStringLiteral("pa"));
  EXPECT_FALSE(ws.currentSession());
  EXPECT_EQ(ws.openProjectIds(), (QStringList{"pb"}));
  ws.closeAll();
  EXPECT_TRUE(ws.openProjectIds().isEmpty());
}

// The folder behind the link holds a valid record that fits the novel's name, and a chapter is
// present, so the link itself is the one thing left to refuse.
TEST(Workspace, HiddenFolderThatLinksOutIsNotWrittenThrough) {
  test::StoreWorld w;
  LogCapture log;
  const QString elsewhere = w.home.root() + QStringLiteral("/elsewhere");
  writeAt(elsewhere + QStringLiteral("/project.json"),
          R"({"id":"p1","name":"长夜","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00","schemaVersion":2})");
  const QString novel = w.novel(QStringLiteral("长夜"));
  writeAt(novel + QStringLiteral("/章节内容/第1章.md"), "正文");
  ASSERT_TRUE(QFile::link(elsewhere, novel + QStringLiteral("/.pendraleth")));
  // The novel is not opened, and the line names the link.
  const auto opened = open(w, novel);
  ASSERT_TRUE(opened.isFailure());
  EXPECT_TRUE(w.s().workspace.lastOpenFailure().contains(QStringLiteral("「.pendraleth」是指向小说文件夹外的链接")))
      << w.s().workspace.lastOpenFailure().toStdString();
  // A store asked all the same does not write through it either.
  ASSERT_TRUE(test::runTask(w.s().pendingEdits.add(novel, QStringLiteral("章节内容/第1章.md"), QString(), QStringLiteral("x"))).isSuccess());
  EXPECT_TRUE(log.contains(QStringLiteral("「.pendraleth」是指向小说文件夹外的链接")));
  EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), (QStringList{"project.json"}));
}

// A session file that is a link out of the novel is somebody else's file:
// the open neither takes its selection nor writes through it.
TEST(Workspace, ASessionFileThatLinksOutIsNeitherReadNorWrittenThrough) {
  test::StoreWorld w;
  LogCapture log;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"),
                                    {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const QString elsewhere = w.home.root() + QStringLiteral("/别处/session.json");
  // The record is valid and names an existing chapter of this very novel, 第2章. Had the file been
  // read, 第2章 would be selected, so the default 第1章 proves that it was not.
  const QByteArray planted =
      R"({"projectId":"p1","selectedDocument":{"id":"doc:p1:章节内容/第2章.md","projectId":"p1","filePath":")" +
      novel.toUtf8() + R"(/章节内容/第2章.md","title":"第2章","order":2,"revision":1,"createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"},"updatedAt":"2026-01-01T00:00:00"})";
  writeAt(elsewhere, planted);
  QDir().mkpath(novel + QStringLiteral("/.pendraleth"));
  // QFile::link does not replace an existing file, so a session file that is already there has to
  // go first.
  QFile::remove(novel + QStringLiteral("/.pendraleth/session.json"));
  ASSERT_TRUE(QFile::link(elsewhere, novel + QStringLiteral("/.pendraleth/session.json")));
  const auto opened = open(w, novel);
  ASSERT_TRUE(opened.isSuccess()) << opened.errorOrNull()->message().toStdString();
  ASSERT_TRUE(opened.value().selectedDocument.has_value());
  EXPECT_EQ(opened.value().selectedDocument->title, QStringLiteral("第1章"));
  EXPECT_TRUE(log.contains(QStringLiteral("会话文件不在这部小说里")));
  EXPECT_EQ(readAt(elsewhere), planted);
}

// The index keeps one row per chapter of each opened novel: opening a novel
// (each time in a new run of the program), refreshing its index as its
// screens do and saving its chapter a hundred times replaces its rows and
// adds none, whatever kind of record the novel has, and leaves the rows of
// the other novels as they were.
TEST(Workspace, AHundredOpensAndSavesDoNotGrowTheIndex) {
  // make builds the novel inside the world it is given, since each case runs in a world of its
  // own.
  struct Case {
    const char* what;
    std::function<QString(test::StoreWorld&)> make;
  };
  const QStringList chapters{QStringLiteral("第1章.md"), QStringLiteral("第2章.md"), QStringLiteral("第3章.md")};
  const Case cases[] = {
      {"a novel of today", [&](test::StoreWorld& w) { return w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), chapters); }},
      {"a folder without a record",
       [&](test::StoreWorld& w) {
         const QString folder = w.novel(QStringLiteral("散稿"));
         for (const QString& c : chapters) writeAt(folder + QStringLiteral("/章节内容/") + c, "正文");
         return folder;
       }},
      {"a novel of an earlier version with its own index",
       [&](test::StoreWorld& w) {
         const QString folder = w.novel(QStringLiteral("旧书"));
         writeAt(folder + QStringLiteral("/.pendraleth/project.json"), R"({"id":"old-1","name":"旧书","schemaVersion":1})");
         for (const QString& c : chapters) writeAt(folder + QStringLiteral("/章节内容/") + c, "正文");
         writeAt(folder + QStringLiteral("/.pendraleth/documents.json"),
                 QStringLiteral(R"([{"id":"c-1","projectId":"x","title":"第1章","filePath":"%1/章节内容/第1章.md","wordCount":2,"createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"}])")
                     .arg(folder)
                     .toUtf8());
         return folder;
       }},
  };
  const QByteArray otherRow =
      R"({"id":"doc:other:章节内容/第1章.md","projectId":"other","title":"第1章","filePath":"/别处/章节内容/第1章.md","wordCount":9,"order":0,"revision":0,"contentHash":"","createdAt":"2026-01-01T00:00:00.000","updatedAt":"2026-01-01T00:00:00.000"})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::StoreWorld w;
    const QString novel = c.make(w);
    // Written after the novel was made, so the index starts with exactly one row, that of a novel
    // which is never opened here.
    writeAt(w.dataFolder + QStringLiteral("/documents.json"), "[" + otherRow + "]");
    QString projectId;
    for (int round = 0; round < 100; ++round) {
      w.restart();
      const auto s = open(w, novel);
      ASSERT_TRUE(s.isSuccess()) << round << ": " << s.errorOrNull()->message().toStdString();
      // Taken from the session because a folder without a record gets its id on opening, so the
      // test cannot know it beforehand.
      projectId = s.value().project.id;
      ASSERT_TRUE(test::runTask(w.s().documents.refreshIndex(novel, projectId)).isSuccess()) << round;
      ASSERT_TRUE(s.value().selectedDocument) << round;
      const ProjectDocument chapter = *s.value().selectedDocument;
      const QString text = QString::fromUtf8(readAt(chapter.filePath));
      // The second argument is the text the file is expected to hold; it was read just above, so
      // the save goes through and appends one "。" per round. Any other outcome than written would
      // mean the round changed nothing.
      const auto saved = test::runTask(w.s().documents.saveTextIfUnchanged(chapter, text, text + QStringLiteral("。")));
      ASSERT_EQ(saved.kind, DocumentService::SaveOutcome::Kind::written) << round << ": " << saved.error.toStdString();
    }
    const JsonRecords rows = test::runTask(w.s().collections.query(QStringLiteral("documents")));
    // Three chapters and the foreign row make four. A single row added per round would already
    // give more than a hundred.
    ASSERT_EQ(rows.size(), size_t(chapters.size() + 1));
    // Compared as text, so a foreign row that was merely parsed and written back with other
    // fields, order or time format would fail as well.
    EXPECT_EQ(dumpJson(rows.front()), otherRow);
    QStringList ids, files;
    for (size_t i = 1; i < rows.size(); ++i) {
      const auto d = ProjectDocument::fromJson(rows[i]);
      ASSERT_TRUE(d.isSuccess());
      EXPECT_EQ(d.value().projectId, projectId);
      ids.append(d.value().id);
      files.append(d.value().filePath);
    }
    // In the third case the novel's own index calls the first chapter c-1 and its project x.
    // Neither survives: the ids here come from the project id and the relative path in all three
    // cases.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("doc:%1:章节内容/第1章.md").arg(projectId),
                                QStringLiteral("doc:%1:章节内容/第2章.md").arg(projectId),
                                QStringLiteral("doc:%1:章节内容/第3章.md").arg(projectId)}));
    // The saved chapter's row holds its count after the hundredth save.
    const auto first = ProjectDocument::fromJson(rows[1]);
    EXPECT_EQ(first.value().wordCount, countWords(QString::fromUtf8(readAt(first.value().filePath))));
  }
}

namespace {

// Chapter files an hour old: a row written now tells their counts.
void backdate(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
}

const QByteArray kOtherNovelsRow =
    R"({"id":"doc:other:章节内容/第1章.md","projectId":"other","title":"第1章","filePath":"/别处/章节内容/第1章.md","wordCount":9,"order":0,"revision":0,"contentHash":"","createdAt":"2026-01-01T00:00:00.000","updatedAt":"2026-01-01T00:00:00.000"})";

// Gives -1 for a title that is not listed, which no count can equal, so a missing chapter fails
// the comparison instead of passing as an empty one.
qint64 countOf(const ProjectSession& s, const QString& title) {
  for (const ProjectDocument& d : s.documents)
    if (d.title == title) return d.wordCount;
  return -1;
}

}  // namespace

// A novel's first open counts its chapters and keeps the counts in the index,
// so the next open (in a new run of the program) reads no chapter that has
// not changed since.
TEST(Workspace, AFirstOpenKeepsItsCountsForTheNext) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const QString chapter = novel + QStringLiteral("/章节内容/第2章.md");
  writeAt(chapter, "# 第2章\r\n\r\n夜色沉沉，城头的灯亮了。\r\n");
  // Has to follow the last write to the chapters, because writing sets the modification time to
  // now.
  for (const char* name : {"第1章.md", "第2章.md"}) backdate(novel + QStringLiteral("/章节内容/") + QString::fromUtf8(name));
  writeAt(w.dataFolder + QStringLiteral("/documents.json"), "[" + kOtherNovelsRow + "]");

  const auto first = open(w, novel);
  ASSERT_TRUE(first.isSuccess()) << first.errorOrNull()->message().toStdString();
  const qint64 counted = countWords(QString::fromUtf8(readAt(chapter)));
  EXPECT_EQ(countOf(first.value(), QStringLiteral("第2章")), counted);
  // Drops what the services hold in memory, so the rows read next come from the file.
  w.restart();

  const JsonRecords rows = test::runTask(w.s().collections.query(QStringLiteral("documents")));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(dumpJson(rows[0]), kOtherNovelsRow);
  EXPECT_EQ(idsOfRows(rows), (QStringList{QStringLiteral("doc:other:章节内容/第1章.md"), QStringLiteral("doc:p1:章节内容/第1章.md"),
                                          QStringLiteral("doc:p1:章节内容/第2章.md")}));

  // The chapter changes beneath its row with the row's time left on it: only
  // a reading of the file would see the new text.
  writeAt(chapter, "一");
  // Without this the file would be newer than its row and would be counted again, giving 1 for
  // "一". With the old time the row is trusted, and the count of the former text is the proof that
  // the chapter was not read.
  backdate(chapter);
  const auto second = open(w, novel);
  ASSERT_TRUE(second.isSuccess()) << second.errorOrNull()->message().toStdString();
  EXPECT_EQ(countOf(second.value(), QStringLiteral("第2章")), counted);
}

// The index cannot be written while a novel opens: the novel opens with its
// counts all the same, the failure is logged, and the next open counts again.
TEST(Workspace, AnIndexThatCannotBeWrittenDoesNotFailTheOpen) {
  LogCapture log;
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const QString chapter = novel + QStringLiteral("/章节内容/第2章.md");
  const QString index = w.dataFolder + QStringLiteral("/documents.json");
  writeAt(index, "[" + kOtherNovelsRow + "]");
  // Just before the index is written, folders take the place of the file and
  // of its temporary: no write lands, root's neither.
  w.s().storage.setWriteHookForTests([index](const QString& name) {
    if (name != QStringLiteral("documents")) return;
    QFile::rename(index, index + QStringLiteral(".away"));
    QDir().mkpath(index);
    QDir().mkpath(index + QStringLiteral(".tmp"));
  });

  const auto s = open(w, novel);
  ASSERT_TRUE(s.isSuccess()) << s.errorOrNull()->message().toStdString();
  EXPECT_EQ(countOf(s.value(), QStringLiteral("第2章")), countWords(QString::fromUtf8(readAt(chapter))));
  // The index write may still be under way when the open has returned. The log line and the
  // clearing up below both depend on it being over.
  test::runTask(w.s().storage.drain());
  EXPECT_TRUE(log.contains(QStringLiteral("章节字数没记进文档索引（不影响打开，下次打开再数）")));
  // Shows that the hook did run; without it the rest of the test would prove nothing.
  ASSERT_TRUE(QDir(index).exists());

  // Both folders must be gone before the rename, which does not overwrite. The index then has to
  // be the text from the start, so the failed write cost the other novel nothing.
  ASSERT_TRUE(QDir(index).removeRecursively());
  ASSERT_TRUE(QDir(index + QStringLiteral(".tmp")).removeRecursively());
  ASSERT_TRUE(QFile::rename(index + QStringLiteral(".away"), index));
  EXPECT_EQ(readAt(index), "[" + kOtherNovelsRow + "]");
  w.restart();
  // No row was stored for this chapter, so the new services have to count it and get 1. A count
  // left over from the first open would be that of the longer text.
  writeAt(chapter, "一");
  const auto again = open(w, novel);
  ASSERT_TRUE(again.isSuccess()) << again.errorOrNull()->message().toStdString();
  EXPECT_EQ(countOf(again.value(), QStringLiteral("第2章")), 1);
}

// The chapter a novel opens on shows its count of today, not the one its
// session file kept when the novel was last closed.
TEST(Workspace, TheChapterANovelOpensOnShowsItsCountOfToday) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const auto first = open(w, novel);
  ASSERT_TRUE(first.isSuccess()) << first.errorOrNull()->message().toStdString();
  ASSERT_TRUE(first.value().selectedDocument);
  ASSERT_EQ(first.value().selectedDocument->title, QStringLiteral("第1章"));
  w.restart();
  // Changed after the session file stored its copy of the chapter's record, and not backdated, so
  // the file is newer than its row in the index.
  writeAt(novel + QStringLiteral("/章节内容/第1章.md"), "一");
  const auto again = open(w, novel);
  ASSERT_TRUE(again.isSuccess()) << again.errorOrNull()->message().toStdString();
  ASSERT_TRUE(again.value().selectedDocument);
  EXPECT_EQ(again.value().selectedDocument->title, QStringLiteral("第1章"));
  // Checked in both places because the selection and the document list could differ: a selection
  // taken unchanged from the session file would show the old count beside a correct list.
  EXPECT_EQ(again.value().selectedDocument->wordCount, 1);
  EXPECT_EQ(countOf(again.value(), QStringLiteral("第1章")), 1);
}
