/*
 * Asks a language model for lists of fictional names and reads the reply back into candidates.
 * buildNamingPrompt combines a NameType with the user's wishes, while namingSystemPrompt fixes the
 * line format that the parser expects. parseNameList takes each reply line through cleanNameView,
 * which removes markup and list markers, and then splitNameView, which separates name from note.
 * These helpers pass views rather than strings, so a result must be copied before its source line
 * or scratch buffer changes.
 */
#include "tools/naming_tool.h"

#include "core/text.h"
#include "tools/reply_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace pnd {

// Apart from physique, the length ranges are repeated in rule 3 of namingSystemPrompt, so a
// changed range has to be changed in both places.
const QList<NameType>& nameTypes() {
  static const QList<NameType> types{
      {QStringLiteral("male"), QStringLiteral("男性名字"), QStringLiteral("全名 2~3 字（姓 + 单字名或双字名）"),
       QStringLiteral("要像个真人：有姓有名、念着顺口、一眼能记住；少年气、书生气、厚重气都行，但别写成一眼就看出是网文角色的套路名")},
      {QStringLiteral("female"), QStringLiteral("女性名字"), QStringLiteral("全名 2~3 字（姓 + 单字名或双字名）"),
       QStringLiteral("要像个真人：清雅、锋利、疏冷都行；别把「雪」「月」「柔」「梦」这类字往同一个名字里堆")},
      {QStringLiteral("technique"), QStringLiteral("功法名称"), QStringLiteral("4~6 字"),
       QStringLiteral("要像招式 / 心法 / 秘术的名号：带动作感或意象，量级像「XX诀」「XX经」「XX十三式」；别写成一句大白话")},
      {QStringLiteral("place"), QStringLiteral("地名"), QStringLiteral("3~4 字"),
       QStringLiteral("要像一个真有人住的地方：地形 + 意象组词；别和现实里的省、市、县重名")},
      {QStringLiteral("sect"), QStringLiteral("门派名称"), QStringLiteral("3~4 字"),
       QStringLiteral("要像一个有传承的宗门：能听出立场或修行路子（正道 / 邪修 / 隐世 / 商帮）；别起成公司名或者口号")},
      {QStringLiteral("weapon"), QStringLiteral("兵器名称"), QStringLiteral("3~5 字"),
       QStringLiteral("要像一件有名有姓的兵器：拿材质、形制、气势里的**一个**当锚点；别只往「神」「魔」「天」上堆字")},
      {QStringLiteral("artifact"), QStringLiteral("法宝名称"), QStringLiteral("4~6 字"),
       QStringLiteral("要像一件有来历的法器：名字里最好藏得住它的能力，或者它的代价")},
      {QStringLiteral("physique"), QStringLiteral("体质名称"), QStringLiteral("4~6 字"),
       QStringLiteral("要像一种天生的资质或血脉：能听出强弱，也能听出代价；别用「无敌」「最强」这种形容词")},
  };
  return types;
}

// The requested line "1. 名字｜说明" is what the parser undoes: listMarkerLength removes "1. " and
// findSeparator splits at ｜. Other separators are accepted too, since replies may stray from the
// format.
QString namingSystemPrompt() {
  static const QStringList lines{
      QStringLiteral("你是中文网络小说的起名专家，长期给起点、番茄、晋江上的书起人名、功法名、地名、门派名、兵器名和法宝名。"),
      QStringLiteral("你的任务只有一件：按用户给的类型和补充要求，一次给出一批能直接写进正文的名字。"),
      QString(),
      QStringLiteral("必须守住的规矩："),
      QStringLiteral("1. 一次给 12~20 个候选，宁多勿少，少于 12 个算没干完活。"),
      QStringLiteral("2. 每个候选都要带说明：讲清寓意、来历、气质或风格，8~20 个字。不许只写「好听」「有气势」「很霸气」这种空话。"),
      QStringLiteral("3. 字数要合门类习惯：人名 2~3 字；功法名 4~6 字；地名 3~4 字；门派名 3~4 字；兵器名 3~5 字；法宝名 4~6 字。用户另有要求（例如「要三个字的」）以用户为准。"),
      QStringLiteral("4. 躲开烂大街的字组合：「傲天」「凌天」「无敌」「至尊」「苍穹」「绝世」「战神」「龙傲天」这类套路词一个都不许出现；也不许照搬已经在热门作品里出现过的人名、功法名、门派名。"),
      QStringLiteral("5. 同一批里不许重名，也不许只换一个字凑两个（「青云宗」和「青云门」只留一个）。"),
      QStringLiteral("6. 好念、好记、能上口；生僻字最多用一两个，别让读者念不出来。"),
      QStringLiteral("7. 用户的补充要求要严格贴着来（风格、年代、地域、气质、避讳都算）；没给就按类型自己拿主意。"),
      QStringLiteral("8. 只输出候选清单本身：不要开场白、不要总结、不要 Markdown 标题或表格、不要解释你的思路。"),
      QString(),
      QStringLiteral("输出格式（一行一个候选，除了这些行什么都不要写）："),
      QStringLiteral("1. 名字｜8~20 字的说明"),
      QStringLiteral("2. 名字｜8~20 字的说明"),
      QStringLiteral("其中「｜」是分隔符：左边只写名字，右边只写说明。"),
  };
  return lines.join(u'\n');
}

