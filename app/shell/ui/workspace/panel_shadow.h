#pragma once

#include <QWidget>

namespace pnd {

// The shadow a floating panel casts on what lies under it, a gradient
// darkening towards the panel: without it the panel's edge is lost against a
// document of the same colour. Transparent for the mouse; starts hidden.
class PanelShadow : public QWidget {
 public:
  static constexpr int kWidth = 12;
  explicit PanelShadow(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace pnd
