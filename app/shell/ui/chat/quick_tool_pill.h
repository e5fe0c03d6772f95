#pragma once

// The pill of a quick-tools bar: an icon and a one-line label that take the
// accent colour while the pointer is over it, it is pressed or it has the
// keyboard focus; the fill is strongest while pressed. Colour changes ease
// in over 120 ms.

#include "shell/app_palette.h"

#include <QAbstractButton>
#include <QVariantAnimation>
#include <functional>

namespace pnd {

class QuickToolPill : public QAbstractButton {
  Q_OBJECT
 public:
  QuickToolPill(const QString& icon, const QString& label, const QString& tooltip, const QString& elementKey,
                std::function<void()> onTap, QWidget* parent = nullptr);

  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  bool focused() const { return focused_; }
  // The colours the pill shows once its animation has settled.
  QRgb targetForeground() const;
  QRgb targetFill() const;
  // What it shows now (between the last and the target while animating).
  QRgb shownForeground() const { return shownFg_; }
  QRgb shownFill() const { return shownFill_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void retarget();
  QString icon_;
  QString label_;
  bool hovered_ = false;
  bool pressed_ = false;
  bool focused_ = false;
  QRgb fromFg_ = 0, fromFill_ = 0;
  QRgb shownFg_ = 0, shownFill_ = 0;
  QVariantAnimation animation_;
};

}  // namespace pnd