QString buildNamingPrompt(const NameType& type, const QString& requirements, const std::optional<QString>& title) {
  const QString extra = trimmed(requirements);
  QString s;
  s += QStringLiteral("【类型】") + type.label + u'\n';
  s += QStringLiteral("【这一类要什么】") + type.requirement + u'\n';
  s += QStringLiteral("【字数习惯】") + type.countHabit + u'\n';
  s += QStringLiteral("【补充要求】") + (extra.isEmpty() ? QStringLiteral("（没给，按类型自己拿主意）") : extra) + u'\n';
  const QString t = title ? trimmed(*title) : QString();
  if (!t.isEmpty()) s += QStringLiteral("【用在哪儿】我正在写《") + t + QStringLiteral("》，名字要和这本书的气质搭得上。\n");
  s += QStringLiteral("现在按系统提示里的规矩，直接给候选清单。\n");
  return s;
}

namespace {

using reply::skipSpaces;
using reply::trimView;

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The length of a leading list marker ("- ", "•", "3. ", "12）") with the
// spaces around it, or 0.
qsizetype listMarkerLength(QStringView s) {
  qsizetype i = skipSpaces(s, 0);
  if (i >= s.size()) return 0;
  if (QStringView(u"-*•·").contains(s[i])) {
    ++i;
  } else {
    qsizetype j = i;
    while (j < s.size() && isDigit(s[j])) ++j;
    if (j == i) return 0;
    j = skipSpaces(s, j);
    if (j >= s.size() || !QStringView(u".、)）").contains(s[j])) return 0;
    i = j + 1;
  }
  return skipSpaces(s, i);
}

// `scratch` holds the line only when emphasis marks had to be taken out;
// otherwise the result is a slice of `line`.
QStringView cleanNameView(QStringView line, QString& scratch) {
  QStringView s = trimView(line);
  if (s.isEmpty() || s.startsWith(u"```") || s.startsWith(u'#')) return {};
  if (s.contains(u'*') || s.contains(u'_') || s.contains(u'`')) {
    scratch = s.toString();
    // Only doubled marks are removed, since a single * may be a list bullet. This has to come
    // before the marker test: "**1. 青岚**" must become "1. 青岚" for the number to be seen.
    scratch.remove(QLatin1String("**"));
    scratch.remove(QLatin1String("__"));
    scratch.remove(u'`');
    s = scratch;
  }
  return trimView(s.sliced(listMarkerLength(s)));
}

// Where the first separator between name and note starts, and its length
// ("——" before "—" where both begin).
std::pair<qsizetype, qsizetype> findSeparator(QStringView line) {
  // Starts at 1 so that there is at least one character to the left for the name. A plain hyphen
  // separates only with a space on both sides, which leaves hyphenated names whole.
  for (qsizetype i = 1; i < line.size(); ++i) {
    const QChar c = line[i];
    if (c == u'｜' || c == u'|' || c == u'：' || c == u':') return {i, 1};
    if (c == u'—') return {i, i + 1 < line.size() && line[i + 1] == u'—' ? 2 : 1};
    if (c == u' ' && i + 2 < line.size() && line[i + 1] == u'-' && line[i + 2] == u' ') return {i, 3};
  }
  return {-1, 0};
}

bool isDecoration(QChar c) {
  static constexpr QStringView chars = u"《》「」『』（）()【】“”‘’\" 。，、；：:｜|.!?！？";
  return isEcmaSpace(c.unicode()) || chars.contains(c);
}

// Works on the two ends only, so "《青岚》" becomes "青岚" while marks inside a name stay. Text made up
// entirely of decorations gives an empty view, which splitNameView rejects.
QStringView stripNameDecorations(QStringView text) {
  qsizetype start = 0, end = text.size();
  while (start < end && isDecoration(text[start])) ++start;
  while (end > start && isDecoration(text[end - 1])) --end;
  return text.sliced(start, end - start);
}

// Decides whether a line without a note is a name or chatter. It must have at most 12 UTF-16
// units, no sentence punctuation and none of the listed openings, so "以下是名字" is refused although
// it is short.
bool looksLikeBareName(QStringView line) {
  const QStringView s = trimView(line);
  if (s.isEmpty() || s.size() > 12) return false;
  static constexpr QStringView stops = u"，。！？；,.!?;";
  for (QChar c : s)
    if (stops.contains(c)) return false;
  static constexpr QStringView chatty[] = {u"好的", u"以下", u"这是", u"为你", u"希望", u"需要",
                                           u"如果", u"当然", u"注意", u"说明", u"以上", u"总结"};
  for (QStringView c : chatty)
    if (s.startsWith(c)) return false;
  return true;
}

// Both views borrow from the line that was split and own nothing.
struct NameSlices {
  QStringView name, note;
};

// Lines with a name and a note are accepted without the looksLikeBareName test, which applies only
// when no note is found.
std::optional<NameSlices> splitNameView(QStringView line) {
  const auto [at, length] = findSeparator(line);
  if (at > 0) {
    const QStringView note = trimView(line.sliced(at + length));
    // A separator with nothing after it falls through to the bare-name path: "青岚：" passes the test
    // there, loses its colon as decoration and yields 青岚 without a note.
    if (!note.isEmpty()) {
      const QStringView name = stripNameDecorations(line.first(at));
      if (name.isEmpty()) return std::nullopt;
      return NameSlices{name, note};
    }
  }
  if (!looksLikeBareName(line)) return std::nullopt;
  const QStringView name = stripNameDecorations(line);
  if (name.isEmpty()) return std::nullopt;
  return NameSlices{name, {}};
}

}  // namespace

