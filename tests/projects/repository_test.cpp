#include "projects/store/project_directory.h"
#include "projects/store/project_paths.h"
#include "projects/store/project_repository.h"
#include "projects/store/store_errors.h"
#include "projects/workspace/project_tabs.h"

#include "store_world.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::titlesOf;
using test::readAt;
using test::writeAt;

namespace {

size_t registryRows(test::StoreWorld& w) { return test::runTask(w.s().collections.query(QStringLiteral("projects"))).size(); }

void writeProjectJson(const QString& folder, const QByteArray& json) {
  writeAt(folder + QStringLiteral("/.pendraleth/project.json"), json);
}

}  // namespace

TEST(ProjectRepository, MetadataKinds) {
  test::TempHome home;
  const QString f = home.root() + QStringLiteral("/n");
  QDir().mkpath(f);
  struct Case {
    const char* json;  // nullptr: no file
    ProjectMetadataKind kind;
  };
  const Case cases[] = {
      {nullptr, ProjectMetadataKind::none},
      {R"({"schemaVersion":2})", ProjectMetadataKind::canonical},
      {R"({"schemaVersion":3})", ProjectMetadataKind::future},
      {R"({"schemaVersion":1})", ProjectMetadataKind::legacy},
      {R"({"schemaVersion":"2"})", ProjectMetadataKind::legacy},
      {R"({"schemaVersion":2.5})", ProjectMetadataKind::legacy},
      {R"({})", ProjectMetadataKind::legacy},
      {R"([2])", ProjectMetadataKind::legacy},
      {R"(not json)", ProjectMetadataKind::legacy},
  };
  for (const Case& c : cases) {
    QFile::remove(projectJsonPath(f));
    if (c.json) writeProjectJson(f, c.json);
    EXPECT_EQ(ProjectRepository::detectMetadataKind(f), c.kind) << (c.json ? c.json : "(none)");
  }
}

TEST(ProjectRepository, OpensEveryKindOfFolder) {
  test::StoreWorld w;
  auto& repo = w.s().repository;

  const QString canonical = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  auto opened = test::runTask(repo.open(canonical));
  ASSERT_TRUE(opened.isSuccess()) << opened.errorOrNull()->message().toStdString();
  EXPECT_EQ(opened.value().project.id, QStringLiteral("p1"));
  EXPECT_EQ(opened.value().project.directoryPath, canonical);
  EXPECT_EQ(opened.value().identity, ProjectIdentityKind::unique);
  EXPECT_EQ(titlesOf(opened.value().documents), (QStringList{"第1章"}));
  EXPECT_EQ(registryRows(w), 1u);

  // Future schema: read strictly; a bad record fails and is not registered.
  const QString future = w.novel(QStringLiteral("未来"));
  writeProjectJson(future, R"({"id":"p9","name":"未来","schemaVersion":3,"createdAt":"2026-01-01T00:00:00","updatedAt":"x"})");
  EXPECT_TRUE(test::runTask(repo.open(future)).isFailure());
  EXPECT_EQ(registryRows(w), 1u);

  // Legacy: tolerant, with a stable id from the folder; not registered.
  const QString legacy = w.novel(QStringLiteral("旧书"));
  writeProjectJson(legacy, R"({"name":7,"description":"简介","projectBrief":{"title":"旧书名"},"createdAt":"坏"})");
  writeAt(legacy + QStringLiteral("/章节内容/第1章.md"), "x");
  const auto l1 = test::runTask(repo.open(legacy));
  const auto l2 = test::runTask(repo.open(legacy));
  ASSERT_TRUE(l1.isSuccess());
  EXPECT_EQ(l1.value().project.id, legacyProjectId(legacy));
  EXPECT_EQ(l1.value().project.id, l2.value().project.id);
  EXPECT_EQ(l1.value().project.name, QStringLiteral("旧书名"));
  EXPECT_EQ(l1.value().project.premise, QStringLiteral("简介"));
  EXPECT_EQ(registryRows(w), 1u);

  // No project.json at all: the same id on every open, one registry row.
  const QString bare = w.novel(QStringLiteral("裸文件夹"));
  writeAt(bare + QStringLiteral("/章节内容/第1章.md"), "x");
  const auto b1 = test::runTask(repo.open(bare));
  const auto b2 = test::runTask(repo.open(bare));
  ASSERT_TRUE(b1.isSuccess());
  EXPECT_EQ(b1.value().project.name, QStringLiteral("裸文件夹"));
  EXPECT_EQ(b1.value().project.id, b2.value().project.id);
  EXPECT_EQ(registryRows(w), 2u);

  const auto missing = test::runTask(repo.open(w.novel(QStringLiteral("没有这本"))));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_TRUE(missing.errorOrNull()->message().startsWith(QStringLiteral("项目目录不存在")));
}

