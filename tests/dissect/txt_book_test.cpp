// Uploaded TXT books: the heading rule, the split, the decoding of every
// byte-order mark, and the size limit checked before the file is read.

#include "core/text.h"
#include "dissect/dissect_error.h"
#include "dissect/txt_book.h"
#include "temp_home.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Runs f and turns the DissectError it throws into its message, so one EXPECT_EQ checks both that
// the call failed and what the user is told. If f returns normally the marker text comes back,
// which equals none of the expected messages; any other exception type is not caught here.
QString dissectFailure(const std::function<void()>& f) {
  try {
    f();
  } catch (const DissectError& e) {
    return e.message();
  }
  return QStringLiteral("<no failure>");
}

const QString kNotUtf8 = QStringLiteral(
    "这个 TXT 不是 UTF-8 编码（多半是 GBK / ANSI 存的）—— 用记事本打开后「另存为」，编码选 UTF-8，再传一次。");

TEST(TxtHeadings, WhichLinesStartAChapter) {
  struct Row {
    const char* line;
    bool heading;
  };
  // A heading must open the line, so 第一章 in the middle of a sentence does not count. Spaces around
  // the numeral are accepted, a decimal number is not, and Chapter matches in any of the three
  // letter cases listed, with or without a space.
  const QList<Row> rows{
      {"第一章 开端", true},
      {"第12章", true},
      {"第 一百零八 回", true},
      {"第两千卷 终局", true},
      {"第1.5章", false},
      {"Chapter 12: The Storm", true},
      {"CHAPTER 12", true},
      {"chapter12", true},
      {"序章", true},
      {"楔子 风起", true},
      {"番外 三人行", true},
      {"尾声", true},
      {"正文", false},
      {"他说第一章写得不好", false},
      // 41 code units: body text, not a heading.
      {"第一章 这是一句很长很长很长很长很长很长很长很长很长很长很长很长很长很长很长的话", false},
  };
  for (const Row& r : rows) EXPECT_EQ(isTxtHeadingLine(QString::fromUtf8(r.line)), r.heading) << r.line;
}

TEST(TxtSplit, ChaptersComeFromHeadingLines) {
  // The input mixes all three line ends: \r\n, \n and the lone \r before 第二章. If a lone \r did not
  // end a line, that heading would be swallowed by the text of 第一章.
  const TxtBook book = splitTxtChapters(QStringLiteral("某书.txt"),
                                        QStringLiteral("书名页\r\n作者某某\r\n序章\r\n很久以前。\r\n第一章 开端\r\n  他醒了。\r\n\r\n他走了。\r"
                                                       "第二章\n第三章 空\n最后一段"));
  EXPECT_TRUE(book.headingsFound);
  EXPECT_EQ(book.name, QStringLiteral("某书.txt"));
  // The two lines before 序章 belong to no chapter and are dropped, which leaves four headings.
  // ASSERT stops here on a wrong count, because the lines below index the list.
  ASSERT_EQ(book.chapters.size(), 4);
  EXPECT_EQ(book.chapters[0].title, QStringLiteral("序章"));
  EXPECT_EQ(book.chapters[0].text, QStringLiteral("很久以前。"));
  EXPECT_EQ(book.chapters[1].title, QStringLiteral("第一章 开端"));
  // The indentation and the outer line ends go, while the blank line between the paragraphs stays,
  // now written as \n.
  EXPECT_EQ(book.chapters[1].text, QStringLiteral("他醒了。\n\n他走了。"));
  // Two headings in a row: the first has no text.
  EXPECT_EQ(book.chapters[2].text, QString());
  EXPECT_EQ(book.chapters[3].text, QStringLiteral("最后一段"));
}

TEST(TxtSplit, WithoutHeadingsTheWholeTextIsOneChapter) {
  for (const QString& text : {QStringLiteral("  只是一段话。\n又一段。  "), QString()}) {
    const TxtBook book = splitTxtChapters(QStringLiteral("a.txt"), text);
    EXPECT_FALSE(book.headingsFound);
    ASSERT_EQ(book.chapters.size(), 1);
    EXPECT_EQ(book.chapters[0].title, QStringLiteral("全文"));
    // Neither input holds a \r, so replace() changes nothing here. The null string still has to
    // give one chapter, with empty text.
    EXPECT_EQ(book.chapters[0].text, trimmed(text).replace(u'\r', u'\n'));
  }
}

