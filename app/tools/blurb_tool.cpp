/*
 * Carries a blurb request from source texts to finished display strings. Named materials are
 * merged into one capped text, which goes into the user prompt, while the system prompt fixes the
 * reply's layout. The parser then splits the reply at the same three bracketed headings, so both
 * prompts and the parser's style table must change together. The remaining helpers format results
 * and errors for display.
 */
#include "tools/blurb_tool.h"

#include "core/text.h"
#include "tools/reply_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace pnd {

// A name occurs at most once: adding it again drops the old entry and puts the new one last, which
// also moves its text to the end of the merged material.
void addBlurbMaterial(QList<BlurbMaterial>& list, BlurbMaterial material) {
  // Runs backwards because removeAt shifts the later entries, and those have already been checked.
  for (qsizetype i = list.size() - 1; i >= 0; --i)
    if (list[i].name == material.name) list.removeAt(i);
  list.append(std::move(material));
}

BlurbMaterialText buildBlurbMaterial(const QList<BlurbMaterial>& materials) {
  QString s;
  for (const BlurbMaterial& m : materials) {
    const QString t = trimmed(m.text);
    if (t.isEmpty()) continue;
    s += QStringLiteral("===== ") + m.name + QStringLiteral(" =====\n") + t + QStringLiteral("\n\n");
  }
  s = trimmedEnd(s);
  BlurbMaterialText out;
  // Measured before the cut, in UTF-16 units and with the heading lines included, so total > used
  // tells the caller that text was dropped.
  out.total = s.size();
  if (out.total > kBlurbMaterialCap) {
    out.text = cutUtf16(s, kBlurbMaterialCap);
    out.used = out.text.size();
  } else {
    out.text = s;
    out.used = out.total;
  }
  return out;
}

// Title and reference are trimmed first and leave out their section when blank. Material and extra
// are tested as given, and an empty one gets a placeholder sentence instead.
QString buildBlurbPrompt(const QString& band, const QString& extra, const QString& material, const QString& title,
                         const QString& reference) {
  QStringList lines;
  lines << QStringLiteral("请给下面这部作品写简介。") << QString();
  lines << QStringLiteral("【频段】") +
               (band == QStringLiteral("自动") ? QStringLiteral("自动（你根据资料自己判断男女频；判断结果体现在写法里就行，不用说明）")
                                              : band);
  const QString t = trimmed(title);
  if (!t.isEmpty()) lines << QStringLiteral("【作品名】《") + t + QStringLiteral("》（简介里不必把书名写出来）");
  lines << QStringLiteral("【书籍资料】");
  lines << (material.isEmpty() ? QStringLiteral("（这次没有提供书籍资料：请按频段与补充要求写一版通用、但具体可用的）") : material);
  lines << QString() << QStringLiteral("【补充要求】") << (extra.isEmpty() ? QStringLiteral("（没有额外要求）") : extra);
  const QString ref = trimmed(reference);
  if (!ref.isEmpty()) {
    lines << QString() << QStringLiteral("【热门简介风格参考】")
          << QStringLiteral("下面这些是给你参考写法的样例（可能不是原文）。只学**结构与节奏**：怎么开头、怎么抛钩子、")
          << QStringLiteral("信息给到几分、句子长短怎么排。一句话都不许照抄；样例里的书名、人名、专有名词一个都不许")
          << QStringLiteral("出现在你写的简介里。") << QString() << ref;
  }
  lines << QString() << QStringLiteral("现在按格式输出 3 条简介（【悬念式】【爽点式】【群像式】）。");
  return lines.join(u'\n');
}

QString blurbSystemPrompt() {
  static const QStringList lines{
      QStringLiteral("你是写了十多年网文、专门给新书写简介的资深编辑。你的简介要让人三秒之内决定点进去。"),
      QString(),
      QStringLiteral("硬要求（每一条都要做到）："),
      QStringLiteral("1. 一次写 3 条简介，分别是【悬念式】【爽点式】【群像式】三种不同写法 —— 三种是\"三条路子\"，不是同一段话换几个词："),
      QStringLiteral("   · 悬念式：先抛一个必须回答的问题或一个反常现象，答案留到正文里慢慢给；"),
      QStringLiteral("   · 爽点式：把最狠的那一下亮在前面（身份反转、扮猪吃虎、开局就赢），短句多、节奏快；"),
      QStringLiteral("   · 群像式：先立两三个能互相咬住的人物，靠关系与立场制造张力。"),
      QStringLiteral("2. 每条 120~220 字。自己数一遍再交：别给 60 字的短打，也别给 400 字的流水账。"),
      QStringLiteral("3. 第一句就抓人：不许用\"本书讲述了\"\"这是一个关于\"\"某某穿越了\"这种开场。"),
      QStringLiteral("4. 只写简介正文。不写书评、不写推荐语、不写\"作者有话说\"、不写章节预告；"),
      QStringLiteral("   不许出现真实存在的作品名与作者名；不写\"求收藏\"\"点击阅读\"这类平台话术。"),
      QStringLiteral("5. 语言干净：少堆四字词，不用\"总而言之\"\"综上所述\"\"令人深思\"。"),
      QString(),
      QStringLiteral("输出格式（严格照这个骨架来，一个字的解释都不要多，标题独占一行、正文另起一行）："),
      QStringLiteral("【悬念式】"),
      QStringLiteral("（正文）"),
      QStringLiteral("【爽点式】"),
      QStringLiteral("（正文）"),
      QStringLiteral("【群像式】"),
      QStringLiteral("（正文）"),
  };
  return lines.join(u'\n') + u'\n';
}

