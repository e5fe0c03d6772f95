/*
 * Runs the folder migration against real directories under a temporary home and checks both the
 * disk and the log. Tests lay out old and new folders with file(), migrate() runs the task to its
 * end, and the log sink set in SetUp collects every line meanwhile. Moves and failed moves are
 * expected to be logged, while a run with nothing to move stays silent. docs and support are read
 * at each migrate() call, so a test can point them at another home midway.
 */
#include "core/brand_migration.h"

#include "core/log.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

class BrandMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([this](const QString& l) { lines.append(l); });
    docs = home.documents();
    support = home.appSupport();
  }
  // The sink captures the fixture through `this`, so it has to go before the fixture does; a later
  // log line would append to a destroyed list.
  void TearDown() override { setLogSink({}); }
  QString file(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
  }
  // A file that cannot be opened reads as an empty array, so comparing with non-empty bytes also
  // proves that the file exists.
  static QByteArray read(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  void migrate() { test::runTask(migrateBrandFolders(docs, support)); }

  test::TempHome home;
  QString docs, support;
  QStringList lines;
};

}  // namespace

TEST_F(BrandMigration, WholeFolderMovesWhenTheDestinationIsMissing) {
  file(docs + QStringLiteral("/Tamsor/我的小说/章节内容/第1章.md"), "第一章");
  file(home.dataHome() + QStringLiteral("/com.example/pendraleth/memos.json"), "[]");
  migrate();
  EXPECT_EQ(read(docs + QStringLiteral("/Pendraleth/我的小说/章节内容/第1章.md")), QByteArray("第一章"));
  EXPECT_EQ(read(support + QStringLiteral("/memos.json")), QByteArray("[]"));
  EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("/Tamsor")));
  ASSERT_EQ(lines.size(), 2);
  // Checking index 1 fixes the order too: the documents folder is the second move to be logged.
  EXPECT_EQ(lines[1], QStringLiteral("[brand] 已迁移 ") + docs + QStringLiteral("/Tamsor -> ") + docs + QStringLiteral("/Pendraleth"));
  lines.clear();
  migrate();  // a second run finds nothing to do
  EXPECT_TRUE(lines.isEmpty());
}

TEST_F(BrandMigration, EmptyDestinationReceivesEntriesOneByOne) {
  file(docs + QStringLiteral("/Tamsor/甲/a.md"));
  // A directory listing leaves dot files out unless asked for them, so this entry would stay
  // behind and keep the old folder alive.
  file(docs + QStringLiteral("/Tamsor/.hidden"));
  QDir().mkpath(docs + QStringLiteral("/Pendraleth"));
  migrate();
  EXPECT_TRUE(QFile::exists(docs + QStringLiteral("/Pendraleth/甲/a.md")));
  EXPECT_TRUE(QFile::exists(docs + QStringLiteral("/Pendraleth/.hidden")));
  EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("/Tamsor")));
  EXPECT_EQ(lines.size(), 2);
}

TEST_F(BrandMigration, DestinationWithAnythingInItIsLeftAlone) {
  for (const char* held : {".only-hidden", "已有小说/第1章.md"}) {
    // A home for each round keeps the first layout out of the second. The lone hidden file is the
    // smallest content that must block the move.
    test::TempHome fresh;
    docs = fresh.documents();
    file(docs + QStringLiteral("/Tamsor/旧/a.md"), "old");
    file(docs + QStringLiteral("/Pendraleth/") + QString::fromUtf8(held), "new");
    lines.clear();
    migrate();
    EXPECT_EQ(read(docs + QStringLiteral("/Tamsor/旧/a.md")), QByteArray("old")) << held;
    EXPECT_EQ(read(docs + QStringLiteral("/Pendraleth/") + QString::fromUtf8(held)), QByteArray("new")) << held;
    EXPECT_TRUE(lines.isEmpty()) << held;
  }
}

TEST_F(BrandMigration, NoOpStepsChangeNothing) {
  QDir().mkpath(docs + QStringLiteral("/pendraleth_data"));
  QDir().mkpath(docs + QStringLiteral("/pendraleth_skills"));
  migrate();
  EXPECT_TRUE(QFileInfo(docs + QStringLiteral("/pendraleth_data")).isDir());
  EXPECT_TRUE(QFileInfo(docs + QStringLiteral("/pendraleth_skills")).isDir());
  EXPECT_TRUE(lines.isEmpty());
}

TEST_F(BrandMigration, AcrossFileSystemsTheMoveIsSkippedAndNothingIsLost) {
  // /dev/shm is a tmpfs, another file system than the temporary home.
  QTemporaryDir shm(QStringLiteral("/dev/shm/pnd-brand-XXXXXX"));
  ASSERT_TRUE(shm.isValid());
  const QString oldWorks = shm.path() + QStringLiteral("/Tamsor");
  file(oldWorks + QStringLiteral("/小说/第1章.md"), "正文");
  // A real folder on the other file system as the source: rename fails.
  migrateFolder(oldWorks, docs + QStringLiteral("/Pendraleth"));
  EXPECT_EQ(read(oldWorks + QStringLiteral("/小说/第1章.md")), QByteArray("正文"));
  EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("/Pendraleth/小说")));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[brand] 迁移跳过（") + oldWorks + QStringLiteral(" -> ")));
}

TEST_F(BrandMigration, LinksAreMovedAsLinksNeverFollowed) {
  // A link loop inside the old folder, and the old folder's name as a link.
  file(docs + QStringLiteral("/Tamsor/a.md"));
  // The link's target is its own path, so it can never be resolved. After the move the check has
  // to use isSymLink(), which looks at the link itself; exists() follows links and would report
  // false even for a link that was moved correctly.
  QFile::link(docs + QStringLiteral("/Tamsor/loop"), docs + QStringLiteral("/Tamsor/loop"));
  QDir().mkpath(docs + QStringLiteral("/Pendraleth"));
  migrate();
  EXPECT_TRUE(QFileInfo(docs + QStringLiteral("/Pendraleth/loop")).isSymLink());
  EXPECT_TRUE(QFile::exists(docs + QStringLiteral("/Pendraleth/a.md")));

  test::TempHome other;
  const QString real = other.root() + QStringLiteral("/elsewhere");
  file(real + QStringLiteral("/keep.md"));
  QFile::link(real, other.documents() + QStringLiteral("/Tamsor"));
  docs = other.documents();
  migrate();  // a link where the old folder was is not a folder of ours: nothing moves
  EXPECT_TRUE(QFile::exists(real + QStringLiteral("/keep.md")));
  EXPECT_FALSE(QFileInfo::exists(other.documents() + QStringLiteral("/Pendraleth")));
}
