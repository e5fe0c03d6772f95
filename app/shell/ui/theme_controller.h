#pragma once

// Applies the theme built from the appearance settings to the whole widget
// tree: the application palette, font and one generated style sheet. It
// listens to the settings service (and to fonts becoming available, and to
// the desktop's colour scheme while the mode is "system") and rebuilds only
// when an input of the theme changed, so that dragging a slider over an
// unchanged value costs nothing.

#include "core/core_enums.h"
#include "shell/app_theme.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QWidget;

namespace pnd {

class SettingsService;

// Dark when the mode is dark, or system on a dark desktop.
bool isDarkNow(ThemeMode mode, bool systemDark);
// The dark-mode toggle: dark or light, never back to system.
void setDarkMode(SettingsService& settings, bool dark);

// Text sizes live in fonts, not in the style sheet: a size step then
// re-fonts the widgets (those with a text role to the role's size) instead
// of re-polishing the whole tree. Sets the scaled pixel size of a widget's
// pndText / pndSize role.
void applyFontRole(QWidget* widget, const AppTheme& theme, const AppTextScaler& scaler);

// The chat's own type: `scope` and everything in it show their text at
// `scale` times the size it has elsewhere (their font roles, the inherited
// font and the sizes read through chatTextScaleOf). Called again with
// another scale, the text already shown follows at once; 1 puts it back.
void setChatTextScale(QWidget* scope, double scale);
// The product of the chat scales of `widget` and its ancestors (1 outside
// any scope).
double chatTextScaleOf(const QWidget* widget);
// A pixel size for text inside a chat scope: `px` times the scope's scale.
int chatPixels(const QWidget* widget, double px);

// Widgets that bake the palette's colours into their own style sheets or
// icons: `restyle` runs again whenever the theme changes while the program
// runs (the controller's signal, and the palette or style change a target
// or the application passes down), so nothing keeps the old colours until
// a restart. Runs `restyle` once now.
void followTheme(QWidget* widget, std::function<void()> restyle);
// Sets the sheet only when it differs: a re-set sheet re-polishes the whole
// subtree and sends another style change.
void setSheetIfChanged(QWidget* widget, const QString& css);

class AppThemeController : public QObject {
  Q_OBJECT
 public:
  // `settings` null: the start-up failed; the window gets the dark
  // black-gold fallback theme.
  explicit AppThemeController(SettingsService* settings, QObject* parent = nullptr);
  ~AppThemeController() override;

  // Where the desktop's preference comes from (default: the settings portal).
  void setSystemDarkProvider(std::function<bool()> provider);
  // Tests and screenshots: apply to this widget (and its children) instead
  // of the whole application.
  void setTarget(QWidget* widget);

  // Rebuilds from the current inputs; true when anything was applied.
  bool refresh();
  const AppTheme& theme() const { return current_.dark ? pair_.dark : pair_.light; }
  const ThemePair& themePair() const { return pair_; }
  bool isDark() const { return current_.dark; }
  const AppTextScaler& textScaler() const { return current_.scaler; }
  int applyCount() const { return applyCount_; }

  // The controller the application runs with (set by whoever made it).
  static AppThemeController* instance();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 Q_SIGNALS:
  void themeChanged();

 private:
  struct Applied {
    bool dark = false;
    AppTextScaler scaler;
    QString styleSheet;
    bool valid = false;
  };
  void apply(const AppTheme& theme, const AppTextScaler& scaler, const QString& css);
  void applyFontRoles(const QList<QWidget*>& widgets);

  QPointer<SettingsService> settings_;
  QPointer<QWidget> target_;
  std::function<bool()> systemDark_;
  ThemePair pair_;
  Applied current_;
  int applyCount_ = 0;
  QObject* watcher_ = nullptr;
};

}  // namespace pnd
