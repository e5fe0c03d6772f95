#pragma once

// Small view helpers the reply readers share. A model's reply is outside
// input and may be a megabyte long, so the readers walk it once, looking at
// slices of it, and copy only what they keep.

#include "core/text.h"

#include <QStringView>

namespace pnd::reply {

inline qsizetype skipSpaces(QStringView s, qsizetype i) {
  while (i < s.size() && isEcmaSpace(s[i].unicode())) ++i;
  return i;
}

inline QStringView trimView(QStringView s) {
  qsizetype start = skipSpaces(s, 0), end = s.size();
  while (end > start && isEcmaSpace(s[end - 1].unicode())) --end;
  return s.sliced(start, end - start);
}

inline QStringView trimEndView(QStringView s) {
  qsizetype end = s.size();
  while (end > 0 && isEcmaSpace(s[end - 1].unicode())) --end;
  return s.first(end);
}

// Calls `f(line, start)` for each '\n'-separated line, the last one included
// even when empty (as QString::split would give it).
template <typename F>
void forEachLine(QStringView s, F&& f) {
  qsizetype from = 0;
  while (from <= s.size()) {
    qsizetype to = s.indexOf(u'\n', from);
    if (to < 0) to = s.size();
    f(s.sliced(from, to - from), from);
    from = to + 1;
  }
}

}  // namespace pnd::reply
