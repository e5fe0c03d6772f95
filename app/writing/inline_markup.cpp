/*
 * Splits text into runs of one bold and italic state in a single pass: the text before a marker is
 * flushed with the state in force, then the marker changes that state. fadeFactor is separate
 * arithmetic.
 */
#include "writing/inline_markup.h"

#include <QRegularExpression>
#include <algorithm>

namespace pnd {

QList<MarkupRun> parseInlineMarkup(const QString& text) {
  static const QRegularExpression markers(QStringLiteral("\\*\\*|</?b>|</?i>|<br\\s*/?>"),
                                          QRegularExpression::CaseInsensitiveOption);
  QList<MarkupRun> runs;
  bool bold = false;
  bool italic = false;
  qsizetype pos = 0;
  auto flush = [&](qsizetype from, qsizetype to) {
    if (to > from) runs.append({text.mid(from, to - from), bold, italic});
  };
  auto it = markers.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const QString marker = m.captured().toLower();
    const qsizetype end = m.capturedEnd();
    // Once either bold marker has set the flag, "**" is a closer and needs no partner further on.
    const bool opening = (marker == QStringLiteral("**") && !bold) || (marker == QStringLiteral("<b>") && !bold) ||
                         (marker == QStringLiteral("<i>") && !italic);
    if (opening) {
      const QString closer = marker == QStringLiteral("**")  ? QStringLiteral("**")
                             : marker == QStringLiteral("<b>") ? QStringLiteral("</b>")
                                                              : QStringLiteral("</i>");
      // The unmatched opener is flushed with the text before it and the state stays. "2 ** 3"
      // gives two plain runs, "2 **" and " 3"; neighbouring runs are not joined.
      if (text.indexOf(closer, end, Qt::CaseInsensitive) < 0) {
        flush(pos, end);
        pos = end;
        continue;
      }
    }
    flush(pos, m.capturedStart());
    if (marker == QStringLiteral("**")) bold = !bold;
    else if (marker == QStringLiteral("<b>")) bold = true;
    else if (marker == QStringLiteral("</b>")) bold = false;
    else if (marker == QStringLiteral("<i>")) italic = true;
    else if (marker == QStringLiteral("</i>")) italic = false;
    else runs.append({QStringLiteral("\n"), bold, italic});
    pos = end;
  }
  flush(pos, text.size());
  return runs;
}

double fadeFactor(bool flag, double x) { return flag ? std::clamp(1.0 - x, 0.0, 1.0) : 1.0; }

}  // namespace pnd
