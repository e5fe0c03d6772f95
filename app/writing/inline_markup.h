#pragma once

// The tiny markup of the program's fixed explanatory texts: "**", <b>, <i>
// and <br>. Parsing is pure; the widgets that show the runs are in ui/.

#include <QList>
#include <QString>

namespace pnd {

struct MarkupRun {
  QString text;
  bool bold = false;
  bool italic = false;

  bool operator==(const MarkupRun&) const = default;
};

// An opener without its closer further on stays visible as text; a closer
// without an opener vanishes.
QList<MarkupRun> parseInlineMarkup(const QString& text);

// 1 - x clamped to [0, 1] when the flag is set, else 1.
double fadeFactor(bool flag, double x);

}  // namespace pnd
