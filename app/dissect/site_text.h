#pragma once
// The text of a page from a web-novel site: UTF-8, or two-byte GB2312 read
// through the code page 936 table, or GBK / GB18030 through the full
// converter when the page says so.
#include <QByteArray>
#include <QString>

namespace pnd {

// The converters the pages are read with. A build whose Qt lacks one reads
// no page that needs it: the page is refused and the log says why, rather
// than its text turning into U+FFFD.
struct SiteCharsets {
  QByteArray gb2312 = "windows-936-2000";  // source of the GB2312 table
  QByteArray gbFull = "GB18030";           // GBK and GB18030 pages
};

// 87 rows × 94 cells (first bytes A1-F7, second bytes A1-FE), built once;
// every cell U+FFFD when the converter is missing.
const QString& gb2312Table();
// Byte by byte: ASCII as it is, a two-byte cell from the table, any other
// byte of 0x80 or more one U+FFFD (decoding goes on at the next byte).
QString decodeGb2312(const QByteArray& bytes);
// By the content type's charset, else UTF-8 with GB2312 as the fallback
// when the UTF-8 reading is at least 5 % U+FFFD; empty when both are, or
// when the converter the page needs is missing (then `problem`, when
// given, says so in the writer's words).
QString decodeSitePage(const QByteArray& contentType, const QByteArray& body, QString* problem = nullptr,
                       const SiteCharsets& charsets = {});

}  // namespace pnd
