#pragma once

// A horizontally scrolling row that fades its edges (with a chevron) while
// more content lies beyond them.

#include <QRgb>
#include <QScrollArea>

namespace pnd {

struct EdgeFades {
  bool showStart = false;
  bool showEnd = false;
  bool operator==(const EdgeFades&) const = default;
};
// max > 1 and offset > 1 shows the start; max > 1 and offset < max − 1 the end.
EdgeFades edgeFadeVisibility(double maxExtent, double offset);

class EdgeFadeScroller : public QScrollArea {
  Q_OBJECT
 public:
  // Disabled: a plain container, no scrolling and no edges.
  EdgeFadeScroller(QWidget* content, bool enabled, QRgb fadeColor, int fadeWidth = 32, QWidget* parent = nullptr);
  EdgeFades fades() const { return fades_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void recompute();
  void placeEdges();
  bool enabled_;
  int fadeWidth_;
  QWidget* start_ = nullptr;
  QWidget* end_ = nullptr;
  EdgeFades fades_;
};

}  // namespace pnd
