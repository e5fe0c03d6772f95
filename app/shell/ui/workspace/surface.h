#pragma once

#include <QWidget>
#include <functional>

class QPainter;

namespace pnd {

// The box every region of the workspace is painted on: the page background,
// which lets the screen's wallpaper show through while one is set. A region
// that lies over another one (the settings frame over the main column)
// passes `backdrop`, which paints its own slice of the wallpaper first.
class Surface : public QWidget {
 public:
  using Backdrop = std::function<void(QPainter&, QWidget*)>;
  explicit Surface(QWidget* parent, Backdrop backdrop = {});

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Backdrop backdrop_;
};

}  // namespace pnd
