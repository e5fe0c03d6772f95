#include "projects/store/stored_time.h"

#include <QDateTime>
#include <QRegularExpression>

namespace pnd {
namespace {

// "…ss.uuuuuu" → "…ss.mmm" when the last three digits are zero.
QString trimMicros(QString text) {
  if (text.endsWith(QStringLiteral("000"))) text.chop(3);
  return text;
}

}  // namespace

QString StoredTime::toText() const {
  if (utc) {
    QString s = at.toIsoUtc();  // …ss.uuuuuuZ
    s.chop(1);
    return trimMicros(s) + u'Z';
  }
  // The local wall time: the instant moved by the local offset, written
  // like a UTC time without its "Z".
  const int offset = QDateTime::fromMSecsSinceEpoch(at.millis(), Qt::UTC).toLocalTime().offsetFromUtc();
  QString s = MicroTime::fromMicros(at.micros() + qint64(offset) * 1000000).toIsoUtc();
  s.chop(1);
  return trimMicros(s);
}

std::optional<StoredTime> StoredTime::parse(const QString& text) {
  const auto t = MicroTime::parseIso(text);
  if (!t) return std::nullopt;
  static const QRegularExpression zone(QStringLiteral("(?:[Zz]|[+-]\\d{2}:?\\d{2})$"));
  const QString s = text.trimmed();
  // The date part has "-" signs too; only an ending after the seconds counts.
  qsizetype tee = 0;
  while (tee < s.size() && s[tee] != u'T' && s[tee] != u' ') ++tee;
  if (tee == s.size()) tee = -1;
  const bool zoned = tee > 0 && zone.match(s.mid(tee)).hasMatch();
  return StoredTime{*t, zoned};
}

}  // namespace pnd
