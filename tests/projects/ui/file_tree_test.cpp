// The file tree's listing, order, search and name rules over real folders.
#include "core/text.h"
#include "projects/store/project_document.h"
#include "projects/workspace/project_file_tree.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Checks the tree's rules mostly as functions over plain values. The listing test reads real files
// from a temporary home, while search and chapter naming run on node lists that chapterTree builds
// in memory, and the name, drop and document rules take strings or documents directly. No widget
// is involved, so each result can be compared at once without waiting.
QStringList names(const QList<ProjectFileNode>& nodes) {
  QStringList out;
  for (const auto& n : nodes) out << n.name;
  return out;
}

// Looks at one level only, so nested folders take one call per level. The pointer leads into
// nodes: the list must outlive it and stay unchanged. It is nullptr when no name matches exactly.
const ProjectFileNode* child(const QList<ProjectFileNode>& nodes, const QString& name) {
  for (const auto& n : nodes) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

// The given names go straight into 章节内容, in the given order. 卷一 with its 第7章.md is added to every
// tree, which lets the tests see whether a nested chapter is found by search and left out of
// numbering.
QList<ProjectFileNode> chapterTree(const QStringList& chapterNames) {
  ProjectFileNode chapters{QStringLiteral("章节内容"), QStringLiteral("章节内容"), true, {}};
  for (const QString& n : chapterNames) {
    chapters.children << ProjectFileNode{n, QStringLiteral("章节内容/") + n, false, {}};
  }
  ProjectFileNode volume{QStringLiteral("卷一"), QStringLiteral("章节内容/卷一"), true,
                         {ProjectFileNode{QStringLiteral("第7章.md"), QStringLiteral("章节内容/卷一/第7章.md"), false, {}}}};
  chapters.children << volume;
  return {ProjectFileNode{QStringLiteral("小说资料"), QStringLiteral("小说资料"), true, {}}, chapters};
}

}  // namespace

TEST(FileTreeListing, ListsFoldersAndMarkdownOnlyInNaturalOrder) {
  test::TempHome home;
  const QString root = home.home() + QStringLiteral("/novel");
  for (const char* f : {"章节内容/第10章.md", "章节内容/第2章.md", "章节内容/第 3 章.md", "章节内容/第1章附录.md",
                        "章节内容/第1章.md", "章节内容/notes.txt", "章节内容/卷一/第1章.MD", ".pendraleth/project.json",
                        ".hidden.md", "小说资料/人物.md", "第1章.md"}) {
    home.writeFile(QStringLiteral("novel/") + QString::fromUtf8(f), "x");
  }
  QDir().mkpath(root + QStringLiteral("/空文件夹"));
  // The name ends in .md, but the link leads out of the novel folder; the root listing below
  // expects it to be missing.
  QFile::link(QStringLiteral("/etc/hostname"), root + QStringLiteral("/外面.md"));

  const QList<ProjectFileNode> tree = listProjectFiles(root);
  // Folders come first, ordered by code unit (小, 空, 章), and an empty folder is still listed. The
  // .txt file and the dot names are left out, while .MD in capitals counts as Markdown.
  EXPECT_EQ(names(tree), (QStringList{"小说资料", "空文件夹", "章节内容", "第1章.md"}));
  const ProjectFileNode* chapters = child(tree, QStringLiteral("章节内容"));
  ASSERT_TRUE(chapters);
  // "第 3 章" has a space after 第, so it sorts by code unit before every 第N.
  EXPECT_EQ(names(chapters->children),
            (QStringList{"卷一", "第 3 章.md", "第1章.md", "第1章附录.md", "第2章.md", "第10章.md"}));
  EXPECT_EQ(child(chapters->children, QStringLiteral("卷一"))->children.first().relativePath,
            QStringLiteral("章节内容/卷一/第1章.MD"));
  // A missing root gives an empty list, the same as a folder with nothing to show.
  EXPECT_TRUE(listProjectFiles(root + QStringLiteral("/missing")).isEmpty());

  const QList<ProjectFileNode> down = copySortedFileTree(tree, false);
  EXPECT_EQ(names(child(down, QStringLiteral("章节内容"))->children),
            (QStringList{"卷一", "第10章.md", "第2章.md", "第1章附录.md", "第1章.md", "第 3 章.md"}));
  EXPECT_EQ(names(down).last(), QStringLiteral("第1章.md"));  // files stay below folders
}

// Cut to 64 bits, 2^64 and 2^64 * 10 would both become 0 and bigger would become 1, which is below
// 99. These expectations hold only when digit runs are compared at their full value.
TEST(FileTreeListing, DigitRunsBeyondSixtyFourBits) {
  const QString big = QStringLiteral("第184467440737095516160章");  // 2^64 * 10
  const QString bigger = QStringLiteral("第184467440737095516161章");
  EXPECT_LT(compareNatural(QStringLiteral("第18446744073709551616章"), big), 0);
  EXPECT_LT(compareNatural(big, bigger), 0);
  EXPECT_GT(compareNatural(bigger, QStringLiteral("第99章")), 0);
  EXPECT_EQ(compareNatural(big, big), 0);
}

