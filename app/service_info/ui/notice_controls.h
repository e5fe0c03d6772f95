#pragma once

// Small pieces of the notice screens: the pulsing state of the bell's dot
// and six little controls (level icon, level chip, unread dot, "发给你"
// badge, divider, close button).

#include "service_info/service_info_enums.h"
#include "shell/app_palette.h"

#include <QFrame>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QToolButton>
#include <functional>

class QVariantAnimation;

namespace pnd {

// What the dot pulses for: new arrivals of the notice tracker.
class PulseSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool newArrivals() const = 0;
 Q_SIGNALS:
  void changed();
};

// Two repeating values: the ring (0→1 every 1.8 s) and the breath (0→1→0,
// 1.4 s each way). With nothing new, or with animations reduced, the dot is
// steady: breath 1, ring 0.
class PulseIndicator : public QObject {
  Q_OBJECT
 public:
  explicit PulseIndicator(QObject* parent = nullptr);
  void setSource(PulseSource* source);
  void setReduceAnimations(bool reduce);
  bool animating() const { return animating_; }
  double ringProgress() const;
  double breath() const;
  double dotOpacity() const { return 0.55 + 0.45 * breath(); }

 Q_SIGNALS:
  void frame();
  void animatingChanged(bool animating);

 private:
  void sync();
  QPointer<PulseSource> source_;
  QVariantAnimation* ring_;
  QVariantAnimation* breath_;
  bool reduce_ = false;
  bool animating_ = false;
};

// The line icons of the notice screens, drawn with the kit's glyph pen.
enum class NoticeIcon { info, warning, error, bell, megaphone };
NoticeIcon noticeLevelIcon(NoticeLevel level);
void paintNoticeIcon(class QPainter& p, const QRectF& box, NoticeIcon icon, QColor color);

// A tile with soft corners: the icon in `color` on a faint tint of it.
class NoticeLevelIcon : public QWidget {
 public:
  NoticeLevelIcon(NoticeIcon icon, QRgb color, int tileSize = 28, QWidget* parent = nullptr);
  NoticeIcon icon() const { return icon_; }
 protected:
  void paintEvent(QPaintEvent*) override;
 private:
  NoticeIcon icon_;
  QRgb color_;
};

// "重要" (critical), "通知" (warning), "速览" (info).
QString noticeLevelWord(NoticeLevel level);

class NoticeLevelChip : public QWidget {
 public:
  NoticeLevelChip(NoticeLevel level, QRgb color, QWidget* parent = nullptr);
  QSize sizeHint() const override;
 protected:
  void paintEvent(QPaintEvent*) override;
 private:
  NoticeLevel level_;
  QRgb color_;
};

class NoticeUnreadDot : public QWidget {
 public:
  explicit NoticeUnreadDot(QRgb color, QWidget* parent = nullptr);
 protected:
  void paintEvent(QPaintEvent*) override;
 private:
  QRgb color_;
};

class NoticeTargetedBadge : public QLabel {
 public:
  explicit NoticeTargetedBadge(QWidget* parent = nullptr);
 protected:
  void paintEvent(QPaintEvent*) override;
};

class NoticeDivider : public QWidget {
 public:
  explicit NoticeDivider(QWidget* parent = nullptr);
 protected:
  void paintEvent(QPaintEvent*) override;
};

class NoticeDialogCloseButton : public QToolButton {
 public:
  explicit NoticeDialogCloseButton(std::function<void()> onPressed, QWidget* parent = nullptr);
 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace pnd
