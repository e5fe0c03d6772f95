#include "agent/project_path_guard.h"
#include "core/paths.h"
#include "projects/store/novel_folder_scan.h"
#include "projects/store/novel_layout.h"
#include "projects/store/tree_path_guard.h"
#include "projects/workspace/pending_edits_store.h"
#include "writing/protocol/canonical_file_store.h"

#include "qt_wait.h"
#include "store_world.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// How the layers answer one relative path: the path they all mean, or a
// refusal; `hidden` marks a well-formed path into a hidden folder, which the
// protocol (whose own records live there) reads like any other while the
// tree, the pending edits and the agent refuse it as no file of the writer's.
struct Row {
  QString path;
  std::optional<QString> means;
  bool hidden = false;
};

class PathRule : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.root() + QStringLiteral("/长夜");
    outside = home.root() + QStringLiteral("/外面");
    test::writeAt(root + QStringLiteral("/a.md"), "小写");
    test::writeAt(root + QStringLiteral("/a/b.md"), "a 里的 b");
    test::writeAt(root + QStringLiteral("/b"), "b");
    test::writeAt(root + QStringLiteral("/.pendraleth/x"), "记录");
    test::writeAt(root + QStringLiteral("/a/.git/b"), "仓库");
    test::writeAt(outside + QStringLiteral("/x.md"), "外面的");
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/出口")));
    realRoot = resolvedNovelRoot(root);
    ASSERT_FALSE(realRoot.isEmpty());
  }

  test::TempHome home;
  QString root, outside, realRoot;
};

// One table through the four layers. Each row has one answer: every layer
// that accepts the text accepts it as the same relative path, and every
// layer refuses what one of them refuses for the same reason.
TEST_F(PathRule, EveryLayerReadsARelativePathAlike) {
  const QList<Row> rows{
      {QStringLiteral("a\\b.md"), QStringLiteral("a/b.md")},  // Windows separators name the file in a/
      {QStringLiteral("a/b.md"), QStringLiteral("a/b.md")},
      {QStringLiteral("A.md"), QStringLiteral("A.md")},  // not a.md: names are case-sensitive here
      {QStringLiteral("a.md"), QStringLiteral("a.md")},
      {QStringLiteral("../x"), std::nullopt},
      {QStringLiteral("a/../b"), std::nullopt},  // never climbed, though "b" exists
      {QStringLiteral("a\\..\\b"), std::nullopt},
      {QStringLiteral("./a.md"), std::nullopt},
      {QStringLiteral("a//b.md"), std::nullopt},
      {QStringLiteral("a/b.md/"), std::nullopt},
      {QStringLiteral("/etc/passwd"), std::nullopt},
      {QStringLiteral("\\etc\\passwd"), std::nullopt},
      {QStringLiteral("C:\\x.md"), std::nullopt},
      {QStringLiteral("c:x.md"), std::nullopt},
      {outside + QStringLiteral("/x.md"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("a") + QChar(0) + QStringLiteral(".md"), std::nullopt},
      {QStringLiteral(".pendraleth/x"), QStringLiteral(".pendraleth/x"), true},
      {QStringLiteral("a/.git/b"), QStringLiteral("a/.git/b"), true},
      {QStringLiteral("a\\.git\\b"), QStringLiteral("a/.git/b"), true},
  };
  const CanonicalFileStore protocol(root, nullptr);
  PendingEditsStore pending(std::make_shared<AtomicFileStore>());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.toStdString());
    const bool writersFile = row.means && !row.hidden;

    // The protocol: its normaliser, and its root check on the disk.
    EXPECT_EQ(normalizeProjectRelativePath(row.path), row.means);
    EXPECT_EQ(protocol.isOutsideRoot(row.path), !row.means.has_value());

    // The file tree's check and its confined place.
    QString treePath;
    const TreePathProblem problem = checkTreeRelative(row.path, false, &treePath);
    EXPECT_EQ(problem, !row.means ? TreePathProblem::malformed
                                  : row.hidden ? TreePathProblem::hidden : TreePathProblem::none);
    if (writersFile) {
      EXPECT_EQ(treePath, *row.means);
    }
    const std::optional<QString> place = confinedTreeEntry(realRoot, row.path);
    ASSERT_EQ(place.has_value(), writersFile);
    if (place) {
      EXPECT_EQ(*place, realRoot + u'/' + *row.means);
    }

    // The pending edits: staged under the same path, found by either spelling.
    const auto staged = test::runTask(pending.add(root, row.path, QStringLiteral("旧"), QStringLiteral("新")));
    ASSERT_EQ(staged.isSuccess(), writersFile);
    if (writersFile) {
      EXPECT_EQ(staged.value().relativePath, *row.means);
      ASSERT_TRUE(pending.findEdit(root, row.path).has_value());
      EXPECT_EQ(pending.findEdit(root, *row.means)->relativePath, *row.means);
    }

    // The agent's tool path.
    const std::optional<ResolvedToolPath> tool = resolveToolPath(root, row.path);
    if (row.path.isEmpty()) {
      // The empty path names the novel folder itself, never a file.
      ASSERT_TRUE(tool.has_value());
      EXPECT_TRUE(tool->relative.isEmpty());
      continue;
    }
    ASSERT_EQ(tool.has_value(), writersFile);
    if (tool) {
      EXPECT_EQ(tool->relative, *row.means);
      EXPECT_EQ(tool->absolute, realRoot + u'/' + *row.means);
    }
  }
  // Case-only names stay two files: the edit of a.md is not A.md's.
  EXPECT_EQ(pending.findEdit(root, QStringLiteral("a.md"))->relativePath, QStringLiteral("a.md"));
  EXPECT_EQ(pending.findEdit(root, QStringLiteral("A.md"))->relativePath, QStringLiteral("A.md"));
  EXPECT_EQ(pending.pendingEditsForProject(root).size(), 3);
}

