/*
 * Checks word counts, digit padding, local time stamps, chapter paths and the refusal of NUL in
 * paths. Most tests loop over a table and print the input on failure, so the failing row can be
 * told. The count over UTF-8 bytes is compared with the count over decoded text instead of fixed
 * figures, so the first test sets the counting rules and the second carries them over to bytes.
 */
#include "core/text_measures.h"

#include "local_zone.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <iterator>
#include <random>

using namespace pnd;

TEST(TextMeasures, CountWords) {
  struct Case {
    const char16_t* text;
    int words;
  };
  // White space at both ends, U+3000 and U+00A0 included, is not counted, but a run inside is one
  // step: "hello world" is hello, space, world. ASCII letters, digits and underscores run
  // together, so "v1.0.2" is v1 . 0 . 2, five steps. A run of ASCII dots is one step, while each
  // U+2026 counts by itself.
  const Case cases[] = {
      {u"", 0},
      {u" \u3000 \u00a0\t\r\n", 0},
      {u"hello world", 3},
      {u"一二三。", 4},
      {u"1.2", 3},
      {u"\u2026\u2026", 2},
      {u"....", 1},
      {u"snake_case_name", 1},
      {u"  第1章 开始  ", 6},  // 第, 1, 章, space, 开, 始
      {u"a\nb", 3},
      {u"v1.0.2", 5},
      {u"\U0001F600", 2},  // one emoji: two UTF-16 units, each a step
  };
  for (const Case& c : cases) EXPECT_EQ(countWords(QString::fromUtf16(c.text)), c.words) << QString::fromUtf16(c.text).toStdString();
}

// The count over UTF-8 bytes is the count of the decoded text, whatever the
// bytes: the same figure whichever way a chapter is counted.
TEST(TextMeasures, CountWordsUtf8IsTheCountOfTheDecodedText) {
  // QString::fromUtf8 drops this mark at the start of the text but keeps it further in, so the
  // rows below place it first, doubled and in the middle.
  const QByteArray bom = "\xEF\xBB\xBF";
  const QByteArray cases[] = {
      "",
      " \t\r\n",
      "# \xE7\xAC\xAC" "1\xE7\xAB\xA0\n\n\xE6\xAD\xA3\xE6\x96\x87\n",  // "# 第1章\n\n正文\n"
      QStringLiteral("一二三。夜色沉沉，城头的灯一盏接一盏亮起来。").toUtf8(),
      QStringLiteral("第一行\r\n\r\n第二行\r\n").toUtf8(),
      "\n\n\n",
      "a\n\n\nb",
      QStringLiteral("## 标题\n\n- 列表 *强调* `code_x`\n> 引用 [链接](http://a.b/c_d)\n\n---\n").toUtf8(),
      QStringLiteral("\u00A0\u3000 正文 \u3000\u00A0").toUtf8(),
      QStringLiteral("\u3000\u3000").toUtf8(),
      "\t\v\fx\f\v",
      QStringLiteral("😀").toUtf8(),
      QStringLiteral("a😀b 👨‍👩‍👧 🇨🇳").toUtf8(),
      QStringLiteral("e\u0301 é").toUtf8(),
      "v1.0.2 ... hello_world 42",
      QStringLiteral("……——「」").toUtf8(),
      bom,
      bom + " x ",
      bom + bom + "x",
      "a" + bom + "b",
      QByteArray("a\0b", 3),
      "\xEF\xBF\xBE \xF0\x9F\xBF\xBE",  // noncharacters decode as they are
      // Bytes that do not decode.
      "\xFF",
      "abc\xC3",
      "\xC0\x80",
      "\xED\xA0\x80",  // a surrogate
      "\xF4\x90\x80\x80",
      "\xE3\x80",  // U+3000 cut short
      "\xF0\x9F\x98\xE3\x80\x80",
      "\xE3\xC2\xA0",
      "\x80\x80 x",
      bom + "\xFF",
  };
  for (const QByteArray& c : cases)
    EXPECT_EQ(countWordsUtf8(c), countWords(QString::fromUtf8(c))) << c.toHex(' ').toStdString();

  // Texts joined from those pieces and from lone bytes, in many orders.
  std::mt19937 pick(67);
  const auto pieces = std::size(cases);
  // The seed is constant and the standard fixes the generator's output, so a failing round comes
  // back on each run. Zero to five parts are joined, which includes the empty text.
  for (int round = 0; round < 3000; ++round) {
    QByteArray text;
    const int parts = int(pick() % 6);
    for (int i = 0; i < parts; ++i) {
      // About a quarter of the parts are single bytes of any value. They can break or complete a
      // character across a joint: "\xE3\x80" followed by a lone 0x80 becomes U+3000, which is
      // white space.
      if (pick() % 4 == 0)
        text += char(pick() % 256);
      else
        text += cases[pick() % pieces];
    }
    ASSERT_EQ(countWordsUtf8(text), countWords(QString::fromUtf8(text))) << text.toHex(' ').toStdString();
  }
}

TEST(TextMeasures, PadTwoDigits) {
  EXPECT_EQ(padTwoDigits(0), QStringLiteral("00"));
  EXPECT_EQ(padTwoDigits(7), QStringLiteral("07"));
  EXPECT_EQ(padTwoDigits(12), QStringLiteral("12"));
  // Two digits are a minimum width; longer numbers are not cut.
  EXPECT_EQ(padTwoDigits(123), QStringLiteral("123"));
}

