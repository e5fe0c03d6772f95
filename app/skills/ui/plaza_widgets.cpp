/*
 * These helpers build small Qt widgets that belong to the parent passed in, styled through pnd
 * properties or inline style sheets. plazaErrorLabel and setPlazaError work as a pair: one makes a
 * hidden line, the other fills and shows it or empties and hides it. clearPlazaLayout empties a
 * layout so it can be filled again, and PlazaCard turns a left click into a call of onClick.
 */
#include "skills/ui/plaza_widgets.h"

#include "shell/app_palette.h"
#include "shell/ui/controls.h"

#include <QGridLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace pnd {

QLabel* plazaMutedLabel(const QString& text, const QString& key, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  if (!key.isEmpty()) l->setObjectName(key);
  l->setProperty("pndSize", QStringLiteral("12"));
  l->setProperty("pndTone", QStringLiteral("tertiary"));
  return l;
}

QLabel* plazaErrorLabel(const QString& key, QWidget* parent) {
  QLabel* l = plainLabel(QString(), parent);
  l->setObjectName(key);
  l->setWordWrap(true);
  l->setStyleSheet(errorTextStyleSheet());
  l->hide();
  return l;
}

// No text and an empty text do the same: the old message is cleared and the line takes no room.
void setPlazaError(QLabel* label, const std::optional<QString>& text) {
  if (!label) return;
  label->setText(text.value_or(QString()));
  label->setVisible(text && !text->isEmpty());
}

QPushButton* plazaChip(const QString& text, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  b->setCheckable(true);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QLabel* plazaTagBadge(const QString& text, QWidget* parent, std::optional<QRgb> color) {
  QLabel* l = plainLabel(text, parent);
  // The palette is read even when a colour is given, because value_or evaluates its argument
  // first.
  const QRgb c = color.value_or(AppPalette::of(parent).textSecondary);
  l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 4px; padding: 1px 6px; font-size: 12px; }")
                       .arg(cssColor(c), cssColor(withAlpha(c, 0.14))));
  return l;
}

QWidget* plazaTable(const QList<QPair<QString, QString>>& rows, const QString& key, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(key);
  auto* grid = new QGridLayout(w);
  grid->setContentsMargins(0, 4, 0, 4);
  grid->setHorizontalSpacing(18);
  grid->setVerticalSpacing(6);
  int r = 0;
  for (const auto& [label, value] : rows) {
    QLabel* l = plainLabel(label, w);
    l->setProperty("pndTone", QStringLiteral("tertiary"));
    QLabel* v = plainLabel(value, w);
    // Values are named by row: key "info" gives "info-0", then "info-1".
    v->setObjectName(key + QStringLiteral("-") + QString::number(r));
    v->setWordWrap(true);
    grid->addWidget(l, r, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(v, r, 1);
    ++r;
  }
  grid->setColumnStretch(1, 1);
  return w;
}

QIcon plazaGlyphIcon(QChar glyph, QRgb color) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont f = p.font();
  f.setPixelSize(24);
  p.setFont(f);
  p.setPen(qcolor(color));
  p.drawText(pm.rect(), Qt::AlignCenter, QString(glyph));
  p.end();
  // Set after painting, so the drawing above works in real pixels: the 32 pixel picture then shows
  // as 16 by 16, its 24 pixel glyph as 12.
  pm.setDevicePixelRatio(2.0);
  return QIcon(pm);
}

void clearPlazaLayout(QLayout* layout) {
  if (!layout) return;
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Detached at once, so searches by object name no longer find the old widget while it waits
      // for deletion.
      w->setParent(nullptr);
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      clearPlazaLayout(inner);
      inner->deleteLater();
      // The inner layout's item is deleted with it.
      continue;
    }
    delete item;
  }
}

PlazaCard::PlazaCard(const QString& key, QWidget* parent) : QFrame(parent) {
  setObjectName(key);
  setProperty("pndRole", QStringLiteral("card"));
  setAttribute(Qt::WA_StyledBackground);
  setCursor(Qt::PointingHandCursor);
}

void PlazaCard::mouseReleaseEvent(QMouseEvent* e) {
  // The release reaches the card even when the pointer has left it, so the position check lets a
  // user drag off to cancel. onClick must not delete the card directly, as the base handler still
  // runs on it.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
  QFrame::mouseReleaseEvent(e);
}

}  // namespace pnd
