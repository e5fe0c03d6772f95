/*
 * Holds the appearance choices as plain fields, moves them to and from JSON, and scales text
 * sizes. readJson() overlays stored values on the fields already there and applies the default
 * migrations on the way, without calling the change callback. The setters write a field and then
 * call that callback through changed(). The touched flags link the two paths: a setter raises one,
 * toJson() stores it, and the next readJson() then leaves that choice alone.
 */
#include "core/appearance_settings.h"

#include "core/log.h"
#include "core/settings_json.h"

#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

const QString kAppearanceTag = QStringLiteral("SettingsService: ");

// Missing, non-string and empty values all give nullopt, so callers keep what they have in each of
// these cases.
std::optional<QString> nonEmptyText(const Json& obj, const char* key) {
  const Json* v = settingsField(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  QString t = fromStd(v->get_ref<const std::string&>());
  if (t.isEmpty()) return std::nullopt;
  return t;
}

bool isTrue(const Json& obj, const char* key) {
  const Json* v = settingsField(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

// Rows are indexed by the numeric value of FontSizeSlot, so their order must follow the enum. The
// numbers are minimum, maximum, old default and new default; the new defaults repeat the field
// initialisers in AppearanceSettings and must change together with them.
constexpr FontSizeParams kParams[] = {
    {"聊天字号", 11, 22, 15, 16},
    {"编辑器字号", 12, 28, 16, 19},
    {"软件主要字体", 12, 20, 14, 16},
    {"软件小字", 11, 17, 13, 14},
    {"导航栏字号", 13, 19, 14, 16},
};

}  // namespace

QString defaultFontFamilyKey() { return kDefaultFontFamilyKey; }

AppStyle appStyleFromKey(const QString& key) { return enumFromNameOr(key, AppStyle::spacious); }
QString appStyleKey(AppStyle style) { return valueName(style); }

double defaultWallpaperGlass(AppStyle style) { return style == AppStyle::fresh ? 0.0 : 0.3; }

std::optional<QString> retiredFontKeyMigration(const QString& key) {
  if (key == QStringLiteral("serif") || key == QStringLiteral("Noto Serif SC")) return QStringLiteral("system");
  return std::nullopt;
}

std::optional<QString> desktopFontKeyMigration(const QString& key) {
  // Unlike retiredFontKeyMigration(), this also moves "system", which is that function's result.
  // Applying both, in either order, therefore ends at the default key.
  if (key == QStringLiteral("serif") || key == QStringLiteral("system") || key == QStringLiteral("Noto Serif SC"))
    return kDefaultFontFamilyKey;
  return std::nullopt;
}

const FontSizeParams& fontSizeParams(FontSizeSlot slot) { return kParams[static_cast<int>(slot)]; }

MigratedFontSize migrateFontSize(const Json* stored, bool touched, double current, const FontSizeParams& p) {
  // With no usable number the caller's current size and flag pass through unchanged.
  if (!stored || !stored->is_number()) return {touched, current};
  // Clamping comes before the comparisons. For the chat slot (11 to 22, old 15, new 16) an
  // untouched 15 becomes 16, 16 stays untouched, 18 is taken as a choice and marked touched, and
  // 40 becomes 22 and touched. A touched 15 stays 15.
  const double v = std::clamp(stored->get<double>(), p.minimum, p.maximum);
  if (touched) return {true, v};
  if (std::abs(v - p.oldDefault) < 0.001) {
    logLine(kAppearanceTag, QStringLiteral("出厂") + QString::fromUtf8(p.logName) +
                      QStringLiteral("改过 —— 从没自己调过这一档的人由 ") + oneDecimal(p.oldDefault) +
                      QStringLiteral(" 抬到 ") + oneDecimal(p.newDefault));
    return {false, p.newDefault};
  }
  // A migrated size arrives here on later loads, once it has been saved, so neither the move nor
  // its log line is repeated.
  if (std::abs(v - p.newDefault) < 0.001) return {false, p.newDefault};
  return {true, v};
}

AppearanceSettings AppearanceSettings::defaults(ChangeCallback onChange) {
  // The default values are the member initialisers in the class; only the callback is added.
  // Copies of the object carry the same callback.
  AppearanceSettings a;
  a.onChange_ = std::move(onChange);
  return a;
}

ProjectLibrarySort AppearanceSettings::librarySort() const {
  return enumFromNameOr(librarySortKey, ProjectLibrarySort::recent);
}

ProjectLibraryView AppearanceSettings::libraryView() const {
  return enumFromNameOr(libraryViewKey, ProjectLibraryView::grid);
}

double AppearanceSettings::fontSize(FontSizeSlot slot) const {
  switch (slot) {
    case FontSizeSlot::chat: return chatFontSize;
    case FontSizeSlot::editor: return editorFontSize;
    case FontSizeSlot::body: return bodyFontSize;
    case FontSizeSlot::small: return smallFontSize;
    case FontSizeSlot::nav: return navFontSize;
  }
  // Reached only by a value outside the enum.
  return bodyFontSize;
}

void AppearanceSettings::readJson(const Json* json) {
  if (!json || !json->is_object()) return;
  const Json& o = *json;
  if (auto v = nonEmptyText(o, "accentKey")) accentKey = *v;

  // Read before the style key, because the flag decides whether a stored blackGold was chosen or
  // was merely the old default.
  styleTouched = isTrue(o, "styleTouched");
  const std::optional<QString> key = nonEmptyText(o, "styleKey");
  // Only an unmarked, untouched "blackGold" goes to the else branch. A missing key also differs
  // from "blackGold", so it enters here and ends as spacious, as an unknown name does.
  if (isTrue(o, "styleDefaultMigratedV1") || styleTouched || key != QStringLiteral("blackGold")) {
    styleKey = appStyleKey(appStyleFromKey(key.value_or(QString())));
  } else {
    logLine(kAppearanceTag, QStringLiteral("出厂默认样式换成 spacious —— 从没自己选过样式的人由 blackGold 抬到 spacious"));
    styleKey = QStringLiteral("spacious");
  }
  // Saved by toJson(), so the style move happens once and a blackGold found later is kept.
  styleDefaultMigratedV1 = true;

  if (auto v = nonEmptyText(o, "chatBackgroundLight")) chatBackgroundLight = *v;
  if (auto v = nonEmptyText(o, "chatBackgroundDark")) chatBackgroundDark = *v;
  if (auto v = nonEmptyText(o, "wallpaperPath")) wallpaperPath = *v;

  // Must follow the style block: the fallback depends on style(), which reads the styleKey just
  // settled. A stored 1.7 becomes 1.0.
  if (const Json* g = settingsField(o, "wallpaperGlass"); g && g->is_number()) {
    const double d = g->get<double>();
    wallpaperGlass = std::isnan(d) ? defaultWallpaperGlass(style()) : std::clamp(d, 0.0, 1.0);
  } else {
    wallpaperGlass = defaultWallpaperGlass(style());
  }
  wallpaperGlassTouched = isTrue(o, "wallpaperGlassTouched");

  if (const Json* s = settingsField(o, "soundEnabled"); s && s->is_boolean()) soundEnabled = s->get<bool>();
  if (auto v = nonEmptyText(o, "soundPath")) soundPath = *v;
  if (auto v = nonEmptyText(o, "fontFamilyKey")) fontFamilyKey = *v;
  if (auto v = nonEmptyText(o, "customFontFamily")) customFontFamily = *v;

  if (const Json* f = settingsField(o, "importedFonts"); f && f->is_object()) {
    // The stored map replaces the current one rather than merging with it, and an empty object
    // empties it. Entries that are not strings are skipped.
    importedFonts.clear();
    for (auto it = f->begin(); it != f->end(); ++it)
      if (it.value().is_string()) importedFonts.insert(fromStd(it.key()), fromStd(it.value().get<std::string>()));
  }

  struct SizeSlot {
    const char* key;
    const char* touchedKey;
    double* size;
    bool* touched;
    FontSizeSlot slot;
  };
  // The table points into this object's own fields, so one loop can migrate all five sizes. The
  // value already in the field serves as the fallback when none is stored.
  const SizeSlot slots[] = {
      {"chatFontSize", "chatFontTouched", &chatFontSize, &chatFontTouched, FontSizeSlot::chat},
      {"editorFontSize", "editorFontTouched", &editorFontSize, &editorFontTouched, FontSizeSlot::editor},
      {"bodyFontSize", "bodyFontTouched", &bodyFontSize, &bodyFontTouched, FontSizeSlot::body},
      {"smallFontSize", "smallFontTouched", &smallFontSize, &smallFontTouched, FontSizeSlot::small},
      {"navFontSize", "navFontTouched", &navFontSize, &navFontTouched, FontSizeSlot::nav},
  };
  for (const SizeSlot& s : slots) {
    const bool touchedRead = isTrue(o, s.touchedKey);
    const MigratedFontSize m = migrateFontSize(settingsField(o, s.key), touchedRead, *s.size, fontSizeParams(s.slot));
    *s.touched = m.touched;
    *s.size = m.size;
  }

  // An unknown name is ignored and the current key stays, unlike the style key, which falls back
  // to spacious.
  if (auto v = nonEmptyText(o, "librarySortKey"); v && enumFromName<ProjectLibrarySort>(*v)) librarySortKey = *v;
  if (auto v = nonEmptyText(o, "libraryViewKey"); v && enumFromName<ProjectLibraryView>(*v)) libraryViewKey = *v;
}

Json AppearanceSettings::toJson() const {
  Json j = Json::object();
  j["accentKey"] = toStd(accentKey);
  j["chatBackgroundLight"] = toStd(chatBackgroundLight);
  j["chatBackgroundDark"] = toStd(chatBackgroundDark);
  j["styleKey"] = toStd(styleKey);
  // False flags are left out here and below; isTrue() reads an absent flag as false, so they
  // survive a round trip.
  if (styleTouched) j["styleTouched"] = true;
  if (styleDefaultMigratedV1) j["styleDefaultMigratedV1"] = true;
  // An unset path is omitted, and readJson() leaves a field alone when its entry is absent. The
  // cleared state therefore comes back only when reading into an object whose path is unset, such
  // as a fresh defaults().
  if (wallpaperPath) j["wallpaperPath"] = toStd(*wallpaperPath);
  j["wallpaperGlass"] = double(wallpaperGlass);
  if (wallpaperGlassTouched) j["wallpaperGlassTouched"] = true;
  j["soundEnabled"] = soundEnabled;
  if (soundPath) j["soundPath"] = toStd(*soundPath);
  j["fontFamilyKey"] = toStd(fontFamilyKey);
  if (customFontFamily) j["customFontFamily"] = toStd(*customFontFamily);
  Json fonts = Json::object();
  for (auto it = importedFonts.cbegin(); it != importedFonts.cend(); ++it) fonts[toStd(it.key())] = toStd(it.value());
  j["importedFonts"] = fonts;
  j["chatFontSize"] = double(chatFontSize);
  j["editorFontSize"] = double(editorFontSize);
  j["bodyFontSize"] = double(bodyFontSize);
  j["smallFontSize"] = double(smallFontSize);
  j["navFontSize"] = double(navFontSize);
  if (chatFontTouched) j["chatFontTouched"] = true;
  if (editorFontTouched) j["editorFontTouched"] = true;
  if (bodyFontTouched) j["bodyFontTouched"] = true;
  if (smallFontTouched) j["smallFontTouched"] = true;
  if (navFontTouched) j["navFontTouched"] = true;
  j["librarySortKey"] = toStd(librarySortKey);
  j["libraryViewKey"] = toStd(libraryViewKey);
  return j;
}

void AppearanceSettings::setStyle(AppStyle s) {
  styleKey = appStyleKey(s);
  // Keeps a deliberately picked blackGold from being migrated. wallpaperGlass is not adjusted to
  // the new style here.
  styleTouched = true;
  changed();
}

void AppearanceSettings::setAccentKey(const QString& key) {
  accentKey = key;
  changed();
}

void AppearanceSettings::setChatBackground(bool dark, const QString& key) {
  (dark ? chatBackgroundDark : chatBackgroundLight) = key;
  changed();
}

void AppearanceSettings::setWallpaperPath(std::optional<QString> path) {
  wallpaperPath = std::move(path);
  changed();
}

void AppearanceSettings::setWallpaperGlass(double glass) {
  // NaN is tested first because std::clamp would let it through. The old value then stays, yet the
  // touched flag is still set and the callback still runs.
  wallpaperGlass = std::isnan(glass) ? wallpaperGlass : std::clamp(glass, 0.0, 1.0);
  wallpaperGlassTouched = true;
  changed();
}

void AppearanceSettings::setSoundEnabled(bool enabled) {
  soundEnabled = enabled;
  changed();
}

void AppearanceSettings::setSoundPath(std::optional<QString> path) {
  soundPath = std::move(path);
  changed();
}

void AppearanceSettings::setFontFamilyKey(const QString& key, std::optional<QString> customFamily) {
  fontFamilyKey = key;
  customFontFamily = std::move(customFamily);
  changed();
}

void AppearanceSettings::addImportedFont(const QString& family, const QString& path) {
  // Importing a family that is already present replaces its path.
  importedFonts.insert(family, path);
  changed();
}

void AppearanceSettings::removeImportedFont(const QString& family) {
  // Only the map entry goes; fontFamilyKey and customFontFamily stay as they are. The callback
  // runs even if the family was not in the map.
  importedFonts.remove(family);
  changed();
}

void AppearanceSettings::setFontSize(FontSizeSlot slot, double size) {
  const FontSizeParams& p = fontSizeParams(slot);
  // NaN keeps the present size, and the slot still becomes touched. That flag is what makes a
  // chosen editor size of 16, equal to the old default, stay 16 on the next load instead of moving
  // to 19.
  const double v = std::isnan(size) ? fontSize(slot) : std::clamp(size, p.minimum, p.maximum);
  switch (slot) {
    case FontSizeSlot::chat: chatFontSize = v; chatFontTouched = true; break;
    case FontSizeSlot::editor: editorFontSize = v; editorFontTouched = true; break;
    case FontSizeSlot::body: bodyFontSize = v; bodyFontTouched = true; break;
    case FontSizeSlot::small: smallFontSize = v; smallFontTouched = true; break;
    case FontSizeSlot::nav: navFontSize = v; navFontTouched = true; break;
  }
  changed();
}

void AppearanceSettings::setLibrarySort(ProjectLibrarySort sort) {
  // Stores the enumerator's name, which librarySort() turns back into the enum.
  librarySortKey = valueName(sort);
  changed();
}

void AppearanceSettings::setLibraryView(ProjectLibraryView view) {
  libraryViewKey = valueName(view);
  changed();
}

double AppTextScaler::scale(double x) const {
  // The boost is added before the factor and so is scaled too. With factor 1.15 and boost 1, 13
  // gives 14 × 1.15 = 16.1, while 14 gets no boost and also gives 16.1.
  const double base = x <= 13.5 ? x + smallBoost : x;
  const double r = factor * base;
  if (std::isnan(r)) return r;
  return r <= 0 ? 0.0 : r;
}

QString AppTextScaler::describe() const {
  if (smallBoost == 0) return QStringLiteral("app text (") + decimalText(factor) + QStringLiteral("x)");
  // Only a positive boost needs its sign added here.
  return QStringLiteral("app text (") + decimalText(factor) + QStringLiteral("x, small ") +
         (smallBoost > 0 ? QStringLiteral("+") : QString()) + decimalText(smallBoost) + u')';
}

}  // namespace pnd