TEST(TextMeasures, LocalTimesWithOffsetAndDateKeys) {
  // The 789 ms must not show up in the text, and the early hour lets a zone west of UTC fall on
  // the previous day.
  const QDateTime utc(QDate(2025, 3, 7), QTime(1, 5, 0, 789), Qt::UTC);
  struct Case {
    const char* tz;
    const char* iso;
    const char* dateKey;
  };
  // POSIX zone strings count westward, so "CST-8" is eight hours ahead of UTC and "EST5" five
  // behind: 01:05 less 5 hours is 20:05 on the 6th, which moves the date key too. UTC is written
  // +00:00, not Z.
  const Case cases[] = {
      {"UTC0", "2025-03-07T01:05:00+00:00", "2025-03-07"},
      {"CST-8", "2025-03-07T09:05:00+08:00", "2025-03-07"},
      {"EST5", "2025-03-06T20:05:00-05:00", "2025-03-06"},
      {"IST-5:30", "2025-03-07T06:35:00+05:30", "2025-03-07"},
  };
  for (const Case& c : cases) {
    test::LocalZone zone(c.tz);
    EXPECT_EQ(formatLocalIsoWithOffset(utc), QString::fromLatin1(c.iso)) << c.tz;
    EXPECT_EQ(formatDateKey(utc), QString::fromLatin1(c.dateKey)) << c.tz;
    EXPECT_EQ(formatLocalIsoWithOffset(MicroTime::fromMillis(utc.toMSecsSinceEpoch())), QString::fromLatin1(c.iso));
  }
}

TEST(TextMeasures, ChapterPaths) {
  struct Case {
    const char16_t* path;
    bool chapter;
  };
  // The folder must be a whole path segment with a file below it: a file name that merely begins
  // with the folder's name fails, as does the folder alone. Both separators work, and the
  // extension matches in either case.
  const Case cases[] = {
      {u"", false},
      {u"章节内容/第1章.md", true},
      {u"./章节内容/第1章.md", true},
      {u"././章节内容/第2章.md", true},
      {u".\\章节内容\\第3章.md", true},
      {u"/home/w/小说/章节内容/第1章.md", true},
      {u"C:\\Users\\w\\小说\\章节内容\\第1章.MD", true},
      {u"小说资料/章节内容大纲.md", false},
      {u"小说资料/故事大纲.md", false},
      {u"章节内容", false},
      {u"../章节内容/x.md", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isChapterPath(QString::fromUtf16(c.path)), c.chapter) << QString::fromUtf16(c.path).toStdString();
}

TEST(TextMeasures, ChapterPathParts) {
  const auto win = chapterPathParts(QString::fromUtf16(u"C:\\Users\\w\\我的小说\\章节内容\\第1章.MD"));
  ASSERT_TRUE(win);
  // Only the separators change; the drive letter and the upper-case extension stay as given.
  EXPECT_EQ(win->normalizedPath, QString::fromUtf16(u"C:/Users/w/我的小说/章节内容/第1章.MD"));
  EXPECT_EQ(win->projectRoot, QString::fromUtf16(u"C:/Users/w/我的小说"));
  EXPECT_EQ(win->insidePath, QString::fromUtf16(u"章节内容/第1章.MD"));

  const auto posix = chapterPathParts(QString::fromUtf16(u"/home/w/书/章节内容/卷一/第2章.md"));
  ASSERT_TRUE(posix);
  EXPECT_EQ(posix->projectRoot, QString::fromUtf16(u"/home/w/书"));
  // Subfolders below the chapter folder stay in the inside path.
  EXPECT_EQ(posix->insidePath, QString::fromUtf16(u"章节内容/卷一/第2章.md"));

  // A root of one character before the folder is still a root.
  EXPECT_EQ(chapterPathParts(QString::fromUtf16(u"./章节内容/第1章.md"))->projectRoot, QStringLiteral("."));
  // The first path passes isChapterPath but has no root before the folder, so it cannot be split;
  // in the second the root would be empty.
  const char16_t* none[] = {u"章节内容/第1章.md", u"/章节内容/第1章.md", u"/home/w/书/章节内容/第1章.txt",
                            u"/home/w/书/小说资料/大纲.md", u""};
  for (const char16_t* p : none) EXPECT_FALSE(chapterPathParts(QString::fromUtf16(p))) << QString::fromUtf16(p).toStdString();
}

TEST(TextMeasures, RejectNulInPath) {
  // Only NUL is refused: an empty path, a step upwards and a U+3000 all pass.
  const QString ok[] = {QStringLiteral("a/b.md"), QStringLiteral(""), QStringLiteral("..\\x"), QString::fromUtf16(u"章节内容/\u3000.md")};
  for (const QString& p : ok) EXPECT_NO_THROW(rejectNulInPath(p));
  const QString bad[] = {QString(QChar(u'\0')), QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b.md"),
                         QStringLiteral("/tmp/x.md") + QChar(u'\0')};
  for (const QString& p : bad) {
    try {
      rejectNulInPath(p);
      // Reached only when nothing was thrown. ADD_FAILURE does not stop the test, so the remaining
      // paths are still tried.
      ADD_FAILURE() << "accepted a NUL";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.argument(), QStringLiteral("path"));
      EXPECT_EQ(e.message(), QStringLiteral("NUL segment is not supported"));
    }
  }
}
