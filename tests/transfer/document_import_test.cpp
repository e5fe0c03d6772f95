// The import converters on real files: encodings, Word documents and
// archives built to hurt, and the destination rules.
#include "transfer/document_import.h"
#include "transfer/zip_reader.h"

#include "temp_home.h"

#include <QFile>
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
  EXPECT_EQ(readImportText(home.writeFile(QStringLiteral("d.txt"), QByteArray("\xFE\xFF\x59\x7d\x00", 5))), QStringLiteral("好"));
  EXPECT_EQ(readImportText(home.writeFile(QStringLiteral("e.md"), "a\r\n\tb\n\n")), QStringLiteral("a\r\n\tb\n\n"));
  EXPECT_TRUE(importError(home.writeFile(QStringLiteral("f.md"), "\xc4\xe3\xba\xc3")).startsWith(QStringLiteral("这个文件不是 UTF-8 编码")));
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

}  // namespace
}  // namespace pnd