TEST(TxtSplit, AtMostThreeThousandChapters) {
  QString text;
  // arg() fills both %1 places with the same i, so each body names its own chapter and a wrong cut
  // shows up in the text.
  for (int i = 1; i <= 3500; ++i) text += QStringLiteral("第%1章\n正文%1\n").arg(i);
  const TxtBook book = splitTxtChapters(QStringLiteral("长.txt"), text);
  ASSERT_EQ(book.chapters.size(), 3000);
  EXPECT_EQ(book.chapters.last().title, QStringLiteral("第3000章"));
  // The last kept chapter ends where the 3001st heading begins.
  EXPECT_EQ(book.chapters.last().text, QStringLiteral("正文3000"));
}

TEST(TxtDecode, ByteOrderMarksAndStrictUtf8) {
  const QString text = QStringLiteral("第一章 𠀀开端");
  QByteArray le("\xFF\xFE"), be("\xFE\xFF");
  // The character 𠀀 lies outside the basic plane, so this loop sees it as two surrogate code units
  // and the decoder has to join them again.
  for (QChar c : text) {
    // For 第, U+7B2C, the little-endian array gets 2C 7B and the big-endian one 7B 2C.
    le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
  }
  struct Row {
    const char* what;
    QByteArray bytes;
    QString expected;
  };
  // With a UTF-8 mark a broken byte becomes U+FFFD; the same bytes without the mark are refused
  // below. The literals are split because a hex escape would otherwise take the following a or b
  // as further digits.
  const QList<Row> rows{
      {"empty", QByteArray(), QString()},
      {"plain UTF-8", text.toUtf8(), text},
      {"UTF-8 mark", "\xEF\xBB\xBF" + text.toUtf8(), text},
      {"UTF-8 mark with a broken sequence", QByteArray("\xEF\xBB\xBF" "a\xFF" "b"), QStringLiteral("a\uFFFDb")},
      {"UTF-16 LE", le, text},
      {"UTF-16 BE", be, text},
      // An odd count: the last single byte is ignored.
      {"UTF-16 BE odd", be + "\x4E", text},
  };
  for (const Row& r : rows) EXPECT_EQ(decodeTxtBytes(r.bytes), r.expected) << r.what;
  EXPECT_EQ(dissectFailure([] { decodeTxtBytes(QByteArray("a\xFF" "b")); }), kNotUtf8);
  // GBK bytes of 第一章.
  EXPECT_EQ(dissectFailure([] { decodeTxtBytes(QByteArray("\xB5\xDA\xD2\xBB\xD5\xC2")); }), kNotUtf8);
}

TEST(TxtRead, TheSizeLimitComesFirst) {
  TempHome home;
  QByteArray exact(qsizetype(kMaxTxtBytes), 'a');
  // The heading is exactly 10 bytes and replaces 10, so the file stays at the limit, and the
  // chapter text is the limit minus 10.
  exact.replace(0, 10, "Chapter 1\n");
  const QString fits = home.writeFile(QStringLiteral("fits.txt"), exact);
  // The spaces around the path have to be stripped before the file is opened.
  const TxtBook book = readTxtBook(QStringLiteral("  ") + fits + QStringLiteral(" "));
  EXPECT_EQ(book.name, QStringLiteral("fits.txt"));
  ASSERT_EQ(book.chapters.size(), 1);
  EXPECT_EQ(book.chapters[0].text.size(), kMaxTxtBytes - 10);

  // One byte more is refused; the content is not even valid UTF-8, which
  // shows it was never decoded.
  const QString over = home.writeFile(QStringLiteral("over.txt"), QByteArray(qsizetype(kMaxTxtBytes) + 1, '\xFF'));
  // One byte over still rounds to 20.0 in the message.
  EXPECT_EQ(dissectFailure([&] { readTxtBook(over); }),
            QStringLiteral("这个 TXT 有 20.0 MB，超过 20MB 上限 —— 先切成几卷再传。"));
  EXPECT_EQ(txtTooLargeMessage(qint64(23.4 * 1024 * 1024)), QStringLiteral("这个 TXT 有 23.4 MB，超过 20MB 上限 —— 先切成几卷再传。"));
  EXPECT_EQ(dissectFailure([&] { readTxtBook(home.root()); }),
            QStringLiteral("这不是一个普通文件（是文件夹或设备），请重新选一个 TXT。"));
  EXPECT_EQ(dissectFailure([&] { readTxtBook(home.root() + QStringLiteral("/gone.txt")); }),
            QStringLiteral("这个文件找不到了（可能被移走或改过名），请重新选一次。"));
}

}  // namespace