QString cleanNameLine(const QString& line) {
  QString scratch;
  // The copy is needed because the view may point into the local scratch buffer.
  return cleanNameView(line, scratch).toString();
}

// Doesn't remove list markers or emphasis, so the line should go through cleanNameLine first;
// otherwise "1. 青岚｜说明" keeps "1. " in the name.
std::optional<NameCandidate> splitNameLine(const QString& line) {
  const auto slices = splitNameView(line);
  if (!slices) return std::nullopt;
  return NameCandidate{slices->name.toString(), slices->note.toString()};
}

// The first occurrence of a name wins, and names are compared exactly after cleaning. Lines that
// don't split into a name are dropped without being counted.
NameListParse parseNameList(const QString& reply) {
  NameListParse out;
  QSet<QString> seen;
  QString scratch;
  reply::forEachLine(reply, [&](QStringView line, qsizetype) {
    const QStringView cleaned = cleanNameView(line, scratch);
    if (cleaned.isEmpty()) return;
    const auto slices = splitNameView(cleaned);
    if (!slices) return;
    // An owned copy, because `scratch` is reused for the next line while `seen` lives through the
    // whole reply.
    QString name = slices->name.toString();
    if (seen.contains(name)) {
      ++out.duplicates;
      return;
    }
    if (out.candidates.size() < kMaxNameCandidates) out.candidates.append({name, slices->note.toString()});
    else ++out.extras;
    // Names over the limit are remembered as well. With a limit of 2, the names A, B, C, C give
    // two candidates, one extra and one duplicate. The move comes last because the append above
    // still needs the name.
    seen.insert(std::move(name));
  });
  return out;
}

// Returns nullopt when nothing was dropped, so there is no empty note to show.
std::optional<QString> namingNotes(const NameListParse& parse) {
  QStringList parts;
  if (parse.duplicates > 0) parts << QStringLiteral("去掉 %1 个重复的").arg(parse.duplicates);
  if (parse.extras > 0) parts << QStringLiteral("这次多给了 %1 个，只留前 %2 个").arg(parse.extras).arg(kMaxNameCandidates);
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QStringLiteral("；")) + QStringLiteral("。");
}

// Numbers the names from 1 in the same "1. 名字｜说明" layout that the model is asked for, leaving out
// ｜ when there is no note. An empty list yields just the heading line.
QString namingCopyText(const QList<NameCandidate>& candidates, const NameType& type, const QString& requirements) {
  QString s = QStringLiteral("【") + type.label + QStringLiteral("】");
  const QString extra = trimmed(requirements);
  if (!extra.isEmpty()) s += QStringLiteral("（补充要求：") + extra + QStringLiteral("）");
  s += u'\n';
  for (qsizetype k = 0; k < candidates.size(); ++k) {
    s += QString::number(k + 1) + QStringLiteral(". ") + candidates[k].name;
    if (!candidates[k].note.isEmpty()) s += QStringLiteral("｜") + candidates[k].note;
    s += u'\n';
  }
  return trimmedEnd(s);
}

// A timeout takes precedence over the message. The pattern is anchored, so one label at the very
// start is removed and the same word later in the text stays: "Error: Exception: x" becomes
// "Exception: x".
QString namingFailureText(const QString& message, bool timedOut) {
  if (timedOut) return QStringLiteral("等太久没等到回应，可以点「生成名字」再试一次。");
  static const QRegularExpression prefix =
      ecmaRegex(QStringLiteral("^(?:Exception|Error|AIException|StateError)\\s*:\\s*"));
  // Trimmed before matching, since leading spaces would keep the anchored pattern from finding the
  // label.
  QString s = trimmed(message);
  const QRegularExpressionMatch m = prefix.match(s);
  if (m.hasMatch()) s.remove(m.capturedStart(), m.capturedLength());
  s = trimmed(s);
  return s.isEmpty() ? QStringLiteral("这次没生成出来，可以点「生成名字」再试一次。") : s;
}

}  // namespace pnd
