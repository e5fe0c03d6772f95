#include "world/ui/world_text.h"

#include "shell/app_palette.h"

#include <QLabel>

namespace pnd {

QLabel* worldLabel(const QString& text, int size, QRgb colour, QWidget* parent, bool bold) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QStringLiteral("QLabel { font-size: %1px; color: %2; %3 background: transparent; border: none; }")
                       .arg(size)
                       .arg(cssColor(colour), bold ? QStringLiteral("font-weight: 600;") : QString()));
  return l;
}

QLabel* worldWrappedLabel(const QString& text, int size, QRgb colour, QWidget* parent, bool bold) {
  QLabel* l = worldLabel(text, size, colour, parent, bold);
  l->setWordWrap(true);
  return l;
}

}  // namespace pnd
