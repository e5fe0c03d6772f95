#include "projects/store/collection_store.h"
#include "projects/store/document_scanner.h"
#include "projects/store/document_service.h"
#include "projects/store/novel_folder_scan.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"
#include "projects/store/stored_time.h"
#include "core/json.h"
#include "projects/workspace/project_file_tree.h"

#include "store_world.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace pnd;
using test::readAt;
using test::writeAt;

namespace {

const QString kDocs = QStringLiteral("documents");

Json row(const char* text) { return *parseJson(QByteArray(text)); }

QStringList idsOf(const JsonRecords& rows) {
  QStringList out;
  for (const Json& r : rows) out.append(fromStd(r["id"].get<std::string>()));
  return out;
}

}  // namespace

TEST(CollectionStore, QueryPutAndRemoveByTextId) {
  test::StoreWorld w;
  auto& c = w.s().collections;
  const QString name = QStringLiteral("things");
  ASSERT_TRUE(test::runTask(c.put(name, QStringLiteral("a"), row(R"({"id":"a","n":0})"))).isSuccess());
  ASSERT_TRUE(test::runTask(c.put(name, QStringLiteral("b"), row(R"({"id":"b","n":1,"tag":null})"))).isSuccess());
  ASSERT_TRUE(test::runTask(c.put(name, QStringLiteral("c"), row(R"({"id":"c","n":0.0,"tag":"x"})"))).isSuccess());
  ASSERT_TRUE(test::runTask(c.put(name, QStringLiteral("a"), row(R"({"id":"a","n":5})"))).isSuccess());

  EXPECT_EQ(idsOf(test::runTask(c.query(name))), (QStringList{"a", "b", "c"}));  // a replaced in place
  EXPECT_EQ(idsOf(test::runTask(c.query(name, row(R"({"n":0})")))), (QStringList{"c"}));
  // A key missing in a row matches only a filter of null.
  EXPECT_EQ(idsOf(test::runTask(c.query(name, row(R"({"tag":null})")))), (QStringList{"a", "b"}));
  EXPECT_EQ(test::runTask(c.get(name, QStringLiteral("a"))).value()["n"], 5);
  EXPECT_FALSE(test::runTask(c.get(name, QStringLiteral("zz"))));

  // Two rows of one id: a put replaces the first, a removal takes both.
  writeAt(w.dataFolder + QStringLiteral("/dups.json"), R"([{"id":"d","v":1},{"id":"e"},{"id":"d","v":2}])");
  ASSERT_TRUE(test::runTask(c.put(QStringLiteral("dups"), QStringLiteral("d"), row(R"({"id":"d","v":3})"))).isSuccess());
  EXPECT_EQ(readAt(w.dataFolder + QStringLiteral("/dups.json")), QByteArray(R"([{"id":"d","v":3},{"id":"e"},{"id":"d","v":2}])"));
  ASSERT_TRUE(test::runTask(c.remove(QStringLiteral("dups"), QStringLiteral("d"))).isSuccess());
  EXPECT_EQ(readAt(w.dataFolder + QStringLiteral("/dups.json")), QByteArray(R"([{"id":"e"}])"));
}

TEST(CollectionStore, BatchMatchesOneByOne) {
  JsonRecords start{row(R"({"id":"a","v":0})"), row(R"({"id":"b","v":0})"), row(R"({"id":"a","v":9})"), row(R"({"id":7})")};
  const JsonRecords out = applyPutMany(start,
                                       {{QStringLiteral("b"), row(R"({"id":"b","v":1})")},
                                        {QStringLiteral("n"), row(R"({"id":"n","v":1})")},
                                        {QStringLiteral("n"), row(R"({"id":"n","v":2})")}},
                                       {QStringLiteral("a")});
  EXPECT_EQ(dumpJson(Json(out)), QByteArray(R"([{"id":"b","v":1},{"id":7},{"id":"n","v":2}])"));
}

