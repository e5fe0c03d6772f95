#pragma once
// A novel uploaded as a plain-text file: read with its size checked first,
// decoded (byte-order marks, else strict UTF-8) and split into chapters at
// heading lines such as 第十二章 or Chapter 3. The book lives only in the
// dialog that read it.
#include <QByteArray>
#include <QList>
#include <QString>

namespace pnd {

struct TxtChapter {
  QString title;
  QString text;  // trimmed; may be empty
};

struct TxtBook {
  QString name;  // the file name with its extension
  QList<TxtChapter> chapters;  // in file order, never empty, at most 3000
  bool headingsFound = false;  // false: one chapter "全文"
};

inline constexpr qint64 kMaxTxtBytes = 20LL * 1024 * 1024;
inline constexpr int kMaxTxtChapters = 3000;

// The refusal of a file over the limit ("这个 TXT 有 23.4 MB，…").
QString txtTooLargeMessage(qint64 bytes);
// Throws DissectError for bytes that carry no mark and are not UTF-8.
QString decodeTxtBytes(const QByteArray& bytes);
bool isTxtHeadingLine(const QString& trimmedLine);
TxtBook splitTxtChapters(const QString& name, const QString& text);
// Blocking (run it off the interface thread): the size by stat first, so a
// file over the limit is never read; only regular files. Throws
// DissectError.
TxtBook readTxtBook(const QString& path);

}  // namespace pnd
