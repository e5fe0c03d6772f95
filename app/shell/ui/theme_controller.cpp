#include "shell/ui/theme_controller.h"

#include "core/settings_service.h"
#include "platform/color_scheme.h"
#include "shell/font_catalogue.h"
#include "shell/font_registry.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <cmath>
#include <QStyle>
#include <QToolTip>
#include <QWidget>

namespace pnd {

namespace {
AppThemeController* gInstance = nullptr;

class ThemeFollower : public QObject {
 public:
  ThemeFollower(QWidget* widget, std::function<void()> restyle) : QObject(widget), restyle_(std::move(restyle)) {
    widget->installEventFilter(this);
    if (auto* theme = AppThemeController::instance())
      connect(theme, &AppThemeController::themeChanged, this, [this] { run(); });
  }
  void run() {
    // The restyle itself sets sheets and palettes, which send the events
    // watched here again.
    if (running_) return;
    running_ = true;
    restyle_();
    running_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) run();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> restyle_;
  bool running_ = false;
};

// A window whose widgets have resolved their fonts at its first show.
constexpr char kFontsResolvedOnShow[] = "pndFontsResolvedOnShow";

// Qt hands a new application font to windows and to the widgets no sheet
// styles, and lets the rest wait for their next polish: under the
// application's sheet that is nearly every widget, which kept its old text
// size until the colours next changed (and then grew past what it had been
// measured for). Each of them, parents first, resolves its font again, as a
// window does for a new application font: without the cost of a re-polish
// of the whole tree, which would double the time of a size step.
void refontSheetStyledWidgets(QWidget* only = nullptr) {
  const std::function<void(QWidget*)> walk = [&walk](QWidget* w) {
    // A widget with a size of its own (a text role, a set font) keeps it.
    if (!w->isWindow() && w->testAttribute(Qt::WA_StyleSheet) && !(w->font().resolveMask() & QFont::SizeResolved)) {
      QEvent e(QEvent::ApplicationFontChange);
      QCoreApplication::sendEvent(w, &e);
    }
    for (QObject* child : w->children())
      if (child->isWidgetType()) walk(static_cast<QWidget*>(child));
  };
  if (only) {
    walk(only);
    return;
  }
  for (QWidget* top : QApplication::topLevelWidgets())
    if (!top->parentWidget()) walk(top);
}
}  // namespace

void followTheme(QWidget* widget, std::function<void()> restyle) { (new ThemeFollower(widget, std::move(restyle)))->run(); }

void setSheetIfChanged(QWidget* widget, const QString& css) {
  if (widget->styleSheet() != css) widget->setStyleSheet(css);
}

bool isDarkNow(ThemeMode mode, bool systemDark) {
  return mode == ThemeMode::dark || (mode == ThemeMode::system && systemDark);
}

void setDarkMode(SettingsService& settings, bool dark) { settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light); }

AppThemeController::AppThemeController(SettingsService* settings, QObject* parent)
    : QObject(parent), settings_(settings) {
  if (!gInstance) gInstance = this;
  systemDark_ = [] { return platform::desktopColorScheme() == platform::ColorScheme::dark; };
  if (settings_) connect(settings_, &SettingsService::changed, this, [this] { refresh(); });
  connect(&FontRegistry::instance(), &FontRegistry::registered, this, [this] { refresh(); });
  auto* watcher = new platform::ColorSchemeWatcher(this);
  watcher_ = watcher;
  connect(watcher, &platform::ColorSchemeWatcher::changed, this, [this] { refresh(); });
  qApp->installEventFilter(this);
}

AppThemeController::~AppThemeController() {
  if (gInstance == this) gInstance = nullptr;
}

AppThemeController* AppThemeController::instance() { return gInstance; }

void AppThemeController::setSystemDarkProvider(std::function<bool()> provider) {
  systemDark_ = std::move(provider);
}

void AppThemeController::setTarget(QWidget* widget) {
  target_ = widget;
  current_.valid = false;
}

