/*
 * Drives AppearanceEditor setters and then reads two things: the AppearanceSettings the editor
 * writes into, and a counter raised by its save callback. A setter saves when it changes a value,
 * and for style, glass and font size also when the first call merely records that the user touched
 * the setting. Later calls with the same value must leave the counter alone.
 */
#include "shell/appearance_editor.h"

#include <gtest/gtest.h>

using namespace pnd;

namespace {
struct Fixture {
  AppearanceSettings s;
  int saves = 0;
  // Stays last: members are initialised in declaration order, so s and saves exist before the
  // editor takes them. The callback captures this, so a copied Fixture would count into the old
  // one.
  AppearanceEditor editor{s, [this] { ++saves; }};
};
}  // namespace

TEST(AppearanceEditor, StyleMovesGlassUntilTouched) {
  Fixture f;
  f.editor.setStyle(QStringLiteral("fresh"));
  EXPECT_EQ(f.s.styleKey, QStringLiteral("fresh"));
  // The glass follows the style here, from the default 0.3 to 0.0, because nobody has set it by
  // hand yet.
  EXPECT_EQ(f.s.wallpaperGlass, 0.0);
  EXPECT_EQ(f.saves, 1);
  f.editor.setStyle(QStringLiteral("fresh"));  // unchanged, already touched
  EXPECT_EQ(f.saves, 1);
  f.editor.setWallpaperGlass(0.6);
  f.editor.setStyle(QStringLiteral("blackGold"));
  EXPECT_EQ(f.s.wallpaperGlass, 0.6);  // the writer's glass stays
  f.editor.setStyle(QStringLiteral("Fresh"));  // no such style: spacious
  EXPECT_EQ(f.s.styleKey, QStringLiteral("spacious"));

  Fixture g;  // the first choice of the current style still records the touch
  g.editor.setStyle(QStringLiteral("spacious"));
  EXPECT_TRUE(g.s.styleTouched);
  EXPECT_EQ(g.saves, 1);
  g.editor.setStyle(QStringLiteral("spacious"));
  EXPECT_EQ(g.saves, 1);
}

TEST(AppearanceEditor, GlassAndSizes) {
  Fixture f;
  f.editor.setWallpaperGlass(0.3005);  // < 0.001 away: not stored, but touched and saved
  EXPECT_EQ(f.s.wallpaperGlass, 0.3);
  EXPECT_TRUE(f.s.wallpaperGlassTouched);
  EXPECT_EQ(f.saves, 1);
  // The touched flag is already set and 0.3005 is still within 0.001 of 0.3, so nothing is left to
  // record.
  f.editor.setWallpaperGlass(0.3005);
  EXPECT_EQ(f.saves, 1);
  f.editor.setWallpaperGlass(1.5);
  EXPECT_EQ(f.s.wallpaperGlass, 1.0);
  f.editor.setWallpaperGlass(-1);
  EXPECT_EQ(f.s.wallpaperGlass, 0.0);

  struct Row {
    FontSizeSlot slot;
    double value, stored;
  };
  // Sizes are pulled to the nearest bound of their slot: 30 becomes 28, 5 becomes 11. Fractions
  // survive, and NaN leaves small at its default 14.
  const Row rows[] = {{FontSizeSlot::editor, 30, 28}, {FontSizeSlot::chat, 5, 11}, {FontSizeSlot::nav, 17.5, 17.5},
                      {FontSizeSlot::small, std::nan(""), 14}};
  for (const Row& r : rows) {
    Fixture g;
    g.editor.setFontSize(r.slot, r.value);
    EXPECT_EQ(g.s.fontSize(r.slot), r.stored);
  }
  Fixture h;  // dragging to the current value: the first time touches and saves
  h.editor.setFontSize(FontSizeSlot::chat, 16.004);
  EXPECT_TRUE(h.s.chatFontTouched);
  EXPECT_EQ(h.s.chatFontSize, 16);
  EXPECT_EQ(h.saves, 1);
  h.editor.setFontSize(FontSizeSlot::chat, 16);
  EXPECT_EQ(h.saves, 1);
}

TEST(AppearanceEditor, UnchangedValuesSaveNothing) {
  Fixture f;
  // These arguments equal the defaults, and unlike a style or size choice they record no first
  // touch.
  f.editor.setAccent(QStringLiteral("ink"));
  f.editor.setChatBackground(false, QStringLiteral("theme"));
  f.editor.setWallpaperPath(std::nullopt);
  f.editor.setSoundEnabled(true);
  f.editor.setSoundPath(std::nullopt);
  f.editor.setFontFamily(QStringLiteral("lxgw"), std::nullopt);
  EXPECT_EQ(f.saves, 0);

  f.editor.setChatBackground(true, QStringLiteral("slate"));
  EXPECT_EQ(f.s.chatBackgroundDark, QStringLiteral("slate"));
  EXPECT_EQ(f.s.chatBackgroundLight, QStringLiteral("theme"));
  f.editor.setWallpaperPath(QStringLiteral("/p.png"));
  f.editor.setWallpaperGlass(0.5);
  f.editor.setWallpaperPath(std::nullopt);  // removing keeps the glass
  EXPECT_EQ(f.s.wallpaperGlass, 0.5);
  EXPECT_TRUE(f.s.wallpaperGlassTouched);

  f.editor.setImportedFont(QStringLiteral("PndFont-kleeone"), QStringLiteral("/f/a.ttf"));
  // Earlier calls have saved already, so the repeat is measured against this count.
  const int before = f.saves;
  f.editor.setImportedFont(QStringLiteral("PndFont-kleeone"), QStringLiteral("/f/a.ttf"));
  EXPECT_EQ(f.saves, before);
  f.editor.setFontFamily(QStringLiteral("custom"), QStringLiteral("PndFont-kleeone"));
  f.editor.setFontFamily(QStringLiteral("system"), std::nullopt);
  EXPECT_EQ(f.s.fontFamilyKey, QStringLiteral("system"));
  EXPECT_EQ(f.s.customFontFamily, QStringLiteral("PndFont-kleeone"));  // kept for later
}
