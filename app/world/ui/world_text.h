#pragma once

// The labels of the world screens: outside text shown as plain text, at the
// screen's own size and colour, on no background or border of their own
// (they lie on cards, bubbles and panels).

#include <QRgb>
#include <QString>

class QLabel;
class QWidget;

namespace pnd {

QLabel* worldLabel(const QString& text, int size, QRgb colour, QWidget* parent, bool bold = false);
// The same, wrapping at the width it is given.
QLabel* worldWrappedLabel(const QString& text, int size, QRgb colour, QWidget* parent, bool bold = false);

}  // namespace pnd