TEST(FileTreeSearch, OpensFoldersOnTheWayAndRestoresAfter) {
  const QList<ProjectFileNode> tree = chapterTree({"第1章.md", "第2章.md"});
  const QSet<QString> expanded{QStringLiteral("小说资料")};
  QList<FileTreeRow> rows = visibleFileRows(tree, {}, expanded);
  ASSERT_EQ(rows.size(), 2);  // 章节内容 closed

  // The query is trimmed before matching. Only the nested 第7章.md matches, so its two parent
  // folders appear opened although expanded does not name them, and the other chapters disappear.
  rows = visibleFileRows(tree, QStringLiteral(" 7章 "), expanded);
  QStringList paths;
  for (const auto& r : rows) paths << r.node->relativePath + u'@' + QString::number(r.depth);
  EXPECT_EQ(paths, (QStringList{"章节内容@0", "章节内容/卷一@1", "章节内容/卷一/第7章.md@2"}));
  EXPECT_TRUE(rows[0].open);
  EXPECT_TRUE(visibleFileRows(tree, QStringLiteral("没有"), expanded).isEmpty());
  // The same expanded set gives the same two rows as before the search: searching opens folders
  // only in its own result.
  EXPECT_EQ(visibleFileRows(tree, {}, expanded).size(), 2);
}

// The highest chapter number directly in 章节内容 plus one wins: 1, 2 and 10 give 11. Spaces around
// the number are allowed, but 第3章-草稿 does not count, nor does a number of twenty digits. 卷一 gets
// the plain name although it holds 第7章.md, and 新章节.MD blocks 新章节.md because case is ignored.
TEST(FileTreeNames, NewChapterSuggestion) {
  const qint64 now = 1700000000000;
  struct Case {
    QStringList chapters;
    QString folder;
    QString expected;
  } cases[] = {
      {{"第1章.md", "第2章.md", "第10章.md"}, "章节内容", "第11章.md"},
      {{"第 3 章.md", "第3章-草稿.md"}, "章节内容", "第4章.md"},
      {{"第3章-草稿.md"}, "章节内容", "新章节.md"},
      {{"新章节.MD"}, "章节内容", "新章节(1).md"},
      {{"第99999999999999999999章.md", "第2章.md"}, "章节内容", "第3章.md"},
      {{"第1章.md"}, "章节内容/卷一", "新章节.md"},
      {{"第1章.md"}, "", "新章节.md"},
      {{"第1章.md"}, "不存在", "新章节.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(newChapterFileName(chapterTree(c.chapters), c.folder, now), c.expected) << c.chapters.join(',').toStdString();
  }
  // With the plain name and the suffixes 1 to 999 all taken, the time passed as now becomes the
  // suffix. Passing it in keeps the result fixed.
  QStringList taken{"新章节.md"};
  for (int k = 1; k <= 999; ++k) taken << QStringLiteral("新章节(%1).md").arg(k);
  EXPECT_EQ(newChapterFileName(chapterTree(taken), "章节内容", now), QStringLiteral("新章节(1700000000000).md"));
}

TEST(FileTreeNames, SmallRules) {
  EXPECT_EQ(ensureMdExtension("a.MD"), "a.MD");
  EXPECT_EQ(ensureMdExtension("a"), "a.md");
  // A name that is nothing but an extension stays whole, since stripping it would leave an empty
  // name.
  EXPECT_EQ(stripExtension(".md"), ".md");
  EXPECT_EQ(stripExtension("a.b.md"), "a.b");
  EXPECT_EQ(parentOfRelativePath("a/b/c.md"), "a/b");
  EXPECT_EQ(parentOfRelativePath("c.md"), "");
  EXPECT_FALSE(requireSafeName("a:b"));
  EXPECT_FALSE(requireSafeName("a/b"));
  EXPECT_EQ(requireSafeName("第1章"), QString("第1章"));
  // A rename is followed by whole path parts: A/B moves along with A, but AB only shares its first
  // letter and stays.
  EXPECT_EQ(followRename({"A", "A/B", "AB", "C"}, "A", "Z"), (QSet<QString>{"Z", "Z/B", "AB", "C"}));
  // Refused are a drop into the folder the item is already in, a folder into its own subfolder,
  // and an empty source. An empty target is the root, and ab may go into a because they are
  // different names.
  EXPECT_FALSE(canDropInto("章节内容/第1章.md", "章节内容"));
  EXPECT_FALSE(canDropInto("a", "a/b"));
  EXPECT_FALSE(canDropInto("", ""));
  EXPECT_TRUE(canDropInto("章节内容/第1章.md", ""));
  EXPECT_TRUE(canDropInto("ab", "a"));
}

TEST(FileTreeDocuments, FindOpenDocumentMatchesTheExactRelativePath) {
  const QString root = QStringLiteral("/books/novel");
  const auto doc = [&](const QString& rel) {
    ProjectDocument d;
    d.id = rel;
    d.filePath = root + u'/' + rel;
    return d;
  };
  // The nested 第1章.md comes first on purpose: a match by file name or by path ending would return
  // it when the root's 第1章.md is asked for.
  const QList<ProjectDocument> docs{doc("章节内容/第1章.md"), doc("Notes.md"), doc("第1章.md")};
  EXPECT_EQ(findOpenDocument(docs, root, "第1章.md")->id, "第1章.md");
  EXPECT_EQ(findOpenDocument(docs, root, "章节内容/第1章.md")->id, "章节内容/第1章.md");
  EXPECT_FALSE(findOpenDocument(docs, root, "notes.md"));  // case-sensitive
  EXPECT_FALSE(findOpenDocument({doc("章节内容/第1章.md")}, root, "第1章.md"));
  EXPECT_FALSE(findOpenDocument(docs, root, ""));
}
