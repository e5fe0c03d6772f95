/*
 * Maps health states to colours and tooltips and builds the small widgets that show them. The
 * badge stores only the state and asks for its colour when painting, while the notice and the pill
 * fix their colours in a style sheet when they are made. The failed state and the notice share one
 * red.
 */
#include "model_settings/ui/endpoint_widgets.h"

#include "shell/app_palette.h"
#include "shell/ui/controls.h"

#include <QPainter>
#include <QVBoxLayout>

namespace pnd {

namespace {
constexpr QRgb kTestingOrange = StatusColors::caution;
constexpr QRgb kOkGreen = StatusColors::positive;
constexpr QRgb kFailedRed = StatusColors::error;
}  // namespace

// The three known states have fixed colours. Unknown leaves the switch and takes the muted text
// colour of the context's palette. With no default case, compilers can warn when a new state is
// not handled.
QRgb healthColor(ProviderHealth health, const QWidget* context) {
  switch (health) {
    case ProviderHealth::testing: return kTestingOrange;
    case ProviderHealth::ok: return kOkGreen;
    case ProviderHealth::failed: return kFailedRed;
    case ProviderHealth::unknown: break;
  }
  return AppPalette::of(context).textTertiary;
}

QString healthTooltip(ProviderHealth health) {
  switch (health) {
    case ProviderHealth::testing: return QStringLiteral("正在测试");
    case ProviderHealth::ok: return QStringLiteral("连接正常");
    case ProviderHealth::failed: return QStringLiteral("连接失败");
    case ProviderHealth::unknown: break;
  }
  return QStringLiteral("还没测过");
}

EndpointHealthBadge::EndpointHealthBadge(ProviderHealth health, QWidget* parent) : QWidget(parent), health_(health) {
  setFixedSize(12, 12);
  setToolTip(healthTooltip(health));
}

// The tooltip has to be set again by hand; the colour follows from the repaint that update()
// schedules.
void EndpointHealthBadge::setHealth(ProviderHealth health) {
  health_ = health;
  setToolTip(healthTooltip(health));
  update();
}

void EndpointHealthBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(healthColor(health_, this)));
  // Half a pixel is taken off each side: the 12 by 12 square becomes a circle 11 wide, whose
  // smoothed edge isn't cut off at the widget's border.
  p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

InlineNotice::InlineNotice(const QString& message, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("inline-notice"));
  // Selected by a property, so hosts may give the notice a key of their own.
  setProperty("pndInlineNotice", true);
  setStyleSheet(QStringLiteral("QFrame[pndInlineNotice=\"true\"] { border: 1px solid %1; border-radius: 8px; }")
                    .arg(cssColor(kFailedRed)));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(10, 6, 10, 6);
  label_ = plainLabel(message, this);
  label_->setWordWrap(true);
  label_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(kFailedRed)));
  col->addWidget(label_);
}

// The colours are written into the style sheet as text, so a pill keeps those of the palette it
// was built with. A highlighted pill uses the accent for both border and text.
QLabel* pillLabel(const QString& text, bool highlighted, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  const AppPalette pal = AppPalette::of(parent);
  l->setProperty("pndSize", QStringLiteral("11"));
  l->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 1px 6px; color: %2;")
                       .arg(cssColor(highlighted ? pal.accent : pal.border),
                            cssColor(highlighted ? pal.accent : pal.textSecondary)));
  return l;
}

}  // namespace pnd
