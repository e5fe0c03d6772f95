// Outside text files brought into a real novel folder: names, encodings,
// taken names, refusals and the document index.
#include "projects/store/text_import.h"

#include "novel_files.h"
#include "store_world.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace pnd;
using test::readAll;

namespace {

// Imports text files from a download folder into a novel built in a temporary store, and checks
// the resulting names, the conversion to UTF-8, the refusals and the index rows. Tests write a
// source outside the novel, pass it with a target folder to the import task and read the outcome,
// which keeps imported paths, failure messages and new documents apart. The clock is fixed, so a
// stamped name can be written out in full as an expectation. The document service stays null
// except in the test of index rows.
struct ImportWorld {
  test::StoreWorld world;
  // Must stay below world: members are initialised in order of declaration, and this one already
  // calls it.
  QString root = world.makeNovel(QStringLiteral("长夜"), QStringLiteral("n1"), {QStringLiteral("第1章.md")});
  QString outside(const QString& name, const QByteArray& bytes) {
    return world.home.writeFile(QStringLiteral("下载/") + name, bytes);
  }
  TextImportOutcome run(const QString& folder, const QStringList& sources, DocumentService* documents = nullptr) {
    return test::runTask(importTextFiles({root, QStringLiteral("n1"), folder}, sources,
                                         std::make_shared<AtomicFileStore>(), documents,
                                         [] { return qint64(1700000000000); }));
  }
};

// The encoder's call gives a deferred result that becomes bytes on conversion to the return type,
// while the local encoder still exists.
QByteArray gb18030(const QString& text) {
  auto encode = QStringEncoder("GB18030");
  return encode(text);
}

}  // namespace

TEST(TextImport, NamesAndEncodings) {
  ImportWorld w;
  struct Case {
    const char* source;
    QByteArray bytes;
    const char* folder;
    const char* imported;
    QString text;
  };
  // A name ending in .md keeps its spelling, even as .MD; other names get .md added to the whole
  // name, so 设定.markdown becomes 设定.markdown.md. The target 新建/深处 is not made by the test, so the
  // import has to create it.
  const Case cases[] = {
      {"稿子.txt", QStringLiteral("夜色很深").toUtf8(), "", "稿子.txt.md", QStringLiteral("夜色很深")},
      // Older Chinese text files are GBK: read as GB18030, written as UTF-8.
      {"旧稿.txt", gb18030(QStringLiteral("风从山口吹下来")), "小说资料", "小说资料/旧稿.txt.md",
       QStringLiteral("风从山口吹下来")},
      {"人物.md", QByteArray("A"), "小说资料", "小说资料/人物.md", QStringLiteral("A")},
      {"大纲.MD", QByteArray("B"), "新建/深处", "新建/深处/大纲.MD", QStringLiteral("B")},
      {"设定.markdown", QByteArray("C"), "", "设定.markdown.md", QStringLiteral("C")},
  };
  for (const Case& c : cases) {
    const QString source = w.outside(QString::fromUtf8(c.source), c.bytes);
    const TextImportOutcome out = w.run(QString::fromUtf8(c.folder), {source});
    EXPECT_TRUE(out.failures.isEmpty()) << c.source << out.failures.join(u'|').toStdString();
    EXPECT_EQ(out.imported, QStringList{QString::fromUtf8(c.imported)}) << c.source;
    // Compares raw bytes, so a GB18030 source copied through unchanged would fail here.
    EXPECT_EQ(readAll(w.root + u'/' + QString::fromUtf8(c.imported)), c.text.toUtf8()) << c.source;
  }
}

