/*
 * Checks how stored appearance settings are read from JSON, moved on from older defaults, clamped
 * and written back, along with the font key and text scaling helpers. Stored texts go through
 * readFrom, which reads them over the defaults. Where log lines matter, a LogCapture is made
 * before the read, because the migrations log while reading.
 */
#include "core/appearance_settings.h"

#include "core_test_util.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {
// Starts from defaults(), so readJson has a full set of values under whatever the text holds. The
// text must be valid JSON.
AppearanceSettings readFrom(const char* json) {
  AppearanceSettings a = AppearanceSettings::defaults();
  const Json j = parseJson(QByteArray(json)).value();
  a.readJson(&j);
  return a;
}
}  // namespace

// A stored blackGold is raised to spacious only when neither styleTouched nor
// styleDefaultMigratedV1 is set. An unknown style such as neon also ends as spacious, but as a
// plain fallback, so the migration line is not logged.
TEST(AppearanceSettings, StyleDefaultMigration) {
  struct Case {
    const char* json;
    const char* style;
    bool logged;
  };
  const Case cases[] = {
      {R"({"styleKey":"blackGold"})", "spacious", true},
      {R"({"styleKey":"blackGold","styleTouched":true})", "blackGold", false},
      {R"({"styleKey":"blackGold","styleDefaultMigratedV1":true})", "blackGold", false},
      {R"({"styleKey":"fresh"})", "fresh", false},
      {R"({"styleKey":"neon"})", "spacious", false},
      {R"({})", "spacious", false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const AppearanceSettings a = readFrom(c.json);
    EXPECT_EQ(a.styleKey, QString::fromLatin1(c.style)) << c.json;
    // Set even after reading {}, so that a blackGold chosen later is not raised again on the next
    // load.
    EXPECT_TRUE(a.styleDefaultMigratedV1);
    EXPECT_EQ(log.contains(QStringLiteral("SettingsService: 出厂默认样式换成 spacious —— 从没自己选过样式的人由 blackGold 抬到 spacious")),
              c.logged)
        << c.json;
    EXPECT_TRUE(a.toJson()["styleDefaultMigratedV1"].get<bool>());
  }
}

// A size equal to the retired default, such as chat 15, moves to the new one and stays untouched;
// 18 is taken as the user's own choice. Editor 40 is clamped to 28 and nav 2 to 13, both marked
// touched. 16.0004 is near enough to the default to count as it.
TEST(AppearanceSettings, FontSizeMigrations) {
  struct Case {
    const char* json;
    FontSizeSlot slot;
    double size;
    bool touched;
    const char* log;
  };
  const Case cases[] = {
      {R"({"chatFontSize":15})", FontSizeSlot::chat, 16, false, "SettingsService: 出厂聊天字号改过 —— 从没自己调过这一档的人由 15.0 抬到 16.0"},
      {R"({"chatFontSize":18})", FontSizeSlot::chat, 18, true, nullptr},
      {R"({"chatFontSize":15,"chatFontTouched":true})", FontSizeSlot::chat, 15, true, nullptr},
      {R"({"chatFontSize":16.0004})", FontSizeSlot::chat, 16, false, nullptr},
      {R"({"editorFontSize":40})", FontSizeSlot::editor, 28, true, nullptr},
      {R"({"editorFontSize":16})", FontSizeSlot::editor, 19, false, "出厂编辑器字号改过"},
      {R"({"bodyFontSize":"big"})", FontSizeSlot::body, 16, false, nullptr},
      {R"({"small_font_size":13})", FontSizeSlot::small, 14, false, "出厂软件小字改过"},
      {R"({"navFontSize":2})", FontSizeSlot::nav, 13, true, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const AppearanceSettings a = readFrom(c.json);
    EXPECT_DOUBLE_EQ(a.fontSize(c.slot), c.size) << c.json;
    // Indexed by int(c.slot), so the order here must follow the enumerators of FontSizeSlot.
    const bool touched[] = {a.chatFontTouched, a.editorFontTouched, a.bodyFontTouched, a.smallFontTouched, a.navFontTouched};
    EXPECT_EQ(touched[int(c.slot)], c.touched) << c.json;
    if (c.log) {
      EXPECT_TRUE(log.contains(QString::fromUtf8(c.log))) << c.json;
    }
  }
  const Json out = readFrom(R"({"chatFontSize":18})").toJson();
  EXPECT_TRUE(out["chatFontTouched"].get<bool>());
  EXPECT_EQ(dumpJson(out["chatFontSize"]), QByteArray("18.0"));
}

TEST(AppearanceSettings, OtherFieldsAndKeyOrder) {
  // Bad values are mended one by one: glass 1.7 drops to 1.0, sort key size falls back to recent,
  // font B goes because its value is a number, and an empty accent becomes ink.
  AppearanceSettings a = readFrom(R"({"wallpaperGlass":1.7,"librarySortKey":"size","libraryViewKey":"list",
      "importedFonts":{"A":"/f/a.ttf","B":3},"accentKey":"","soundEnabled":false})");
  EXPECT_DOUBLE_EQ(a.wallpaperGlass, 1.0);
  EXPECT_EQ(a.librarySortKey, QStringLiteral("recent"));
  EXPECT_EQ(a.libraryViewKey, QStringLiteral("list"));
  EXPECT_EQ(a.importedFonts.size(), 1);
  EXPECT_EQ(a.accentKey, QStringLiteral("ink"));
  EXPECT_FALSE(a.soundEnabled);
  EXPECT_DOUBLE_EQ(readFrom(R"({"styleKey":"fresh"})").wallpaperGlass, 0.0);
  EXPECT_DOUBLE_EQ(readFrom(R"({"styleKey":"spacious"})").wallpaperGlass, 0.3);

  AppearanceSettings untouched = AppearanceSettings::defaults();
  // A null pointer leaves the defaults alone. The dump below is compared as bytes, so key order
  // counts, and no touched or migrated flag appears in it.
  untouched.readJson(nullptr);
  EXPECT_EQ(dumpJson(untouched.toJson()),
            QByteArray(R"({"accentKey":"ink","chatBackgroundLight":"theme","chatBackgroundDark":"theme","styleKey":"spacious",)"
                       R"("wallpaperGlass":0.3,"soundEnabled":true,"fontFamilyKey":"lxgw","importedFonts":{},"chatFontSize":16.0,)"
                       R"("editorFontSize":19.0,"bodyFontSize":16.0,"smallFontSize":14.0,"navFontSize":16.0,)"
                       R"("librarySortKey":"recent","libraryViewKey":"grid"})"));
  int calls = 0;
  untouched.setChangeCallback([&] { ++calls; });
  untouched.setFontSize(FontSizeSlot::editor, 99);
  EXPECT_DOUBLE_EQ(untouched.editorFontSize, 28);
  EXPECT_TRUE(untouched.editorFontTouched);
  EXPECT_EQ(calls, 1);
}

TEST(AppearanceSettings, FontKeyMigrationsAndTextScaler) {
  EXPECT_EQ(retiredFontKeyMigration(QStringLiteral("serif")), QStringLiteral("system"));
  EXPECT_EQ(retiredFontKeyMigration(QStringLiteral("Noto Serif SC")), QStringLiteral("system"));
  EXPECT_FALSE(retiredFontKeyMigration(QStringLiteral("system")));
  EXPECT_EQ(desktopFontKeyMigration(QStringLiteral("system")), QStringLiteral("lxgw"));
  EXPECT_FALSE(desktopFontKeyMigration(QStringLiteral("lxgw")));

  const AppTextScaler s{1.15, 1};
  // The small addition goes in before the factor: (12 + 1) * 1.15 = 14.95. Size 16 gets none: 16 *
  // 1.15 = 18.4.
  EXPECT_NEAR(s.scale(12), 14.95, 1e-9);
  EXPECT_NEAR(s.scale(16), 18.4, 1e-9);
  // A factor of -1 would give -12; the result stops at 0.
  EXPECT_EQ((AppTextScaler{-1, 0}).scale(12), 0.0);
  EXPECT_EQ(AppTextScaler({1.0, 0}).describe(), QStringLiteral("app text (1.0x)"));
  EXPECT_EQ(AppTextScaler({1.0, -1.5}).describe(), QStringLiteral("app text (1.0x, small -1.5)"));
  EXPECT_EQ(AppTextScaler({1.15, 1}).describe(), QStringLiteral("app text (1.15x, small +1.0)"));
  EXPECT_TRUE((AppTextScaler{1.15, 1} == AppTextScaler{1.15, 1}));
}
