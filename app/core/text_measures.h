#pragma once

// The text, time and path measures shared by the project store, the chapter
// editor, the quick tools and the statistics. Lengths count UTF-16 units.

#include "core/micro_time.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>
#include <stdexcept>

namespace pnd {

// Word count as shown for every chapter: outer white space (tab … CR, space,
// U+00A0, U+3000) is dropped; then a run of ".", a run of ASCII letters /
// digits / "_", or any other single character counts one each. So "hello
// world" counts 3 (the inner space counts), "一二三。" 4, "1.2" 3, "…" 1.
int countWords(const QString& text);
// countWords of QString::fromUtf8(utf8), without making the string.
int countWordsUtf8(QByteArrayView utf8);

// Decimal digits with a leading "0" when there is only one.
QString padTwoDigits(int value);

// Local time with its offset and no fraction: 2025-03-07T09:05:00+08:00.
QString formatLocalIsoWithOffset(const QDateTime& time);
QString formatLocalIsoWithOffset(const MicroTime& time);

// Local date: 2025-03-07.
QString formatDateKey(const QDateTime& time);
QString formatDateKey(const MicroTime& time);

// Whether the path (backslashes taken as "/", leading "./" dropped) starts
// with "章节内容/" or contains "/章节内容/".
bool isChapterPath(const QString& path);

struct ChapterPathParts {
  QString normalizedPath;  // backslashes turned into "/"
  QString projectRoot;     // the part before "/章节内容/"
  QString insidePath;      // from "章节内容/" on
  bool operator==(const ChapterPathParts&) const = default;
};
// For a ".md" file (any case) inside a novel's 章节内容 folder with a root
// before the folder; nothing otherwise.
std::optional<ChapterPathParts> chapterPathParts(const QString& path);

// The argument error of a refused argument.
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(QString argument, QString message);
  const QString& argument() const { return argument_; }
  const QString& message() const { return message_; }

 private:
  QString argument_;
  QString message_;
};

// Throws ArgumentError("path", "NUL segment is not supported") when the path
// contains U+0000. Every file writer calls it before touching the disk.
void rejectNulInPath(const QString& path);
bool containsNul(const QString& path);

}  // namespace pnd
