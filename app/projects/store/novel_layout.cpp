/*
 * Builds chapter file names from numbers, reads the numbers back, and screens the names of novels
 * arriving from outside.
 */
#include "projects/store/novel_layout.h"

#include "core/text.h"

#include <QRegularExpression>

namespace pnd::layout {

QString chapterFileName(qint64 n) { return QStringLiteral("第") + QString::number(n) + QStringLiteral("章.md"); }

QString chapterFilePath(qint64 n) { return chaptersFolder() + u'/' + chapterFileName(n); }

std::optional<qint64> chapterNumberOf(const QString& name) {
  // Without a separator both searches give -1, so mid(0) keeps the whole name.
  QString base = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1);
  const qsizetype dot = base.lastIndexOf(u'.');
  if (dot > 0) base.truncate(dot);
  static const QRegularExpression pattern = ecmaRegex(QStringLiteral("^第\\s*(\\d+)\\s*章$"));
  const QRegularExpressionMatch m = pattern.match(base);
  if (!m.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 n = m.captured(1).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

bool isAcceptableArrivingNovelName(const QString& name) {
  if (name.isEmpty() || name.startsWith(u'.')) return false;
  for (const QChar c : name) {
    // "." and ".." were already refused by their leading dot; a space (0x20) passes here.
    if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  }
  return true;
}

}  // namespace pnd::layout
