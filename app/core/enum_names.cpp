/*
 * Holds the non-template helpers behind the enumeration names, plus a few small text builders that
 * join their arguments as given, without escaping.
 */
#include "core/enum_names.h"

#include <cmath>

namespace pnd {

namespace enum_detail {
QStringList splitValueList(const char* list) {
  QStringList out;
  // Empty parts are kept, so a name's position equals its enumerator's index. "open, export_"
  // gives "open" and "export".
  for (QString part : QString::fromLatin1(list).split(u',')) {
    part = part.trimmed();
    if (part.endsWith(u'_')) part.chop(1);
    out.append(part);
  }
  return out;
}
}  // namespace enum_detail

QString relativeMarkdownPath(const QString& folder, const QString& name) {
  return folder + u'/' + name + QStringLiteral(".md");
}

QString labelledValue(const QString& label, const QString& value) { return label + QStringLiteral(": ") + value; }

QString markdownLinkWithText(const QString& title, const QString& address, const QString& text) {
  return u'[' + title + QStringLiteral("](") + address + u')' + u'\n' + text;
}

QString markdownLink(const QString& text, const QString& address) {
  return u'[' + text + QStringLiteral("](") + address + u')';
}

QString decimalText(double value) {
  // Infinity and NaN leave here, or they would get ".0" appended.
  if (!std::isfinite(value)) return QString::number(value);
  QString s = QString::number(value, 'g', 15);
  // 2 prints as "2" and becomes "2.0"; 1e20 prints as "1e+20" and stays so.
  if (!s.contains(u'.') && !s.contains(u'e')) s += QStringLiteral(".0");
  return s;
}

}  // namespace pnd