TEST(ProjectRepository, TellsACopyFromAMove) {
  test::StoreWorld w;
  auto& repo = w.s().repository;
  const QString original = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  ASSERT_TRUE(test::runTask(repo.open(original)).isSuccess());
  const QByteArray registry = readAt(w.dataFolder + QStringLiteral("/projects.json"));

  const QString copy = w.makeNovel(QStringLiteral("长夜 副本"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  const auto asCopy = test::runTask(repo.open(copy));
  ASSERT_TRUE(asCopy.isSuccess());
  EXPECT_EQ(asCopy.value().identity, ProjectIdentityKind::duplicateCopy);
  EXPECT_EQ(readAt(w.dataFolder + QStringLiteral("/projects.json")), registry);

  // The same folder written another way is the same novel.
  EXPECT_EQ(test::runTask(repo.open(original + QStringLiteral("/./"))).value().identity, ProjectIdentityKind::unique);

  QDir(original).removeRecursively();
  const auto asMoved = test::runTask(repo.open(copy));
  EXPECT_EQ(asMoved.value().identity, ProjectIdentityKind::moved);
  const auto rows = test::runTask(w.s().collections.query(QStringLiteral("projects")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(fromStd(rows[0]["directoryPath"].get<std::string>()), copy);
}

// Opening a novel the registry already holds as it is writes nothing (the
// registry's write is a durable one, with its backup); a record that
// changed on disk is registered again.
TEST(ProjectRepository, AnOpenWritesTheRegistryOnlyWhenTheRecordChanged) {
  test::StoreWorld w;
  auto& repo = w.s().repository;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md")});
  const QString registry = w.dataFolder + QStringLiteral("/projects.json");
  ASSERT_TRUE(test::runTask(repo.open(novel)).isSuccess());
  ASSERT_TRUE(QFileInfo::exists(registry));
  const auto stamp = [&] { return QFileInfo(registry).fileTime(QFileDevice::FileModificationTime); };
  const QDateTime first = stamp();
  QFile::remove(registry + QStringLiteral(".bak"));
  const auto again = test::runTask(repo.open(novel));
  ASSERT_TRUE(again.isSuccess());
  EXPECT_EQ(again.value().documents.size(), 1);
  EXPECT_EQ(stamp(), first);
  EXPECT_FALSE(QFileInfo::exists(registry + QStringLiteral(".bak")));

  Project renamed = again.value().project;
  renamed.name = QStringLiteral("长夜行");
  Json record = renamed.toJson();
  record["schemaVersion"] = 2;
  writeProjectJson(novel, dumpJson(record));
  ASSERT_TRUE(test::runTask(repo.open(novel)).isSuccess());
  const auto rows = test::runTask(w.s().collections.query(QStringLiteral("projects")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(fromStd(rows[0]["name"].get<std::string>()), QStringLiteral("长夜行"));
}

TEST(ProjectRepository, LegacyIndexIsMergedWithTheDiskAndConfined) {
  test::StoreWorld w;
  auto& repo = w.s().repository;
  const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("p1"), {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const QString index = novel + QStringLiteral("/.pendraleth/documents.json");

  // An empty index of an earlier version no longer hides the chapters.
  writeAt(index, "[]");
  auto docs = test::runTask(repo.loadDocuments(novel, QStringLiteral("p1")));
  ASSERT_TRUE(docs.isSuccess());
  EXPECT_EQ(titlesOf(docs.value()), (QStringList{"第1章", "第2章"}));

  // Entries pointing outside the folder (or into its hidden folder) are
  // dropped; an entry without a path gets one from its sanitised id.
  writeAt(w.home.root() + QStringLiteral("/outside.md"), "secret");
  writeAt(novel + QStringLiteral("/chapters/a_b.md"), "legacy");
  const QString stamp = QStringLiteral(R"("order":0,"revision":0,"createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00")");
  writeAt(index, QStringLiteral(R"([
      {"id":"x1","projectId":"old","title":"外面","filePath":"%1/outside.md",%3},
      {"id":"x2","projectId":"old","title":"回溯","filePath":"%2/../../outside.md",%3},
      {"id":"x3","projectId":"old","title":"藏","filePath":"%2/.pendraleth/project.json",%3},
      {"id":"a/b","projectId":"old","title":"旧章",%3},
      {"id":"x4","projectId":"old","title":"第二章旧名","filePath":"%2/章节内容/第2章.md",%3}])")
                     .arg(w.home.root(), novel, stamp)
                     .toUtf8());
  docs = test::runTask(repo.loadDocuments(novel, QStringLiteral("p1")));
  ASSERT_TRUE(docs.isSuccess());
  EXPECT_EQ(titlesOf(docs.value()), (QStringList{"旧章", "第二章旧名", "第1章"}));
  for (const auto& d : docs.value()) {
    EXPECT_EQ(d.projectId, QStringLiteral("p1"));
    EXPECT_TRUE(d.filePath.startsWith(novel + u'/')) << d.filePath.toStdString();
    // Each under the id the index keys its file by, as a scanned one is.
    EXPECT_EQ(d.id, documentIdFor(QStringLiteral("p1"), *relativeToProject(novel, d.filePath))) << d.title.toStdString();
  }

  // An index that does not decode counts as none.
  writeAt(index, "[{");
  EXPECT_EQ(titlesOf(test::runTask(repo.loadDocuments(novel, QStringLiteral("p1"))).value()),
            (QStringList{"a_b", "第1章", "第2章"}));
}

TEST(ProjectDirectory, ListsNovelsNewestFirstWithoutDotFolders) {
  test::StoreWorld w;
  ProjectDirectory directory(&w.s().repository);
  auto novel = [&](const char* name, const char* id, const char* updated) {
    writeProjectJson(w.novel(QString::fromUtf8(name)),
                     QStringLiteral(R"({"id":"%1","name":"%2","createdAt":"2026-01-01T00:00:00","updatedAt":"%3"})")
                         .arg(QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(updated))
                         .toUtf8());
  };
  novel("早", "a", "2026-01-01T00:00:00");
  novel("晚", "b", "2026-03-01T00:00:00");
  novel(".回收站", "c", "2026-09-01T00:00:00");
  novel("坏", "d", "不是时间");
  writeProjectJson(w.novel(QStringLiteral("乱码")), "{");
  QDir().mkpath(w.novel(QStringLiteral("空文件夹")));
  ASSERT_TRUE(QFile::link(w.novel(QStringLiteral("晚")), w.novel(QStringLiteral("链接"))));
  // A record that is there but cannot be read (here a folder in its place)
  // leaves every other novel listed and is named on its own.
  QDir().mkpath(w.novel(QStringLiteral("读不了")) + QStringLiteral("/.pendraleth/project.json"));

  const auto listed = test::runTask(directory.listProjects(w.worksRoot));
  ASSERT_TRUE(listed.isSuccess());
  QStringList names;
  for (const auto& p : listed.value().novels) names.append(p.name);
  EXPECT_EQ(names, (QStringList{"晚", "早"}));
  EXPECT_EQ(listed.value().novels[0].directoryPath, w.novel(QStringLiteral("晚")));
  ASSERT_EQ(listed.value().unreadable.size(), 1);
  EXPECT_EQ(listed.value().unreadable[0].folder, w.novel(QStringLiteral("读不了")));
  EXPECT_FALSE(listed.value().unreadable[0].error.isEmpty());
  EXPECT_TRUE(test::runTask(ProjectDirectory().listProjects(w.worksRoot)).value().novels.isEmpty());
  EXPECT_TRUE(test::runTask(directory.listProjects(w.worksRoot + QStringLiteral("/没有"))).value().novels.isEmpty());
}

TEST(ProjectTabs, ActivateReplacesInPlaceOrAppends) {
  ProjectTabs tabs;
  QSignalSpy changed(&tabs, &ProjectTabs::changed);
  Project a = Project::create(QStringLiteral("甲"), QStringLiteral("/w/甲"));
  Project b = Project::create(QStringLiteral("乙"), QStringLiteral("/w/乙"));
  tabs.activate(a);
  tabs.activate(b);
  Project movedA = a;
  movedA.name = QStringLiteral("甲改");
  tabs.activate(movedA);  // same id
  EXPECT_EQ(tabs.tabs().size(), 2);
  EXPECT_EQ(tabs.activeIndex(), 0);
  EXPECT_EQ(tabs.activeTab()->project.name, QStringLiteral("甲改"));
  Project sameFolder = Project::create(QStringLiteral("乙新"), QStringLiteral("/w/乙"));
  tabs.activate(sameFolder);  // same folder
  EXPECT_EQ(tabs.tabs().size(), 2);
  EXPECT_EQ(tabs.activeIndex(), 1);
  tabs.closeAt(1);
  EXPECT_EQ(tabs.activeIndex(), 0);
  tabs.closeAt(0);
  EXPECT_FALSE(tabs.activeTab());
  EXPECT_EQ(changed.count(), 6);
}

TEST(ProjectDirectory, WordTotalsPerNovel) {
  Project a = Project::create(QStringLiteral("甲"), QStringLiteral("/w/甲"));
  a.id = QStringLiteral("a");
  // Spelled with a trailing separator; a backslash would be part of the name
  // here, as it is on the disk.
  Project b = Project::create(QStringLiteral("乙"), QStringLiteral("/W/乙/"));
  b.id = QStringLiteral("b");
  const JsonRecords rows = {
      *parseJson(QByteArray(R"({"projectId":"a","filePath":"/w/甲/章节内容/第1章.md","wordCount":100})")),
      *parseJson(QByteArray(R"({"projectId":"gone","filePath":"/W/乙/章节内容/第1章.md","wordCount":7.9})")),
      // Another folder on Linux, whose file systems tell letter case apart.
      *parseJson(QByteArray(R"({"projectId":"gone","filePath":"/W/甲/章节内容/第3章.md","wordCount":9})")),
      *parseJson(QByteArray(R"({"projectId":"a","filePath":"/w/甲/小说资料/大纲.md","wordCount":50})")),
      *parseJson(QByteArray(R"({"projectId":"a","filePath":"/w/甲/章节内容/第2章.md","wordCount":0})")),
      *parseJson(QByteArray(R"({"projectId":"gone","filePath":"/x/章节内容/第1章.md","wordCount":5})")),
  };
  // A copied folder still carries its original's id: its words are its own.
  Project copy = Project::create(QStringLiteral("甲"), QStringLiteral("/w/甲 副本"));
  copy.id = QStringLiteral("a");
  JsonRecords all = rows;
  all.push_back(*parseJson(QByteArray(R"({"projectId":"a","filePath":"/w/甲 副本/章节内容/第1章.md","wordCount":30})")));
  // A row whose file lies in no listed folder counts for its id only when
  // one listed novel has that id.
  all.push_back(*parseJson(QByteArray(R"({"projectId":"a","filePath":"/old/甲/章节内容/第9章.md","wordCount":1000})")));
  all.push_back(*parseJson(QByteArray(R"({"projectId":"b","filePath":"/old/乙/章节内容/第9章.md","wordCount":2})")));
  // A novel kept inside another's folder owns its own files: the innermost
  // folder decides, whatever order the novels come in.
  Project inner = Project::create(QStringLiteral("番外"), QStringLiteral("/w/甲/番外"));
  inner.id = QStringLiteral("c");
  all.push_back(*parseJson(QByteArray(R"({"projectId":"a","filePath":"/w/甲/番外/章节内容/第1章.md","wordCount":40})")));
  for (const QList<Project>& order : {QList<Project>{a, b, copy, inner}, QList<Project>{inner, copy, b, a}}) {
    const auto totals = sumWordsByProject(all, order);
    EXPECT_EQ(totals.value(novelWordsKey(a)), 100);
    EXPECT_EQ(totals.value(novelWordsKey(copy)), 30);
    EXPECT_EQ(totals.value(novelWordsKey(b)), 9);
    EXPECT_EQ(totals.value(novelWordsKey(inner)), 40);
    EXPECT_EQ(totals.size(), 4);
  }
}

// A registry or index file with one stray element, as a hand edit or another
// program leaves it: every valid record of every other novel survives the
// next write, and the file as it was is kept aside first.
TEST(ProjectStore, StrayElementInACollectionCostsNoOtherNovel) {
  test::StoreWorld w;
  const QString registry = w.dataFolder + QStringLiteral("/projects.json");
  const QString index = w.dataFolder + QStringLiteral("/documents.json");
  const QByteArray hostileRegistry =
      R"([{"id":"a","name":"甲","description":"","directoryPath":"/w/甲","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"},)"
      R"("not a record",)"
      R"({"id":"b","name":"乙","description":"","directoryPath":"/w/乙","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"}])";
  const QByteArray hostileIndex =
      R"([{"id":"doc:a:章节内容/第1章.md","projectId":"a","title":"第1章","filePath":"/w/甲/章节内容/第1章.md","wordCount":9,"order":0,"revision":0,"contentHash":"","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"},)"
      R"(7,[],)"
      R"({"id":"doc:b:章节内容/第1章.md","projectId":"b","title":"第1章","filePath":"/w/乙/章节内容/第1章.md","wordCount":5,"order":0,"revision":0,"contentHash":"","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"}])";
  writeAt(registry, hostileRegistry);
  writeAt(index, hostileIndex);

  // Reading already sees every valid record.
  EXPECT_EQ(test::runTask(w.s().repository.listRegistered()).size(), 2);

  // Opening a third novel registers it and indexes its chapter.
  const QString novel = w.makeNovel(QStringLiteral("丙"), QStringLiteral("c"), {QStringLiteral("第1章.md")});
  ASSERT_TRUE(test::runTask(w.s().repository.open(novel)).isSuccess());
  ASSERT_TRUE(test::runTask(w.s().documents.refreshIndex(novel, QStringLiteral("c"))).isSuccess());

  QStringList projects;
  for (const Project& p : test::runTask(w.s().repository.listRegistered())) projects.append(p.id);
  EXPECT_EQ(projects, (QStringList{"a", "b", "c"}));
  QStringList rows;
  for (const Json& r : test::runTask(w.s().collections.query(QStringLiteral("documents"))))
    rows.append(fromStd(r["id"].get<std::string>()));
  EXPECT_EQ(rows, (QStringList{"doc:a:章节内容/第1章.md", "doc:b:章节内容/第1章.md", "doc:c:章节内容/第1章.md"}));

  // The files as they were, kept aside before the first rewrite.
  for (const auto& [file, original] : {std::pair{registry, hostileRegistry}, std::pair{index, hostileIndex}}) {
    const QFileInfo info(file);
    const QStringList aside = info.dir().entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << file.toStdString();
    EXPECT_EQ(readAt(info.dir().filePath(aside.first())), original);
  }
}

// The strict listing fails on the first row that does not read; the
// tolerant one skips it and keeps every other novel.
TEST(ProjectStore, StrictListingFailsOnAnUnreadableRowTheTolerantOneSkipsIt) {
  test::StoreWorld w;
  writeAt(w.dataFolder + QStringLiteral("/projects.json"),
          R"([{"id":"a","name":"甲","description":"","directoryPath":"/w/甲","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"},)"
          R"({"id":"x","description":"","directoryPath":"/w/无名"},)"
          R"({"id":"b","name":"乙","description":"","directoryPath":"/w/乙","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"}])");
  QStringList tolerant;
  for (const Project& p : test::runTask(w.s().repository.listRegistered())) tolerant.append(p.id);
  EXPECT_EQ(tolerant, (QStringList{"a", "b"}));
  const MutationResult<QList<Project>> strict = test::runTask(w.s().repository.listAll());
  ASSERT_TRUE(strict.isFailure());
  EXPECT_TRUE(strict.errorOrNull()->message().contains(QStringLiteral("缺少 name")))
      << strict.errorOrNull()->message().toStdString();

  // Without the bad row every row comes back, in file order.
  writeAt(w.dataFolder + QStringLiteral("/projects.json"),
          R"([{"id":"b","name":"乙","description":"","directoryPath":"/w/乙","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"},)"
          R"({"id":"a","name":"甲","description":"","directoryPath":"/w/甲","createdAt":"2026-01-01T00:00:00","updatedAt":"2026-01-01T00:00:00"}])");
  w.restart();
  const MutationResult<QList<Project>> all = test::runTask(w.s().repository.listAll());
  ASSERT_TRUE(all.isSuccess());
  QStringList ids;
  for (const Project& p : all.value()) ids.append(p.id);
  EXPECT_EQ(ids, (QStringList{"b", "a"}));
}
