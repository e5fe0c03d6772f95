/*
 * Builds the failure card in two stages: the constructor lays out the rows from the ErrorDisplay,
 * and restyle() adds what depends on the palette. Both share colors_, the pair chosen by the
 * recovery action, which tints the icons, title and buttons and which paintEvent uses for the
 * rounded background. A palette or style change leads back to restyle() through changeEvent, but
 * only when the pair comes out different. The icons are drawn as strokes at the requested size, so
 * one set of shapes serves the 16 pixel header and the 14 pixel retry button.
 */
#include "ai/ui/ai_error_card.h"

#include "core/enum_names.h"
#include "shell/ui/controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

namespace pnd {

HintColors aiErrorHintColors(RecoveryAction action, const AppPalette& palette) {
  // The containers are the role's colour laid thinly over the surface, so
  // the card stays readable on light and dark themes alike.
  const auto pair = [&palette](QRgb role) {
    // Both colours are made opaque before blending. At 0.12 a channel that is 0 in the surface and
    // 255 in the role ends near 31.
    return HintColors{lerpRgb(withAlpha(palette.solidSurface(), 1), withAlpha(role, 1), 0.12), role};
  };
  switch (action) {
    case RecoveryAction::checkApiKey: return pair(StatusColors::error);
    case RecoveryAction::retryLater:
    case RecoveryAction::retry:
    case RecoveryAction::checkNetwork: return pair(palette.alert);
    // These actions leave the switch for the accentAlt pair below. There is no default label, so a
    // compiler with switch warnings on can point out an action added later.
    case RecoveryAction::switchProvider:
    case RecoveryAction::checkStorage:
    case RecoveryAction::manualIntervention: break;
  }
  return pair(palette.accentAlt);
}

namespace {

// The angle is where the head points, counter-clockwise from the right; the sines are added
// because y grows downwards. With tip (14, 5), angle 0 and length 3.5 the two barbs end near
// (10.9, 3.4) and (10.9, 6.6).
void drawArrowHead(QPainter& p, QPointF tip, double angleDegrees, double length) {
  const double a = qDegreesToRadians(angleDegrees);
  const double spread = qDegreesToRadians(28.0);
  QPainterPath head;
  head.moveTo(tip);
  head.lineTo(tip.x() - length * std::cos(a - spread), tip.y() + length * std::sin(a - spread));
  head.moveTo(tip);
  head.lineTo(tip.x() - length * std::cos(a + spread), tip.y() + length * std::sin(a + spread));
  p.drawPath(head);
}

// Drawn on a 16 × 16 grid.
void drawRecoveryIcon(QPainter& p, RecoveryAction action) {
  switch (action) {
    case RecoveryAction::checkApiKey: {  // a key, struck through
      p.drawEllipse(QPointF(5, 8), 3, 3);
      p.drawLine(QPointF(8, 8), QPointF(14, 8));
      p.drawLine(QPointF(12, 8), QPointF(12, 11));
      p.drawLine(QPointF(14, 8), QPointF(14, 10.5));
      p.drawLine(QPointF(2, 14), QPointF(14, 2));
      return;
    }
    case RecoveryAction::retryLater: {  // a timer
      p.drawEllipse(QPointF(8, 9), 5.5, 5.5);
      p.drawLine(QPointF(8, 9), QPointF(8, 5.5));
      p.drawLine(QPointF(8, 9), QPointF(10.5, 10.5));
      p.drawLine(QPointF(6.5, 1.5), QPointF(9.5, 1.5));
      return;
    }
    case RecoveryAction::checkNetwork: {  // a wireless signal, crossed out
      // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock, so this is
      // the top quarter from 45° to 135°. Both rectangles are centred on (8, 11), which keeps the
      // arcs concentric.
      p.drawArc(QRectF(1, 4, 14, 14), 45 * 16, 90 * 16);
      p.drawArc(QRectF(3.5, 6.5, 9, 9), 45 * 16, 90 * 16);
      p.drawEllipse(QPointF(8, 12.5), 0.8, 0.8);
      p.drawLine(QPointF(2.5, 2.5), QPointF(13.5, 13.5));
      return;
    }
    case RecoveryAction::retry: {  // a refresh arrow
      // The arc has centre (8, 8) and radius 5.5. Its 60° start lies at (8 + 2.75, 8 - 4.76),
      // which is the arrow tip below; changing the rectangle or the start angle means moving the
      // tip too.
      p.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 290 * 16);
      drawArrowHead(p, QPointF(10.75, 3.24), 30, 3.5);
      return;
    }
    case RecoveryAction::switchProvider: {  // two opposite arrows
      p.drawLine(QPointF(2, 5), QPointF(14, 5));
      drawArrowHead(p, QPointF(14, 5), 0, 3.5);
      p.drawLine(QPointF(2, 11), QPointF(14, 11));
      drawArrowHead(p, QPointF(2, 11), 180, 3.5);
      return;
    }
    case RecoveryAction::checkStorage: {  // a drive
      p.drawRoundedRect(QRectF(1.5, 4, 13, 8), 1.5, 1.5);
      p.drawLine(QPointF(1.5, 8.5), QPointF(14.5, 8.5));
      p.drawEllipse(QPointF(11.5, 10.3), 0.6, 0.6);
      return;
    }
    case RecoveryAction::manualIntervention: {  // a problem report: a sheet with "!"
      p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1.5, 1.5);
      p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
      p.drawEllipse(QPointF(8, 11.5), 0.6, 0.6);
      return;
    }
  }
}

}  // namespace

