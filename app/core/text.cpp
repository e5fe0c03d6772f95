/*
 * Gives strings and patterns ECMAScript behaviour on top of Qt, plus helpers for cutting, grouping
 * and ordering text. The functions keep no state; ecmaRegex rewrites a pattern in one pass before
 * compiling it, using a class text that has to list the same characters as isEcmaSpace.
 */
#include "core/text.h"

namespace pnd {

bool isEcmaSpace(char16_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

QString trimmedStart(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && isEcmaSpace(text.at(i).unicode())) ++i;
  return text.mid(i);
}

QString trimmedEnd(const QString& text) {
  qsizetype n = text.size();
  while (n > 0 && isEcmaSpace(text.at(n - 1).unicode())) --n;
  return text.left(n);
}

QString trimmed(const QString& text) { return trimmedStart(trimmedEnd(text)); }

namespace {

constexpr char16_t kSpaceClass[] =
    u"\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";

}  // namespace

QRegularExpression ecmaRegex(const QString& pattern, bool caseInsensitive, bool multiline) {
  const QString space = QString::fromUtf16(kSpaceClass);
  QString out;
  out.reserve(pattern.size() + 16);
  bool inClass = false;
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    // An escape is consumed as a pair, so \] does not close a class and \$ stays a literal dollar.
    if (c == u'\\' && i + 1 < pattern.size()) {
      const QChar n = pattern.at(i + 1);
      ++i;
      if (n == u's') {
        // Inside a class only the members are added, as its brackets are already there; outside
        // they need their own.
        out += inClass ? space : (u'[' + space + u']');
      } else if (n == u'S' && !inClass) {
        out += QStringLiteral("[^") + space + u']';
      } else {
        out += u'\\';
        out += n;
      }
      continue;
    }
    if (inClass) {
      if (c == u']') inClass = false;
      out += c;
      continue;
    }
    if (c == u'[') {
      inClass = true;
      out += c;
      // A leading ']' or '^]' is literal inside the class.
      if (i + 1 < pattern.size() && pattern.at(i + 1) == u'^') out += pattern.at(++i);
      continue;
    }
    // PCRE's plain $ also matches before a final line break. The lookahead refuses any following
    // character, so abc$ does not match "abc\n".
    if (c == u'$' && !multiline) {
      out += QStringLiteral("(?!(?s:.))");
      continue;
    }
    out += c;
  }
  QRegularExpression::PatternOptions opts = QRegularExpression::NoPatternOption;
  if (caseInsensitive) opts |= QRegularExpression::CaseInsensitiveOption;
  if (multiline) opts |= QRegularExpression::MultilineOption;
  return QRegularExpression(out, opts);
}

QString cutUtf16(const QString& text, qsizetype maxUnits) {
  if (maxUnits <= 0) return {};
  if (text.size() <= maxUnits) return text;
  qsizetype n = maxUnits;
  // With a limit of 2, "a" followed by a surrogate pair would be cut inside the pair, so n drops
  // to 1 and "a" remains.
  if (text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) --n;
  return text.left(n);
}

QString groupThousands(const QString& digits) {
  if (digits.size() < 4) return digits;
  for (QChar c : digits)
    if (c < u'0' || c > u'9') return digits;
  QString out = digits;
  // Works from the right so earlier positions stay valid: 1234567 gets commas at 4, then at 1.
  for (qsizetype i = out.size() - 3; i > 0; i -= 3) out.insert(i, u',');
  return out;
}

QString groupThousands(qint64 value) { return groupThousands(QString::number(value)); }

int compareNatural(const QString& a, const QString& b) {
  auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      qsizetype si = i, sj = j;
      while (si < a.size() && a[si] == u'0') ++si;  // leading zeros do not count
      while (sj < b.size() && b[sj] == u'0') ++sj;
      qsizetype ei = si, ej = sj;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      // Without leading zeros the longer run is the larger number, so 2 sorts before 10. Nothing
      // is converted, so long runs cannot overflow; "007" and "7" count as equal.
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (qsizetype k = 0; k < ei - si; ++k)
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // One text is used up: the one with something left sorts after.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace pnd
