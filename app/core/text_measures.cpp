#include "core/text_measures.h"

#include <QTimeZone>

namespace pnd {

namespace {

bool isCountTrimSpace(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 9 && u <= 13) || u == u' ' || u == 0x00A0 || u == 0x3000;
}

bool isWordUnit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

QDateTime toLocal(const QDateTime& t) { return t.toLocalTime(); }

QDateTime fromMicro(const MicroTime& t) {
  return QDateTime::fromMSecsSinceEpoch(t.millis(), Qt::UTC).toLocalTime();
}

}  // namespace

int countWords(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isCountTrimSpace(text[start])) ++start;
  while (end > start && isCountTrimSpace(text[end - 1])) --end;
  int count = 0;
  qsizetype i = start;
  while (i < end) {
    const QChar c = text[i];
    if (c == u'.') {
      while (i < end && text[i] == u'.') ++i;
    } else if (isWordUnit(c)) {
      while (i < end && isWordUnit(text[i])) ++i;
    } else {
      ++i;
    }
    ++count;
  }
  return count;
}

QString padTwoDigits(int value) {
  const QString s = QString::number(value);
  return s.size() == 1 ? u'0' + s : s;
}

QString formatLocalIsoWithOffset(const QDateTime& time) {
  const QDateTime local = toLocal(time);
  const QDate d = local.date();
  const QTime t = local.time();
  const int offsetSeconds = local.offsetFromUtc();
  const int absMinutes = std::abs(offsetSeconds) / 60;
  return QString::number(d.year()) + u'-' + padTwoDigits(d.month()) + u'-' + padTwoDigits(d.day()) + u'T' +
         padTwoDigits(t.hour()) + u':' + padTwoDigits(t.minute()) + u':' + padTwoDigits(t.second()) +
         (offsetSeconds >= 0 ? u'+' : u'-') + padTwoDigits(absMinutes / 60) + u':' + padTwoDigits(absMinutes % 60);
}

QString formatLocalIsoWithOffset(const MicroTime& time) { return formatLocalIsoWithOffset(fromMicro(time)); }

QString formatDateKey(const QDateTime& time) {
  const QDate d = toLocal(time).date();
  return QString::number(d.year()) + u'-' + padTwoDigits(d.month()) + u'-' + padTwoDigits(d.day());
}

QString formatDateKey(const MicroTime& time) { return formatDateKey(fromMicro(time)); }

static const QString kChapterFolder = QStringLiteral("章节内容/");
static const QString kChapterFolderInside = QStringLiteral("/章节内容/");

bool isChapterPath(const QString& path) {
  if (path.isEmpty()) return false;
  QString p = path;
  p.replace(u'\\', u'/');
  while (p.startsWith(QStringLiteral("./"))) p.remove(0, 2);
  return p.startsWith(kChapterFolder) || p.contains(kChapterFolderInside);
}

std::optional<ChapterPathParts> chapterPathParts(const QString& path) {
  QString p = path;
  p.replace(u'\\', u'/');
  if (!p.toLower().endsWith(QStringLiteral(".md")) || !isChapterPath(p)) return std::nullopt;
  const qsizetype at = p.indexOf(kChapterFolderInside);
  if (at < 1) return std::nullopt;
  return ChapterPathParts{p, p.left(at), p.mid(at + 1)};
}

ArgumentError::ArgumentError(QString argument, QString message)
    : std::invalid_argument(QString(QStringLiteral("Invalid argument (") + argument + QStringLiteral("): ") + message)
                                .toStdString()),
      argument_(std::move(argument)),
      message_(std::move(message)) {}

bool containsNul(const QString& path) { return path.contains(QChar(u'\0')); }

void rejectNulInPath(const QString& path) {
  if (containsNul(path)) throw ArgumentError(QStringLiteral("path"), QStringLiteral("NUL segment is not supported"));
}

}  // namespace pnd
