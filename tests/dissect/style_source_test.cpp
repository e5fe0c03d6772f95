// What a style is distilled from: counting, even sampling of long texts,
// and the local files (.txt / .md / .docx) with their refusals.

#include "dissect/style_source.h"
#include "dissect_fixture.h"
#include "temp_home.h"
#include "transfer/document_import.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Gives back the wording of a refusal, so each case below can be compared with the exact text the
// user sees. Exceptions of other types are not caught and fail the test.
QString sourceFailure(const std::function<void()>& f) {
  try {
    f();
  } catch (const DocxImportError& e) {
    return e.message();
  }
  return QStringLiteral("<no failure>");
}

TEST(StyleCounts, NonSpaceCharactersAndTheirText) {
  // Counted are 一, 二, 𠀀 and a. The ideographic space and U+FEFF are left out like ordinary spaces,
  // and 𠀀 counts once although it takes two UTF-16 units.
  EXPECT_EQ(countNonSpaceChars(QStringLiteral(" 一\u3000二\n𠀀 \uFEFFa")), 4);
  // From 10,000 on the count is given in units of 万 with one decimal, rounded: 99,990 is 9.999 and
  // prints as 10.0.
  const QList<QPair<qint64, QString>> rows{{0, QStringLiteral("0 字")},
                                           {9999, QStringLiteral("9999 字")},
                                           {10000, QStringLiteral("1.0 万字")},
                                           {99990, QStringLiteral("10.0 万字")},
                                           {123456, QStringLiteral("12.3 万字")}};
  for (const auto& [n, text] : rows) EXPECT_EQ(formatCharCount(n), text) << n;
}

TEST(StyleSampling, LongTextsBecomeElevenEvenSlices) {
  // Exactly 100,000 is still taken whole; one more character starts the slicing.
  const DistillSample whole = sampleEvenly(QString(100000, u'字'));
  EXPECT_EQ(whole.segments, 1);
  EXPECT_EQ(whole.sampledChars, 100000);

  // 100,001: 11 slices of ceil(100001 / 11) = 9091, the first from the
  // start and the last ending at the end.
  QString text;
  // Neighbouring characters differ, so a piece taken one place off would not match the start or
  // the end.
  for (int i = 0; i < 100001; ++i) text += QChar(char16_t(0x4E00 + i % 2000));
  const DistillSample cut = sampleEvenly(text);
  EXPECT_EQ(cut.segments, 11);
  EXPECT_EQ(cut.sourceChars, 100001);
  const QStringList pieces = cut.text.split(QStringLiteral("\n\n"));
  ASSERT_EQ(pieces.size(), 11);
  EXPECT_TRUE(text.startsWith(pieces.first()));
  EXPECT_TRUE(text.endsWith(pieces.last()));
  // Each slice gives at most 100,000 / 11 = 9,090 characters, rounded down, so eleven of them make
  // 99,990 and stay within the limit.
  EXPECT_EQ(pieces.first().size(), 9090);
  EXPECT_EQ(pieces.last().size(), 9090);

  // 110,000 code points, 101,000 of them not space: slices of 10,000 whose
  // middle 9,090 are taken, 455 in.
  QString spaced;
  // Nine of every 110 characters are spaces, 9,000 in all. The decision to cut depends on the
  // characters that are not spaces, while the slices are measured over all of them.
  for (int i = 0; i < 110000; ++i) spaced += (i % 110 >= 50 && i % 110 < 59) ? QChar(u' ') : QChar(char16_t(0x4E00 + i % 3000));
  ASSERT_EQ(countNonSpaceChars(spaced), 101000);
  const DistillSample mid = sampleEvenly(spaced);
  const QStringList slices = mid.text.split(QStringLiteral("\n\n"));
  ASSERT_EQ(slices.size(), 11);
  // Slice 1 starts at 10,000, and (10,000 - 9,090) / 2 = 455 characters are skipped on either side
  // of its middle.
  EXPECT_EQ(slices[1], spaced.mid(10000 + 455, 9090));
  EXPECT_EQ(slices[9], spaced.mid(90000 + 455, 9090));
  // The last piece is taken from the end of the text, not from the middle of its slice.
  EXPECT_EQ(slices[10], spaced.mid(110000 - 9090));
  // The blank lines that join the pieces are not counted.
  EXPECT_EQ(mid.sampledChars, countNonSpaceChars(mid.text));
}

TEST(StyleSources, Extensions) {
  // The last dot of the file name decides: a name that only starts with a dot has no extension,
  // and a dot in a folder name does not count. Spaces around the path are trimmed.
  const QList<QPair<QString, QString>> rows{{QStringLiteral("/a/Novel.TXT"), QStringLiteral(".txt")},
                                            {QStringLiteral("/a/.txt"), QString()},
                                            {QStringLiteral("/a.b/c"), QString()},
                                            {QStringLiteral(" /a/x.tar.Docx "), QStringLiteral(".docx")}};
  for (const auto& [path, ext] : rows) EXPECT_EQ(lowerExtensionOf(path), ext) << path.toStdString();
  EXPECT_TRUE(isSupportedStyleSource(QStringLiteral("/a/Novel.TXT")));
  // The extension is fine here; it is the relative path that is refused.
  EXPECT_FALSE(isSupportedStyleSource(QStringLiteral("rel/a.txt")));
  EXPECT_FALSE(isSupportedStyleSource(QStringLiteral("/a/b.pdf")));
}

