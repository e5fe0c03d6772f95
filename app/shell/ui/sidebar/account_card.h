#pragma once
// The account card at the foot of the side bar: the avatar, the display
// name (in the tertiary colour with the reason as its tooltip while the
// server cannot be reached) and the settings button. Without an account it
// shows the offline state.
#include <QFrame>
#include <QPointer>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace pnd {

class AccountView;

// A tool tip that shows `text` literally, never as markup.
QString plainToolTip(const QString& text);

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

class AccountCard : public QFrame {
  Q_OBJECT
 public:
  AccountCard(AccountView* account, std::function<void()> onOpenSettings,
              std::function<std::optional<QString>()> pickAvatar, QWidget* parent = nullptr);

  void refresh();
  void pickAvatar();
  QLabel* nameLabel() const { return name_; }
  AvatarBadge* avatar() const { return avatar_; }
  QToolButton* settingsButton() const { return settings_; }

 protected:
  void mousePressEvent(QMouseEvent*) override;

 private:
  QPointer<AccountView> account_;
  std::function<void()> onOpenSettings_;
  std::function<std::optional<QString>()> pickAvatar_;
  AvatarBadge* avatar_;
  QLabel* name_;
  QToolButton* settings_;
};

}  // namespace pnd
