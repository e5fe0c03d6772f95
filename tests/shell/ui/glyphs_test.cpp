// The painted icons of the shell: each one draws, and only the glyphs meant
// to share a drawing look alike (a missing `break` or a stray case label
// shows as two buttons with one picture).
#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QLabel>
#include <QPixmap>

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

// The settings cards' geometric marks, which the text face lacks, are
// painted at the header's size: each a 16-pixel mark with ink over most of
// its square, no longer a dot, and the three unlike one another.
TEST(Glyphs, TheSettingsCardsMarksArePaintedWhole) {
  std::map<QString, QImage> seen;
  for (const char* mark : {"▦", "◐", "▤"}) {
    SCOPED_TRACE(mark);
    SettingsSectionCard card(QString::fromUtf8(mark), QStringLiteral("外观整体样式"));
    auto* label = card.findChild<QLabel*>(QStringLiteral("settings-card-mark"));
    ASSERT_NE(label, nullptr);
    const QPixmap pm = label->pixmap();
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(pm.deviceIndependentSize().toSize(), QSize(16, 16));
    const QImage img = pm.toImage();
    int left = img.width(), right = -1, top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) > 64) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    const qreal dpr = pm.devicePixelRatio();
    EXPECT_GE((right - left + 1) / dpr, 10);
    EXPECT_GE((bottom - top + 1) / dpr, 10);
    for (const auto& [other, picture] : seen) EXPECT_NE(picture, img) << other.toStdString();
    seen.emplace(QString::fromUtf8(mark), img);
  }
}