namespace {

// The style named by a "【 悬念式 】" marker starting at `at`, and where the
// marker ends.
std::optional<std::pair<QString, qsizetype>> blurbMarkerAt(QStringView s, qsizetype at) {
  static const QString styles[] = {QStringLiteral("悬念式"), QStringLiteral("爽点式"), QStringLiteral("群像式")};
  const qsizetype i = reply::skipSpaces(s, at + 1);
  for (const QString& style : styles) {
    if (!s.sliced(i).startsWith(style)) continue;
    const qsizetype close = reply::skipSpaces(s, i + style.size());
    if (close < s.size() && s[close] == u'】') return std::pair{style, close + 1};
    // Giving up here is enough, since none of the three styles is a prefix of another.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Each body runs from its marker to the next recognised one, in reply order; text before the first
// marker is dropped. If no section yields a body, the whole reply becomes one 简介 entry, so only a
// blank reply gives an empty list.
QList<BlurbVariant> parseBlurbs(const QString& reply) {
  const QStringView s = reply::trimView(reply);
  if (s.isEmpty()) return {};
  QList<BlurbVariant> out;
  QString style;
  qsizetype bodyStart = -1;
  auto take = [&](qsizetype end) {
    if (bodyStart < 0) return;
    QStringView body = reply::trimView(s.sliced(bodyStart, end - bodyStart));
    // The format skeleton shows （正文）, so a reply may keep the parentheses: （甲） becomes 甲.
    if (body.size() >= 3 && body.startsWith(u'（') && body.endsWith(u'）')) body = reply::trimView(body.sliced(1, body.size() - 2));
    if (!body.isEmpty()) out.append({style, body.toString()});
  };
  for (qsizetype at = s.indexOf(u'【'); at >= 0; at = s.indexOf(u'【', at + 1)) {
    const auto marker = blurbMarkerAt(s, at);
    // Other bracketed text, such as 【系统】, stays part of the current body.
    if (!marker) continue;
    // Must run before style and bodyStart are overwritten, as it stores the section they describe.
    take(at);
    style = marker->first;
    bodyStart = marker->second;
    // The loop adds one, so the search resumes exactly at bodyStart. For 【悬念式】 at 0, bodyStart is
    // 5 and at becomes 4.
    at = bodyStart - 1;
  }
  take(s.size());
  if (out.isEmpty()) out.append({QStringLiteral("简介"), s.toString()});
  return out;
}

// Whitespace is not counted. The bounds match the system prompt's 120~220 and are inclusive: 119
// is 偏短, 120 and 220 are unmarked.
QString blurbLengthLabel(const QString& text) {
  qsizetype count = 0;
  for (QChar c : text)
    if (!isEcmaSpace(c.unicode())) ++count;
  if (count < 120) return QStringLiteral("%1 字 · 偏短").arg(count);
  if (count > 220) return QStringLiteral("%1 字 · 偏长").arg(count);
  return QStringLiteral("%1 字").arg(count);
}

QString blurbPreview(const BlurbRun& run) {
  for (const BlurbVariant& b : run.blurbs) {
    for (const QString& line : b.text.split(u'\n')) {
      const QString t = trimmed(line);
      if (t.isEmpty()) continue;
      return t.size() > 40 ? cutUtf16(t, 40) + QStringLiteral("…") : t;
    }
  }
  return QStringLiteral("（这次没有解析出简介正文）");
}

QString blurbErrorText(const QString& message) {
  QString s = message;
  // Removed wherever it occurs, and before the spaces are collapsed.
  s.remove(QStringLiteral("Exception: "));
  static const QRegularExpression spaces = ecmaRegex(QStringLiteral("\\s+"));
  s = trimmed(s.replace(spaces, QStringLiteral(" ")));
  return s.isEmpty() ? QStringLiteral("这次没成功，稍后再试一次。") : s;
}

// One decimal: 12345 gives "1.2", and 400 gives "0.0".
QString tenThousands(qsizetype count) { return QString::number(double(count) / 10000.0, 'f', 1); }

QString blurbCopyText(const QList<BlurbVariant>& blurbs) {
  QStringList parts;
  for (const BlurbVariant& b : blurbs) parts << QStringLiteral("【") + b.style + QStringLiteral("】\n") + b.text;
  return parts.join(QStringLiteral("\n\n"));
}

QString monthDayTime(const QDateTime& time) { return time.toString(QStringLiteral("MM-dd HH:mm")); }

}  // namespace pnd
