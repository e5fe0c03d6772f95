// The exporter on real novel folders: order, joins, names, labels, and PDFs
// read back with poppler's tools.
#include "transfer/document_exporter.h"
#include "transfer/pdf_export.h"

#include "http_fake.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <gtest/gtest.h>

namespace pnd {
namespace {

// A file that cannot be opened reads as empty text, which then shows up in the comparison of the
// calling test.
QString readAll(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll());
}

// Returns only the standard output. A tool that is not installed gives empty text, so the checks
// on its output fail without a long wait.
QString runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Each test has its own home folder, with the novel under Documents and the exports in a separate
// folder outside the novel, since a target inside it is refused.
class ExporterTest : public ::testing::Test {
 protected:
  QString novel() const { return home.documents() + QStringLiteral("/pendraleth/书"); }
  QString out() const { return home.root() + QStringLiteral("/out"); }
  // Takes raw bytes, so a test can also write a chapter that is not valid UTF-8.
  void chapter(const QString& rel, const QByteArray& text) { home.writeFile(QStringLiteral("Documents/pendraleth/书/") + rel, text); }
  // Collects and exports in one go. The skipped paths are dropped here, so a test that wants them
  // calls collectExportDocuments() itself.
  ExportResult run(ExportFormat f, ExportLayout l, const QStringList& paths, const QString& title = QStringLiteral("书"),
                   QList<std::tuple<int, int, QString>>* progress = nullptr) {
    const auto collected = collectExportDocuments(novel(), paths);
    // The clock is fixed, which gives the label a known export time. The exporter stays on the
    // stack until runTask() returns.
    DocumentExporter exporter(std::make_shared<AtomicFileStore>(),
                              [] { return MicroTime::fromMicros(1772845501123456); });
    return test::runTask(exporter.exportDocuments(
        f, collected.documents, l,
        [progress](int d, int t, const QString& n) {
          // Most callers pass no list, and the callback then does nothing.
          if (progress) progress->append({d, t, n});
        },
        out(), title, novel()), 120000);
  }
  test::TempHome home;
};

TEST(ExportText, StripMarkdownTable) {
  // Links keep their text, while images and code, both fenced and inline, vanish with their
  // content. A rule between paragraphs goes without leaving extra blank lines, and the two
  // ideographic spaces of an indent are removed as well.
  const QList<QPair<QString, QString>> cases = {
      {QStringLiteral("## 标题\n正文"), QStringLiteral("标题\n正文")},
      {QStringLiteral("**他**来了_啊_"), QStringLiteral("他来了啊")},
      {QStringLiteral("前\n```\ncode\n```\n后"), QStringLiteral("前\n\n后")},
      {QStringLiteral("看`x`这"), QStringLiteral("看这")},
      {QStringLiteral("[链接](http://a)"), QStringLiteral("链接")},
      {QStringLiteral("图![猫](a.png)完"), QStringLiteral("图完")},
      {QStringLiteral("- 一\n+ 二\n1. 三"), QStringLiteral("一\n二\n三")},
      {QStringLiteral("> 引用"), QStringLiteral("引用")},
      {QStringLiteral("上\n\n---\n\n下"), QStringLiteral("上\n\n下")},
      {QStringLiteral("\u3000\u3000缩进"), QStringLiteral("缩进")},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(stripMarkdown(in), expected) << in.toStdString();
}

TEST(ExportText, JoinsAndNames) {
  const QList<ExportDocument> docs = {{QStringLiteral("a/第1章.md"), QStringLiteral("第1章"), QStringLiteral("**他**来了")},
                                      {QStringLiteral("a/第2章.md"), QStringLiteral("第2章"), QStringLiteral("走了")}};
  // The plain join strips the Markdown from each text and puts a line of 20 dashes between
  // documents, with none after the last.
  EXPECT_EQ(joinDocumentsAsText(docs),
            QStringLiteral("第1章\n\n他来了\n\n\n") + QString(20, QChar(0x2014)) + QStringLiteral("\n\n第2章\n\n走了\n\n"));
  // The Markdown join keeps the marks in the text and turns each title into a heading.
  EXPECT_EQ(joinDocumentsAsMarkdown(docs), QStringLiteral("# 第1章\n\n**他**来了\n\n\n---\n\n# 第2章\n\n走了\n\n"));
  EXPECT_EQ(perChapterOutputPath(QStringLiteral("章节内容/第3章.md"), QStringLiteral("txt")), QStringLiteral("章节内容/第3章.txt"));
  // Only the last suffix is replaced. In the next case nothing stands before the dot, so .md
  // counts as the whole name and the new suffix is added to it.
  EXPECT_EQ(perChapterOutputPath(QStringLiteral("a.b.md"), QStringLiteral("pdf")), QStringLiteral("a.b.pdf"));
  EXPECT_EQ(perChapterOutputPath(QStringLiteral(".md"), QStringLiteral("pdf")), QStringLiteral(".md.pdf"));
  // A blank title, "." and ".." cannot name a file, so they give way to a fixed name. A colon is
  // replaced by an underscore and the rest of the title is kept.
  EXPECT_EQ(exportNovelFileTitle(QStringLiteral("  ")), QStringLiteral("未命名小说"));
  EXPECT_EQ(exportNovelFileTitle(QStringLiteral("a:b")), QStringLiteral("a_b"));
  EXPECT_EQ(exportNovelFileTitle(QStringLiteral("..")), QStringLiteral("未命名小说"));
  EXPECT_EQ(exportNovelFileTitle(QStringLiteral(".")), QStringLiteral("未命名小说"));
}

TEST_F(ExporterTest, MergedTextInNaturalOrderSkipsUnreadable) {
  chapter(QStringLiteral("章节内容/第10章.md"), "十");
  chapter(QStringLiteral("章节内容/第2章.md"), "二");
  chapter(QStringLiteral("章节内容/第1章.md"), "一");
  // These bytes are not UTF-8, so the chapter exists but cannot be read as text.
  chapter(QStringLiteral("章节内容/坏.md"), "\xff\xfe\xfa");
  // The chapters are passed in reverse, so the right order in the output can only come from the
  // collecting step. The last two paths are a missing file and one outside the novel.
  const QStringList paths{QStringLiteral("章节内容/第10章.md"), QStringLiteral("章节内容/第2章.md"), QStringLiteral("章节内容/第1章.md"),
                          QStringLiteral("章节内容/坏.md"), QStringLiteral("章节内容/没了.md"), QStringLiteral("../外面.md")};
  const auto collected = collectExportDocuments(novel(), paths);
  // The list does not follow the order of the request: the path outside the novel was given last
  // and comes first.
  EXPECT_EQ(collected.skipped, (QStringList{QStringLiteral("../外面.md"), QStringLiteral("章节内容/坏.md"), QStringLiteral("章节内容/没了.md")}));
  QList<std::tuple<int, int, QString>> progress;
  // The spaces around the title are trimmed and the colon replaced, which gives a_b.txt.
  const ExportResult r = run(ExportFormat::txt, ExportLayout::merged, paths, QStringLiteral(" a:b "), &progress);
  EXPECT_EQ(r.outputPath, out() + QStringLiteral("/a_b.txt"));
  const QString text = readAll(r.outputPath);
  EXPECT_TRUE(text.startsWith(QStringLiteral("[AIGC-Metadata]\nLabel=1\n")));
  EXPECT_LT(text.indexOf(QStringLiteral("第1章\n\n一")), text.indexOf(QStringLiteral("第2章\n\n二")));
  // Compared character by character, 第10章 would come before 第2章; natural order compares the
  // numbers.
  EXPECT_LT(text.indexOf(QStringLiteral("第2章")), text.indexOf(QStringLiteral("第10章")));
  // The expected time is converted to local time in the same way as the label's, so the check
  // holds in any time zone.
  EXPECT_TRUE(text.endsWith(QStringLiteral("导出时间：") + exportTimeOf(MicroTime::fromMicros(1772845501123456)).local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u'\n'));
  // A merged export reports once before and once after the work. The total is 3 because skipped
  // files are not counted.
  ASSERT_EQ(progress.size(), 2);
  EXPECT_EQ(progress[0], std::make_tuple(0, 3, QStringLiteral("a_b.txt")));
  EXPECT_EQ(progress[1], std::make_tuple(3, 3, QStringLiteral("a_b.txt")));
  // A second run replaces the file and keeps the first beside it.
  run(ExportFormat::txt, ExportLayout::merged, paths, QStringLiteral(" a:b "));
  EXPECT_TRUE(QFile::exists(r.outputPath + QStringLiteral(".bak")));
}

TEST_F(ExporterTest, PerChapterMarkdownKeepsFolders) {
  chapter(QStringLiteral("章节内容/卷一/第1章.md"), "# 第1章\n正文");
  chapter(QStringLiteral("小说资料/人物库.md"), "---\nx: 1\n---\n人物");
  QList<std::tuple<int, int, QString>> progress;
  // The empty title makes the output folder fall back to 未命名小说.
  const ExportResult r = run(ExportFormat::md, ExportLayout::perChapter,
                             {QStringLiteral("章节内容/卷一/第1章.md"), QStringLiteral("小说资料/人物库.md")}, QString(), &progress);
  EXPECT_EQ(r.outputPath, out() + QStringLiteral("/未命名小说"));
  ASSERT_EQ(r.files.size(), 2);
  // The files follow the collected order, not the request: 小说资料 comes first, so index 1 is the
  // chapter that was passed first.
  EXPECT_EQ(r.files[1], out() + QStringLiteral("/未命名小说/章节内容/卷一/第1章.md"));
  EXPECT_TRUE(readAll(r.files[1]).startsWith(QStringLiteral("---\nAIGC:\n")));
  // This source has front matter of its own, so its label is the comment placed after it, while
  // the chapter above gets a YAML block.
  EXPECT_TRUE(readAll(r.files[0]).startsWith(QStringLiteral("---\nx: 1\n---\n<!-- {\"AIGC\"")));
  ASSERT_EQ(progress.size(), 2);
  // Here the count goes up with each document and starts at 1, and the name is the path within the
  // novel instead of the output file.
  EXPECT_EQ(progress[0], std::make_tuple(1, 2, QStringLiteral("小说资料/人物库.md")));
  EXPECT_EQ(progress[1], std::make_tuple(2, 2, QStringLiteral("章节内容/卷一/第1章.md")));
}

TEST_F(ExporterTest, RefusesEmptySelectionAndATargetInsideTheNovel) {
  chapter(QStringLiteral("a.md"), "x");
  DocumentExporter exporter(std::make_shared<AtomicFileStore>());
  // The message matters as well as the type, so the error is caught by hand; FAIL() covers the
  // case that nothing is thrown.
  try {
    test::runTask(exporter.exportDocuments(ExportFormat::md, {}, ExportLayout::merged, {}, out(), QStringLiteral("书")));
    FAIL();
  } catch (const ExportError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("没有选中任何文件"));
  }
  const auto docs = collectExportDocuments(novel(), {QStringLiteral("a.md")}).documents;
  EXPECT_THROW(test::runTask(exporter.exportDocuments(ExportFormat::md, docs, ExportLayout::merged, {},
                                                      novel() + QStringLiteral("/导出"), QStringLiteral("书"), novel())),
               ExportError);
  // The refusal has to come before the target folder is made, or the novel would be left with an
  // empty folder.
  EXPECT_FALSE(QDir(novel() + QStringLiteral("/导出")).exists());
}

TEST_F(ExporterTest, MergedPdfCarriesTheLabelAndTheTextBack) {
  chapter(QStringLiteral("章节内容/第1章.md"), "他推开门，雨还在下。\n第二行");
  chapter(QStringLiteral("章节内容/第2章.md"), "**她**笑了。");
  const ExportResult r = run(ExportFormat::pdf, ExportLayout::merged,
                             {QStringLiteral("章节内容/第1章.md"), QStringLiteral("章节内容/第2章.md")});
  // The strings below contain the column padding that pdfinfo prints, so the spaces are part of
  // the match.
  const QString info = runTool(QStringLiteral("pdfinfo"), {r.outputPath});
  EXPECT_TRUE(info.contains(QStringLiteral("Author:          Pendraleth"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("Subject:         AIGC: Label=1; ContentProducer=Pendraleth; ProduceID=PN-"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("ProducedAt="))) << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("Producer:        Pendraleth (Qt "))) << info.toStdString();
  // 595 points is the width of an A4 page.
  EXPECT_TRUE(info.contains(QStringLiteral("Page size:       595")) ) << info.toStdString();
  // Both chapters are short, so two pages mean that each has a page of its own.
  EXPECT_TRUE(info.contains(QStringLiteral("Pages:           2"))) << info.toStdString();
  const QString fonts = runTool(QStringLiteral("pdffonts"), {r.outputPath});
  // pdffonts prints yes or no for embedded, subset and Unicode map, and at least one yes is asked
  // for.
  EXPECT_EQ(fonts.count(QStringLiteral(" yes ")) >= 1, true) << fonts.toStdString();
  // The dash sends the text to standard output, where runTool() reads it. pdftotext ends each page
  // with a form feed, so what follows the first one is the text from page two on.
  const QString text = runTool(QStringLiteral("pdftotext"), {r.outputPath, QStringLiteral("-")});
  EXPECT_TRUE(text.contains(QStringLiteral("他推开门，雨还在下。"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("她笑了。"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("【AI 生成】"))) << text.toStdString();
  // Every document after the first starts on a new page.
  EXPECT_TRUE(text.section(QChar(0x0c), 1).contains(QStringLiteral("第2章"))) << text.toStdString();
  // The exit code is needed here and runTool() does not return it. qpdf exits with 0 only when it
  // finds neither errors nor warnings.
  QProcess check;
  check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), r.outputPath});
  check.waitForFinished(60000);
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

// Qt's own file gets the information appended as an update, its bytes
// kept; a file of another shape (here a cross-reference stream) is written
// anew. Either way the readers see the new entries and the file checks.
TEST_F(ExporterTest, DocumentInformationOnEitherShapeOfFile) {
  const QString plain = home.root() + QStringLiteral("/plain.pdf");
  {
    // The inner block ends the painter and then the writer, so the PDF is complete on disk before
    // anything reads it.
    QPdfWriter writer(plain);
    // An old title is set so that the check on the Title line proves it was replaced and not just
    // added where none stood.
    writer.setTitle(QStringLiteral("old"));
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("hello"));
  }
  const QString streams = home.root() + QStringLiteral("/streams.pdf");
  QProcess convert;
  // Object streams need a cross-reference stream instead of the classic table, which gives the
  // second shape of file from the same page.
  convert.start(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), plain, streams});
  ASSERT_TRUE(convert.waitForFinished(60000));
  ASSERT_EQ(convert.exitCode(), 0);
  // Parentheses delimit strings in a PDF and the Chinese characters need a Unicode form, so this
  // title tests both escaping and encoding.
  PdfDocumentInfo info{QStringLiteral("长夜 (第一卷)"), QStringLiteral("Pendraleth"), QStringLiteral("创作者"),
                       QStringLiteral("Pendraleth"), QStringLiteral("AIGC: Label=1; ProduceID=PN-1"),
                       QStringLiteral("AIGC, 长夜")};
  for (const bool update : {true, false}) {
    SCOPED_TRACE(update ? "Qt's file" : "cross-reference stream");
    QFile in(update ? plain : streams);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray before = in.readAll();
    const QByteArray after = withPdfDocumentInfo(before, info, QStringLiteral("Qt 6"));
    // One check covers both shapes: the old bytes must be an exact prefix after an update and must
    // not be one after a rewrite.
    EXPECT_EQ(after.startsWith(before), update);
    const QString path = home.root() + QStringLiteral("/labelled.pdf");
    QFile outFile(path);
    ASSERT_TRUE(outFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    outFile.write(after);
    // Closed before the tools run, so that they see all the bytes and not what is still in the
    // buffer.
    outFile.close();
    const QString shown = runTool(QStringLiteral("pdfinfo"), {path});
    for (const QString& line : {QStringLiteral("Title:           长夜 (第一卷)"), QStringLiteral("Author:          Pendraleth"),
                                QStringLiteral("Creator:         创作者"), QStringLiteral("Subject:         AIGC: Label=1; ProduceID=PN-1"),
                                QStringLiteral("Keywords:        AIGC, 长夜"), QStringLiteral("Producer:        Pendraleth (Qt 6)"),
                                QStringLiteral("Pages:           1")})
      EXPECT_TRUE(shown.contains(line)) << line.toStdString() << "\n" << shown.toStdString();
    // The page itself must survive the change of the document information.
    EXPECT_EQ(runTool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).trimmed(), QStringLiteral("hello"));
    QProcess check;
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    check.waitForFinished(60000);
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
  }
  // The input has a trailer and a startxref but no PDF structure for them to point to, so it has
  // to be refused.
  EXPECT_THROW(withPdfDocumentInfo(QByteArray("not a pdf\ntrailer\nstartxref\n9\n%%EOF\n"), info, QStringLiteral("Qt 6")),
               ExportError);
}

