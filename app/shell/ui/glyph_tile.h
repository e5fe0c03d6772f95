#pragma once

// The icon at the head of a settings row: a glyph of the shell's set on a
// faint accent tile, painted in the palette in effect so it follows a live
// theme change.

#include "shell/ui/workspace/window_frame.h"

#include <QWidget>

namespace pnd {

class GlyphTile : public QWidget {
  Q_OBJECT
 public:
  explicit GlyphTile(Glyph glyph, int size = 32, QWidget* parent = nullptr);
  Glyph glyph() const { return glyph_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Glyph glyph_;
};

}  // namespace pnd