TEST(StyleSources, FilesAreReadOrRefusedInTheirOwnWords) {
  TempHome home;
  // The file starts with a UTF-8 byte order mark, which must not show up in the text.
  const QString txt = home.writeFile(QStringLiteral("a.txt"), "\xEF\xBB\xBF风来了。");
  EXPECT_EQ(readStyleSourceText(txt), QStringLiteral("风来了。"));
  const QString md = home.writeFile(QStringLiteral("b.MD"), "# 标题\n正文");
  EXPECT_EQ(readStyleSourceText(md), QStringLiteral("# 标题\n正文"));
  const QString docx = home.writeFile(QStringLiteral("c.docx"), docxOf({QStringLiteral("第一段"), QStringLiteral("第二段")}));
  EXPECT_TRUE(readStyleSourceText(docx).contains(QStringLiteral("第一段")));
  EXPECT_TRUE(readStyleSourceText(docx).contains(QStringLiteral("第二段")));

  // Named like a text file, so it passes the extension check and is refused for being a folder.
  const QString folder = home.root() + QStringLiteral("/dir.txt");
  QDir().mkpath(folder);
  struct Row {
    const char* what;
    QString path;
    QString message;
  };
  // The files are written while this list is built. The oversized one is one byte over the limit
  // and full of 0xFF, which is not UTF-8 either, so its message shows that size is checked before
  // decoding.
  const QList<Row> rows{
      {"blank", QStringLiteral("  "), QStringLiteral("没拿到文件路径，请重新选一次文件。")},
      {"missing", home.root() + QStringLiteral("/gone.txt"), QStringLiteral("这个文件找不到了（可能被移走或改过名），请重新选一次。")},
      {"pdf", home.writeFile(QStringLiteral("d.pdf"), "%PDF"),
       QStringLiteral("只支持 txt / md / docx，这个文件是 .pdf —— 用 Word / WPS 另存为 txt 或 md 再试。")},
      {"no extension", home.writeFile(QStringLiteral("plain"), "x"), QStringLiteral("这个文件没有后缀，认不出格式 —— 只支持 txt / md / docx。")},
      {"gbk", home.writeFile(QStringLiteral("g.txt"), "\xB5\xDA\xD2\xBB"),
       QStringLiteral("这个文件不是 UTF-8 编码（多半是 GBK / ANSI 存的）—— 用记事本打开后「另存为」，编码选 UTF-8，再选一次。")},
      {"a folder", folder,
       QStringLiteral("这不是一个普通文件（是文件夹或设备），请重新选一次。")},
      {"not a zip", home.writeFile(QStringLiteral("e.docx"), "not a zip"),
       QStringLiteral("这个 .docx 打不开（可能已损坏，或者根本不是 Word 文件）—— 用 Word / WPS 另存为 txt 或 md 再试。")},
      {"no body", home.writeFile(QStringLiteral("f.docx"), zipBytes({{QStringLiteral("word/styles.xml"), "<x/>"}})),
       QStringLiteral("这个 .docx 里找不到正文（缺 word/document.xml）—— 另存为 txt 或 md 再试。")},
      {"empty body", home.writeFile(QStringLiteral("h.docx"), zipBytes({{QStringLiteral("word/document.xml"), QByteArray()}})),
       QStringLiteral("这个 .docx 的正文是空的 —— 换个文件，或另存为 txt 再试。")},
      {"over 20 MiB", home.writeFile(QStringLiteral("big.md"), QByteArray(qsizetype(kMaxStyleSourceBytes) + 1, '\xFF')),
       QStringLiteral("这个文件有 20.0 MB，超过 20MB 上限 —— 截一部分另存成 txt 再试。")},
  };
  for (const Row& r : rows) EXPECT_EQ(sourceFailure([&] { readStyleSourceText(r.path); }), r.message) << r.what;

  // A body inflating past 64 MiB is refused while it inflates.
  QByteArray blanks(qsizetype(kMaxDocxBodyBytes) + 1024, ' ');
  // Blanks compress to very little, so the file itself stays far below the 20 MiB limit and only
  // the inflated size can stop it.
  const QString bomb = home.writeFile(QStringLiteral("bomb.docx"), zipBytes({{QStringLiteral("word/document.xml"), blanks}}));
  // Frees the 64 MiB before the reader begins to inflate its own copy.
  blanks.clear();
  EXPECT_EQ(sourceFailure([&] { readStyleSourceText(bomb); }),
            QStringLiteral("这个 .docx 的正文解压后太大，已停止读取 —— 另存为 txt 再试。"));
}

TEST(StyleSources, DroppedPaths) {
  // The second path has spaces around it and the third repeats the first.
  const StyleSourceDrop three = partitionStyleSourceDrop(
      {QStringLiteral("/a/1.txt"), QStringLiteral(" /a/2.md "), QStringLiteral("/a/1.txt"), QStringLiteral("/a/3.docx")});
  EXPECT_EQ(three.accepted, (QStringList{QStringLiteral("/a/1.txt"), QStringLiteral("/a/2.md"), QStringLiteral("/a/3.docx")}));
  // The count comes after duplicates are removed, so four dropped paths are announced as three.
  EXPECT_EQ(three.multipleFilesNotice, QStringLiteral("一次只能处理一份，先用拖进来的第一份（共 3 份）。"));
  const StyleSourceDrop refused = partitionStyleSourceDrop({QStringLiteral("rel/a.txt"), QStringLiteral("/a/b.pdf")});
  EXPECT_TRUE(refused.accepted.isEmpty());
  EXPECT_EQ(refused.rejected, (QStringList{QStringLiteral("rel/a.txt"), QStringLiteral("/a/b.pdf")}));
  // The notice is about several usable files, so two refused ones do not set it.
  EXPECT_FALSE(refused.multipleFilesNotice);
}

}  // namespace
