/*
 * Lays two fade overlays over the viewport of a horizontal scroll area and shows them according to
 * the scroll position. Scroll bar signals and resizes both lead to recompute(), which compares the
 * new edge state with the cached one and touches the overlays only on a change. When disabled, the
 * overlays are never created, so start_ stays null.
 */
#include "shell/ui/edge_fade_scroller.h"

#include "shell/app_palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>

namespace pnd {

namespace {

class EdgeFade : public QWidget {
 public:
  EdgeFade(QRgb color, bool atStart, QWidget* parent) : QWidget(parent), color_(color), atStart_(atStart) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(atStart_ ? QPointF(0, 0) : QPointF(width(), 0), atStart_ ? QPointF(width(), 0) : QPointF(0, 0));
    g.setColorAt(0, qcolor(color_));
    g.setColorAt(1, qcolor(withAlpha(color_, 0)));
    p.fillRect(rect(), g);
    // The chevron points outward, against the outer edge.
    p.setPen(QPen(qcolor(AppPalette::of(this).textSecondary), 1.6));
    // With a width of 32 the end chevron has its tip at x = 26 and its arms at 21; the start one
    // mirrors this at 6 and 11.
    const double cy = height() / 2.0, x = atStart_ ? 6.0 : width() - 6.0, dx = atStart_ ? 5.0 : -5.0;
    p.drawLine(QPointF(x + dx, cy - 5), QPointF(x, cy));
    p.drawLine(QPointF(x, cy), QPointF(x + dx, cy + 5));
  }

 private:
  QRgb color_;
  bool atStart_;
};

}  // namespace

// For max 200, offset 0 shows just the end, 100 both, and 199 just the start, since 199 < 199
// fails.
EdgeFades edgeFadeVisibility(double max, double p) { return {max > 1 && p > 1, max > 1 && p < max - 1}; }

EdgeFadeScroller::EdgeFadeScroller(QWidget* content, bool enabled, QRgb fadeColor, int fadeWidth, QWidget* parent)
    : QScrollArea(parent), enabled_(enabled), fadeWidth_(fadeWidth) {
  setFrameShape(QFrame::NoFrame);
  setWidget(content);
  // Enabled content keeps its own size, so it can outgrow the viewport and scroll.
  setWidgetResizable(!enabled);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(enabled ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  if (!enabled) return;
  start_ = new EdgeFade(fadeColor, true, viewport());
  end_ = new EdgeFade(fadeColor, false, viewport());
  start_->hide();
  end_->hide();
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &EdgeFadeScroller::recompute);
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &EdgeFadeScroller::recompute);
}

void EdgeFadeScroller::resizeEvent(QResizeEvent* e) {
  // The base class updates the scroll range first; recompute() reads it.
  QScrollArea::resizeEvent(e);
  placeEdges();
  recompute();
}

void EdgeFadeScroller::placeEdges() {
  if (!start_) return;
  start_->setGeometry(0, 0, fadeWidth_, viewport()->height());
  end_->setGeometry(viewport()->width() - fadeWidth_, 0, fadeWidth_, viewport()->height());
}

void EdgeFadeScroller::recompute() {
  if (!enabled_ || !start_) return;
  const EdgeFades f = edgeFadeVisibility(horizontalScrollBar()->maximum(), horizontalScrollBar()->value());
  if (f == fades_) return;
  fades_ = f;
  start_->setVisible(f.showStart);
  end_->setVisible(f.showEnd);
  start_->raise();
  end_->raise();
}

}  // namespace pnd