// A loopback address that no longer listens: the font cannot be fetched.
QUrl unreachableFontUrl() {
  // Starting the server yields a real port. The URL is noted while it runs, and after the stop
  // nothing answers there, so a download fails on the machine itself without using the network.
  test::HttpFake gone;
  EXPECT_TRUE(gone.start());
  const QUrl url = gone.url(QStringLiteral("/NotoSerifSC-Regular.otf"));
  gone.stop();
  return url;
}

TEST_F(ExporterTest, PdfWithoutAnyFontFailsPlainly) {
  chapter(QStringLiteral("a.md"), "x");
  // The only candidate file does not exist and the download leads nowhere, so the export is left
  // without a font.
  setPdfFontCandidatesForTesting({home.root() + QStringLiteral("/none.ttf")});
  setPdfFontDownloadUrl(unreachableFontUrl());
  try {
    run(ExportFormat::pdf, ExportLayout::merged, {QStringLiteral("a.md")});
    FAIL();
  } catch (const ExportError& e) {
    EXPECT_EQ(e.message(), pdfFontUnavailableMessage());
  }
  // Both settings outlive the test and would otherwise reach the ones that run after it.
  setPdfFontCandidatesForTesting({});
  setPdfFontDownloadUrl({});
  // Text formats still work.
  EXPECT_EQ(run(ExportFormat::md, ExportLayout::merged, {QStringLiteral("a.md")}).files.size(), 1);
}

