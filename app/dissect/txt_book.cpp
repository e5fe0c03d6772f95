#include "dissect/txt_book.h"

#include "core/text.h"
#include "dissect/dissect_error.h"
#include "transfer/document_import.h"

#include <QFile>
#include <QFileInfo>

namespace pnd {

namespace {

const QRegularExpression& headingPattern() {
  static const QRegularExpression re = ecmaRegex(
      QStringLiteral("^\\s*(?:第\\s*[0-9零一二三四五六七八九十百千万两]{1,12}\\s*[章节回卷篇集话]|Chapter\\s*[0-9]{1,5}|"
                     "序章|序言|楔子|引子|尾声|后记|终章|番外[^\\n]{0,20})(?:[^\\n]{0,30})?$"),
      true);
  return re;
}

// The line without its surrounding white space, as offsets.
QStringView trimView(QStringView line) {
  qsizetype a = 0, b = line.size();
  while (a < b && isEcmaSpace(line[a].unicode())) ++a;
  while (b > a && isEcmaSpace(line[b - 1].unicode())) --b;
  return line.sliced(a, b - a);
}

}  // namespace

QString txtTooLargeMessage(qint64 bytes) {
  return QStringLiteral("这个 TXT 有 %1 MB，超过 20MB 上限 —— 先切成几卷再传。")
      .arg(QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1));
}

QString decodeTxtBytes(const QByteArray& bytes) {
  // The import module's reading of text files, with this upload's own
  // sentence for a file that is not UTF-8.
  try {
    return decodeUtf8OrFail(bytes);
  } catch (const DocxImportError&) {
    throw DissectError(QStringLiteral(
        "这个 TXT 不是 UTF-8 编码（多半是 GBK / ANSI 存的）—— 用记事本打开后「另存为」，编码选 UTF-8，再传一次。"));
  }
}

bool isTxtHeadingLine(const QString& trimmedLine) {
  return !trimmedLine.isEmpty() && trimmedLine.size() <= 40 && headingPattern().match(trimmedLine).hasMatch();
}

TxtBook splitTxtChapters(const QString& name, const QString& text) {
  QString norm = text;
  norm.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  norm.replace(u'\r', u'\n');
  struct Heading {
    qsizetype start;
    qsizetype end;  // the line's end (its "\n" or the text's end)
    QString title;
  };
  QList<Heading> headings;
  const qsizetype n = norm.size();
  const QStringView all(norm);
  qsizetype pos = 0;
  while (pos <= n) {
    qsizetype end = norm.indexOf(u'\n', pos);
    if (end < 0) end = n;
    const QStringView line = trimView(all.sliced(pos, end - pos));
    // Only short lines meet the pattern at all.
    if (!line.isEmpty() && line.size() <= 40) {
      const QString candidate = line.toString();
      if (headingPattern().match(candidate).hasMatch()) {
        headings.append({pos, end, candidate});
        // The one after the last kept heading only marks where that ends.
        if (headings.size() > kMaxTxtChapters) break;
      }
    }
    if (end == n) break;
    pos = end + 1;
  }
  TxtBook book;
  book.name = name;
  if (headings.isEmpty()) {
    book.chapters.append({QStringLiteral("全文"), trimmed(norm)});
    return book;
  }
  book.headingsFound = true;
  const qsizetype kept = std::min<qsizetype>(headings.size(), kMaxTxtChapters);
  book.chapters.reserve(kept);
  for (qsizetype i = 0; i < kept; ++i) {
    const qsizetype from = std::min(headings[i].end + 1, n);
    const qsizetype to = i + 1 < headings.size() ? std::max(from, headings[i + 1].start - 1) : n;
    book.chapters.append({headings[i].title, trimmed(norm.mid(from, std::max<qsizetype>(0, to - from)))});
  }
  return book;
}

TxtBook readTxtBook(const QString& rawPath) {
  const QString path = trimmed(rawPath);
  const QFileInfo info(path);
  if (!info.exists())
    throw DissectError(QStringLiteral("这个文件找不到了（可能被移走或改过名），请重新选一次。"));
  if (!info.isFile())
    throw DissectError(QStringLiteral("这不是一个普通文件（是文件夹或设备），请重新选一个 TXT。"));
  if (info.size() > kMaxTxtBytes) throw DissectError(txtTooLargeMessage(info.size()));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw DissectError(QStringLiteral("这个 TXT 读不出来（%1）—— 看看它是不是被别的程序占着，再试一次。")
                           .arg(file.errorString()));
  // Read one byte past the limit: a file that grew after the stat is still
  // refused.
  const QByteArray bytes = file.read(kMaxTxtBytes + 1);
  if (bytes.size() > kMaxTxtBytes) throw DissectError(txtTooLargeMessage(bytes.size()));
  return splitTxtChapters(info.fileName(), decodeTxtBytes(bytes));
}

}  // namespace pnd
