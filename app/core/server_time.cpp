#include "core/server_time.h"

#include "core/text.h"
#include "core/text_measures.h"

#include <QRegularExpression>

namespace pnd {

namespace {

constexpr qint64 kBeijingOffsetSeconds = 8 * 3600;

// The forms the maker's server writes: a date, "T" or a blank, hours and
// minutes, optional seconds with an optional fraction, and a zone.
const QRegularExpression& serverTimePattern() {
  static const QRegularExpression re(QStringLiteral(
      "^([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?"
      "(?:[Zz]|([+-])([0-9]{2}):?([0-9]{2}))$"));
  return re;
}

const QRegularExpression& zoneSuffix() {
  static const QRegularExpression re(QStringLiteral("[+-][0-9]{2}:?[0-9]{2}$"));
  return re;
}

}  // namespace

std::optional<QDateTime> parseServerTimeAsBeijing(const std::optional<QString>& text) {
  QString t = trimmed(text.value_or(QString()));
  if (t.isEmpty()) return std::nullopt;
  // A time without a zone is UTC.
  if (!t.endsWith(u'Z') && !t.endsWith(u'z') && !zoneSuffix().match(t).hasMatch()) t += u'Z';
  const QRegularExpressionMatch m = serverTimePattern().match(t);
  if (!m.hasMatch()) return std::nullopt;
  auto number = [&m](int group) { return m.captured(group).toInt(); };
  const QDate date(number(1), number(2), number(3));
  // Milliseconds: the first three digits of the fraction, the rest dropped.
  const int ms = m.captured(7).isEmpty() ? 0 : QString(m.captured(7) + QStringLiteral("00")).left(3).toInt();
  const QTime time(number(4), number(5), m.captured(6).isEmpty() ? 0 : number(6), ms);
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  qint64 offset = 0;
  if (!m.captured(8).isEmpty()) {
    const int hours = number(9);
    const int minutes = number(10);
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = (qint64(hours) * 3600 + qint64(minutes) * 60) * (m.captured(8) == QStringLiteral("-") ? -1 : 1);
  }
  const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offset);
  return utc.addSecs(kBeijingOffsetSeconds);
}

QString formatBeijingDate(const std::optional<QString>& text) {
  const std::optional<QDateTime> t = parseServerTimeAsBeijing(text);
  if (!t) return QStringLiteral("—");
  const QDate d = t->date();
  return QString::number(d.year()) + u'-' + padTwoDigits(d.month()) + u'-' + padTwoDigits(d.day());
}

QString formatBeijingDateTime(const std::optional<QString>& text, const QString& fallback) {
  const std::optional<QDateTime> t = parseServerTimeAsBeijing(text);
  if (!t) return fallback;
  const QDate d = t->date();
  const QTime h = t->time();
  return QString::number(d.year()) + u'-' + padTwoDigits(d.month()) + u'-' + padTwoDigits(d.day()) + u' ' +
         padTwoDigits(h.hour()) + u':' + padTwoDigits(h.minute());
}

}  // namespace pnd
