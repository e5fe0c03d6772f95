/*
 * Checks the text comparison from its small helpers up to whole chapters: splitting into lines,
 * narrowing a changed pair, merging ranges, the highlights built from them, and the three-way
 * merge of two edits. Fixed tables pin exact offsets, while generated chapters are compared with
 * the diff program, which must therefore be installed where the tests run. Ranges are half-open
 * and count QChars; removed ones index the old text and added ones the new text.
 */
#include "writing/text_diff.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;

namespace pnd {
// It sits in the namespace of CharRange so that gtest finds it by argument lookup; without it a
// failed comparison would show the raw bytes of the range.
inline void PrintTo(const CharRange& r, std::ostream* os) { *os << "[" << r.start << "," << r.end << ")"; }
}  // namespace pnd

namespace {

using Ranges = QList<CharRange>;

// Joined without a final line feed, so the callers supply the ones around it: lines(2, 旧行) is 旧行0,
// a line feed, 旧行1.
QString lines(int count, const QString& stem) {
  QStringList out;
  for (int i = 0; i < count; ++i) out << stem + QString::number(i);
  return out.join(u'\n');
}

struct HighlightCase {
  const char* name;
  QString before;
  QString after;
  Ranges removed;
  Ranges added;
};

// Equal numbers of removed and added lines are paired and narrowed, so 甲一 against 甲三 marks one
// character. Unequal numbers mark the block from its first line to its last, line feeds between
// them included: 乙 and 丙 give [2,5). An added empty line has no characters to mark and yields an
// empty range such as [2,2).
TEST(TextDiff, HighlightsOfTheCasesTheReviewMeets) {
  const QString head = QStringLiteral("甲乙丙丁戊己");
  const QString tail = QStringLiteral("庚辛壬癸子");
  // Comparing single QChars would keep the shared D840 and mark [2,3), cutting the character in
  // half. The mark has to widen to the whole pair, [1,3).
  const QString clash = QStringLiteral("𠀀");  // U+20000: D840 DC00
  const QString clash2 = QStringLiteral("𠀁");  // U+20001: D840 DC01
  // The mirror case: DC00 is shared with the first character, so a comparison from the end would
  // stop in the middle of the pair.
  const QString other = QStringLiteral("𡀀");  // U+21000: D844 DC00
  const QList<HighlightCase> cases{
      {"equal texts", QStringLiteral("一\n二"), QStringLiteral("一\n二"), {}, {}},
      {"both empty", QString(), QString(), {}, {}},
      {"empty before", QString(), QStringLiteral("新文件"), {}, {{0, 3}}},
      {"empty after", QStringLiteral("旧文件"), QString(), {{0, 3}}, {}},
      {"middle line differs", QStringLiteral("a\nb\nc"), QStringLiteral("a\nx\nc"), {{2, 3}}, {{2, 3}}},
      {"six characters inserted mid-line", head + tail, head + QStringLiteral("新写的六个字") + tail, {}, {{6, 12}}},
      {"only a line feed appended", QStringLiteral("a"), QStringLiteral("a\n"), {}, {{2, 2}}},
      {"two lines swap", QStringLiteral("a\nb"), QStringLiteral("b\na"), {{0, 1}}, {{2, 3}}},
      {"CRLF lost on one line", QStringLiteral("一\r\n二\r\n三"), QStringLiteral("一\r\n二\n三"), {{4, 5}}, {}},
      {"CRLF against LF everywhere", QStringLiteral("一\r\n二\r\n三"), QStringLiteral("一\n二\n三"),
       {{1, 2}, {4, 5}}, {}},
      {"pair sharing the high surrogate", QStringLiteral("前") + clash + QStringLiteral("后"),
       QStringLiteral("前") + clash2 + QStringLiteral("后"), {{1, 3}}, {{1, 3}}},
      {"pair sharing the low surrogate", QStringLiteral("前") + clash + QStringLiteral("后"),
       QStringLiteral("前") + other + QStringLiteral("后"), {{1, 3}}, {{1, 3}}},
      {"deleted block and inserted block pair up", QStringLiteral("头\n甲一\n乙二\n尾"),
       QStringLiteral("头\n甲三\n乙四\n尾"), {{3, 4}, {6, 7}}, {{3, 4}, {6, 7}}},
      {"uneven replacement marks whole lines", QStringLiteral("头\n甲\n尾"), QStringLiteral("头\n乙\n丙\n尾"),
       {{2, 3}}, {{2, 5}}},
      {"run of empty lines inserted", QStringLiteral("头\n尾"), QStringLiteral("头\n\n\n尾"), {}, {{2, 3}}},
  };
  for (const HighlightCase& c : cases) {
    SCOPED_TRACE(c.name);
    const EditHighlights h = computeEditHighlights(c.before, c.after);
    EXPECT_EQ(h.removed, c.removed);
    EXPECT_EQ(h.added, c.added);
  }
}

TEST(TextDiff, MiddlesOfSevenHundredAreExactAndAboveFallBackToOneBlock) {
  // Every middle line differs; head and tail lines are shared.
  const QString headLine = QStringLiteral("开头\n");
  // 700 differing lines a side is the largest middle still compared line by line; one more turns
  // it into a single block.
  for (int count : {700, 701}) {
    SCOPED_TRACE(count);
    const QString before = headLine + lines(count, QStringLiteral("旧行")) + QStringLiteral("\n结尾");
    const QString after = headLine + lines(count, QStringLiteral("新写")) + QStringLiteral("\n结尾");
    const EditHighlights h = computeEditHighlights(before, after);
    if (count == 700) {
      // Paired line by line and narrowed to the two characters that differ
      // (touching ranges do not occur: each pair's digits stay unmarked).
      EXPECT_EQ(h.removed.size(), 700);
      EXPECT_EQ(h.added.size(), 700);
      // The head line takes offsets 0 to 2, so the first pair starts at 3; 旧行0 and 新写0 share their
      // digit, which leaves [3,5).
      EXPECT_EQ(h.removed.first(), (CharRange{3, 5}));
    } else {
      // The block ends before the shared tail, which is a line feed and two characters long.
      const int endBefore = int(before.size()) - 3;
      const int endAfter = int(after.size()) - 3;
      EXPECT_EQ(h.removed, (Ranges{{3, endBefore}}));
      EXPECT_EQ(h.added, (Ranges{{3, endAfter}}));
    }
  }
  // One side over the limit is enough; the other side's empty middle gives no range.
  const QString before = QStringLiteral("头\n尾");
  const QString after = QStringLiteral("头\n") + lines(701, QStringLiteral("新")) + QStringLiteral("\n尾");
  const EditHighlights h = computeEditHighlights(before, after);
  EXPECT_TRUE(h.removed.isEmpty());
  EXPECT_EQ(h.added, (Ranges{{2, int(after.size()) - 2}}));
}

// 25000 characters agree before the change and 24999 after it, so trimming the common start and
// end leaves the single index 25000.
TEST(TextDiff, FiftyThousandCharacterLineIsNarrowedToTheChange) {
  QString line(50000, QChar(u'字'));
  QString changed = line;
  changed[25000] = u'改';
  const EditHighlights h = computeEditHighlights(line, changed);
  EXPECT_EQ(h.removed, (Ranges{{25000, 25001}}));
  EXPECT_EQ(h.added, (Ranges{{25000, 25001}}));
}

TEST(TextDiff, SplittingAndMergingFollowTheirRules) {
  // Lines end at the line feed, and a carriage return stays in its line's text. The offsets are
  // [0,2), [3,3), [4,5) and [6,6): a final line feed opens one more, empty line, and an empty text
  // still has one.
  const QString text = QStringLiteral("一\r\n\n二\n");
  const auto split = splitLinesWithOffsets(text);
  ASSERT_EQ(split.size(), 4);
  EXPECT_EQ(split[0].text, QStringLiteral("一\r"));
  EXPECT_EQ((std::pair{split[1].start, split[1].end}), (std::pair{3, 3}));
  EXPECT_EQ((std::pair{split[3].start, split[3].end}), (std::pair{6, 6}));
  EXPECT_EQ(splitLinesWithOffsets(QString()).size(), 1);

  // Input may come unsorted. [0,2) and [2,3) touch and become one, [6,6) and [10,11) vanish inside
  // larger ranges, and the gap between 3 and 5 survives.
  EXPECT_EQ(mergeAdjacentRanges({{5, 7}, {0, 2}, {2, 3}, {6, 6}, {9, 12}, {10, 11}}),
            (Ranges{{0, 3}, {5, 7}, {9, 12}}));
  EXPECT_TRUE(mergeAdjacentRanges({}).isEmpty());
  // Equal texts are used up by the common start, so the common end must not count the same
  // characters again: both ranges are empty at 3.
  EXPECT_EQ(narrowChangedPair(u"abc", u"abc"), (NarrowedPair{3, 3, 3, 3}));
  EXPECT_EQ(narrowChangedPair(u"aXc", u"aYYc"), (NarrowedPair{1, 2, 1, 3}));
}

// ---- cross-check against GNU diff on long chapters ----

QString chapter(QRandomGenerator& rng, int paragraphs) {
  // A pool this small repeats paragraphs and blank lines many times over, which gives the
  // comparison many competing ways to match lines.
  static const QStringList pool{
      QStringLiteral("　　雨下得很急，青石板路上积起了一层薄薄的水光。林晚撑着伞站在客栈门口，看着远处的灯火一盏一盏熄灭。"),
      QStringLiteral("　　“掌柜的，还有空房吗？”门外传来一个沙哑的声音。来人披着蓑衣，斗笠压得很低，看不清面容。"),
      QStringLiteral("　　掌柜抬起头，目光在那人腰间的长剑上停了一瞬，随即堆起笑容：“有，有，客官里边请。”"),
      QStringLiteral("　　林晚没有回头。她听见那人的脚步声从身边经过，带着一股若有若无的药草味，像是从很远的山里来。"),
      QStringLiteral("　　夜更深了。"),
      QString(),
  };
  QStringList out{QStringLiteral("# 第七章 山门")};
  for (int i = 0; i < paragraphs; ++i) out << pool[int(rng.bounded(pool.size()))];
  return out.join(u'\n');
}

QString edited(QRandomGenerator& rng, const QString& text) {
  QStringList ls = text.split(u'\n');
  // The bound follows the list as it grows and shrinks; 101 lines start with room for 16 edits.
  for (int k = 0; k < ls.size() / 6; ++k) {
    const int at = int(rng.bounded(ls.size()));
    switch (rng.bounded(3)) {
      case 0: ls.removeAt(at); break;
      case 1: ls.insert(at, QStringLiteral("　　新写的一段：") + QString::number(rng.bounded(1000))); break;
      default: ls[at] += QStringLiteral("（改）"); break;
    }
    // The next round picks an index below the size, so one line has to remain.
    if (ls.isEmpty()) ls << QString();
  }
  return ls.join(u'\n');
}

// Unchanged lines by GNU diff's minimal edit script: the LCS length.
int gnuCommonLines(const QString& a, const QString& b) {
  QTemporaryDir dir;
  const auto put = [&](const QString& name, const QString& text) {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    // The added line feed ends the last line, so that diff does not treat it as different for
    // lacking one, and a text ending in a line feed keeps its final empty line.
    f.write((text + u'\n').toUtf8());
    return f.fileName();
  };
  QProcess diff;
  // Removed and added lines print nothing and each unchanged one prints a single equals sign,
  // never its text, so counting those signs counts the lines.
  diff.start(QStringLiteral("diff"), {QStringLiteral("--minimal"), QStringLiteral("--old-line-format="),
                                      QStringLiteral("--new-line-format="), QStringLiteral("--unchanged-line-format==%n"),
                                      put(QStringLiteral("a"), a), put(QStringLiteral("b"), b)});
  diff.waitForFinished(-1);
  return int(diff.readAllStandardOutput().count('='));
}

// Several edit scripts can be equally short, so the number of kept lines is compared, not the
// scripts themselves. The fixed seed repeats the same chapters on each run, with old texts of 101
// to 651 lines.
TEST(TextDiff, UnchangedLinesEqualGnuMinimalDiffOnLongChapters) {
  QRandomGenerator rng(20261216);
  for (int round = 0; round < 12; ++round) {
    const QString before = chapter(rng, 100 + 50 * round);
    const QString after = edited(rng, before);
    const auto B = splitLinesWithOffsets(before);
    const auto A = splitLinesWithOffsets(after);
    const auto ops = diffLines(B, A);
    int equal = 0;
    int bi = 0;
    int ai = 0;
    for (const LineDiffOp& op : ops) {
      // The operations cover both sides in order, without gaps.
      ASSERT_EQ(op.beforeStart, bi);
      ASSERT_EQ(op.afterStart, ai);
      bi = op.beforeEnd;
      ai = op.afterEnd;
      if (op.kind == OpKind::equal) {
        ASSERT_EQ(B[op.beforeStart].text, A[op.afterStart].text);
        // Counting operations equals counting lines because each equal operation stands for one
        // line.
        ++equal;
      }
    }
    EXPECT_EQ(bi, B.size());
    EXPECT_EQ(ai, A.size());
    EXPECT_EQ(equal, gnuCommonLines(before, after)) << "round " << round;
    // Marks stay inside their texts, sorted and apart.
    const EditHighlights h = computeEditHighlights(before, after);
    // Pointers keep the lists from being copied into the pairs.
    for (const auto& [list, size] : {std::pair{&h.removed, before.size()}, std::pair{&h.added, after.size()}}) {
      for (qsizetype k = 0; k < list->size(); ++k) {
        EXPECT_LE(0, (*list)[k].start);
        EXPECT_LE((*list)[k].end, size);
        if (k > 0) {
          // Strictly less: ranges that merely touch should have been merged into one.
          EXPECT_LT((*list)[k - 1].end, (*list)[k].start);
        }
      }
    }
  }
}

}  // namespace