TEST(TextImport, TakenNamesAndRefusalsNeverTouchAFileOfTheWriter) {
  ImportWorld w;
  const QString mine = w.root + QStringLiteral("/小说资料/人物.md");
  ASSERT_TRUE(test::putFile(mine, "我的"));
  const QString source = w.outside(QStringLiteral("人物.md"), "新的");
  // First a stamped name beside it; the same stamp again cannot be had.
  TextImportOutcome out = w.run(QStringLiteral("小说资料"), {source, source});
  // One call can both succeed and fail: the first source is imported under the stamp
  // 1700000000000, and the second reaches the same stamped name and is reported instead of
  // overwriting it.
  EXPECT_EQ(out.imported, QStringList{QStringLiteral("小说资料/1700000000000_人物.md")});
  EXPECT_EQ(out.failures, QStringList{QStringLiteral("人物.md：已经有同名的文件了")});
  EXPECT_EQ(readAll(mine), QByteArray("我的"));
  EXPECT_EQ(readAll(w.root + QStringLiteral("/小说资料/1700000000000_人物.md")), QByteArray("新的"));

  // A folder link leading out of the novel, the app's own folder, a hidden
  // name and a missing source are refused; one failure stops no other file.
  const QString outsideFolder = w.world.home.home() + QStringLiteral("/外面");
  QDir().mkpath(outsideFolder);
  // By its path the link lies inside the novel; it is its target that lies outside, so looking at
  // the text of the path would not be enough to refuse it.
  ASSERT_TRUE(QFile::link(outsideFolder, w.root + QStringLiteral("/外链")));
  struct Refusal {
    const char* folder;
    QString source;
    const char* failure;
  };
  const QString hidden = w.outside(QStringLiteral(".藏.txt"), "x");
  // The length is given because the bytes end in a zero, which would otherwise cut the array to
  // two. 0xFF cannot occur in UTF-8 and starts no GB18030 character, so both readings fail.
  const QString garbled = w.outside(QStringLiteral("乱码.txt"), QByteArray("\xff\xfe\x00", 3));
  const Refusal refusals[] = {
      {"外链", source, "人物.md：这个位置不在小说的文件夹里"},
      {".pendraleth", source, "人物.md：这个位置不在小说的文件夹里"},
      {"", hidden, ".藏.txt：文件名不能用"},
      {"", garbled, "乱码.txt：读不出来（既不是 UTF-8 也不是 GBK 编码的文本）"},
      {"", w.world.home.home() + QStringLiteral("/下载/无.md"), "无.md：源文件不存在"},
  };
  for (const Refusal& r : refusals) {
    out = w.run(QString::fromUtf8(r.folder), {r.source});
    EXPECT_EQ(out.failures, QStringList{QString::fromUtf8(r.failure)}) << r.folder;
    EXPECT_TRUE(out.imported.isEmpty()) << r.folder;
  }
  // The missing source comes first, to show that the file after it is still imported.
  out = w.run(QString(), {w.world.home.home() + QStringLiteral("/下载/无.md"), w.outside(QStringLiteral("好.txt"), "好")});
  EXPECT_EQ(out.imported, QStringList{QStringLiteral("好.txt.md")});
  EXPECT_EQ(out.failures.size(), 1);
  // Beyond the reported failure, the refused imports must have left nothing on disk at either
  // place.
  EXPECT_TRUE(QDir(outsideFolder).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(w.root + QStringLiteral("/.pendraleth/人物.md")));
}

TEST(TextImport, NewDocumentsGetTheirIndexRows) {
  ImportWorld w;
  const QString source = w.outside(QStringLiteral("番外.txt"), QStringLiteral("番外一则").toUtf8());
  // With the document service passed in, the import also registers what it wrote.
  const TextImportOutcome out = w.run(QStringLiteral("章节内容"), {source}, &w.world.s().documents);
  ASSERT_EQ(out.imported, QStringList{QStringLiteral("章节内容/番外.txt.md")});
  ASSERT_EQ(out.documents.size(), 1);
  EXPECT_FALSE(out.indexError);
  // Cleaned before comparing, so that a different spelling of the same path does not matter.
  EXPECT_EQ(QDir::cleanPath(out.documents[0].filePath), w.root + QStringLiteral("/章节内容/番外.txt.md"));
  EXPECT_EQ(out.documents[0].projectId, QStringLiteral("n1"));
  // Asks the index itself rather than trusting the outcome, and looks for the id because the novel
  // may have other rows.
  const auto indexed = test::runTask(w.world.s().documents.listIndexed(QStringLiteral("n1")));
  bool found = false;
  for (const ProjectDocument& d : indexed.value()) found = found || d.id == out.documents[0].id;
  EXPECT_TRUE(found);
}