// The side bar's tree and the document index read a novel folder through one
// scan: on a folder built to make them disagree they list the same files.
TEST(NovelFolderScan, TreeAndIndexListTheSameFiles) {
  test::TempHome home;
  const QString novel = home.root() + QStringLiteral("/长夜");
  const QString outside = home.root() + QStringLiteral("/外面");
  writeAt(outside + QStringLiteral("/偷看.md"), "outside");
  enum Kind { file, folder, link };
  struct Entry {
    const char* path;
    Kind kind;
    const char* linkTarget;  // relative to the entry's folder
    bool listed;             // a Markdown file that both must list
  };
  const Entry entries[] = {
      {"章节内容/第1章.md", file, nullptr, true},
      {"章节内容/第2章.MD", file, nullptr, true},  // any letter case of the ending
      {"小说资料/人物库.md", file, nullptr, true},
      {"小说资料/.草稿.md", file, nullptr, false},  // a hidden file
      {".pendraleth/versions/旧.md", file, nullptr, false},
      {".私货/藏.md", file, nullptr, false},  // any hidden folder
      {"封面.png", file, nullptr, false},
      {"空文件夹", folder, nullptr, false},
      {"快捷.md", link, "章节内容/第1章.md", true},          // a link to a file inside
      {"暗门.md", link, ".pendraleth/versions/旧.md", false},  // inside, but hidden
      {"偷看.md", link, "../外面/偷看.md", false},            // a file outside
      {"外链", link, "../外面", false},                       // a folder outside
      {"小说资料/回环", link, "..", false},                   // a loop back to the novel
      {"自指.md", link, "自指.md", false},                    // a link to itself
  };
  for (const Entry& e : entries) {
    const QString path = novel + u'/' + QString::fromUtf8(e.path);
    if (e.kind == file) writeAt(path, "一二三。");
    if (e.kind == folder) QDir().mkpath(path);
    if (e.kind == link) {
      QDir().mkpath(QFileInfo(path).absolutePath());
      ASSERT_EQ(::symlink(QString::fromUtf8(e.linkTarget).toUtf8().constData(), QFile::encodeName(path).constData()), 0)
          << e.path;
    }
  }

  QStringList expected;
  for (const Entry& e : entries)
    if (e.listed) expected.append(QString::fromUtf8(e.path));
  expected.sort();

  QStringList tree = markdownFilesOf(listProjectFiles(novel));
  tree.sort();
  const auto docs = DocumentScanner::listDocuments(novel, QStringLiteral("p1"));
  ASSERT_TRUE(docs.isSuccess());
  QStringList index;
  for (const ProjectDocument& d : docs.value()) index.append(relativeToProject(novel, d.filePath).value_or(d.filePath));
  QStringList indexSorted = index;
  indexSorted.sort();
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(indexSorted, expected);
  EXPECT_TRUE(allTreePaths(listProjectFiles(novel)).contains(QStringLiteral("空文件夹")));

  // The index's own part: full paths in code-unit order (小 U+5C0F, 快
  // U+5FEB, 章 U+7AE0), the id from the relative path, the title without
  // the ending, the words counted.
  EXPECT_EQ(index, (QStringList{"小说资料/人物库.md", "快捷.md", "章节内容/第1章.md", "章节内容/第2章.MD"}));
  const ProjectDocument& upper = docs.value()[3];
  EXPECT_EQ(upper.id, QStringLiteral("doc:p1:章节内容/第2章.MD"));
  EXPECT_EQ(upper.title, QStringLiteral("第2章"));
  EXPECT_EQ(upper.filePath, novel + QStringLiteral("/章节内容/第2章.MD"));
  EXPECT_EQ(upper.wordCount, 4);

  const auto missing = DocumentScanner::readText(novel + QStringLiteral("/没有.md"));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_TRUE(missing.errorOrNull()->message().startsWith(QStringLiteral("文件不存在")));
}

