/*
 * Counts words in UTF-16 and in raw UTF-8, prints local times and dates, and recognises chapter
 * paths. The two counters must agree: they trim the same spaces and form the same runs, and the
 * UTF-8 one hands the whole text to countWords when a sequence does not decode, so a change of
 * rule has to reach both. The time functions turn either time type into a local QDateTime before a
 * field is read.
 */
#include "core/text_measures.h"

#include <QTimeZone>

namespace pnd {

namespace {

// The rules of countWords over a UTF-16 unit or, for the UTF-8 counter, a
// code point of the basic plane (a code point beyond it is two units that
// are neither).
bool isCountTrimSpace(char32_t u) { return (u >= 9 && u <= 13) || u == U' ' || u == 0x00A0 || u == 0x3000; }

bool isWordUnit(char32_t u) {
  return (u >= U'a' && u <= U'z') || (u >= U'A' && u <= U'Z') || (u >= U'0' && u <= U'9') || u == U'_';
}

// The length of the well-formed UTF-8 sequence at `p` and its code point;
// 0 for anything QString::fromUtf8 would replace (a stray or missing
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
int utf8Sequence(const uchar* p, const uchar* end, char32_t* cp) {
  // The lead byte fixes the length, then the low six bits of each following byte are appended: E3
  // 80 80 gives 3 << 12 = U+3000. *cp is written only on success.
  const uchar b = *p;
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  const auto continues = [&](int i) { return end - p > i && (p[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF) {
    if (!continues(1)) return 0;
    *cp = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    if (!continues(1) || !continues(2)) return 0;
    const char32_t c = (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *cp = c;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!continues(1) || !continues(2) || !continues(3)) return 0;
    const char32_t c = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
                       (p[3] & 0x3F);
    // The lead bytes F0 and F4 still admit bad values: F0 80 80 80 is overlong, and F4 90 80 80
    // would be U+110000.
    if (c < 0x10000 || c > 0x10FFFF) return 0;
    *cp = c;
    return 4;
  }
  return 0;
}

// The bytes of an outer white space character ending at `end`, or 0.
int trailingTrimSpace(const uchar* begin, const uchar* end) {
  const qsizetype n = end - begin;
  if (n >= 1 && end[-1] < 0x80) return isCountTrimSpace(end[-1]) ? 1 : 0;
  // Nothing is decoded here, so the two non-ASCII spaces are spelled out as bytes and must stay in
  // step with isCountTrimSpace. C2 and E3 are lead bytes, so a match cannot begin in the middle of
  // another character.
  if (n >= 2 && end[-2] == 0xC2 && end[-1] == 0xA0) return 2;                        // U+00A0
  if (n >= 3 && end[-3] == 0xE3 && end[-2] == 0x80 && end[-1] == 0x80) return 3;  // U+3000
  return 0;
}

QDateTime toLocal(const QDateTime& t) { return t.toLocalTime(); }

QDateTime fromMicro(const MicroTime& t) {
  return QDateTime::fromMSecsSinceEpoch(t.millis(), Qt::UTC).toLocalTime();
}

}  // namespace

int countWords(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isCountTrimSpace(text[start].unicode())) ++start;
  while (end > start && isCountTrimSpace(text[end - 1].unicode())) --end;
  int count = 0;
  qsizetype i = start;
  // Each pass takes one counted item and moves i by at least one unit. "a_1...b" gives 3: "a_1",
  // "...", "b"; a surrogate pair gives 2.
  while (i < end) {
    const char16_t c = text[i].unicode();
    if (c == u'.') {
      while (i < end && text[i] == u'.') ++i;
    } else if (isWordUnit(c)) {
      while (i < end && isWordUnit(text[i].unicode())) ++i;
    } else {
      ++i;
    }
    ++count;
  }
  return count;
}

int countWordsUtf8(QByteArrayView utf8) {
  const auto* p = reinterpret_cast<const uchar*>(utf8.data());
  const uchar* end = p + utf8.size();
  // The decoder drops a byte order mark that opens the text.
  if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3;
  // A sequence that does not decode stops the trimming and is left for the counting loop, which
  // then falls back to the decoder.
  while (p < end) {
    char32_t cp = 0;
    const int n = utf8Sequence(p, end, &cp);
    if (n == 0 || !isCountTrimSpace(cp)) break;
    p += n;
  }
  while (const int n = trailingTrimSpace(p, end)) end -= n;
  int count = 0;
  while (p < end) {
    const uchar b = *p;
    if (b < 0x80) {
      if (b == '.') {
        while (p < end && *p == '.') ++p;
      } else if (isWordUnit(b)) {
        while (p < end && *p < 0x80 && isWordUnit(*p)) ++p;
      } else {
        ++p;
      }
      ++count;
      continue;
    }
    char32_t cp = 0;
    const int n = utf8Sequence(p, end, &cp);
    // Bytes that do not decode: the replacement characters are the
    // decoder's to place.
    if (n == 0) return countWords(QString::fromUtf8(utf8));
    // Two for a code point that takes a surrogate pair in UTF-16, since countWords sees each half
    // as a unit of its own.
    count += cp >= 0x10000 ? 2 : 1;
    p += n;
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
  // The sign is dropped here and put back from offsetSeconds below: -12600 gives 210 minutes and
  // prints as "-03:30", while zero prints as "+00:00".
  const int absMinutes = std::abs(offsetSeconds) / 60;
  return QString::number(d.year()) + u'-' + padTwoDigits(d.month()) + u'-' + padTwoDigits(d.day()) + u'T' +
         padTwoDigits(t.hour()) + u':' + padTwoDigits(t.minute()) + u':' + padTwoDigits(t.second()) +
         (offsetSeconds >= 0 ? u'+' : u'-') + padTwoDigits(absMinutes / 60) + u':' + padTwoDigits(absMinutes % 60);
}

QString formatLocalIsoWithOffset(const MicroTime& time) { return formatLocalIsoWithOffset(fromMicro(time)); }

QString formatDateKey(const QDateTime& time) {
  // The local conversion comes before the date is taken: 23:30 UTC on 6 March is already 7 March
  // at +08:00.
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
  // -1 means the path starts with the folder itself, 0 that only "/" precedes it; both lack a
  // root. "D:\novel\章节内容\1.md" splits into "D:/novel" and "章节内容/1.md". If the folder name occurs
  // twice, the first one decides.
  if (at < 1) return std::nullopt;
  return ChapterPathParts{p, p.left(at), p.mid(at + 1)};
}

// The base class is initialised before the members, so the message is built while both parameters
// still hold their text; only then are they moved.
ArgumentError::ArgumentError(QString argument, QString message)
    : std::invalid_argument(QString(QStringLiteral("Invalid argument (") + argument + QStringLiteral("): ") + message)
                                .toStdString()),
      argument_(std::move(argument)),
      message_(std::move(message)) {}

bool containsNul(const QString& path) { return path.contains(QChar(u'\0')); }

// A QString can carry U+0000, whereas system calls that take C strings would end the path there.
void rejectNulInPath(const QString& path) {
  if (containsNul(path)) throw ArgumentError(QStringLiteral("path"), QStringLiteral("NUL segment is not supported"));
}

}  // namespace pnd