// The failure says what can be done (go online once, or import a font), and
// a kept copy of the font that is no font is removed rather than skipped at
// every export.
TEST_F(ExporterTest, PdfFontFailureTextAndDamagedCopy) {
  EXPECT_EQ(pdfFontUnavailableMessage(),
            QStringLiteral("导出 PDF 需要一份中文字体：请先联网一次，或到「设置 → 外观 → 应用字体」里下载 / 导入一款字体，然后再导出。"));
  setPdfFontDownloadUrl(unreachableFontUrl());

  chapter(QStringLiteral("a.md"), "x");
  const QString cache = pdfFontCachePath();
  // Checked before anything is written, because the test puts junk at this path and expects the
  // export to delete it; it must not be the user's real cache.
  ASSERT_TRUE(cache.startsWith(home.root())) << cache.toStdString();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(cache).path()));
  QFile damaged(cache);
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  // The file exists and has some size, so only an attempt to load it as a font shows that it is
  // none.
  damaged.write(QByteArray(4096, 'z'));
  damaged.close();
  // The damaged copy is the only candidate and the download is unreachable, so the export must
  // fail after trying it.
  setPdfFontCandidatesForTesting({cache});
  EXPECT_THROW(run(ExportFormat::pdf, ExportLayout::merged, {QStringLiteral("a.md")}), ExportError);
  EXPECT_FALSE(QFileInfo::exists(cache));
  setPdfFontCandidatesForTesting({});
  setPdfFontDownloadUrl({});
}