TEST(DocumentService, RefreshKeepsOneRowPerChapterAndLeavesOtherNovelsAlone) {
  test::StoreWorld w;
  auto& docs = w.s().documents;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  writeAt(w.dataFolder + QStringLiteral("/documents.json"),
          R"([{"id":"doc:other:章节内容/第1章.md","projectId":"other","title":"t","filePath":"/x","wordCount":9,"order":0,"revision":0,"contentHash":"","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"}])");

  auto first = test::runTask(docs.refreshIndex(novel, QStringLiteral("p1")));
  ASSERT_TRUE(first.isSuccess());
  EXPECT_EQ(first.value().size(), 2);

  // A chapter made through the service carries the index id, so the next
  // refresh finds the same row instead of adding a second one.
  auto created = test::runTask(docs.createDocument(novel, novel + QStringLiteral("/章节内容"), QStringLiteral("p1"),
                                                   QStringLiteral("第3章"), QString(), std::nullopt));
  ASSERT_TRUE(created.isSuccess());
  EXPECT_EQ(created.value().id, QStringLiteral("doc:p1:章节内容/第3章.md"));
  EXPECT_EQ(readAt(novel + QStringLiteral("/章节内容/第3章.md")), QByteArray("# 第3章\n\n"));
  QFile::remove(novel + QStringLiteral("/章节内容/第1章.md"));
  ASSERT_TRUE(test::runTask(docs.refreshIndex(novel, QStringLiteral("p1"))).isSuccess());

  const auto listed = test::runTask(docs.listIndexed(QStringLiteral("p1")));
  ASSERT_TRUE(listed.isSuccess());
  QStringList ids;
  for (const auto& d : listed.value()) ids.append(d.id);
  EXPECT_EQ(ids, (QStringList{"doc:p1:章节内容/第2章.md", "doc:p1:章节内容/第3章.md"}));
  EXPECT_EQ(test::runTask(w.s().collections.query(kDocs)).size(), 3u);  // the other novel's row stays
  const auto other = test::runTask(docs.getDocument(QStringLiteral("doc:other:章节内容/第1章.md")));
  ASSERT_TRUE(other.isSuccess());
  EXPECT_EQ(other.value()->wordCount, 9);

  const auto again = test::runTask(docs.createDocument(novel, novel + QStringLiteral("/章节内容"), QStringLiteral("p1"),
                                                       QStringLiteral("第3章"), QStringLiteral("正文"), std::nullopt));
  ASSERT_TRUE(again.isFailure());
  EXPECT_TRUE(hasCode(*again.errorOrNull(), kDocumentExistsCode));
  EXPECT_EQ(again.errorOrNull()->message(), QStringLiteral("文档已存在: ") + novel + QStringLiteral("/章节内容/第3章.md"));
  EXPECT_FALSE(again.errorOrNull()->kind().has_value());

  const auto escaping = test::runTask(docs.createDocument(novel, w.home.root(), QStringLiteral("p1"), QStringLiteral("逃"),
                                                          QString(), std::nullopt));
  EXPECT_TRUE(escaping.isFailure());
  EXPECT_FALSE(QFileInfo::exists(w.home.root() + QStringLiteral("/逃.md")));
}

// A chapter is counted when it changed since its index row was written, and
// only then: an open or a tree fill of a long novel reads no unchanged file.
TEST(DocumentService, RefreshReadsOnlyChaptersChangedSinceTheirRow) {
  test::StoreWorld w;
  auto& docs = w.s().documents;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"),
                                    {QStringLiteral("第1章.md"), QStringLiteral("第2章.md"), QStringLiteral("第3章.md")});
  const QString chapters = novel + QStringLiteral("/章节内容/");
  const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
  for (const char* name : {"第1章.md", "第2章.md", "第3章.md"}) {
    writeAt(chapters + QString::fromUtf8(name), "天色将明");
    QFile f(chapters + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(hourAgo, QFileDevice::FileModificationTime));
  }
  ASSERT_TRUE(test::runTask(docs.refreshIndex(novel, QStringLiteral("p1"))).isSuccess());
  const QString indexFile = w.dataFolder + QStringLiteral("/documents.json");
  // Rows whose counts a read of the file would not give: only a kept row
  // still shows its 99.
  const auto rewriteRows = [&](const std::function<void(Json&)>& change) {
    auto parsed = parseJson(readAt(indexFile));
    ASSERT_TRUE(parsed);
    for (Json& r : *parsed) change(r);
    writeAt(indexFile, dumpJson(*parsed));
  };
  rewriteRows([](Json& r) { r["wordCount"] = 99; });
  const QByteArray before = readAt(indexFile);

  // Nothing changed: the rows are kept and the index is not written again.
  auto same = test::runTask(docs.refreshIndex(novel, QStringLiteral("p1")));
  ASSERT_TRUE(same.isSuccess());
  for (const ProjectDocument& d : same.value()) EXPECT_EQ(d.wordCount, 99) << d.title.toStdString();
  EXPECT_EQ(readAt(indexFile), before);
  const auto opened = test::runTask(w.s().repository.open(novel));
  ASSERT_TRUE(opened.isSuccess());
  for (const ProjectDocument& d : opened.value().documents) EXPECT_EQ(d.wordCount, 99) << d.title.toStdString();

  // Changed outside the program after its row, a row stamped ahead of the
  // real clock (it proves nothing), and a chapter removed: read, read again
  // and dropped.
  writeAt(chapters + QStringLiteral("第2章.md"), "夜");
  const QString future = StoredTime{MicroTime::now() + std::chrono::hours(48), false}.toText();
  rewriteRows([&](Json& r) {
    if (r["id"] == "doc:p1:章节内容/第3章.md") r["updatedAt"] = toStd(future);
  });
  QFile::remove(chapters + QStringLiteral("第1章.md"));
  auto changed = test::runTask(docs.refreshIndex(novel, QStringLiteral("p1")));
  ASSERT_TRUE(changed.isSuccess());
  ASSERT_EQ(changed.value().size(), 2);
  EXPECT_EQ(changed.value()[0].title, QStringLiteral("第2章"));
  EXPECT_EQ(changed.value()[0].wordCount, 1);
  EXPECT_EQ(changed.value()[1].wordCount, 4);
  const auto listed = test::runTask(docs.listIndexed(QStringLiteral("p1")));
  ASSERT_TRUE(listed.isSuccess());
  ASSERT_EQ(listed.value().size(), 2);
  EXPECT_EQ(listed.value()[0].wordCount + listed.value()[1].wordCount, 5);
}

