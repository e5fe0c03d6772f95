#pragma once

// Text out of HTML pages. Every function here scans its input a bounded
// number of times: pages come from anywhere, and thousands of unclosed tags
// or endless entity runs must not turn a fetch into a stall.

#include <QByteArray>
#include <QString>

namespace pnd {

// The named entities a page most often carries, then decimal and
// hexadecimal character references, in that order; "&amp;" goes first, so an
// escaped entity is decoded twice. A code point of 0, a surrogate or one
// above U+10FFFF becomes "?".
QString decodeHtmlEntities(const QString& text);

// Scripts and styles dropped, tags become spaces, entities decoded, white
// space collapsed to single spaces: one line of text.
QString htmlToFlatText(const QString& html);

// As above but keeping the line structure: block ends become line breaks,
// comments go too, blank lines are dropped.
QString htmlToPlainText(const QString& html);

// A page body decoded by the charset its Content-Type names (any charset the
// converter knows, GBK and GB2312 included). Without one: JSON as UTF-8; a
// page by the charset of its own <meta> head; else UTF-8 when the bytes are
// valid UTF-8, else Latin-1.
QString decodePageBody(const QByteArray& body, const QString& contentType);

// The blurb search's stricter reading: UTF-8 with malformed bytes replaced,
// or the empty text for a body that names gbk, gb2312 or gb18030 (those pages are
// skipped there).
QString decodeUtf8UnlessGbk(const QByteArray& body, const QString& contentType);

// The text from its first "简介" (from its start without one), at most
// `budget` characters, trimmed; empty for a budget of 0 or less.
QString blurbExcerpt(const QString& text, int budget);

// Whether an address looks like a sign-in or payment page.
bool isLoginOrPaymentLink(const QString& address);

// The address's host when it parses as a URL with one, else the address.
QString hostOrUrl(const QString& address);

}  // namespace pnd
