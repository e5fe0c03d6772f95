#pragma once

// The small pieces the library's tabs are made of: plain-text labels in the
// page's tones, the error line, chips, the clickable card, the badge, the
// two-column table and glyph icons painted in a given colour.

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QPushButton>
#include <QRgb>
#include <functional>
#include <optional>

class QLayout;

namespace pnd {

QLabel* plazaMutedLabel(const QString& text, const QString& key, QWidget* parent);
// Hidden until it has a text; the text in the error colour, wrapped.
QLabel* plazaErrorLabel(const QString& key, QWidget* parent);
void setPlazaError(QLabel* label, const std::optional<QString>& text);
QPushButton* plazaChip(const QString& text, const QString& key, QWidget* parent);
// A tag or a state drawn on its colour at 14 % (the muted text colour by default).
QLabel* plazaTagBadge(const QString& text, QWidget* parent, std::optional<QRgb> color = std::nullopt);
QWidget* plazaTable(const QList<QPair<QString, QString>>& rows, const QString& key, QWidget* parent);
QIcon plazaGlyphIcon(QChar glyph, QRgb color);
// Takes every item out of the layout; the widgets go later, so a button may
// clear the layout it sits in from its own click.
void clearPlazaLayout(QLayout* layout);

class PlazaCard : public QFrame {
 public:
  explicit PlazaCard(const QString& key, QWidget* parent = nullptr);
  std::function<void()> onClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

}  // namespace pnd