// The counts an open keeps reach the index behind the writes queued before
// them: a row a save wrote meanwhile (stamped later) stays as it is, the
// other rows of the novel and of other novels too.
TEST(DocumentService, KeptCountsLeaveALaterSavesRowAlone) {
  test::StoreWorld w;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const auto document = [&](const char* name, qint64 words, qint64 secondsAgo) {
    ProjectDocument d = ProjectDocument::create(QStringLiteral("p1"), withoutMarkdownEnding(QString::fromUtf8(name)),
                                                novel + QStringLiteral("/章节内容/") + QString::fromUtf8(name), words);
    d.id = documentIdFor(QStringLiteral("p1"), QStringLiteral("章节内容/") + QString::fromUtf8(name));
    d.updatedAt = StoredTime{MicroTime::now() - std::chrono::seconds(secondsAgo), false};
    return d;
  };
  writeAt(w.dataFolder + QStringLiteral("/documents.json"),
          R"([{"id":"doc:other:章节内容/第1章.md","projectId":"other","title":"t","filePath":"/x","wordCount":9,"order":0,"revision":0,"contentHash":"","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"}])");
  const ProjectDocument saved = document("第1章.md", 42, 0);
  const ProjectDocument stale = document("第2章.md", 3, 600);
  ASSERT_TRUE(test::runTask(w.s().collections.put(kDocs, saved.id, saved.toJson())).isSuccess());
  ASSERT_TRUE(test::runTask(w.s().collections.put(kDocs, stale.id, stale.toJson())).isSuccess());

  test::runTask(DocumentService::keepCounts(&w.s().collections, {document("第1章.md", 5, 60), document("第2章.md", 7, 60)}));
  const JsonRecords rows = test::runTask(w.s().collections.query(kDocs));
  EXPECT_EQ(idsOf(rows), (QStringList{"doc:other:章节内容/第1章.md", "doc:p1:章节内容/第1章.md", "doc:p1:章节内容/第2章.md"}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["wordCount"], 9);
  EXPECT_EQ(rows[1]["wordCount"], 42);
  EXPECT_EQ(rows[2]["wordCount"], 7);
}

TEST(DocumentService, CompareAndWriteWritesOnlyOverWhatItsWriterSaw) {
  test::StoreWorld w;
  auto& docs = w.s().documents;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  const auto listed = test::runTask(docs.refreshIndex(novel, QStringLiteral("p1")));
  ASSERT_TRUE(listed.isSuccess());
  const ProjectDocument d = listed.value().first();
  const QString onDisk = QString::fromUtf8(readAt(d.filePath));
  using Kind = DocumentService::SaveOutcome::Kind;

  // Written over the baseline: the file, then the index row.
  auto saved = test::runTask(docs.saveTextIfUnchanged(d, onDisk, QStringLiteral("天色将明")));
  ASSERT_EQ(saved.kind, Kind::written) << saved.error.toStdString();
  EXPECT_EQ(saved.document.wordCount, 4);
  EXPECT_EQ(readAt(d.filePath), QByteArray("天色将明"));
  EXPECT_EQ(test::runTask(docs.getDocument(d.id)).value()->wordCount, 4);
  EXPECT_FALSE(QFileInfo::exists(d.filePath + QStringLiteral(".bak")));  // nothing piles up beside chapters

  // Someone else wrote meanwhile: nothing is written, their text comes back.
  writeAt(d.filePath, "别处改的");
  saved = test::runTask(docs.saveTextIfUnchanged(d, QStringLiteral("天色将明"), QStringLiteral("我的")));
  EXPECT_EQ(saved.kind, Kind::diskChanged);
  EXPECT_EQ(saved.diskText, QStringLiteral("别处改的"));
  EXPECT_EQ(readAt(d.filePath), QByteArray("别处改的"));

  // Trashed under the page: the save does not make the file again.
  ASSERT_TRUE(QFile::remove(d.filePath));
  saved = test::runTask(docs.saveTextIfUnchanged(d, QStringLiteral("别处改的"), QStringLiteral("晚到的保存")));
  EXPECT_EQ(saved.kind, Kind::missing);
  EXPECT_FALSE(QFileInfo::exists(d.filePath));

  ProjectDocument nowhere = d;
  nowhere.filePath = QStringLiteral("/proc/不能写/第1章.md");
  saved = test::runTask(docs.saveTextIfUnchanged(nowhere, QString(), QStringLiteral("x"), false));
  EXPECT_EQ(saved.kind, Kind::failed);
  EXPECT_FALSE(saved.error.isEmpty());
  EXPECT_EQ(test::runTask(docs.getDocument(d.id)).value()->filePath, d.filePath);  // index untouched
}

// A novel's rows are read without parsing the other novels' rows: what comes
// back is every row that names the novel, however the rows around it are
// written, and a file that cannot be read that way is read whole, as the
// storage service reads it.
TEST(CollectionStore, RowsOfOneValueAreReadWithoutTheRest) {
  test::StoreWorld w;
  const QString path = w.dataFolder + QStringLiteral("/documents.json");
  const auto idsMentioning = [&](const char* pid) {
    JsonRecords rows = CollectionStore::rowsMentioningNow(&w.s().storage, kDocs, dumpJson(Json(pid)));
    QStringList ids;
    for (const Json& r : rows)
      if (r.value("projectId", Json()) == pid) ids.append(fromStd(r["id"].get<std::string>()));
    return ids;
  };
  // Strings holding brackets, commas, quotes and backslashes; a longer id
  // that starts with the one asked for; a value nested in another row; a
  // title that is the id of another novel; spaces where a writer left them.
  writeAt(path, QByteArray(R"(  [{"id":"a","projectId":"p-1","title":"]}{[,"},)"
                           R"({"id":"b","projectId":"p-10","title":"\"p-1\\"},)"
                           "\n  {\"id\" : \"c\" , \"projectId\" : \"p-1\", \"tags\":[[1,{\"x\":\"p-1\"}],[]]},"
                           R"({"id":"d","projectId":"夜\"归","title":"p-1"},)"
                           R"(7,"x",null,)"
                           R"({"id":"e","projectId":"p-1"}]  )"));
  EXPECT_EQ(idsMentioning("p-1"), (QStringList{"a", "c", "e"}));
  EXPECT_EQ(idsMentioning("p-10"), (QStringList{"b"}));
  EXPECT_EQ(idsMentioning("夜\"归"), (QStringList{"d"}));
  EXPECT_TRUE(idsMentioning("p-2").isEmpty());

  // No file, an empty list, and files the whole reader must judge: not a
  // list, brackets that do not close, a damaged row of the novel (read from
  // the backup as the whole reader does), a stray comma.
  QFile::remove(path);
  EXPECT_TRUE(idsMentioning("p-1").isEmpty());
  writeAt(path, " [ ] ");
  EXPECT_TRUE(idsMentioning("p-1").isEmpty());
  writeAt(path + QStringLiteral(".bak"), R"([{"id":"bak","projectId":"p-1"}])");
  for (const char* broken : {R"({"id":"a","projectId":"p-1"})", R"([{"id":"a","projectId":"p-1"})",
                             R"([{"id":"a","projectId":"p-1","n":tru}])", R"([{"id":"a","projectId":"p-1"},])",
                             R"([{"id":"a","projectId":"p-1"}] x)", R"([{"id":"a","projectId":"p-1","t":"])"}) {
    writeAt(path, broken);
    EXPECT_EQ(idsMentioning("p-1"), (QStringList{"bak"})) << broken;
  }

  // A caller whose rows only spare it work gets nothing from a file that
  // nowhere mentions its value, damaged or not; the others get the backup's.
  const auto rows = [&](const char* pid, bool unmentionedIsEmpty) {
    return idsOf(CollectionStore::rowsMentioningNow(&w.s().storage, kDocs, dumpJson(Json(pid)), unmentionedIsEmpty));
  };
  writeAt(path, R"([{"id":"a","projectId":"p-1"})");
  EXPECT_TRUE(rows("p-2", true).isEmpty());
  EXPECT_EQ(rows("p-2", false), (QStringList{"bak"}));
  EXPECT_EQ(rows("p-1", true), (QStringList{"bak"}));
  writeAt(path, R"([{"id":"a","projectId":"p-1"}])");
  EXPECT_TRUE(rows("p-2", true).isEmpty());
  EXPECT_EQ(rows("p-1", true), (QStringList{"a"}));
}