bool AppThemeController::refresh() {
  ThemePair pair;
  bool dark = true;
  std::optional<double> small;
  AppStyle style = AppStyle::blackGold;
  if (settings_) {
    const AppearanceSettings& a = settings_->appearance();
    pair = buildThemePair(a, FontRegistry::instance().resolveFamily(fontFamilyName(a)));
    const ThemeMode mode = settings_->themeMode();
    dark = isDarkNow(mode, mode == ThemeMode::system && systemDark_ && systemDark_());
    small = a.smallFontSize;
    style = appStyleFromKey(a.styleKey);
  } else {
    pair = fallbackThemePair();
  }
  const AppTextScaler scaler = appTextScalerFor(style, small);
  if (current_.valid && pair == pair_ && dark == current_.dark && scaler == current_.scaler) return false;
  pair_ = pair;
  const AppTheme& t = dark ? pair_.dark : pair_.light;
  const QString css = buildStyleSheet(t, scaler);
  current_.dark = dark;
  current_.scaler = scaler;
  apply(t, scaler, css);
  current_.styleSheet = css;
  current_.valid = true;
  Q_EMIT themeChanged();
  return true;
}

void AppThemeController::apply(const AppTheme& t, const AppTextScaler& scaler, const QString& css) {
  ++applyCount_;
  const bool sameSheet = current_.valid && css == current_.styleSheet;
  if (target_) {
    setContextPalette(target_, t.palette);
    // The sheet first: replacing a widget's sheet puts back the palette it
    // had when the old sheet came, which would undo a palette set before.
    if (!sameSheet) target_->setStyleSheet(css);
    target_->setPalette(buildQtPalette(t));
    target_->setFont(buildAppFont(t, scaler));
    applyFontRoles(target_->findChildren<QWidget*>() << target_.data());
  } else {
    setInstalledPalette(t.palette);
    QApplication::setPalette(buildQtPalette(t));
    const QFont font = buildAppFont(t, scaler);
    const bool newFont = QApplication::font() != font;
    QApplication::setFont(font);
    QApplication::setFont(buildAppFont(t, scaler, t.navSize), "QTabBar");
    QToolTip::setFont(buildAppFont(t, scaler, t.smallSize));
    // A new sheet re-polishes every widget, which re-fonts them too.
    if (!sameSheet) qApp->setStyleSheet(css);
    else if (newFont) refontSheetStyledWidgets();
    applyFontRoles(QApplication::allWidgets());
  }
}

void AppThemeController::applyFontRoles(const QList<QWidget*>& widgets) {
  const AppTheme& t = theme();
  for (QWidget* w : widgets) applyFontRole(w, t, current_.scaler);
}

bool AppThemeController::eventFilter(QObject* watched, QEvent* event) {
  // Widgets made after the theme was applied get their text size when they
  // are first polished.
  if (event->type() == QEvent::Polish && watched->isWidgetType() && current_.valid)
    applyFontRole(static_cast<QWidget*>(watched), theme(), current_.scaler);
  // A window built while hidden is polished all at once when it first
  // shows, and there a sheet-styled widget takes the toolkit's default size
  // instead of the application's font (the main window coming back to a
  // novel showed its title bar's labels small until the next theme switch).
  // Its widgets resolve their fonts once more then.
  if (event->type() == QEvent::Show && watched->isWidgetType() && current_.valid) {
    auto* w = static_cast<QWidget*>(watched);
    if (w->isWindow() && !w->property(kFontsResolvedOnShow).toBool()) {
      w->setProperty(kFontsResolvedOnShow, true);
      refontSheetStyledWidgets(w);
    }
  }
  return QObject::eventFilter(watched, event);
}

void applyFontRole(QWidget* w, const AppTheme& t, const AppTextScaler& scaler) {
  const QVariant text = w->property("pndText");
  const QVariant size = w->property("pndSize");
  if (!text.isValid() && !size.isValid()) return;
  const auto px = fontRoleSize(t, text.toString(), size.toString());
  if (!px) return;
  const int pixels = std::max(1, static_cast<int>(std::lround(scaler.scale(*px) * chatTextScaleOf(w))));
  if (w->font().pixelSize() == pixels) return;
  QFont f = w->font();
  f.setPixelSize(pixels);
  w->setFont(f);
}

