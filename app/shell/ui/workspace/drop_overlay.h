#pragma once

#include <QWidget>

namespace pnd {

// The "松开导入文件" layer over the whole window while files are dragged
// over it. It lets every mouse event through and starts hidden.
class DropOverlay : public QWidget {
 public:
  explicit DropOverlay(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace pnd
