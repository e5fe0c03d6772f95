#pragma once

#include <QWidget>
#include <functional>

namespace pnd {

// A thin column between two regions that reports horizontal drags (the
// distance moved since the last report, in logical pixels); it draws a one
// pixel line in its middle.
class ResizeHandle : public QWidget {
 public:
  ResizeHandle(const QString& key, std::function<void(double)> onDrag, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<void(double)> onDrag_;
  double last_ = 0;
};

}  // namespace pnd