namespace {
constexpr char kChatScale[] = "pndChatScale";
// A widget's text size outside any chat scope, noted the first time a
// scope around it changes its scale.
constexpr char kChatBasePixels[] = "pndChatBasePx";

bool hasFontRole(const QWidget* w) { return w->property("pndText").isValid() || w->property("pndSize").isValid(); }

// Notes the unscaled size of every widget in `scope` not noted yet, at the
// scale it is shown at now (a widget made inside a scope took the scope's
// size when it was polished).
// The size a widget shown at `scale` has outside the chat. Under the
// program's sheet a widget does not take its parent's font, so the size it
// shows is its own; one that did take its parent's scaled size has the
// parent's.
double unscaledPixels(const QWidget* w, double scale) {
  const int px = QFontInfo(w->font()).pixelSize();
  if (std::abs(scale - 1.0) < 0.001) return px;
  if (const QWidget* parent = w->parentWidget()) {
    const QVariant base = parent->property(kChatBasePixels);
    if (base.isValid() && QFontInfo(parent->font()).pixelSize() == px) return base.toDouble();
  }
  return px;
}

// Notes the unscaled size of every widget in `scope` not noted yet, parents
// first. One not polished yet is noted when it is (fitToChatScope).
void noteChatBases(QWidget* scope) {
  QList<QWidget*> inside = scope->findChildren<QWidget*>();
  inside.prepend(scope);
  for (QWidget* w : inside) {
    if (hasFontRole(w) || w->property(kChatBasePixels).isValid() || !w->testAttribute(Qt::WA_WState_Polished)) continue;
    w->setProperty(kChatBasePixels, unscaledPixels(w, chatTextScaleOf(w)));
  }
}

// Every widget of the scope at its unscaled size times the scale, parents
// first (the sheet-styled widgets do not follow their parent's font once
// polished, so each gets its own); the font roles through applyFontRole.
void refontChatScope(QWidget* scope) {
  const std::function<void(QWidget*)> walk = [&walk](QWidget* w) {
    if (hasFontRole(w)) {
      if (auto* theme = AppThemeController::instance()) applyFontRole(w, theme->theme(), theme->textScaler());
    } else if (const QVariant base = w->property(kChatBasePixels); base.isValid()) {
      const int px = std::max(1, int(std::lround(base.toDouble() * chatTextScaleOf(w))));
      if (QFontInfo(w->font()).pixelSize() != px) {
        QFont f = w->font();
        f.setPixelSize(px);
        w->setFont(f);
      }
    }
    for (QObject* child : w->children())
      if (child->isWidgetType()) walk(static_cast<QWidget*>(child));
  };
  walk(scope);
}
}  // namespace

namespace {
// A widget made inside a scope after its scale was set: under the
// program's sheet it does not take its parent's font, so it showed the
// size it has outside the chat (a reply's bubble after a theme switch, a
// conversation's row). It takes the scope's size when it is polished, or
// when it moves into a scope once polished.
void fitToChatScope(QWidget* w) {
  if (hasFontRole(w)) return;
  const double scale = chatTextScaleOf(w);
  QVariant base = w->property(kChatBasePixels);
  if (!base.isValid()) {
    if (std::abs(scale - 1.0) < 0.001) return;
    base = unscaledPixels(w, scale);
    w->setProperty(kChatBasePixels, base);
  }
  const int px = std::max(1, int(std::lround(base.toDouble() * scale)));
  if (QFontInfo(w->font()).pixelSize() == px) return;
  QFont f = w->font();
  f.setPixelSize(px);
  w->setFont(f);
}

class ChatScopeFollower : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Polish || type == QEvent::ParentChange) && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (type == QEvent::Polish) {
        fitToChatScope(w);
      } else if (w->testAttribute(Qt::WA_WState_Polished)) {
        const QList<QWidget*> moved = w->findChildren<QWidget*>() << w;
        for (QWidget* each : moved)
          if (each->testAttribute(Qt::WA_WState_Polished)) fitToChatScope(each);
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

void followChatScopes() {
  static QPointer<ChatScopeFollower> follower;
  if (follower || !qApp) return;
  follower = new ChatScopeFollower(qApp);
  qApp->installEventFilter(follower);
}
}  // namespace

double chatTextScaleOf(const QWidget* widget) {
  double scale = 1.0;
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kChatScale);
    if (v.isValid() && v.toDouble() > 0) scale *= v.toDouble();
  }
  return scale;
}

int chatPixels(const QWidget* widget, double px) {
  return std::max(1, int(std::lround(px * chatTextScaleOf(widget))));
}

void setChatTextScale(QWidget* scope, double scale) {
  if (!scope || scale <= 0) return;
  const QVariant was = scope->property(kChatScale);
  if (was.isValid() && std::abs(was.toDouble() - scale) < 0.001) return;
  followChatScopes();
  noteChatBases(scope);
  scope->setProperty(kChatScale, scale);
  refontChatScope(scope);
  // Sheets that name a size of their own read it through chatPixels; they
  // restyle on the style change this sends.
  QEvent change(QEvent::StyleChange);
  const QList<QWidget*> inside = scope->findChildren<QWidget*>();
  for (QWidget* w : inside) QCoreApplication::sendEvent(w, &change);
}

}  // namespace pnd
