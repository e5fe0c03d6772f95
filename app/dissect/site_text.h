#pragma once
// The text of a page from a web-novel site: UTF-8, or two-byte GB2312 read
// through the code page 936 table, or GBK / GB18030 through the full
// converter when the page says so.
#include <QByteArray>
#include <QString>

namespace pnd {

// 87 rows × 94 cells (first bytes A1-F7, second bytes A1-FE), built once.
const QString& gb2312Table();
// Byte by byte: ASCII as it is, a two-byte cell from the table, any other
// byte of 0x80 or more one U+FFFD (decoding goes on at the next byte).
QString decodeGb2312(const QByteArray& bytes);
// By the content type's charset, else UTF-8 with GB2312 as the fallback
// when the UTF-8 reading is at least 5 % U+FFFD; empty when both are.
QString decodeSitePage(const QByteArray& contentType, const QByteArray& body);

}  // namespace pnd
