#pragma once
// The text a style is distilled from: a local .txt, .md or .docx read with
// its size checked first, counted, and sampled evenly when it is long.
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct DistillSample {
  QString text;
  qint64 sourceChars = 0;   // non-whitespace code points of the trimmed source
  qint64 sampledChars = 0;  // the same of text
  int segments = 1;         // 11 when sampled
};

inline constexpr qint64 kSampleCharLimit = 100000;
inline constexpr qint64 kMaxStyleSourceBytes = 20LL * 1024 * 1024;
// What word/document.xml of a .docx may inflate to.
inline constexpr qint64 kMaxDocxBodyBytes = 64LL * 1024 * 1024;

qint64 countNonSpaceChars(const QString& text);
// 「9999 字」, 「1.0 万字」, 「12.3 万字」.
QString formatCharCount(qint64 n);
DistillSample sampleEvenly(const QString& text);

// The last path component's extension from its last "." (not the first
// character), lower-cased, dot included; empty when there is none.
QString lowerExtensionOf(const QString& path);
bool isSupportedStyleSource(const QString& path);
// "只支持 txt / md / docx，这个文件是 …" or the no-extension sentence.
QString unsupportedStyleSourceText(const QString& path);
// Blocking (run it off the interface thread). Throws DocxImportError.
QString readStyleSourceText(const QString& path);

// The drop's split: supported absolute paths, the others, each in order.
struct StyleSourceDrop {
  QStringList accepted;
  QStringList rejected;
  std::optional<QString> multipleFilesNotice;
};
StyleSourceDrop partitionStyleSourceDrop(const QStringList& paths);

}  // namespace pnd
