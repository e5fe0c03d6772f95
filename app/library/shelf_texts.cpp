#include "library/shelf_texts.h"

namespace pnd {

QString formatThousands(qint64 n) {
  QString digits = QString::number(n);
  const bool negative = digits.startsWith(u'-');
  if (negative) digits.remove(0, 1);
  QString out;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += u',';
    out += digits[i];
  }
  return negative ? u'-' + out : out;
}

QString formatWordCount(qint64 n) { return formatThousands(n) + QStringLiteral(" 字"); }

QString formatRelativeTime(const QDateTime& time, const QDateTime& now) {
  const qint64 seconds = time.secsTo(now);
  if (seconds < 60) return QStringLiteral("刚刚");
  if (seconds < 3600) return QString::number(seconds / 60) + QStringLiteral(" 分钟前");
  if (seconds < 86400) return QString::number(seconds / 3600) + QStringLiteral(" 小时前");
  if (seconds < 30 * 86400) return QString::number(seconds / 86400) + QStringLiteral(" 天前");
  // The ISO date is the same text without the locale's formatter, which
  // costs more than the rest of a card's line.
  return time.toLocalTime().date().toString(Qt::ISODate);
}

QString formatDateTimeMinute(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace pnd
