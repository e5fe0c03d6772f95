/*
 * Paints black that runs from fully clear at the left edge to an alpha of 70 out of 255 at the
 * right, so the panel belongs on its right.
 */
#include "shell/ui/workspace/panel_shadow.h"

#include <QLinearGradient>
#include <QPainter>

namespace pnd {

PanelShadow::PanelShadow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ai-panel-overlay-shadow"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void PanelShadow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(QPointF(0, 0), QPointF(width(), 0));
  g.setColorAt(0, QColor(0, 0, 0, 0));
  g.setColorAt(1, QColor(0, 0, 0, 70));
  p.fillRect(rect(), g);
}

}  // namespace pnd