// With none of the known files, a font the writer imported, or else one the
// system has installed, is embedded.
TEST_F(ExporterTest, PdfUsesAnImportedOrInstalledChineseFont) {
  const QString installed = QStringLiteral("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  if (!QFileInfo::exists(installed)) GTEST_SKIP() << "WenQuanYi Micro Hei is not installed";
  chapter(QStringLiteral("a.md"), "他推开门。");
  // The copy has another name and folder, so it can be reached only through the list of imported
  // files.
  const QString imported = home.root() + QStringLiteral("/我的字体.ttc");
  ASSERT_TRUE(QFile::copy(installed, imported));
  struct Case {
    const char* name;
    QStringList importedFiles;
    bool installedFamilies;
  };
  // The imported list starts with a missing file, so the search has to go on to the next one. The
  // second case has no imported files and allows the installed families instead.
  for (const Case& c : {Case{"imported", {home.root() + QStringLiteral("/none.ttf"), imported}, false},
                        Case{"installed", {}, true}}) {
    SCOPED_TRACE(c.name);
    // Clears the last round's output, so its PDF cannot stand in for one that this round failed to
    // write.
    QDir(out()).removeRecursively();
    setPdfFontCandidatesForTesting({home.root() + QStringLiteral("/none.ttf")}, c.installedFamilies);
    // The setting takes a function that is called later, so the lambda holds its own copy of the
    // list.
    setPdfImportedFontFiles([files = c.importedFiles] { return files; });
    const ExportResult r = run(ExportFormat::pdf, ExportLayout::merged, {QStringLiteral("a.md")});
    const QString fonts = runTool(QStringLiteral("pdffonts"), {r.outputPath});
    EXPECT_TRUE(fonts.contains(QStringLiteral(" yes "))) << fonts.toStdString();
    // Only the imported round can name the font in advance; which installed family is chosen
    // depends on the machine.
    if (c.importedFiles.size() > 1) {
      EXPECT_TRUE(fonts.contains(QStringLiteral("WenQuanYi"))) << fonts.toStdString();
    }
    EXPECT_TRUE(runTool(QStringLiteral("pdftotext"), {r.outputPath, QStringLiteral("-")}).contains(QStringLiteral("他推开门。")));
  }
  setPdfImportedFontFiles({});
  setPdfFontCandidatesForTesting({});
}

}  // namespace
}  // namespace pnd
