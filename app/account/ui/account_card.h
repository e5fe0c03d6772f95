#pragma once
// The account card at the foot of the side bar: the avatar, the display
// name (in the tertiary colour with the reason as its tooltip while the
// server cannot be reached) and the settings button. Without an account it
// shows the offline state.
//
// While the pointer rests on the card a small menu shows above it: the theme
// switch and shortcuts to settings pages, the tutorial and the update check.
// The menu is a child of the card's window laid over everything else (not a
// popup window), so the pointer can cross the gap between card and menu; it
// closes a short while after the pointer has left both.
#include "core/core_enums.h"
#include "shell/ui/markup_text.h"

#include <QFrame>
#include <QPointer>
#include <QRect>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace pnd {

class AccountView;
class SnackBar;
struct SidebarScope;

// What a click on the avatar says while no login is saved.
inline const QString kAvatarNeedsLogin = QStringLiteral("登录后才能设置头像：先到「设置 → 我的账号」登录。");

class AvatarBadge : public QWidget {
  Q_OBJECT
 public:
  explicit AvatarBadge(QWidget* parent = nullptr);
  void setPicture(const std::optional<QString>& path, const QString& initial);
  QString initial() const { return initial_; }
  bool showsPicture() const { return !picture_.isNull(); }
  QSize sizeHint() const override { return {36, 36}; }
  std::function<void()> onClicked;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  QPixmap picture_;
  QString initial_;
};

// Where the hover menu goes over the window. `capsule` is the visible card
// in window coordinates; none (or empty) while the card has no size yet.
struct AccountMenuPlacement {
  int left = 0;
  int width = 0;
  int bottom = 0;  // the menu's bottom edge, in window coordinates
  int maxHeight = 0;
  // The menu's rectangle for content of this height: never taller than
  // maxHeight (the content then scrolls), growing upwards from `bottom`.
  QRect rectFor(int contentHeight) const;
};
AccountMenuPlacement accountMenuPlacement(std::optional<QRect> capsule, QSize window);

// The icons of the menu, drawn by hand.
enum class AccountMenuIcon {
  none, darkMode, lightMode, autoBrightness, shield, store, book, refresh, gear, chevronRight, chevronDown, check
};
void paintAccountMenuIcon(QPainter& p, const QRectF& box, AccountMenuIcon icon, QColor color);
// The icon of a theme mode and its short name ("深色", "浅色", "跟随系统").
AccountMenuIcon themeModeIcon(ThemeMode mode);
QString themeModeShortName(ThemeMode mode);

// One entry of the menu: an icon, the label on one line (ellipsis), then an
// optional trailing label and trailing icon. Painted, so no text is ever
// read as markup.
class AccountMenuRow : public QWidget {
  Q_OBJECT
 public:
  AccountMenuRow(const QString& key, AccountMenuIcon icon, const QString& label, QWidget* parent = nullptr);
  void setIcon(AccountMenuIcon icon);
  void setTrailing(const QString& text, AccountMenuIcon icon);
  void setAccent(bool accent);
  void setIndent(int indent);
  AccountMenuIcon icon() const { return icon_; }
  QString label() const { return label_; }
  QString trailingText() const { return trailingText_; }
  AccountMenuIcon trailingIcon() const { return trailingIcon_; }
  bool isAccent() const { return accent_; }
  QSize sizeHint() const override;
  // A click (press and release on the row) while enabled.
  std::function<void()> onActivated;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  AccountMenuIcon icon_;
  QString label_;
  QString trailingText_;
  AccountMenuIcon trailingIcon_ = AccountMenuIcon::none;
  bool accent_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
  int indent_ = 0;
};

// A widget that reports the pointer entering and leaving it (and its
// children).
class HoverRegion : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  std::function<void()> onEnter;
  std::function<void()> onLeave;

 protected:
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
};

// The menu panel ("sidebar-user-menu"): the theme entry with its options as
// one hover group, then the settings, tutorial and update entries, in a
// scroll area.
class AccountMenu : public HoverRegion {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> enterGroup;  // pointer into the theme group, or a click on its entry
    std::function<void()> leaveGroup;
    std::function<void(ThemeMode)> chooseMode;
    std::function<void(int)> openPage;
    std::function<void()> openTutorial;    // unset: the entry is disabled
    std::function<void()> runUpdateCheck;  // unset: the entry is disabled
  };
  AccountMenu(QWidget* overlay, ThemeMode mode, Actions actions);

  // Shows the current mode: the theme entry's icon and trailing label, the
  // tick and the accent colour among the options.
  void setMode(ThemeMode mode);
  void setThemeListOpen(bool open);
  bool themeListOpen() const;
  // The height the content asks for (the menu scrolls when it gets less).
  int contentHeight() const;
  QScrollArea* scrollArea() const { return scroll_; }
  AccountMenuRow* row(const QString& key) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QScrollArea* scroll_;
  QWidget* content_;
  QWidget* options_;
  AccountMenuRow* themeEntry_;
  QList<QPair<ThemeMode, AccountMenuRow*>> modeRows_;
};

// The picture for the avatar, asked of the desktop's file dialog (the
// pictures folder, or the one last used for a picture); none when cancelled.
std::optional<QString> pickAvatarPicture(QWidget* context);

class AccountCard : public QFrame {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kMenuCloseDelay{160};

  AccountCard(AccountView* account, std::function<void()> onOpenSettings,
              std::function<std::optional<QString>()> pickAvatar, QWidget* parent = nullptr);
  ~AccountCard() override;

  // The theme mode and the settings page opener the workspace provides.
  void setSidebarScope(const SidebarScope& scope);
  // The tutorial and update check of the menu; unset: the entry is shown
  // disabled. Both run after the menu has closed.
  std::function<void()> onOpenTutorial;
  std::function<void()> onRunUpdateCheck;
  // Tests: how long the menu waits after the pointer left card and menu.
  void setMenuCloseDelay(std::chrono::milliseconds delay);

  void refresh();
  void pickAvatar();
  // Closes the menu at once.
  void closeMenu();

  QLabel* nameLabel() const { return name_; }
  AvatarBadge* avatar() const { return avatar_; }
  QToolButton* settingsButton() const { return settings_; }
  AccountMenu* menu() const { return menu_; }
  bool cardHovered() const { return cardHovered_; }
  bool menuHovered() const { return menuHovered_; }
  bool themeListOpen() const { return themeListOpen_; }
  bool closePending() const;

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void openMenu();
  void placeMenu();
  void scheduleClose();
  void cancelClose();
  void menuEntered();
  void menuLeft();
  void themeGroupEntered();
  void themeGroupLeft();
  void chooseMode(ThemeMode mode);
  void openSettingsPage(int index);
  void runAfterClosing(std::function<void()> action);
  void elideName();

  QPointer<AccountView> account_;
  std::function<void()> onOpenSettings_;
  std::function<std::optional<QString>()> pickAvatar_;
  std::unique_ptr<SidebarScope> scope_;
  AvatarBadge* avatar_;
  QLabel* name_;
  QToolButton* settings_;
  QString fullName_;
  QTimer* closeTimer_;
  QPointer<AccountMenu> menu_;
  QPointer<QWidget> overlay_;
  QPointer<SnackBar> snack_;
  bool cardHovered_ = false;
  bool menuHovered_ = false;
  bool disposed_ = false;
  bool themeListOpen_ = false;
  bool refreshing_ = false;
};

}  // namespace pnd