// A link that points out of the novel is text the rule accepts; every layer
// that looks at the disk refuses it, for a file there and for a new one.
TEST_F(PathRule, ALinkOutOfTheNovelIsOutsideForEveryLayer) {
  const CanonicalFileStore protocol(root, nullptr);
  PendingEditsStore pending(std::make_shared<AtomicFileStore>());
  for (const QString& path : {QStringLiteral("出口/x.md"), QStringLiteral("出口\\新.md"), QStringLiteral("出口")}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_TRUE(normalizeProjectRelativePath(path).has_value());
    EXPECT_TRUE(protocol.isOutsideRoot(path));
    if (path != u"出口") {
      EXPECT_FALSE(confinedTreeEntry(realRoot, path).has_value());
    }
    EXPECT_FALSE(test::runTask(pending.add(root, path, QString(), QStringLiteral("新"))).isSuccess());
    EXPECT_FALSE(resolveToolPath(root, path).has_value());
  }
  EXPECT_TRUE(pending.pendingEditsForProject(root).isEmpty());
  EXPECT_EQ(test::readAt(outside + QStringLiteral("/x.md")), QByteArray("外面的"));
}

// A name with a backslash made outside the program cannot be reached by a
// relative path (the rule reads the backslash as a separator), so the folder
// scan leaves it out rather than offer an entry that would act on another
// file.
TEST_F(PathRule, TheScanLeavesOutANameNoRelativePathCanReach) {
  test::writeAt(root + QStringLiteral("/a\\b.md"), "别处起的名字");
  const QStringList files = markdownFilesOf(scanNovelFolder(root));
  EXPECT_TRUE(files.contains(QStringLiteral("a/b.md")));
  EXPECT_TRUE(files.contains(QStringLiteral("a.md")));
  EXPECT_FALSE(files.contains(QStringLiteral("a\\b.md")));
  EXPECT_EQ(test::readAt(root + QStringLiteral("/a\\b.md")), QByteArray("别处起的名字"));
}

TEST(NovelLayout, ChapterFileNamesAndNumbers) {
  const struct {
    qint64 n;
    QString name;
  } names[] = {{1, QStringLiteral("第1章.md")}, {12, QStringLiteral("第12章.md")}, {1000, QStringLiteral("第1000章.md")}};
  for (const auto& c : names) {
    EXPECT_EQ(layout::chapterFileName(c.n), c.name);
    EXPECT_EQ(layout::chapterFilePath(c.n), layout::chaptersFolder() + u'/' + c.name);
    EXPECT_EQ(layout::chapterNumberOf(c.name), c.n);  // the two read each other
  }
  const struct {
    QString name;
    std::optional<qint64> number;
  } numbers[] = {
      {QStringLiteral("第3章.md"), 3},
      {QStringLiteral("第 3 章.md"), 3},
      {QStringLiteral("第12章.MD"), 12},
      {QStringLiteral("第7章"), 7},
      {QStringLiteral("/w/章节内容/第 3 章.md"), 3},
      {QStringLiteral("章节内容\\第10章.md"), 10},
      {QStringLiteral("第007章.md"), 7},
      {QStringLiteral("第3章 风起.md"), std::nullopt},
      {QStringLiteral("第10章草稿.md"), std::nullopt},
      {QStringLiteral("序章.md"), std::nullopt},
      {QStringLiteral("第三章.md"), std::nullopt},
      {QStringLiteral("x第3章.md"), std::nullopt},
      {QStringLiteral(".第1章"), std::nullopt},
      {QStringLiteral("第99999999999999999999章.md"), std::nullopt},  // does not fit
      {QString(), std::nullopt},
  };
  for (const auto& c : numbers) EXPECT_EQ(layout::chapterNumberOf(c.name), c.number) << c.name.toStdString();
}

}  // namespace