// An AI edit made from one text, put into a text the writer moved on
// from it: the AI's passages go in and the writer's stay; a passage both
// changed is nobody's to pick but the writer's.
TEST(TextDiff, MergingAnEditIntoNewerTypingKeepsBothOrRefuses) {
  struct MergeCase {
    const char* name;
    QString base, mine, theirs;
    // None means the merge refuses, which differs from an empty text as a result.
    std::optional<QString> merged;
  };
  // The rows fix where refusal begins. Changes to different parts of one line combine, but two
  // different insertions at one place have no right order, as with 甲一乙 and 甲二乙. The same insertion
  // on both sides goes in once, so 完 is not doubled.
  const QString base = QStringLiteral("# 第1章\n\n江风很冷。船夫回头看了一眼。\n\n天黑了。");
  const QList<MergeCase> cases{
      {"a paragraph typed at the end, a sentence changed above", base, base + QStringLiteral("\n\n他没说话。"),
       QStringLiteral("# 第1章\n\n江风带着湿气。船夫回头看了一眼。\n\n天黑了。"),
       QStringLiteral("# 第1章\n\n江风带着湿气。船夫回头看了一眼。\n\n天黑了。\n\n他没说话。")},
      {"typing at the end of the line the AI changed", QStringLiteral("# 第1章\n\n原来的正文"),
       QStringLiteral("# 第1章\n\n原来的正文。我刚写的"), QStringLiteral("# 第1章\n\nAI 改过的正文"),
       QStringLiteral("# 第1章\n\nAI 改过的正文。我刚写的")},
      {"a line added at the start, one removed at the end", base, QStringLiteral("前言\n") + base,
       QStringLiteral("# 第1章\n\n江风很冷。船夫回头看了一眼。\n\n"),
       QStringLiteral("前言\n# 第1章\n\n江风很冷。船夫回头看了一眼。\n\n")},
      {"both changed the same words", base, QStringLiteral("# 第1章\n\n江风刺骨。船夫回头看了一眼。\n\n天黑了。"),
       QStringLiteral("# 第1章\n\n江风带着湿气。船夫回头看了一眼。\n\n天黑了。"), std::nullopt},
      {"both wrote at the same place", QStringLiteral("甲乙"), QStringLiteral("甲一乙"), QStringLiteral("甲二乙"),
       std::nullopt},
      {"the same change on both sides", base, base + QStringLiteral("完"), base + QStringLiteral("完"),
       base + QStringLiteral("完")},
      {"the file emptied meanwhile", base, QString(), QStringLiteral("# 第1章\n\n江风带着湿气。船夫回头看了一眼。\n\n天黑了。"),
       std::nullopt},
      {"nothing typed since", base, base, QStringLiteral("新"), QStringLiteral("新")},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QString> got = mergeChanges(c.base, c.mine, c.theirs);
    // Has to stop the test on a mismatch, since the lines below read both values.
    ASSERT_EQ(got.has_value(), c.merged.has_value()) << (got ? got->toStdString() : std::string("none"));
    if (got) {
      // Compared as std::string because gtest prints that as readable text.
      EXPECT_EQ(got->toStdString(), c.merged->toStdString());
    }
  }
}