QPixmap recoveryActionIcon(RecoveryAction action, QRgb color, int size, qreal devicePixelRatio) {
  // The pixmap holds physical pixels while the painter works in logical ones. Size 14 at ratio 2
  // gives 28 × 28 pixels and a scale of 14 / 16 = 0.875, which also thins the 1.5 pen to about
  // 1.3.
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  // A new pixmap's contents are undefined, so it must be cleared before the strokes go on.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 16.0, size / 16.0);
  p.setPen(QPen(qcolor(color), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  drawRecoveryIcon(p, action);
  return pixmap;
}

// Either callback may be empty, and its button then does nothing. The card does not hide or delete
// itself on a click; that is left to onClose.
AiErrorCard::AiErrorCard(ErrorDisplay display, std::function<void()> onRetry, std::function<void()> onClose,
                         QWidget* parent)
    : QFrame(parent), display_(std::move(display)) {
  setObjectName(QStringLiteral("ai-error-card"));
  setProperty("recoveryAction", valueName(display_.action));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(4);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("ai-error-card-icon-") + valueName(display_.action));
  header->addWidget(icon_, 0, Qt::AlignVCenter);
  title_ = plainLabel(display_.title, this);
  title_->setObjectName(QStringLiteral("ai-error-card-title"));
  title_->setProperty("pndSize", QStringLiteral("14"));
  title_->setWordWrap(true);
  header->addWidget(title_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("ai-error-card-close"));
  close_->setText(QStringLiteral("✕"));
  close_->setToolTip(QStringLiteral("关闭"));
  close_->setAutoRaise(true);
  close_->setCursor(Qt::PointingHandCursor);
  connect(close_, &QToolButton::clicked, this, [onClose] {
    if (onClose) onClose();
  });
  header->addWidget(close_, 0, Qt::AlignTop);
  col->addLayout(header);
  detail_ = plainLabel(display_.detail, this);
  detail_->setObjectName(QStringLiteral("ai-error-card-detail"));
  detail_->setWordWrap(true);
  // A hidden label takes no room in the layout, whereas the partial-output label below stays
  // visible even when its text is empty.
  detail_->setVisible(!display_.detail.isEmpty());
  col->addWidget(detail_);
  // The kept-output line, or an empty line in its place.
  partial_ = plainLabel(display_.partialOutputKept ? QStringLiteral("已经写出来的部分都留在上面了。") : QString(), this);
  partial_->setObjectName(QStringLiteral("ai-error-card-partial"));
  partial_->setWordWrap(true);
  col->addWidget(partial_);
  hint_ = plainLabel(display_.hint, this);
  hint_->setObjectName(QStringLiteral("ai-error-card-hint"));
  hint_->setWordWrap(true);
  QFont italic = hint_->font();
  italic.setItalic(true);
  hint_->setFont(italic);
  hint_->setVisible(!display_.hint.isEmpty());
  col->addWidget(hint_);
  // For a failure that is not retryable, retry_ stays null, which restyle() has to check.
  if (display_.retryable) {
    auto* row = new QHBoxLayout;
    retry_ = new QPushButton(QStringLiteral("重试"), this);
    retry_->setObjectName(QStringLiteral("ai-error-card-retry"));
    retry_->setCursor(Qt::PointingHandCursor);
    connect(retry_, &QPushButton::clicked, this, [onRetry] {
      if (onRetry) onRetry();
    });
    row->addWidget(retry_);
    row->addStretch(1);
    col->addLayout(row);
  }
  // Must come after the widgets are created: restyle() uses icon_, title_ and close_ without a
  // null check.
  restyle();
}

void AiErrorCard::setPartialOutputLine(const QString& line) {
  // Without kept output the call is ignored and the line stays empty.
  if (display_.partialOutputKept) partial_->setText(line);
}

void AiErrorCard::restyle() {
  colors_ = aiErrorHintColors(display_.action, AppPalette::of(this));
  const qreal dpr = devicePixelRatioF();
  icon_->setPixmap(recoveryActionIcon(display_.action, colors_.foreground, 16, dpr));
  const QString fg = cssColor(colors_.foreground);
  title_->setStyleSheet(QStringLiteral("color:%1;font-weight:700;").arg(fg));
  close_->setStyleSheet(QStringLiteral("QToolButton{color:%1;border:none;}").arg(fg));
  if (retry_) {
    retry_->setIcon(QIcon(recoveryActionIcon(RecoveryAction::retry, colors_.foreground, 14, dpr)));
    // The three values go in with one arg() call, so a "%" inside an inserted colour is not taken
    // for a placeholder.
    retry_->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:1px solid %2;border-radius:6px;padding:3px 10px;"
                                         "background:transparent;}QPushButton:hover{background:%3;}")
                              .arg(fg, cssColor(withAlpha(colors_.foreground, 0.5)),
                                   cssColor(withAlpha(colors_.foreground, 0.12))));
  }
  update();
}

void AiErrorCard::changeEvent(QEvent* e) {
  QFrame::changeEvent(e);
  // A theme change reaches the card as a palette or style change.
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) {
    const HintColors now = aiErrorHintColors(display_.action, AppPalette::of(this));
    // restyle() stores the new pair before it touches any widget, so a further change event raised
    // along the way would find equal colours and stop here.
    if (now.background != colors_.background || now.foreground != colors_.foreground) restyle();
  }
}

void AiErrorCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(qcolor(withAlpha(colors_.foreground, 0.55)), 1));
  p.setBrush(qcolor(colors_.background));
  // A one pixel pen straddles its path, so the half pixel inset keeps the border inside the
  // widget: at width 300 the path runs from 0.5 to 299.5 and the stroke covers 0 to 300.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace pnd
