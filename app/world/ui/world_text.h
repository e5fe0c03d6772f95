#pragma once

// The labels of the world screens: outside text shown as plain text, at the
// screen's own colour, on no background or border of their own (they lie on
// cards, bubbles and panels), and at the program's reading sizes: a type
// names the theme's size it takes, so the world reads at the size the
// writer chose for every other screen and follows a size step or a chat
// scale at once.

#include <QRgb>
#include <QString>

class QLabel;
class QWidget;

namespace pnd {

enum class WorldType {
  small,  // notes, counts, tags: the theme's small size
  nav,    // controls, headers, hints: its navigation size
  body,   // the story, names, values: its body size
  title,  // a page's heading: its medium title
};

// Gives `w` the font role of `type` (the theme controller sizes it when it
// is polished and whenever the sizes or a chat scale change).
void setWorldType(QWidget* w, WorldType type);
// The pixel size `type` has inside `w` now, for sheets and estimates that
// must name one.
int worldTypePixels(const QWidget* w, WorldType type);

QLabel* worldLabel(const QString& text, WorldType type, QRgb colour, QWidget* parent, bool bold = false);
// The same, wrapping at the width it is given.
QLabel* worldWrappedLabel(const QString& text, WorldType type, QRgb colour, QWidget* parent, bool bold = false);

}  // namespace pnd
