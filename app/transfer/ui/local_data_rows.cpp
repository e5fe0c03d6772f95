/*
 * Assembles the rows of a settings page and paints the badge that shows a state as on or off. The
 * helpers mostly set properties such as pndSize and pndTone and leave fonts and colours to the
 * style, while StateBadge measures and paints itself. Widgets handed to settingRow become children
 * of the row, which then owns them.
 */
#include "transfer/ui/local_data_rows.h"

#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/glyph_tile.h"
#include "shell/ui/markup_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace pnd {

QWidget* settingRow(Glyph glyph, const QString& title, QWidget* under, const QList<QWidget*>& controls,
                    QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 8, 0, 8);
  h->setSpacing(12);
  h->addWidget(new GlyphTile(glyph, 32, row), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* heading = plainLabel(title, row);
  heading->setProperty("pndSize", QStringLiteral("14"));
  heading->setProperty("pndWeight", QStringLiteral("600"));
  texts->addWidget(heading);
  // under may be null: the row then has the title alone.
  if (under) {
    under->setParent(row);
    texts->addWidget(under);
  }
  // The stretch of 1 gives spare width to the texts and keeps the controls at the far end.
  h->addLayout(texts, 1);
  for (QWidget* c : controls) {
    c->setParent(row);
    h->addWidget(c, 0, Qt::AlignVCenter);
  }
  return row;
}

QPushButton* rowButton(const QString& text, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumWidth(72);
  return b;
}

QLabel* rowNote(const QString& text, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  l->setWordWrap(true);
  l->setProperty("pndSize", QStringLiteral("12"));
  l->setProperty("pndTone", QStringLiteral("tertiary"));
  return l;
}

QLabel* rowMarkup(const QString& text, QWidget* parent) {
  auto* l = new MarkupText(text, parent);
  l->setProperty("pndSize", QStringLiteral("12"));
  l->setProperty("pndTone", QStringLiteral("tertiary"));
  return l;
}

StateBadge::StateBadge(bool on, QWidget* parent) : QWidget(parent), on_(on) {
  // The font has to be set before sizeHint() is called, because the fixed size is measured with
  // it.
  QFont f = font();
  f.setPixelSize(12);
  setFont(f);
  setFixedSize(sizeHint());
}

QString StateBadge::text() const { return on_ ? QStringLiteral("已开启") : QStringLiteral("已关闭"); }

QSize StateBadge::sizeHint() const {
  const QFontMetrics m(font());
  // Adds 10 pixels left and right and 4 above and below: a text 36 wide and 16 high gives a badge
  // of 56 by 24.
  return {m.horizontalAdvance(text()) + 20, m.height() + 8};
}

void StateBadge::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRgb ink = on_ ? StatusColors::positive : pal.textTertiary;
  // The ground is the ink's own colour at 14 percent opacity.
  p.setBrush(qcolor(on_ ? withAlpha(StatusColors::positive, 0.14) : withAlpha(pal.textTertiary, 0.14)));
  const QRectF r(rect());
  // A radius of half the height makes the ends full half circles.
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setPen(qcolor(ink));
  p.setFont(font());
  p.drawText(r, Qt::AlignCenter, text());
}

}  // namespace pnd
