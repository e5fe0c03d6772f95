/*
 * Turns appearance settings into a finished theme, and a theme into what Qt paints with. Settings
 * first become a palette (built-in colours, then accent, chat background and wallpaper), and the
 * palette with the font sizes becomes an AppTheme holding the colour scheme and text slots. From
 * that theme come a QFont, a QPalette and one long style sheet, whose selectors match widgets by
 * class and by the dynamic properties pndRole, pndText, pndTone and similar. The order of the
 * sheet's rules matters, because of two equally specific rules the later one wins. The sheet also
 * names small pictures that are painted on demand into a temporary folder.
 */
#include "shell/app_theme.h"

#include <array>

#include "shell/theme_options.h"

#include <QFileInfo>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

// A whole-pixel length for the sheet: 12.5 becomes "13px", and a negative value becomes "0px".
QString ipx(double v) { return QString::number(static_cast<int>(std::lround(std::max(0.0, v)))) + QStringLiteral("px"); }

// Folds the style's extra line spacing into the height, so a slot's stored lineHeight is already
// the final multiple.
TextStyle style(double size, int weight, double spacing, double lineHeight, QRgb color, double lineExtra) {
  return {size, weight, spacing, lineHeightWithExtra(lineHeight, size, lineExtra), color};
}

struct Css {
  QString text;
  // Appends one block to the sheet, so the order of calls is the order of precedence between
  // equally specific selectors. Values go in verbatim, without escaping; text from outside has to
  // be cleaned beforehand, as familyList does.
  void rule(const QString& selector, std::initializer_list<std::pair<const char*, QString>> decls) {
    text += selector + QStringLiteral(" {");
    for (const auto& [k, v] : decls) text += QLatin1String(k) + QStringLiteral(": ") + v + QStringLiteral("; ");
    text += QStringLiteral("}\n");
  }
};

// A small mark the sheet draws (a drop-down's arrow, a check box's tick):
// a sheet names pictures only by path, and a mark must take the colour of
// the theme in effect, so each colour's mark is painted once into a folder
// of the program's own (made private, gone when the program ends). Written
// at the display size and at twice it (name@2x.png, picked on a HiDPI
// screen). Empty when the folder cannot be made: the sheet then names no
// picture.
using MarkPainter = void (*)(QPainter&, QSizeF);

