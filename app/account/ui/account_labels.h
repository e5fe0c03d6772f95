#pragma once

// The account screens' wrapped plain-text label: outside text (nicknames,
// device labels, server messages, agreements) never reads as markup, in one
// of the theme's text tones, sizes and weights.

#include "shell/ui/controls.h"

#include <QLabel>

namespace pnd {

inline QLabel* accountLabel(const QString& text, QWidget* parent, const char* tone = nullptr, double px = 0,
                            bool bold = false) {
  auto* l = plainLabel(text, parent);
  l->setWordWrap(true);
  if (tone) l->setProperty("pndTone", QString::fromLatin1(tone));
  if (px > 0) l->setProperty("pndSize", QString::number(px));
  if (bold) l->setProperty("pndWeight", QStringLiteral("600"));
  return l;
}

}  // namespace pnd
