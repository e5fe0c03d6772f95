// Versions kept before the application overwrites a document: ids from an
// injected clock, the 50 kept and the older ones in the trash, a damaged
// list that never costs a save, and rollbacks that can be undone.
#include "core/json.h"
#include "core/micro_time.h"
#include "projects/store/version_history_store.h"
#include "novel_files.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::readAll;

namespace {

// A novel folder and a clock the test moves by microseconds.
struct VersionNovel {
  test::TempHome home;
  QString root;
  int64_t micros = 1767225600000000;  // 2026-01-01T00:00:00Z
  VersionHistoryStore store;

  VersionNovel() {
    root = home.home() + QStringLiteral("/Documents/Pendraleth/长夜行");
    QDir().mkpath(root);
    MicroTime::setClock([this] { return MicroTime::fromMicros(micros); });
  }
  ~VersionNovel() { MicroTime::setClock({}); }
  QString folder(const QString& key) const { return VersionHistoryStore::versionFolder(key, root); }
};

}  // namespace

TEST(VersionHistory, FolderNamesAndIdsFollowTheKeyAndTheClock) {
  VersionNovel n;
  const DocumentVersion v = n.store.saveVersion(QStringLiteral("第一章的旧文"), QStringLiteral("章节内容/第1章.md"),
                                                n.root, QStringLiteral("AI 直改前")).value();
  EXPECT_EQ(v.id, QStringLiteral("v_1767225600000"));
  EXPECT_TRUE(n.folder(QStringLiteral("章节内容/第1章.md")).endsWith(QStringLiteral("/.pendraleth/versions/______1__md")));
  EXPECT_EQ(readAll(n.folder(QStringLiteral("章节内容/第1章.md")) + QStringLiteral("/v_1767225600000.md")),
            QStringLiteral("第一章的旧文").toUtf8());
  EXPECT_TRUE(n.folder(QStringLiteral("asset_worldRules")).endsWith(QStringLiteral("/versions/asset_worldRules")));

  // Two saves within one millisecond keep two files; the list, compact
  // JSON in saving order, names both.
  n.micros += 400;
  const DocumentVersion w = n.store.saveVersion(QStringLiteral("第二版"), QStringLiteral("章节内容/第1章.md"), n.root,
                                                QStringLiteral("AI 改动确认前")).value();
  EXPECT_NE(w.id, v.id);
  const std::optional<Json> list =
      parseJson(readAll(n.folder(QStringLiteral("章节内容/第1章.md")) + QStringLiteral("/metadata.json")));
  ASSERT_TRUE(list && list->is_array() && list->size() == 2);
  EXPECT_EQ((*list)[0]["id"], "v_1767225600000");
  std::vector<std::string> keys;
  for (auto it = (*list)[0].begin(); it != (*list)[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "docId", "timestamp", "wordCount", "summary"}));
  const QList<DocumentVersion> listed = n.store.list(QStringLiteral("章节内容/第1章.md"), n.root);
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[0].summary, QStringLiteral("AI 改动确认前"));
  EXPECT_EQ(n.store.readVersion(QStringLiteral("章节内容/第1章.md"), n.root, w.id), QStringLiteral("第二版"));
  EXPECT_FALSE(n.store.readVersion(QStringLiteral("章节内容/第1章.md"), n.root, QStringLiteral("../../x")));
}

