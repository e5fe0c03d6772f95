/*
 * Builds the widgets the consent screens share: a scrolling document list, the content of a
 * one-document dialog, the dimming barrier, and the cards with their labels, buttons and tick box.
 * Colours are read from AppPalette when a widget is styled and then fixed in its style sheet, so a
 * theme change needs a new pass. styleOverlayCard() makes that pass for a card and finds each
 * button's kind in the "filled" property left by styleCardButton(). A documents panel has no such
 * pass and must be built again, while CardCheckBox reads the palette at every paint.
 */
#include "account/ui/agreement_panels.h"

#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "core/text.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

QString agreementTitleLine(const AgreementDocument& d) {
  return d.version.isEmpty() ? d.title : d.title + QStringLiteral("（") + d.version + QStringLiteral("）");
}

namespace {
QLabel* bodyLabel(const QString& text, QRgb color, QWidget* parent) {
  auto* l = new QLabel(parent);
  // QLabel guesses the format by default; plain text makes a document that contains tags show them
  // as characters.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setText(text);
  l->setStyleSheet(QStringLiteral("color: %1; line-height: 190%;").arg(cssColor(color)));
  return l;
}
}  // namespace

// The returned scroll area belongs to `parent`. Its colours are fixed here, so callers that follow
// the theme replace the whole panel.
QWidget* makeAgreementDocumentsPanel(const std::vector<AgreementDocumentEntry>& entries, QWidget* parent) {
  const AppPalette pal = AppPalette::of(parent);
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The inner widget takes the viewport's width and its labels wrap to it, so a horizontal bar has
  // nothing to reach.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll);
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(8);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Lines go between documents only: two entries get one line, a single entry gets none.
    if (i > 0) {
      auto* line = new QFrame(inner);
      line->setFixedHeight(1);
      line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(pal.border)));
      col->addSpacing(6);
      col->addWidget(line);
      col->addSpacing(6);
    }
    auto* title = bodyLabel(entries[i].titleLine, pal.textPrimary, inner);
    title->setObjectName(QStringLiteral("agreement-doc-title-%1").arg(i));
    QFont f = title->font();
    f.setBold(true);
    f.setPixelSize(13);
    title->setFont(f);
    auto* content = bodyLabel(entries[i].content, entries[i].fallback ? pal.textTertiary : pal.textSecondary, inner);
    content->setObjectName(QStringLiteral("agreement-doc-content-%1").arg(i));
    col->addWidget(title);
    col->addWidget(content);
  }
  // Takes up the spare height, so short documents stay together at the top.
  col->addStretch(1);
  scroll->setWidget(inner);
  return scroll;
}

FirstLoginDocumentDialog::FirstLoginDocumentDialog(const AgreementDocument& document, const QString& elementKey,
                                                   AppDialog& dialog) {
  // This widget has no parent while it is being constructed, so the palette comes from the dialog.
  const AppPalette pal = AppPalette::of(&dialog);
  setObjectName(elementKey);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 16);
  auto* title = new QLabel(this);
  title->setObjectName(elementKey + QStringLiteral("-title"));
  title->setTextFormat(Qt::PlainText);
  title->setText(document.title);
  QFont f = title->font();
  f.setBold(true);
  f.setPixelSize(16);
  title->setFont(f);
  col->addWidget(title);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(elementKey + QStringLiteral("-body"));
  scroll->setFixedSize(560, 420);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(bodyLabel(document.content, pal.textSecondary, scroll));
  col->addWidget(scroll);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(elementKey + QStringLiteral("-close"));
  // The dialog is the context object as well as the captured reference: the connection ends with
  // it, so the lambda cannot run on a destroyed dialog.
  QObject::connect(close, &QPushButton::clicked, &dialog, [&dialog] { dialog.close(); });
  col->addWidget(close, 0, Qt::AlignRight);
}

// Without a system background Qt does not fill the widget first, and the half-transparent black
// blends with what lies beneath.
BarrierOverlay::BarrierOverlay(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }

void BarrierOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 128));
}

// A click on the barrier dismisses nothing, and nothing below sees it.
void BarrierOverlay::mousePressEvent(QMouseEvent* e) { e->accept(); }

QWidget* makeOverlayCard(const QString& objectName, QWidget* parent, int width) {
  auto* card = new QFrame(parent);
  card->setObjectName(objectName);
  card->setFixedWidth(width);
  styleOverlayCard(card);
  return card;
}

// The object name must be set before this runs, because the selector is built from it.
// "QFrame#name" keeps the background and rounding off other frames inside the card.
void styleOverlayCard(QWidget* card) {
  const AppPalette pal = AppPalette::of(card);
  card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 16px; } QLabel { color: %3; }")
                          .arg(card->objectName(), cssColor(pal.surface), cssColor(pal.textPrimary)));
  // Reaches only buttons that exist at this moment. One without the property reads as false and
  // gets the text style.
  for (auto* b : card->findChildren<QPushButton*>()) styleCardButton(b, b->property("filled").toBool());
}

CardCheckBox::CardCheckBox(QWidget* parent) : QCheckBox(parent) { setCursor(Qt::PointingHandCursor); }

QSize CardCheckBox::sizeHint() const { return {20, 20}; }

void CardCheckBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppPalette pal = AppPalette::of(this);
  // The inset leaves room for the pen: at 20 by 20 the box runs from 1.5 to 18.5, and the 1.5 wide
  // edge reaches 0.75 beyond that, still inside the widget.
  const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
  const bool on = isChecked();
  // Focus alone also gives the accent edge. Being disabled overrides the edge colour but not the
  // fill.
  const QRgb edge = on || hasFocus() ? pal.accent : pal.textSecondary;
  p.setPen(QPen(qcolor(isEnabled() ? edge : pal.textTertiary), 1.5));
  p.setBrush(on ? qcolor(pal.accent) : Qt::transparent);
  p.drawRoundedRect(box, 4, 4);
  if (!on) return;
  QPen tick(qcolor(contrastingTextColor(pal.accent)), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(tick);
  p.setBrush(Qt::NoBrush);
  // Maps fractions of the box to widget coordinates, so the tick scales with it: in a 17 wide box
  // starting at 1.5, x = 0.22 lands at 5.24.
  const auto at = [&](double x, double y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
  p.drawPolyline(QPolygonF{at(0.22, 0.52), at(0.43, 0.72), at(0.78, 0.3)});
}

QLabel* cardLabel(const QString& text, QWidget* parent, const QString& key) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setText(text);
  if (!key.isEmpty()) l->setObjectName(key);
  return l;
}

QPushButton* cardButton(const QString& text, const QString& key, QWidget* parent, bool filled) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  b->setCursor(Qt::PointingHandCursor);
  styleCardButton(b, filled);
  return b;
}

// Replaces the button's whole style sheet and stores the kind, which lets a later theme pass
// repeat the same choice.
void styleCardButton(QPushButton* b, bool filled) {
  const AppPalette pal = AppPalette::of(b);
  b->setProperty("filled", filled);
  if (filled)
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                    " padding: 8px 18px; } QPushButton:disabled { background: %3; color: %4; }")
                         .arg(cssColor(pal.accent), cssColor(contrastingTextColor(pal.accent)),
                              cssColor(pal.border), cssColor(pal.textTertiary)));
  else
    b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 6px 10px; }"
                                    " QPushButton:disabled { color: %2; }")
                         .arg(cssColor(pal.accent), cssColor(pal.textTertiary)));
}

}  // namespace pnd
