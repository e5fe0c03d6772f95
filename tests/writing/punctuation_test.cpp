/*
 * Checks how half-width punctuation becomes Chinese punctuation at three depths: the converted
 * text, the plan of matches behind it, and the mask of positions that stay as they are. The table
 * runs whole texts through the default rules; the later tests read the plan's notes, append a rule
 * of their own and look at the mask directly. The tests share no state.
 */
#include "writing/punctuation.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {

QString convert(const QString& text) { return applyPunctuationRules(text, defaultPunctuationRules()); }

}  // namespace

// The neighbours of a full stop decide its fate: in 世界. before a space it becomes 。, before the D
// of Done it stays, and of two in a row both stay. A mark that was itself converted counts as
// Chinese text, so 好,. ends in 。 although a comma stands before the stop.
TEST(Punctuation, ConversionTable) {
  struct Case {
    const char* name;
    QString input;
    QString output;
  } cases[] = {
      {"sentence ends", QStringLiteral("你好,世界. 再见."), QStringLiteral("你好，世界。 再见。")},
      {"full stop before a letter", QStringLiteral("世界.Done"), QStringLiteral("世界.Done")},
      {"numbers abbreviations files", QStringLiteral("3.14 U.S. a.txt"), QStringLiteral("3.14 U.S. a.txt")},
      {"end of text", QStringLiteral("完了."), QStringLiteral("完了。")},
      {"two full stops", QStringLiteral("完了.."), QStringLiteral("完了..")},
      {"after a converted comma", QStringLiteral("好,."), QStringLiteral("好，。")},
      {"four quotes pair", QStringLiteral("\"好\"\"走\""), QStringLiteral("“好”“走”")},
      {"three quotes", QStringLiteral("\"好\"\"走"), QStringLiteral("“好”“走")},
      {"single quotes", QStringLiteral("'甲'"), QStringLiteral("‘甲’")},
      {"fenced code", QStringLiteral("```\na,b.\n```\n甲,乙"), QStringLiteral("```\na,b.\n```\n甲，乙")},
      {"unclosed fence", QStringLiteral("甲,\n```\na,b"), QStringLiteral("甲，\n```\na,b")},
      {"inline code", QStringLiteral("用`a,b`和``c`,d``吧,"), QStringLiteral("用`a,b`和``c`,d``吧，")},
      {"unmatched backtick run", QStringLiteral("``a,b`"), QStringLiteral("``a，b`")},
      {"bare address nested parentheses", QStringLiteral("见https://x.org/a_(b,c)/d,e 好,"),
       QStringLiteral("见https://x.org/a_(b,c)/d,e 好，")},
      {"address closed by an outer parenthesis", QStringLiteral("(见http://x.org/a)"),
       QStringLiteral("（见http://x.org/a）")},
      {"link target kept, text converted", QStringLiteral("[甲,乙](http://a.b/c,d(e))"),
       QStringLiteral("[甲，乙](http://a.b/c,d(e))")},
      {"image bang kept", QStringLiteral("![图](a.png)!"), QStringLiteral("![图](a.png)！")},
      {"surrogate pair before full stop", QStringLiteral("\U00020000."), QStringLiteral("\U00020000。")},
      {"empty", QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(c.input), c.output);
  }
}

TEST(Punctuation, UnpairedQuoteNoteAndCustomRules) {
  // Double quotes alternate between opening and closing, so the third of three opens a pair that
  // has no end: it becomes “ and carries the note.
  const QList<PunctuationMatch> plan = planPunctuation(QStringLiteral("\"好\"\"走"), defaultPunctuationRules());
  ASSERT_EQ(plan.size(), 3);
  EXPECT_EQ(unpairedQuoteCount(plan), 1);
  EXPECT_EQ(plan[2].rule.note, QStringLiteral("引号不配对：半角双引号一共 3 个，最后一个按左引号处理"));
  EXPECT_EQ(plan[2].to, QStringLiteral("“"));

  QList<PunctuationRule> rules = defaultPunctuationRules();
  // The three-dot rule has to win over the default one for a single stop, though it comes later in
  // the list.
  rules.append({QStringLiteral("..."), QStringLiteral("……"), kTemporaryRuleNote});
  EXPECT_EQ(applyPunctuationRules(QStringLiteral("好了..."), rules), QStringLiteral("好了……"));
  EXPECT_TRUE(planPunctuation(QStringLiteral("a,b"), {}).isEmpty());
}

TEST(Punctuation, ProtectedSpansMarkWhatStays) {
  const QString text = QStringLiteral("a`b`c");
  const std::vector<bool> m = protectedSpans(text);
  // One flag for each QChar, the backticks included.
  EXPECT_EQ(m, (std::vector<bool>{false, true, true, true, false}));
  EXPECT_TRUE(isHanCharacter(QChar(0x4E2D)));
  EXPECT_FALSE(isHanCharacter(QChar(u'a')));
}
