#include "writing/manuscript_text.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

struct TidyCase {
  const char* name;
  QString input;
  QString output;
  int spaces;
  int blanks;
  int indents;
};

}  // namespace

TEST(TidyManuscript, TableOfCases) {
  const QString ind = QStringLiteral("\u3000\u3000");
  const TidyCase cases[] = {
      {"empty", QString(), QString(), 0, 0, 0},
      {"blank lines only", QStringLiteral("\n\n\n"), QString(), 0, 4, 0},
      {"three blanks between paragraphs", QStringLiteral("甲\n\n\n\n乙"), ind + QStringLiteral("甲\n\n") + ind + QStringLiteral("乙"), 0, 2, 2},
      {"leading and trailing blanks", QStringLiteral("\n\n甲\n\n"), ind + QStringLiteral("甲"), 0, 4, 1},
      {"three spaces and a tab at the end", QStringLiteral("甲   \t"), ind + QStringLiteral("甲"), 4, 0, 1},
      {"ascii indent replaced", QStringLiteral("  甲"), ind + QStringLiteral("甲"), 2, 0, 1},
      {"one ideographic space gets two more", QStringLiteral("\u3000甲"), QStringLiteral("\u3000\u3000\u3000甲"), 0, 0, 1},
      {"trailing ideographic space removed", QStringLiteral("\u3000\u3000甲\u3000"), ind + QStringLiteral("甲"), 1, 0, 0},
      {"numbered list kept", QStringLiteral("1. 第一"), QStringLiteral("1. 第一"), 0, 0, 0},
      {"enumeration comma indented", QStringLiteral("1、第一"), ind + QStringLiteral("1、第一"), 0, 0, 1},
      {"structure kept", QStringLiteral("# 标题\n> 引\n- 项\n|表|\n![图](a)\n[链](b)"),
       QStringLiteral("# 标题\n> 引\n- 项\n|表|\n![图](a)\n[链](b)"), 0, 0, 0},
      {"carriage returns", QStringLiteral("\r甲\r\n乙\r"), ind + QStringLiteral("甲\n") + ind + QStringLiteral("乙"), 3, 0, 2},
      {"fence kept byte for byte", QStringLiteral("```\n  a  \n\n\n```\n甲"),
       QStringLiteral("```\n  a  \n\n\n```\n") + ind + QStringLiteral("甲"), 0, 0, 1},
      {"unclosed fence protects the rest", QStringLiteral("甲\n ```js\n  x\n\n\n  "),
       ind + QStringLiteral("甲\n ```js\n  x\n\n\n  "), 0, 0, 1},
      {"no-break spaces never indented", QStringLiteral("\u00a0\u00a0"), QStringLiteral("\u00a0\u00a0"), 0, 0, 0},
  };
  for (const TidyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TidyResult r = tidyManuscript(c.input);
    EXPECT_EQ(r.text, c.output);
    EXPECT_EQ(r.removedSpaces, c.spaces);
    EXPECT_EQ(r.squeezedBlankLines, c.blanks);
    EXPECT_EQ(r.indentedParagraphs, c.indents);
  }
}

TEST(TidyManuscript, SecondTidyFindsNothingAndTheNoticeListsOnlyCountsAboveZero) {
  const TidyResult first = tidyManuscript(QStringLiteral("  甲  \n\n\n乙"));
  EXPECT_TRUE(first.changedAnything());
  EXPECT_EQ(describeTidyResult(first), QStringLiteral("去掉了 4 处多余空格、压掉 1 个空行、给 2 段补了首行缩进"));
  const TidyResult second = tidyManuscript(first.text);
  EXPECT_FALSE(second.changedAnything());
  TidyResult onlyBlanks;
  onlyBlanks.squeezedBlankLines = 3;
  EXPECT_EQ(describeTidyResult(onlyBlanks), QStringLiteral("压掉 3 个空行"));
}

