/*
 * Turns a local text file into the text a style is distilled from: it checks and reads the file,
 * counts its characters and cuts a long text down to evenly spread pieces. A drop is first split
 * by extension and path form alone, without touching the disk; the reader then tests the file
 * itself and reports each refusal as a DocxImportError. Reading and sampling are separate steps,
 * so the caller passes the text from one to the other. The functions share no state beyond the
 * limits in the header.
 */
#include "dissect/style_source.h"

#include "core/text.h"
#include "projects/workspace/project_file_tree.h"
#include "transfer/document_import.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pnd {

// A surrogate pair counts once, so "a 😀" gives 2; a lone surrogate is not white space and counts
// as one too.
qint64 countNonSpaceChars(const QString& text) {
  qint64 n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++n;
      ++i;
    } else if (!isEcmaSpace(c.unicode())) {
      ++n;
    }
  }
  return n;
}

// The switch is made before rounding, so 9999 stays exact while 99999 becomes "10.0 万字".
QString formatCharCount(qint64 n) {
  if (n < 10000) return QStringLiteral("%1 字").arg(n);
  return QString::number(double(n) / 10000.0, 'f', 1) + QStringLiteral(" 万字");
}

DistillSample sampleEvenly(const QString& raw) {
  const QString text = trimmed(raw);
  DistillSample s;
  s.sourceChars = countNonSpaceChars(text);
  // The limit is inclusive and ignores white space, whereas the slicing below works on all code
  // points, white space included.
  if (s.sourceChars <= kSampleCharLimit) {
    s.text = text;
    s.sampledChars = s.sourceChars;
    return s;
  }
  // Cutting by code point keeps a piece from starting or ending inside a surrogate pair.
  const QList<uint> cps = text.toUcs4();
  const qsizetype n = cps.size();
  // Rounded up so that 11 blocks cover the text; the last may be shorter. With n = 100002, size is
  // 9092 and the last block holds 9082, less than kTake.
  const qsizetype size = (n + 10) / 11;
  // 11 pieces of 9090 make 99990 code points, which stays under kSampleCharLimit.
  constexpr qsizetype kTake = 9090;
  QStringList pieces;
  for (int j = 0; j <= 10; ++j) {
    const qsizetype start = size * j;
    if (start >= n) break;
    const qsizetype end = std::min(start + size, n);
    const qsizetype length = end - start;
    const qsizetype taken = std::min(length, kTake);
    // Middle blocks give their centre, the first its opening and the last its ending. With n =
    // 220000, size is 20000 and the pieces start at 0, 25455 and so on up to 210910.
    qsizetype from = start + (length - taken) / 2;
    if (j == 0) from = start;
    else if (j == 10) from = end - taken;
    pieces << QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData() + from), taken);
  }
  s.text = pieces.join(QStringLiteral("\n\n"));
  s.sampledChars = countNonSpaceChars(s.text);
  s.segments = 11;
  return s;
}

QString lowerExtensionOf(const QString& path) {
  QString name = trimmed(path);
  // Cutting the folders off first keeps a dot in a folder name from being taken for an extension.
  const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
  if (slash >= 0) name = name.mid(slash + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot > 0 ? name.mid(dot).toLower() : QString();
}

bool isSupportedStyleSource(const QString& path) {
  const QString p = trimmed(path);
  if (p.isEmpty() || !QDir::isAbsolutePath(p)) return false;
  const QString ext = lowerExtensionOf(p);
  return ext == QLatin1String(".txt") || ext == QLatin1String(".md") || ext == QLatin1String(".docx");
}

QString unsupportedStyleSourceText(const QString& path) {
  const QString ext = lowerExtensionOf(path);
  if (ext.isEmpty()) return QStringLiteral("这个文件没有后缀，认不出格式 —— 只支持 txt / md / docx。");
  return QStringLiteral("只支持 txt / md / docx，这个文件是 ") + ext + QStringLiteral(" —— 用 Word / WPS 另存为 txt 或 md 再试。");
}

QString readStyleSourceText(const QString& rawPath) {
  const QString path = trimmed(rawPath);
  if (path.isEmpty()) throw DocxImportError(QStringLiteral("没拿到文件路径，请重新选一次文件。"));
  const QString ext = lowerExtensionOf(path);
  const bool docx = ext == QLatin1String(".docx");
  if (!docx && ext != QLatin1String(".txt") && ext != QLatin1String(".md"))
    throw DocxImportError(unsupportedStyleSourceText(path));
  const QFileInfo info(path);
  if (!info.exists()) throw DocxImportError(QStringLiteral("这个文件找不到了（可能被移走或改过名），请重新选一次。"));
  if (!info.isFile()) throw DocxImportError(QStringLiteral("这不是一个普通文件（是文件夹或设备），请重新选一次。"));
  // The size from the file system first: a huge file is never read.
  if (info.size() > kMaxStyleSourceBytes)
    throw DocxImportError(QStringLiteral("这个文件有 %1 MB，超过 20MB 上限 —— 截一部分另存成 txt 再试。")
                              .arg(QString::number(double(info.size()) / 1024.0 / 1024.0, 'f', 1)));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw DocxImportError(QStringLiteral("这个文件读不出来（%1），请重新选一次。").arg(file.errorString()));
  // The extra byte reveals a file that grew after the size check.
  const QByteArray bytes = file.read(kMaxStyleSourceBytes + 1);
  if (bytes.size() > kMaxStyleSourceBytes)
    throw DocxImportError(QStringLiteral("这个文件超过 20MB 上限 —— 截一部分另存成 txt 再试。"));
  if (!docx) return decodeUtf8OrFail(bytes);
  ZipLimits limits;
  // The 20MB cap covers only the packed file, so the unpacked body needs its own limit.
  limits.maxEntryBytes = kMaxDocxBodyBytes;
  limits.maxTotalBytes = kMaxDocxBodyBytes;
  // The docx reader words every failure, the body that inflates too far
  // among them.
  return extractDocxText(bytes, limits);
}

StyleSourceDrop partitionStyleSourceDrop(const QStringList& paths) {
  // The import's split (trimmed, empties and repeats dropped, extension
  // matched in lower case), then a relative path is refused as well.
  const DroppedFileSelection split =
      DroppedFileSelection::split(paths, {QStringLiteral(".txt"), QStringLiteral(".md"), QStringLiteral(".docx")});
  StyleSourceDrop drop;
  // The notice is built from this narrowed list, so relative paths do not count towards it.
  DroppedFileSelection kept;
  for (const QString& p : split.accepted)
    if (isSupportedStyleSource(p)) kept.accepted << p;
  // The refused ones in drop order, whichever rule refused them.
  QStringList seen;
  for (const QString& raw : paths) {
    const QString p = trimmed(raw);
    if (p.isEmpty() || seen.contains(p)) continue;
    seen << p;
    if (!kept.accepted.contains(p)) drop.rejected << p;
  }
  drop.accepted = kept.accepted;
  drop.multipleFilesNotice = kept.multipleFilesNotice();
  return drop;
}

}  // namespace pnd
