#pragma once

// The small turning ring a button shows in place of its label while its
// request runs (16 by 16, in the button's text colour).

#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace pnd {

class BusyRing : public QWidget {
 public:
  BusyRing(QWidget* parent, const QString& elementKey) : QWidget(parent) {
    setObjectName(elementKey);
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = parentWidget() ? parentWidget()->palette().color(QPalette::ButtonText) : QColor(Qt::white);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(2, 2, 12, 12), (90 - angle_) * 16, -270 * 16);
  }

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace pnd
