// The painted icons of the shell: each one draws, and only the glyphs meant
// to share a drawing look alike (a missing `break` or a stray case label
// shows as two buttons with one picture).
#include "shell/ui/workspace/window_frame.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <map>

using namespace pnd;

namespace {

QImage drawn(Glyph g) {
  QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  paintGlyph(p, QRectF(4, 4, 24, 24), g, Qt::black);
  p.end();
  return img;
}

}  // namespace

TEST(Glyphs, EachDrawsAndOnlyAliasesLookAlike) {
  const Glyph all[] = {Glyph::minimize,  Glyph::maximize,     Glyph::restore,   Glyph::close,     Glyph::sparkle,
                       Glyph::menu,      Glyph::bell,         Glyph::library,   Glyph::workbench, Glyph::simulator,
                       Glyph::skills,    Glyph::community,    Glyph::tutorial,  Glyph::settings,  Glyph::note,
                       Glyph::error,     Glyph::search,       Glyph::book,      Glyph::folder,    Glyph::chevronLeft,
                       Glyph::chevronRight, Glyph::cross,     Glyph::darkMode,  Glyph::lightMode, Glyph::autoBrightness,
                       Glyph::shield,    Glyph::refresh,      Glyph::chevronDown, Glyph::check,     Glyph::arrowUp,
                       Glyph::arrowDown, Glyph::trash};
  // The same drawing on purpose: the window's close is the tabs' cross, the
  // library is a book.
  const std::map<Glyph, Glyph> alias = {{Glyph::cross, Glyph::close}, {Glyph::book, Glyph::library}};
  auto canonical = [&](Glyph g) { return alias.count(g) ? alias.at(g) : g; };
  for (Glyph a : all) {
    const QImage ia = drawn(a);
    QImage blank(ia.size(), ia.format());
    blank.fill(Qt::transparent);
    EXPECT_NE(ia, blank) << "glyph " << int(a) << " draws nothing";
    for (Glyph b : all) {
      if (int(b) <= int(a)) continue;
      const bool meantAlike = canonical(a) == canonical(b);
      EXPECT_EQ(ia == drawn(b), meantAlike) << "glyphs " << int(a) << " and " << int(b);
    }
  }
}
