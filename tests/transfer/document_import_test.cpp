// The import converters on real files: encodings, Word documents and
// archives built to hurt, and the destination rules.
#include "transfer/document_import.h"
#include "transfer/zip_reader.h"
#include "transfer/zip_writer.h"

#include "store_world.h"
#include "temp_home.h"
#include "writing/manuscript_store.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <gtest/gtest.h>

namespace pnd {
namespace {

QString fixture(const char* name) { return QStringLiteral(PND_TRANSFER_FIXTURES "/") + QLatin1String(name); }

QString importError(const QString& path) {
  try {
    readImportText(path);
  } catch (const DocumentImportError& e) {
    return e.message();
  }
  return {};
}

TEST(DocumentImport, PlainTextEncodings) {
  test::TempHome home;
  EXPECT_EQ(readImportText(home.writeFile(QStringLiteral("a.TXT"), "")), QString());
  EXPECT_EQ(readImportText(home.writeFile(QStringLiteral("b.md"), "\xEF\xBB\xBF好\xff")), QStringLiteral("好\uFFFD"));
  EXPECT_EQ(readImportText(home.writeFile(QStringLiteral("c.txt"), QByteArray("\xFF\xFE\x7d\x59", 4))), QStringLiteral("好"));
  EXPECT_EQ(readImportText(home.writeFile(QStringLiteral("d.txt"), QByteArray("\xFE\xFF\x59\x7d", 4))), QStringLiteral("好"));
  // A stray last byte is a cut file, refused as the file tree's import refuses it.
  EXPECT_TRUE(importError(home.writeFile(QStringLiteral("d2.txt"), QByteArray("\xFE\xFF\x59\x7d\x00", 5)))
                  .startsWith(QStringLiteral("这个文件的编码读不出来")));
  EXPECT_EQ(readImportText(home.writeFile(QStringLiteral("e.md"), "a\r\n\tb\n\n")), QStringLiteral("a\r\n\tb\n\n"));
  // GBK, as the file tree's import reads it: one rule for every entry.
  EXPECT_EQ(readImportText(home.writeFile(QStringLiteral("f.md"), "\xc4\xe3\xba\xc3")), QStringLiteral("你好"));
  EXPECT_TRUE(importError(home.writeFile(QStringLiteral("h.txt"), "\xff\xff\xff\x80")).startsWith(QStringLiteral("这个文件的编码读不出来")));
  EXPECT_EQ(importError(QStringLiteral("  ")), QStringLiteral("没拿到文件路径，请重新选一次文件。"));
  EXPECT_EQ(importError(home.writeFile(QStringLiteral("g.rtf"), "x")),
            QStringLiteral("仅支持导入 Markdown (.md)、纯文本 (.txt) 或 Word (.docx / .doc) 文件"));
  EXPECT_EQ(importError(home.root() + QStringLiteral("/gone.md")),
            QStringLiteral("这个文件找不到了（可能被移走或改过名），请重新选一次。"));
}

TEST(DocumentImport, WordDocumentText) {
  EXPECT_EQ(readImportText(fixture("chapter.docx")),
            QStringLiteral("第一章　重逢\n他推开门，雨还在下。\n甲\t乙\n&lt;丙> 丁A"));
}

TEST(DocumentImport, BrokenAndHostileWordFiles) {
  const QList<QPair<const char*, QString>> cases = {
      {"not-a-zip.docx", QStringLiteral("这个 .docx 打不开（可能已损坏，或者根本不是 Word 文件）—— 用 Word / WPS 另存为 txt 或 md 再试。")},
      {"no-body.docx", QStringLiteral("这个 .docx 里找不到正文（缺 word/document.xml）—— 另存为 txt 或 md 再试。")},
      {"empty-body.docx", QStringLiteral("这个 .docx 的正文是空的 —— 换个文件，或另存为 txt 再试。")},
      // A link entry is not a file: its target is never read.
      {"link.docx", QStringLiteral("这个 .docx 里找不到正文（缺 word/document.xml）—— 另存为 txt 或 md 再试。")},
  };
  for (const auto& [name, message] : cases) EXPECT_EQ(importError(fixture(name)), message) << name;
}

TEST(DocumentImport, ZipBombStopsAtTheCap) {
  QFile f(fixture("bomb.docx"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  ZipReader zip(f.readAll(), ZipLimits{64LL * 1024 * 1024, 128LL * 1024 * 1024, 200, 1024 * 1024});
  try {
    zip.read(QStringLiteral("word/document.xml"));
    FAIL() << "inflated a bomb";
  } catch (const ZipOpenError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("太大")));
  }
  // The default limits stop it too (by ratio), through the importer.
  EXPECT_TRUE(importError(fixture("bomb.docx")).contains(QStringLiteral("太大")));
}

TEST(ImportDestination, CheckTable) {
  const QList<QPair<QString, QString>> ok = {
      {QStringLiteral("小说资料\\第1章.md"), QStringLiteral("小说资料/第1章.md")},
      {QStringLiteral("章节"), QStringLiteral("章节.md")},
      {QStringLiteral("第1章.txt"), QStringLiteral("第1章.txt.md")},
      {QStringLiteral(" a/B.MD "), QStringLiteral("a/B.MD")},
  };
  for (const auto& [in, path] : ok) EXPECT_EQ(checkImportDestination(in).path.value_or(QString()), path) << in.toStdString();
  const QList<QPair<QString, QString>> refused = {
      {QString(), QStringLiteral("请填一个文件名（例如 第1章.md）")},
      {QStringLiteral("/a.md"), QStringLiteral("只能填这本小说里的相对路径：不能以 / 开头，也不能带盘符（C: 这种）")},
      {QStringLiteral("C:a.md"), QStringLiteral("只能填这本小说里的相对路径：不能以 / 开头，也不能带盘符（C: 这种）")},
      {QStringLiteral("../a.md"), QStringLiteral("这条路径不能用：不许用 .. 跳到小说外面，也不许有空目录名")},
      {QStringLiteral("a//b.md"), QStringLiteral("这条路径不能用：不许用 .. 跳到小说外面，也不许有空目录名")},
      {QStringLiteral(".md"), QStringLiteral("请给文件起个名字（不能只填 `.md`）")},
  };
  for (const auto& [in, error] : refused) {
    const ImportPathCheck c = checkImportDestination(in);
    EXPECT_FALSE(c.path) << in.toStdString();
    EXPECT_EQ(c.error, error) << in.toStdString();
  }
}

TEST(ImportDestination, NameRules) {
  const QList<QPair<QString, QString>> cases = {
      {QStringLiteral("第1章.txt"), QStringLiteral("第1章.md")}, {QStringLiteral("a/第1章"), QStringLiteral("a/第1章.md")},
      {QStringLiteral("a\\b.MD"), QStringLiteral("a\\b.MD")},     {QStringLiteral("a/"), QStringLiteral("a/")},
      {QStringLiteral(".txt"), QStringLiteral(".txt.md")},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ensureMarkdownName(in), out) << in.toStdString();
  EXPECT_EQ(defaultImportFileName(QStringLiteral(" 稿子 .docx")), QStringLiteral("稿子.md"));
  EXPECT_EQ(defaultImportFileName(QStringLiteral(".docx")), QStringLiteral(".docx.md"));
  EXPECT_EQ(defaultImportFileName(QStringLiteral(" .docx")), QStringLiteral("导入的文档.md"));
  EXPECT_EQ(parentOfRelativePath(QStringLiteral("a/b/c.md")), QStringLiteral("a/b"));
  EXPECT_EQ(parentOfRelativePath(QStringLiteral("c.md")), QString());
  const ImportDestination d = importDestinationOf(QStringLiteral("/n"), QStringLiteral("小说资料/第1章.MD"));
  EXPECT_EQ(d.folder, QStringLiteral("/n/小说资料"));
  EXPECT_EQ(d.title, QStringLiteral("第1章"));
}

// A Word body in the encoding its declaration (or byte order mark) names
// reads as its text; bytes that do not decode in it, or an encoding this
// build does not know, are refused with one line and import nothing.
TEST(DocumentImport, WordBodyEncodings) {
  const QString body = QStringLiteral("<w:document><w:body><w:p><w:r><w:t>他推开门，雨还在下。</w:t></w:r></w:p></w:body></w:document>");
  const auto docx = [](const QByteArray& xml) {
    return *encodeZipArchive({{QStringLiteral("word/document.xml"), xml}});
  };
  const auto utf16 = [](const QString& text, QStringConverter::Encoding e, bool bom) {
    QStringEncoder encode(e, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return QByteArray(encode(text));
  };
  QStringEncoder gbk("GBK");
  ASSERT_TRUE(gbk.isValid());
  const QString declared16 = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + body;
  const QList<QPair<const char*, QByteArray>> read = {
      {"utf-8", ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + body).toUtf8()},
      {"utf-16le bom", utf16(declared16, QStringConverter::Utf16LE, true)},
      {"utf-16be bom", utf16(declared16, QStringConverter::Utf16BE, true)},
      {"utf-16le no bom", utf16(declared16, QStringConverter::Utf16LE, false)},
      {"gbk", QByteArray("<?xml version='1.0' encoding='GBK'?>") + QByteArray(gbk(body))},
  };
  for (const auto& [name, xml] : read) EXPECT_EQ(extractDocxText(docx(xml)), QStringLiteral("他推开门，雨还在下。")) << name;
  const QList<QPair<const char*, QByteArray>> refused = {
      {"gbk bytes declared utf-8", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + QByteArray(gbk(body))},
      {"gbk bytes undeclared", QByteArray(gbk(body))},
      {"unknown encoding", ("<?xml version=\"1.0\" encoding=\"x-no-such\"?>" + body).toUtf8()},
      {"broken utf-16", utf16(declared16, QStringConverter::Utf16LE, true) + QByteArray("\x00\xDC\x41\x00", 4)},
  };
  for (const auto& [name, xml] : refused) {
    try {
      extractDocxText(docx(xml));
      ADD_FAILURE() << name << " was read";
    } catch (const DocumentImportError& e) {
      EXPECT_EQ(e.message(), kWordEncodingUnreadable) << name;
    }
  }
}

// Bodies shaped so that a pattern over the whole part would backtrack:
// unclosed hidden runs, a sea of "<" without ">", tags without end. The
// reading stays one pass and keeps the visible text; a called-off budget
// stops it with its line.
TEST(DocumentImport, WordBodyShapesThatWouldStallAPatternReadInOnePass) {
  const QString text = QStringLiteral("<w:p><w:r><w:t>正文</w:t></w:r></w:p>");
  const QList<QPair<const char*, QString>> shapes = {
      {"unclosed instrText", text + QStringLiteral("<w:instrText>x").repeated(200000)},
      {"unclosed delText", text + QStringLiteral("<w:delText a=\"b\">y").repeated(200000)},
      {"open angles", text + QStringLiteral("<").repeated(1000000)},
      {"long attributes", text + QStringLiteral("<w:t ") + QStringLiteral("a").repeated(2000000)},
  };
  for (const auto& [name, xml] : shapes) EXPECT_TRUE(docxXmlToText(xml).startsWith(QStringLiteral("正文"))) << name;
  EXPECT_EQ(docxXmlToText(QStringLiteral("<w:p><w:r><w:instrText>TOC \\o</w:instrText><w:t>目录</w:t><w:tab/>页</w:r></w:p>"
                                         "<w:p><w:delText>删</w:delText>留<w:br/>下</w:p>")),
            QStringLiteral("目录\t页\n留\n下"));
  ImportBudget stopped;
  stopped.cancelled = std::make_shared<std::atomic<bool>>(true);
  try {
    docxXmlToText(text.repeated(10000), stopped);
    ADD_FAILURE() << "a called-off reading went on";
  } catch (const DocumentImportError& e) {
    EXPECT_EQ(e.message(), kImportCancelled);
  }
}

// An imported document is created through the manuscript store and never
// over a file of the writer's: a free name is taken as it is, a taken one
// gets the time in front, and a file that appears while the text is being
// written (a sync, another program) keeps what it holds: the import says
// "文档已存在" and leaves no staged file behind.
TEST(DocumentImport, AnImportedDocumentIsCreatedExclusivelyThroughTheDoor) {
  struct Case {
    const char* name;
    QStringList before;      // names in 小说资料 before the import
    bool appearsMidWrite;    // someone else writes the target meanwhile
    QString expectedFile;    // empty: refused
  };
  const QList<Case> cases = {
      {"free", {}, false, QStringLiteral("笔记.md")},
      {"taken", {QStringLiteral("笔记.md")}, false, QStringLiteral("1700000000000_笔记.md")},
      {"taken twice", {QStringLiteral("笔记.md"), QStringLiteral("1700000000000_笔记.md")}, false, QString()},
      {"appears while written", {}, true, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StoreWorld w;
    const QString novel = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"), {});
    const QString folder = novel + QStringLiteral("/小说资料");
    for (const QString& n : c.before) test::writeAt(folder + u'/' + n, "旧的文字");
    // The other writer lands in the moment between the import's check and
    // its text reaching the disk: at the first rename of the write, whatever
    // the write renames.
    AtomicFileStore::Options options;
    bool planted = false;
    options.rename = [&](const QString& from, const QString& to) {
      if (c.appearsMidWrite && !planted) {
        planted = true;
        test::writeAt(folder + QStringLiteral("/笔记.md"), "别人刚写下的");
      }
      return systemRename(from, to);
    };
    DocumentService documents(&w.s().collections, std::make_shared<AtomicFileStore>(options));
    ManuscriptStore door(&documents, nullptr);
    QString error;
    std::optional<ProjectDocument> made;
    try {
      made = test::runTask(createImportedDocument(QStringLiteral("新的文字"), {folder, QStringLiteral("笔记")}, &door,
                                                  novel, QStringLiteral("novel-1"), [] { return 1700000000000LL; }));
    } catch (const DocumentImportError& e) {
      error = e.message();
    }
    if (c.expectedFile.isEmpty()) {
      EXPECT_FALSE(made);
      EXPECT_TRUE(error.startsWith(QStringLiteral("文档已存在: "))) << error.toStdString();
    } else {
      ASSERT_TRUE(made) << error.toStdString();
      EXPECT_EQ(QFileInfo(made->filePath).fileName(), c.expectedFile);
      EXPECT_EQ(test::readAt(folder + u'/' + c.expectedFile), QByteArray("新的文字"));
    }
    for (const QString& n : c.before) EXPECT_EQ(test::readAt(folder + u'/' + n), QByteArray("旧的文字")) << n.toStdString();
    if (c.appearsMidWrite) {
      EXPECT_EQ(test::readAt(folder + QStringLiteral("/笔记.md")), QByteArray("别人刚写下的"));
    }
    QStringList expected = c.before;
    if (!c.expectedFile.isEmpty()) expected << c.expectedFile;
    if (c.appearsMidWrite) expected << QStringLiteral("笔记.md");
    expected.sort();
    QStringList there = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    there.sort();
    EXPECT_EQ(there, expected);
  }
}

}  // namespace
}  // namespace pnd