// The file name is built from kind and colour but not from size, so one kind has to be asked for
// at one size: a second size would get the picture already painted for the first.
QString markFile(const char* kind, QRgb color, QSize size, MarkPainter paint) {
  // Static, so the folder outlives the call: the sheet holds paths into it, and Qt may load the
  // pictures later than the sheet is built.
  static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/pendraleth-marks-XXXXXX"));
  if (!folder.isValid()) return {};
  // The colour goes in as eight hex digits, alpha first: an arrow in 0xFF464540 is
  // "arrow-ff464540.png".
  const QString base = folder.path() + QStringLiteral("/%1-%2").arg(QLatin1String(kind)).arg(color, 8, 16, QLatin1Char('0'));
  const QString file = base + QStringLiteral(".png");
  if (QFileInfo::exists(file)) return file;
  // The double size is written first. The check above looks for the plain file, so its presence
  // means that both were saved; if the first save fails, the plain file is missing and the next
  // call tries again.
  for (const int scale : {2, 1}) {
    QImage img(size * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter is scaled, so the paint functions work in display units for both files: the 10
    // by 6 arrow fills a 20 by 12 image at scale 2.
    painter.scale(scale, scale);
    QPen pen(qcolor(color), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    paint(painter, QSizeF(size));
    // Painting has to be finished before the image is saved.
    painter.end();
    if (!img.save(scale == 2 ? base + QStringLiteral("@2x.png") : file)) return {};
  }
  return file;
}

// For a 10 by 6 mark the points are (1,1), (5,5) and (9,1). The inset of 1 leaves room for half of
// the 1.6 wide pen and its round caps, which would otherwise be cut off at the edge.
void paintDownArrow(QPainter& p, QSizeF s) {
  p.drawPolyline(QPolygonF{QPointF(1, 1), QPointF(s.width() / 2, s.height() - 1), QPointF(s.width() - 1, 1)});
}

// The points are fractions of the box: at 16 by 16 they are about (3.2, 8.3), (6.7, 11.8) and
// (12.8, 4.5). The pen keeps its colour and round caps and is widened to 2.
void paintTick(QPainter& p, QSizeF s) {
  QPen pen = p.pen();
  pen.setWidthF(2);
  p.setPen(pen);
  p.drawPolyline(QPolygonF{QPointF(s.width() * 0.2, s.height() * 0.52), QPointF(s.width() * 0.42, s.height() * 0.74),
                           QPointF(s.width() * 0.8, s.height() * 0.28)});
}

QString imageUrl(const QString& file) { return file.isEmpty() ? QStringLiteral("none") : QStringLiteral("url(%1)").arg(file); }

// The names are put between quotes in the sheet, so the characters that could end the string or
// the declaration are taken out first. A stray quote would otherwise spoil the rules after it as
// well.
QString familyList(const AppTheme& theme) {
  QStringList quoted;
  for (const QString& f : fontFamiliesFor(theme)) {
    QString safe = f;
    safe.remove(QLatin1Char('"')).remove(QLatin1Char('\\')).remove(QLatin1Char(';'));
    quoted << QLatin1Char('"') + safe + QLatin1Char('"');
  }
  return quoted.join(QStringLiteral(", "));
}

}  // namespace

// h is a multiple of the font size while lineExtra is in pixels, hence the division. With h 1.6,
// size 16 and an extra of 2 the result is 1.725, that is 27.6 pixels instead of 25.6. A size of 0
// returns h unchanged and avoids dividing by zero.
double lineHeightWithExtra(double h, double size, double lineExtra) {
  if (lineExtra == 0 || size == 0) return h;
  return h + lineExtra / size;
}

// Without hairline borders the frame is mixed 38% of the way from the opaque surface to the text
// colour. In black-gold light, 0xFFFFFFFF towards 0xFF1A1A18 gives 0xFFA8A8A7. Starting from
// solidSurface keeps a wallpaper's transparency out of the mix.
QRgb AppTheme::snackBorderColor() const {
  if (metrics().hairlineBorders) return palette.border;
  return lerpRgb(palette.solidSurface(), palette.textPrimary, 0.38);
}

// The palette is taken as it comes: dark must agree with the variant p was built for, since it
// decides only the text on the accent, the container tints and the last neutral colours of the
// scheme.
AppTheme buildAppTheme(const AppPalette& p, bool dark, double body, double nav, double small, double snackInset,
                       std::optional<QString> fontFamily) {
  AppTheme t;
  t.dark = dark;
  t.palette = p;
  t.fontFamily = std::move(fontFamily);
  t.bodySize = body;
  t.navSize = nav;
  t.smallSize = small;
  t.snackInset = snackInset;
  const QRgb onAccent = dark ? 0xFF1A1A18 : 0xFFFFFFFF;
  // The list is positional, so its order has to stay that of the scheme's fields. The style sheet
  // reads onPrimary, primaryContainer, error and onError from it; a shifted value would still
  // compile and show up as a wrong colour.
  t.scheme = {p.accent,
              onAccent,
              withAlpha(p.accent, dark ? 0.18 : 0.12),
              p.accent,
              p.alert,
              onAccent,
              withAlpha(p.alert, dark ? 0.18 : 0.12),
              p.alert,
              StatusColors::error,
              0xFFFFFFFF,
              p.surface,
              p.textPrimary,
              p.surfaceRaised,
              p.textSecondary,
              p.border,
              dark ? 0xFF121212u : 0xFFFFFFFFu,
              dark ? 0xFFFFFFFFu : 0xFF000000u};
  const double le = p.metrics().lineExtra;
  const QRgb c1 = p.textPrimary, c2 = p.textSecondary, c3 = p.textTertiary;
  TextTheme& x = t.text;
  // The display and headline slots, titleLarge and titleSmall have fixed sizes; the others follow
  // the settings. With body 16, nav 16 and small 14, titleMedium and bodyLarge become 18,
  // labelLarge 17 and labelSmall 13. The arguments are size, weight, letter spacing, line height,
  // colour and the extra spacing.
  x.displayLarge = style(48, 700, -1.59375, 1.04, c1, le);
  x.displayMedium = style(40, 700, -1.25, 1.0, c1, le);
  x.displaySmall = style(32, 600, -1.0, 1.1, c1, le);
  x.headlineLarge = style(26, 700, -0.625, 1.23, c1, le);
  x.headlineMedium = style(22, 700, -0.25, 1.27, c1, le);
  x.headlineSmall = style(20, 600, -0.125, 1.4, c1, le);
  x.titleLarge = style(18, 600, 0, 1.4, c1, le);
  x.titleMedium = style(nav + 2, 500, 0, 1.5, c1, le);
  x.titleSmall = style(14, 500, 0.1, 1.43, c1, le);  // the components' own default
  x.bodyLarge = style(body + 2, 400, 0, 1.75, c1, le);
  x.bodyMedium = style(body, 400, 0, 1.6, c2, le);
  x.bodySmall = style(small, 400, 0, 1.5, c3, le);
  x.labelLarge = style(nav + 1, 600, 0, 1.33, c1, le);
  x.labelMedium = style(body, 500, 0, 1.43, c2, le);
  x.labelSmall = style(small - 1, 600, 0.125, 1.33, c3, le);
  return t;
}

// Applies the settings in layers, each on top of the result of the one before: built-in colours,
// accent, chat background, wallpaper. The wallpaper comes last because it changes the alpha of
// whatever surface colour the earlier layers chose; a background set after it would bring its own
// alpha back.
AppPalette themePalette(const AppearanceSettings& s, bool dark) {
  const AppStyle st = appStyleFromKey(s.styleKey);
  const StyleMetrics& m = StyleMetrics::of(st);
  AppPalette p = builtInPalette(st, dark);
  if (const auto accent = customAccentColor(st, s.accentKey)) {
    AppPalette::Changes c;
    c.accent = *accent;
    // The companion accent moves away from the background: lighter in the dark theme, darker in
    // the light one.
    c.accentAlt = dark ? lightenAccent(*accent) : darkenAccent(*accent);
    p = p.copyWith(c);
  }
  // A chosen chat background fills both the page and the cards, while surfaceRaised keeps the
  // built-in colour.
  if (const auto bg = chatBackgroundColor(s, dark)) {
    AppPalette::Changes c;
    c.surface = *bg;
    c.surfaceAlt = *bg;
    p = p.copyWith(c);
  }
  // An empty path counts as no wallpaper, just like an absent one, and the palette stays
  // non-translucent.
  const bool wallpaper = s.wallpaperPath && !s.wallpaperPath->isEmpty();
  if (!wallpaper) return p;
  double glass = s.wallpaperGlass;
  // std::clamp would hand NaN on, so it is read as no glass, which leaves the surface opaque.
  if (std::isnan(glass)) glass = 0;
  // More glass means less surface: glass 0.6 gives alpha 0.4, so a white surface becomes
  // 0x66FFFFFF.
  const double alpha = 1.0 - std::clamp(glass, 0.0, 1.0);
  AppPalette::Changes c;
  c.surface = withAlpha(p.surface, alpha);
  // This flag makes baseColor() fully transparent for the page, while the alpha set above still
  // shows wherever surface is used directly, as in the app bar.
  c.translucent = true;
  // Styles with opaque surfaces keep solid cards over a wallpaper; in the others the cards and
  // raised areas fade to a tenth.
  if (!m.opaqueSurfaces) {
    c.surfaceAlt = withAlpha(p.surfaceAlt, 0.1);
    c.surfaceRaised = withAlpha(p.surfaceRaised, 0.1);
  }
  return p.copyWith(c);
}

// Builds the light and dark themes from the same settings, so the two differ only in what follows
// from the dark flag. family is copied into both calls; moving it into the first would leave the
// second without a font.
ThemePair buildThemePair(const AppearanceSettings& s, std::optional<QString> family, double snackInset) {
  return {buildAppTheme(themePalette(s, false), false, s.bodyFontSize, s.navFontSize, s.smallFontSize, snackInset,
                        family),
          buildAppTheme(themePalette(s, true), true, s.bodyFontSize, s.navFontSize, s.smallFontSize, snackInset,
                        family)};
}

// A pair that needs no settings at all: black-gold colours, body and nav text at 16, small text at
// 14, and no font family, so fontFamiliesFor yields just the CJK fallback.
ThemePair fallbackThemePair() {
  return {buildAppTheme(builtInPalette(AppStyle::blackGold, false), false, 16, 16, 14, kSnackBarInset, std::nullopt),
          buildAppTheme(builtInPalette(AppStyle::blackGold, true), true, 16, 16, 14, kSnackBarInset, std::nullopt)};
}

// The factor is the style's own scale times the system's. The boost is the distance of the small
// size from 13: a small size of 14 gives 1, 12 gives -1, and no size gives 0.
AppTextScaler appTextScalerFor(AppStyle style, std::optional<double> smallFontSize, double systemTextScale) {
  return {StyleMetrics::of(style).textScale * systemTextScale, smallFontSize ? *smallFontSize - 13.0 : 0.0};
}

// The factor is a product of doubles and is compared with a tolerance; the boost is a plain
// difference that is exactly 0 when the small size is 13.
bool isIdentityScaler(const AppTextScaler& s) { return std::abs(s.factor - 1.0) < 0.001 && s.smallBoost == 0; }

// The theme's own family comes first, so the CJK family serves for the glyphs it lacks. The check
// avoids listing that family twice when it is also the chosen one.
QStringList fontFamiliesFor(const AppTheme& theme) {
  QStringList families;
  if (theme.fontFamily && !theme.fontFamily->isEmpty()) families << *theme.fontFamily;
  if (!families.contains(kCjkFallbackFamily)) families << kCjkFallbackFamily;
  return families;
}

// The text theme's slots by their style-sheet names.
static std::array<std::pair<const char*, const TextStyle*>, 15> textSlots(const AppTheme& t) {
  // The pointers lead into t, so the array must not outlive the theme it was made from. The names
  // serve both as pndText values in the sheet and as slot names in fontRoleSize, so renaming one
  // changes both.
  return {{{"displayLarge", &t.text.displayLarge},     {"displayMedium", &t.text.displayMedium},
           {"displaySmall", &t.text.displaySmall},     {"headlineLarge", &t.text.headlineLarge},
           {"headlineMedium", &t.text.headlineMedium}, {"headlineSmall", &t.text.headlineSmall},
           {"titleLarge", &t.text.titleLarge},         {"titleMedium", &t.text.titleMedium},
           {"titleSmall", &t.text.titleSmall},         {"bodyLarge", &t.text.bodyLarge},
           {"bodyMedium", &t.text.bodyMedium},         {"bodySmall", &t.text.bodySmall},
           {"labelLarge", &t.text.labelLarge},         {"labelMedium", &t.text.labelMedium},
           {"labelSmall", &t.text.labelSmall}}};
}

// A known slot wins over the key; an empty or unknown slot falls through to it. The key is one of
// three role names or a number: slot "titleLarge" gives 18 whatever the key, key "nav" gives
// navSize, "15.5" gives 15.5, and "0", "-3" or other text gives none.
std::optional<double> fontRoleSize(const AppTheme& t, const QString& slot, const QString& key) {
  const auto slots = textSlots(t);
  if (!slot.isEmpty())
    for (const auto& [name, s] : slots)
      if (slot == QLatin1String(name)) return s->size;
  if (key == QStringLiteral("small")) return t.smallSize;
  if (key == QStringLiteral("nav")) return t.navSize;
  if (key == QStringLiteral("body")) return t.bodySize;
  bool ok = false;
  const double n = key.toDouble(&ok);
  if (ok && n > 0) return n;
  return std::nullopt;
}

QFont buildAppFont(const AppTheme& theme, const AppTextScaler& scaler, std::optional<double> size) {
  QFont f;
  f.setFamilies(fontFamiliesFor(theme));
  // QFont takes whole pixel sizes above zero, so the scaled size is rounded and held at 1 or more.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(scaler.scale(size.value_or(theme.bodySize))))));
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// Gives the theme's colours to whatever paints from QPalette instead of the style sheet. It takes
// the same palette fields, so a colour changed here usually has a counterpart in buildStyleSheet.
QPalette buildQtPalette(const AppTheme& t) {
  const AppPalette& p = t.palette;
  QPalette q;
  auto set = [&q](QPalette::ColorRole role, QRgb c) { q.setColor(QPalette::All, role, qcolor(c)); };
  set(QPalette::Window, p.baseColor());
  set(QPalette::WindowText, p.textPrimary);
  set(QPalette::Base, p.surfaceAlt);
  set(QPalette::AlternateBase, p.surfaceRaised);
  set(QPalette::Text, p.textPrimary);
  set(QPalette::Button, p.surfaceAlt);
  set(QPalette::ButtonText, p.textPrimary);
  set(QPalette::BrightText, t.scheme.onPrimary);
  set(QPalette::Highlight, withAlpha(p.accent, 0.28));
  set(QPalette::HighlightedText, p.textPrimary);
  set(QPalette::Link, p.accent);
  set(QPalette::LinkVisited, p.accentAlt);
  set(QPalette::PlaceholderText, p.textTertiary);
  set(QPalette::ToolTipBase, p.solidSurface());
  set(QPalette::ToolTipText, p.textPrimary);
  set(QPalette::Light, p.surfaceRaised);
  set(QPalette::Midlight, p.surfaceRaised);
  set(QPalette::Mid, p.border);
  set(QPalette::Dark, p.border);
  set(QPalette::Shadow, 0xFF000000);
  // These have to follow the calls above: set() writes to all colour groups, and would overwrite
  // the disabled colours if it ran later.
  q.setColor(QPalette::Disabled, QPalette::WindowText, qcolor(p.textTertiary));
  q.setColor(QPalette::Disabled, QPalette::Text, qcolor(p.textTertiary));
  q.setColor(QPalette::Disabled, QPalette::ButtonText, qcolor(p.textTertiary));
  return q;
}

// Writes the whole sheet from general to special: base rules, text slots, surfaces by role, then
// the controls. In Qt's sheets an attribute such as [pndRole] weighs as much as a state such as
// :hover, so between those two the position decides. The sheet sets no font size; that has to come
// from the widget's font.
QString buildStyleSheet(const AppTheme& t, const AppTextScaler& sc) {
  const AppPalette& p = t.palette;
  const StyleMetrics& m = t.metrics();
  const QString rs = ipx(m.radiusSmall), rm = ipx(m.radiusMedium), rl = ipx(m.radiusLarge);
  const QString fam = familyList(t);
  Css css;
  // The weakest rule of the sheet: it matches by class alone, so a rule with an attribute or a
  // state overrides it wherever that rule stands.
  css.rule(QStringLiteral("QWidget"), {{"color", cssColor(p.textPrimary)},
                                       {"font-family", fam},
                                       {"selection-background-color", cssColor(withAlpha(p.accent, 0.28))},
                                       {"selection-color", cssColor(p.textPrimary)}});
  // baseColor() is fully transparent while a wallpaper is set, so the page does not cover it.
  css.rule(QStringLiteral("QMainWindow, QDialog, *[pndRole=\"page\"]"),
           {{"background-color", cssColor(p.baseColor())}});
  css.rule(QStringLiteral("QLabel"), {{"background", QStringLiteral("transparent")}});
  // Text theme slots.
  const auto slots = textSlots(t);
  for (const auto& [name, s] : slots) {
    // Sets weight, spacing and colour for widgets whose pndText names the slot; the slot's line
    // height is not part of the rule.
    css.rule(QStringLiteral("*[pndText=\"%1\"]").arg(QLatin1String(name)),
             {{"font-weight", QString::number(s->weight)},
              {"letter-spacing", QString::number(s->letterSpacing, 'f', 2) + QStringLiteral("px")},
              {"color", cssColor(s->color)}});
  }
  // The tone and weight rules weigh the same as the slot rules and have to come after them. A
  // label with pndText "bodySmall" and pndTone "accent" then gets the slot's weight and spacing
  // but the accent colour.
  css.rule(QStringLiteral("*[pndTone=\"secondary\"]"), {{"color", cssColor(p.textSecondary)}});
  css.rule(QStringLiteral("*[pndTone=\"tertiary\"]"), {{"color", cssColor(p.textTertiary)}});
  css.rule(QStringLiteral("*[pndTone=\"accent\"]"), {{"color", cssColor(p.accent)}});
  css.rule(QStringLiteral("*[pndTone=\"alert\"]"), {{"color", cssColor(p.alert)}});
  css.rule(QStringLiteral("*[pndWeight=\"600\"]"), {{"font-weight", QStringLiteral("600")}});

  css.rule(QStringLiteral("*[pndRole=\"card\"]"), {{"background-color", cssColor(p.surfaceAlt)},
                                                   {"border", QStringLiteral("1px solid ") + cssColor(t.cardBorderColor())},
                                                   {"border-radius", rl}});
  // withAlpha replaces the alpha and does not multiply it: a surfaceAlt already faded to 0.1 for a
  // wallpaper is drawn here at 0.3, or solid in a style with opaque surfaces.
  css.rule(QStringLiteral("*[pndRole=\"settings-card\"]"),
           {{"background-color", cssColor(withAlpha(p.surfaceAlt, m.opaqueSurfaces ? 1.0 : 0.3))},
            {"border", QStringLiteral("1px solid ") + cssColor(withAlpha(p.border, m.hairlineBorders ? 1.0 : 0.6))},
            {"border-radius", rl}});
  css.rule(QStringLiteral("*[pndRole=\"app-bar\"]"), {{"background-color", cssColor(p.surface)},
                                                      {"color", cssColor(p.textPrimary)}});
  css.rule(QStringLiteral("*[pndRole=\"nav-bar\"]"), {{"background-color", cssColor(p.surfaceAlt)}});
  css.rule(QStringLiteral("*[pndRole=\"divider\"]"),
           {{"background-color", cssColor(t.dividerColor())}, {"border", QStringLiteral("none")}});
  // The border's width and colour go together: a thin line in the palette's border colour, or 2
  // pixels in the mixed colour of snackBorderColor().
  css.rule(QStringLiteral("*[pndRole=\"snack\"]"),
           {{"background-color", cssColor(p.solidSurface())},
            {"color", cssColor(p.textPrimary)},
            {"border", (m.hairlineBorders ? QStringLiteral("1px solid ") : QStringLiteral("2px solid ")) +
                           cssColor(t.snackBorderColor())},
            {"border-radius", rm},
            {"padding", QStringLiteral("10px 16px")}});
  css.rule(QStringLiteral("*[pndRole=\"dialog\"]"),
           {{"background-color", cssColor(p.solidSurface())},
            {"border", QStringLiteral("1px solid ") + cssColor(m.hairlineBorders ? p.border : withAlpha(p.border, 0.6))},
            {"border-radius", rl}});
  // Two attributes outweigh the one of the rule above, so only the fill is dropped, and the border
  // and radius stay.
  css.rule(QStringLiteral("*[pndRole=\"dialog\"][pndWallpaper=\"true\"]"),
           {{"background-color", QStringLiteral("transparent")}});

  // Buttons.
  css.rule(QStringLiteral("QPushButton, QToolButton"),
           {{"background-color", cssColor(withAlpha(p.surfaceRaised, p.translucent && !m.opaqueSurfaces ? 0.6 : 1.0))},
            {"color", cssColor(p.textPrimary)},
            {"border", QStringLiteral("1px solid ") + cssColor(p.border)},
            {"border-radius", rs},
            {"padding", QStringLiteral("%1 12px").arg(ipx(5 + m.gapExtra / 2))}});
  css.rule(QStringLiteral("QPushButton:hover, QToolButton:hover"),
           {{"background-color", cssColor(withAlpha(p.accent, 0.12))}, {"border-color", cssColor(p.accent)}});
  // A pressed button is normally hovered too and both rules weigh the same, so this one has to
  // come second for the stronger tint to show.
  css.rule(QStringLiteral("QPushButton:pressed, QToolButton:pressed"),
           {{"background-color", cssColor(withAlpha(p.accent, 0.2))}});
  css.rule(QStringLiteral("QPushButton:disabled, QToolButton:disabled"), {{"color", cssColor(p.textTertiary)}});
  // Weighs the same as the hover and pressed rules above and comes later, so a primary button
  // keeps its full accent fill in those states.
  css.rule(QStringLiteral("QPushButton[pndRole=\"primary\"]"),
           {{"background-color", cssColor(p.accent)},
            {"color", cssColor(t.scheme.onPrimary)},
            {"border", QStringLiteral("1px solid ") + cssColor(p.accent)}});
  // After the primary rule, or a disabled primary button keeps the accent
  // fill and looks as if it could be pressed.
  css.rule(QStringLiteral("QPushButton[pndRole=\"primary\"]:disabled"),
           {{"background-color", cssColor(withAlpha(p.textPrimary, 0.10))},
            {"color", cssColor(p.textTertiary)},
            {"border", QStringLiteral("1px solid ") + cssColor(withAlpha(p.textPrimary, 0.10))}});
  // A step that cannot be undone (deleting): filled with the error colour.
  css.rule(QStringLiteral("QPushButton[pndRole=\"danger\"]"),
           {{"background-color", cssColor(t.scheme.error)},
            {"color", cssColor(t.scheme.onError)},
            {"border", QStringLiteral("1px solid ") + cssColor(t.scheme.error)}});
  // Has to follow the danger rule for the same reason as with the primary button, and turns the
  // fill to the same faint grey.
  css.rule(QStringLiteral("QPushButton[pndRole=\"danger\"]:disabled"),
           {{"background-color", cssColor(withAlpha(p.textPrimary, 0.10))},
            {"color", cssColor(p.textTertiary)},
            {"border", QStringLiteral("1px solid ") + cssColor(withAlpha(p.textPrimary, 0.10))}});
  css.rule(QStringLiteral("QToolButton[pndRole=\"icon\"]"),
           {{"background", QStringLiteral("transparent")}, {"border", QStringLiteral("none")},
            {"padding", QStringLiteral("4px")}});
  // Segmented controls: a row of checkable buttons.
  css.rule(QStringLiteral("*[pndRole=\"segments\"] QPushButton"),
           {{"border-radius", QStringLiteral("0px")}, {"padding", QStringLiteral("%1 14px").arg(ipx(5 + m.gapExtra / 2))}});
  // The rule above squares off the corners of the whole row; this one and the next give the outer
  // corners back to the two ends.
  css.rule(QStringLiteral("*[pndRole=\"segments\"] QPushButton[pndSegment=\"first\"]"),
           {{"border-top-left-radius", rs}, {"border-bottom-left-radius", rs}});
  css.rule(QStringLiteral("*[pndRole=\"segments\"] QPushButton[pndSegment=\"last\"]"),
           {{"border-top-right-radius", rs}, {"border-bottom-right-radius", rs}});
  // A class and a state below the segments attribute outweigh the plain hover rule, so a checked
  // segment keeps its fill under the mouse.
  css.rule(QStringLiteral("*[pndRole=\"segments\"] QPushButton:checked"),
           {{"background-color", cssColor(t.scheme.primaryContainer)},
            {"color", cssColor(p.accent)},
            {"border-color", cssColor(p.accent)},
            {"font-weight", QStringLiteral("600")}});

  // Text inputs: filled, outlined, accent when focused.
  css.rule(QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QComboBox"),
           {{"background-color", cssColor(p.surfaceAlt)},
            {"color", cssColor(p.textPrimary)},
            {"border", QStringLiteral("1px solid ") + cssColor(p.border)},
            {"border-radius", rs},
            {"padding", QStringLiteral("%1 12px").arg(ipx(8 + m.gapExtra))}});
  css.rule(QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QComboBox:focus"),
           {{"border", QStringLiteral("2px solid ") + cssColor(p.accent)}});
  // The drop-down's part is flat, in the field's own colours, with the
  // arrow drawn in the text colour: left to itself the style draws a
  // bevelled button with a black edge inside the flat field. A drop-down
  // rule without a picture for the arrow draws no arrow at all.
  css.rule(QStringLiteral("QComboBox"), {{"padding-right", QStringLiteral("30px")}});
  // The part is 28 pixels wide and sits inside the 30 pixels of right padding set above, so long
  // text stops before the arrow.
  css.rule(QStringLiteral("QComboBox::drop-down"),
           {{"subcontrol-origin", QStringLiteral("padding")},
            {"subcontrol-position", QStringLiteral("center right")},
            {"width", QStringLiteral("28px")},
            {"border", QStringLiteral("none")},
            {"background", QStringLiteral("transparent")}});
  // One size serves for painting the picture and for the width and height in the sheet, so the
  // arrow is shown unscaled.
  const QSize arrow(10, 6);
  // The colour is forced opaque, so the arrow does not fade with a translucent text colour.
  css.rule(QStringLiteral("QComboBox::down-arrow"),
           {{"image", imageUrl(markFile("arrow", p.textSecondary | 0xFF000000u, arrow, paintDownArrow))},
            {"width", ipx(arrow.width())},
            {"height", ipx(arrow.height())}});
  css.rule(QStringLiteral("QComboBox::down-arrow:disabled"),
           {{"image", imageUrl(markFile("arrow", p.textTertiary | 0xFF000000u, arrow, paintDownArrow))}});
  // A check box's square in the theme's colours: the style's own square is
  // drawn from the window colour, dark grey on near-black in a dark theme.
  const QSize box(16, 16);
  // The frame is mixed 55% of the way from the fill to the text colour: in black-gold dark,
  // 0xFF252523 towards 0xFFEAE8E3 gives 0xFF91908D. Both ends are made opaque first, because
  // surfaceAlt may be at a tenth over a wallpaper and the frame would fade with it.
  css.rule(QStringLiteral("QCheckBox::indicator"),
           {{"width", ipx(box.width())},
            {"height", ipx(box.height())},
            {"border", QStringLiteral("1px solid ") + cssColor(lerpRgb(p.surfaceAlt | 0xFF000000u, p.textPrimary | 0xFF000000u, 0.55))},
            {"border-radius", QStringLiteral("3px")},
            {"background-color", cssColor(p.surfaceAlt)}});
  css.rule(QStringLiteral("QCheckBox::indicator:hover"), {{"border-color", cssColor(p.accent)}});
  // The tick takes the colour meant for text on the accent, since the accent is the fill behind
  // it.
  css.rule(QStringLiteral("QCheckBox::indicator:checked"),
           {{"background-color", cssColor(p.accent)},
            {"border-color", cssColor(p.accent)},
            {"image", imageUrl(markFile("tick", t.scheme.onPrimary | 0xFF000000u, box, paintTick))}});
  css.rule(QStringLiteral("QCheckBox::indicator:disabled"),
           {{"border-color", cssColor(withAlpha(p.textTertiary, 0.6))}, {"background-color", QStringLiteral("transparent")}});
  // Two states outweigh one, so this fill beats the transparent one of the disabled rule, and the
  // tick, still set by the checked rule, keeps a ground to stand on.
  css.rule(QStringLiteral("QCheckBox::indicator:checked:disabled"),
           {{"background-color", cssColor(withAlpha(p.textTertiary, 0.6))}});
  // Pop-ups take the solid surface, since surface itself may carry the wallpaper's alpha.
  css.rule(QStringLiteral("QComboBox QAbstractItemView, QMenu"),
           {{"background-color", cssColor(p.solidSurface())},
            {"color", cssColor(p.textPrimary)},
            {"border", QStringLiteral("1px solid ") + cssColor(p.border)},
            {"border-radius", m.hairlineBorders ? rl : rs}});
  css.rule(QStringLiteral("QMenu::item:selected"), {{"background-color", cssColor(withAlpha(p.accent, 0.12))}});
  css.rule(QStringLiteral("QToolTip"), {{"background-color", cssColor(p.solidSurface())},
                                        {"color", cssColor(p.textPrimary)},
                                        {"border", QStringLiteral("1px solid ") + cssColor(p.border)}});

  // Sliders in the accent colour.
  css.rule(QStringLiteral("QSlider::groove:horizontal"),
           {{"height", QStringLiteral("4px")}, {"background", cssColor(withAlpha(p.accent, 0.24))},
            {"border-radius", QStringLiteral("2px")}});
  css.rule(QStringLiteral("QSlider::sub-page:horizontal"),
           {{"background", cssColor(p.accent)}, {"border-radius", QStringLiteral("2px")}});
  // The negative margin lets the handle stand out 5 pixels above and below the 4 pixel groove: 14
  // high and 14 wide, so a radius of 7 makes it a circle.
  css.rule(QStringLiteral("QSlider::handle:horizontal"),
           {{"background", cssColor(p.accent)}, {"width", QStringLiteral("14px")},
            {"margin", QStringLiteral("-5px 0")}, {"border-radius", QStringLiteral("7px")}});

  // Scroll areas and bars.
  css.rule(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"),
           {{"background", QStringLiteral("transparent")}, {"border", QStringLiteral("none")}});
  css.rule(QStringLiteral("QScrollBar:vertical"),
           {{"background", QStringLiteral("transparent")}, {"width", QStringLiteral("8px")}, {"margin", QStringLiteral("0")}});
  css.rule(QStringLiteral("QScrollBar:horizontal"),
           {{"background", QStringLiteral("transparent")}, {"height", QStringLiteral("8px")}, {"margin", QStringLiteral("0")}});
  // The radius is half of the bar's 8 pixels, which rounds the ends fully. The minimum lengths
  // keep the handle large enough to grab when the content is very long.
  css.rule(QStringLiteral("QScrollBar::handle"),
           {{"background", cssColor(withAlpha(p.textTertiary, 0.35))}, {"border-radius", QStringLiteral("4px")},
            {"min-height", QStringLiteral("24px")}, {"min-width", QStringLiteral("24px")}});
  // A bar kept in place with nothing to scroll shows no handle.
  css.rule(QStringLiteral("QScrollBar::handle:disabled"), {{"background", QStringLiteral("transparent")}});
  // Takes away the arrow buttons and the fill beside the handle, so that just the handle is seen.
  css.rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page"),
           {{"background", QStringLiteral("none")}, {"border", QStringLiteral("none")},
            {"width", QStringLiteral("0px")}, {"height", QStringLiteral("0px")}});
  css.rule(QStringLiteral("QTabBar::tab"), {{"background", QStringLiteral("transparent")},
                                            {"color", cssColor(p.textSecondary)},
                                            {"padding", QStringLiteral("6px 12px")}});
  css.rule(QStringLiteral("QTabBar::tab:selected"),
           {{"color", cssColor(p.accent)}, {"border-bottom", QStringLiteral("2px solid ") + cssColor(p.accent)}});
  return css.text;
}

}  // namespace pnd