TEST(VersionHistory, KeepsFiftyAndMovesTheOldestIntoTheTrash) {
  VersionNovel n;
  const QString key = QStringLiteral("asset_worldRules");
  for (int i = 0; i < 51; ++i) {
    n.micros += 1000;
    ASSERT_TRUE(n.store.saveVersion(QStringLiteral("版本 %1").arg(i), key, n.root, QStringLiteral("测试")).isSuccess());
  }
  const QList<DocumentVersion> listed = n.store.list(key, n.root);
  ASSERT_EQ(listed.size(), 50);
  EXPECT_EQ(listed.last().id, QStringLiteral("v_1767225600002"));  // the former second
  EXPECT_FALSE(QFileInfo::exists(n.folder(key) + QStringLiteral("/v_1767225600001.md")));
  // In the novel's one trash, recorded in its index like any entry.
  const QList<ProjectTrashEntry> trashed = ProjectFileManager().listTrash(n.root).value();
  ASSERT_EQ(trashed.size(), 1);
  EXPECT_EQ(trashed[0].name, QStringLiteral("v_1767225600001.md"));
  EXPECT_EQ(trashed[0].formerPath, QStringLiteral(".pendraleth/versions/asset_worldRules/v_1767225600001.md"));
  EXPECT_EQ(readAll(n.root + u'/' + trashed[0].storedPath), QStringLiteral("版本 0").toUtf8());
}

TEST(VersionHistory, DamagedListIsKeptAsideAndTheSaveStillWorks) {
  VersionNovel n;
  const QString key = QStringLiteral("asset_worldRules");
  ASSERT_TRUE(n.store.saveVersion(QStringLiteral("一"), key, n.root, QStringLiteral("测试")).isSuccess());
  const QString listPath = n.folder(key) + QStringLiteral("/metadata.json");
  for (const QByteArray& damaged :
       {QByteArray("[{\"id\":\"v_1\",\"docId\":\"k\",\"timestamp\":\"不是时间\"}]"), QByteArray("{截断"),
        QByteArray("{\"id\":1}"), QByteArray("[{\"id\":\"v_1\",\"docId\":\"k\",\"timestamp\":\"2026-01-01T00:00:00\",\"wordCount\":\"多\"}]")}) {
    ASSERT_TRUE(test::putFile(listPath, damaged));
    EXPECT_TRUE(n.store.list(key, n.root).isEmpty()) << damaged.constData();
    n.micros += 1000;
    const MutationResult<DocumentVersion> saved = n.store.saveVersion(QStringLiteral("二"), key, n.root, QStringLiteral("测试"));
    ASSERT_TRUE(saved.isSuccess()) << damaged.constData();
    EXPECT_EQ(n.store.list(key, n.root).size(), 1);
    // The damaged text itself is kept beside the new list.
    const QStringList aside = QDir(n.folder(key)).entryList({QStringLiteral("metadata.json.damaged-*")}, QDir::Files);
    bool kept = false;
    for (const QString& a : aside) kept = kept || readAll(n.folder(key) + u'/' + a) == damaged;
    EXPECT_TRUE(kept) << damaged.constData();
  }
  // Every version file stays on disk.
  EXPECT_EQ(QDir(n.folder(key)).entryList({QStringLiteral("v_*.md")}, QDir::Files).size(), 5);
}

TEST(VersionHistory, WorldRulesRollbackCanBeUndone) {
  VersionNovel n;
  AssetDocumentWriter writer(n.store);
  const QString file = AssetDocumentWriter::worldRulesFilePath(n.root);
  // No old text: nothing is versioned.
  ASSERT_TRUE(writer.write(QStringLiteral("天下九州"), n.root, QStringLiteral("AI 直改前")).isSuccess());
  EXPECT_TRUE(writer.versions(n.root).isEmpty());
  n.micros += 1000;
  ASSERT_TRUE(writer.write(QStringLiteral("天下十州"), n.root, QStringLiteral("AI 直改前")).isSuccess());
  const QList<DocumentVersion> first = writer.versions(n.root);
  ASSERT_EQ(first.size(), 1);

  n.micros += 1000;
  EXPECT_TRUE(writer.rollback(n.root, first[0].id).value());
  EXPECT_EQ(readAll(file), QStringLiteral("天下九州").toUtf8());
  // The rollback kept the text it replaced: returning to it undoes it.
  const QList<DocumentVersion> after = writer.versions(n.root);
  ASSERT_EQ(after.size(), 2);
  EXPECT_EQ(after[0].summary, QStringLiteral("回滚到历史版本"));
  n.micros += 1000;
  EXPECT_TRUE(writer.rollback(n.root, after[0].id).value());
  EXPECT_EQ(readAll(file), QStringLiteral("天下十州").toUtf8());
  EXPECT_EQ(writer.versions(n.root).size(), 3);

  // A version whose file went changes nothing.
  QFile::remove(VersionHistoryStore::versionFolder(QStringLiteral("asset_worldRules"), n.root) + u'/' + first[0].id +
                QStringLiteral(".md"));
  EXPECT_FALSE(writer.rollback(n.root, first[0].id).value());
  EXPECT_EQ(readAll(file), QStringLiteral("天下十州").toUtf8());
}