TEST(FindMatches, TableOfCases) {
  struct Case {
    const char* name;
    QString haystack;
    QString field;
    QList<qsizetype> starts;
  } cases[] = {
      {"mixed case", QStringLiteral("Alice 和 ALICE 和 alice\n"), QStringLiteral("aLiCe"), {0, 8, 16}},
      {"blank term", QStringLiteral("   甲\n"), QStringLiteral("   "), {}},
      {"trimmed term", QStringLiteral("林晚林晚\n"), QStringLiteral(" 林晚\u3000"), {0, 2}},
      {"overlapping run gives one", QStringLiteral("aaa\n"), QStringLiteral("aa"), {0}},
      {"four in a row gives two", QStringLiteral("哈哈哈哈\n"), QStringLiteral("哈哈"), {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findMatches(c.haystack, searchTermOf(c.field)), c.starts);
  }
}

TEST(FindMatches, SelectionReplacementAndCounter) {
  const QList<qsizetype> m{0, 5, 9};
  EXPECT_EQ(matchAtSelection(m, 2, 5, 7), 1);
  EXPECT_EQ(matchAtSelection(m, 2, 5, 6), -1);
  EXPECT_EQ(matchAtSelection(m, 2, 9, 9), 2);
  EXPECT_EQ(matchAtSelection(m, 2, -1, -1), -1);
  EXPECT_EQ(matchAfter(m, 6), 2);
  EXPECT_EQ(matchAfter(m, 10), 0);
  EXPECT_EQ(matchAfter({}, 0), -1);
  EXPECT_EQ(matchCounterText(-1, 3), QStringLiteral("第 0 / 3 处"));
  EXPECT_EQ(matchCounterText(0, 3), QStringLiteral("第 1 / 3 处"));

  // A replacement containing the term: the next match is the first at or
  // after the end of the inserted text.
  const QString text = QStringLiteral("猫，猫，猫\n");
  const QString term = searchTermOf(QStringLiteral("猫"));
  const QString once = text.left(0) + QStringLiteral("小猫") + text.mid(1);
  const QList<qsizetype> after = findMatches(once, term);
  EXPECT_EQ(after, (QList<qsizetype>{1, 3, 5}));
  EXPECT_EQ(matchAfter(after, 2), 1);

  const QString all = replaceAllMatches(text, findMatches(text, term), term.size(), QStringLiteral("狗"));
  EXPECT_EQ(all, QStringLiteral("狗，狗，狗\n"));
  EXPECT_EQ(wholeTextReplacement(all, 99).text, QStringLiteral("狗，狗，狗"));
  EXPECT_EQ(wholeTextReplacement(all, 99).caret, 5);
  EXPECT_EQ(wholeTextReplacement(QString(), -1).caret, 0);
}

TEST(Markup, WrapAndLinkTable) {
  struct Case {
    const char* name;
    TextEdit got;
    QString text;
    qsizetype caret;
  } cases[] = {
      {"bold on a caret", wrapSelection(QStringLiteral("甲乙"), 1, 1, QStringLiteral("**")), QStringLiteral("甲****乙"), 3},
      {"italic on a selection", wrapSelection(QStringLiteral("甲乙丙"), 1, 2, QStringLiteral("*")),
       QStringLiteral("甲*乙*丙"), 3},
      {"no selection", wrapSelection(QStringLiteral("甲"), -1, -1, QStringLiteral("**")), QStringLiteral("甲"), 0},
      {"link on a caret", insertLink(QStringLiteral("甲"), 1, 1, QStringLiteral("https://a.b")),
       QStringLiteral("甲[https://a.b](https://a.b)"), 27},
      {"link on blank selection", insertLink(QStringLiteral("甲  乙"), 1, 3, QStringLiteral("u")),
       QStringLiteral("甲[u](u)乙"), 7},
      {"link on words", insertLink(QStringLiteral("看这里"), 1, 3, QStringLiteral("u")), QStringLiteral("看[这里](u)"), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.text, c.text);
    EXPECT_EQ(c.got.caret, c.caret);
  }
}
