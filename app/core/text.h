#pragma once

#include <QRegularExpression>
#include <QString>

namespace pnd {

// White space as ECMAScript's \s and String.prototype.trim see it: the
// Unicode space separators, the line terminators, tab, vertical tab, form
// feed, U+00A0, U+1680, U+2000-U+200A, U+2028/U+2029, U+202F, U+205F,
// U+3000 and U+FEFF.
bool isEcmaSpace(char16_t c);
QString trimmed(const QString& text);
QString trimmedStart(const QString& text);
QString trimmedEnd(const QString& text);

// A regular expression with ECMAScript meaning on top of PCRE: `$` matches
// only at the very end (or before a line break with `multiline`), `\s`/`\S`
// use the set above, `\d` and `\w` stay ASCII. Patterns are written as they
// would be in ECMAScript.
QRegularExpression ecmaRegex(const QString& pattern, bool caseInsensitive = false, bool multiline = false);

// Cuts to at most `maxUnits` UTF-16 units without splitting a surrogate pair.
QString cutUtf16(const QString& text, qsizetype maxUnits);

// Natural order for names: runs of ASCII digits compare by their value
// ("第2章" before "第10章"), everything else by UTF-16 code units. -1, 0, 1.
int compareNatural(const QString& a, const QString& b);

// 1234567 as "1,234,567"; a negative number stays as it is. The text form
// groups a run of digits only and returns any other text unchanged.
QString groupThousands(qint64 value);
QString groupThousands(const QString& digits);

}  // namespace pnd
