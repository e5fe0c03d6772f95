#include "transfer/outside_text.h"

#include <algorithm>

namespace pnd {

QString quoteOutside(const QString& text, int limit) {
  QString flat;
  const qsizetype take = std::min<qsizetype>(text.size(), qsizetype(limit) * 4 + 8);
  // Only the two ends are ever shown: a field of megabytes is not walked.
  const QString ends = text.size() <= take ? text : text.left(take / 2) + text.right(take / 2);
  flat.reserve(ends.size());
  for (const QChar c : ends) flat += (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator) ? u' ' : c;
  if (text.size() <= limit) return flat;
  const int half = (limit - 1) / 2;
  return flat.left(half) + QStringLiteral("…") + flat.right(limit - 1 - half);
}

}  // namespace pnd
