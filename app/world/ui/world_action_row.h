#pragma once

// The chip button of the world screens' action bar and state float chips,
// and the frame that lets the bar's single row scroll sideways: the wheel
// moves it until an end, then the page; Shift leaves the wheel to the
// platform.

#include "shell/ui/edge_fade_scroller.h"

#include <QToolButton>

namespace pnd {

enum class Glyph;

// A small flat icon button (tile and bubble actions, close and back).
QToolButton* worldIconButton(Glyph glyph, const QString& tooltip, const QString& key, QWidget* parent, int size = 14);

class WorldActionChip : public QToolButton {
  Q_OBJECT
 public:
  WorldActionChip(Glyph glyph, const QString& label, const QString& key, QWidget* parent = nullptr);
  void setEmphasised(bool on);
  void setSelected(bool on);
  bool selected() const { return selected_; }
  // highlighted = hovered, focused, pressed, or selected and enabled.
  bool active() const;
  void setMaxChipWidth(int width);
  void setLabel(const QString& label);
  const QString& label() const { return label_; }

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void restyle();
  Glyph glyph_;
  QString label_;
  bool emphasised_ = false;
  bool selected_ = false;
  bool hovered_ = false;
  bool focused_ = false;
  int maxWidth_ = 0;
};

class WorldActionBarScroll : public EdgeFadeScroller {
  Q_OBJECT
 public:
  WorldActionBarScroll(QWidget* row, QRgb fadeColor, QWidget* parent = nullptr);
  bool overflowing() const;

 protected:
  void wheelEvent(QWheelEvent* e) override;
};

}  // namespace pnd