// The list is input: an id that names a place other than a file of its
// version folder (the oldest is moved to the trash by it) refuses the whole
// list, which is kept aside; nothing outside the folder is touched. A list
// that is a link out of the folder is not read.
TEST(VersionHistory, AListNamingAnotherPlaceIsKeptAsideAndNothingElseMoves) {
  struct Case {
    const char* name;
    const char* oldestId;  // nullptr: the list is a link to a list elsewhere
  };
  const Case cases[] = {{"climbs to a chapter", "../../../章节内容/第1章"},
                        {"absolute", "/tmp/别处/日记"},
                        {"hidden", ".."},
                        {"a link", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionNovel n;
    const QString key = QStringLiteral("asset_worldRules");
    const QString chapter = n.root + QStringLiteral("/章节内容/第1章.md");
    ASSERT_TRUE(test::putFile(chapter, QByteArray("第一章的正文")));
    Json list = Json::array();
    for (int i = 0; i < 50; ++i) {
      DocumentVersion v;
      v.id = i == 0 && c.oldestId ? QString::fromUtf8(c.oldestId) : QStringLiteral("v_%1").arg(1767225500000 + i);
      if (i == 0 && !c.oldestId) v.id = QStringLiteral("v_1");
      v.docId = key;
      v.timestamp = QDateTime::fromMSecsSinceEpoch(1767225500000 + i);
      v.summary = QStringLiteral("测试");
      list.push_back(v.toJson());
    }
    const QString listPath = n.folder(key) + QStringLiteral("/metadata.json");
    if (c.oldestId) {
      ASSERT_TRUE(test::putFile(listPath, dumpJson(list)));
    } else {
      // Elsewhere, a list whose oldest names the chapter's place.
      list[0]["id"] = "../../../章节内容/第1章";
      const QString elsewhere = n.home.root() + QStringLiteral("/别处/metadata.json");
      ASSERT_TRUE(test::putFile(elsewhere, dumpJson(list)));
      QDir().mkpath(n.folder(key));
      ASSERT_TRUE(QFile::link(elsewhere, listPath));
    }
    EXPECT_TRUE(n.store.list(key, n.root).isEmpty());
    n.micros += 1000;
    ASSERT_TRUE(n.store.saveVersion(QStringLiteral("新的一版"), key, n.root, QStringLiteral("测试")).isSuccess());
    EXPECT_EQ(readAll(chapter), QByteArray("第一章的正文"));
    EXPECT_TRUE(ProjectFileManager().listTrash(n.root).value().isEmpty());
    EXPECT_EQ(n.store.list(key, n.root).size(), 1);
    const QStringList kept =
        QDir(n.folder(key)).entryList({QStringLiteral("metadata.json.damaged-*")}, QDir::Files | QDir::System);
    ASSERT_EQ(kept.size(), 1);
    // The writer hears of it once, with where the list was kept.
    EXPECT_EQ(n.store.takeRefusals(), QStringList{QStringLiteral("修改记录的列表读不出来或指向别处，没有照着做：") + listPath +
                                                   QStringLiteral("；原文件另存为 ") + n.folder(key) + u'/' + kept.first()});
    EXPECT_TRUE(n.store.takeRefusals().isEmpty());
  }
}
