#pragma once

// Small controls shared by the settings pages: the section card, rows with a
// description or a slider, the segmented single choice, the colour swatch,
// the switch, and the snack bar that pages show their notices in. Colours
// come from the palette in effect (AppPalette::of) at paint time, sizes from
// the style sheet the theme controller generates.

#include "shell/app_palette.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QWidget>
#include <functional>
#include <optional>

class QButtonGroup;
class QHBoxLayout;
class QVBoxLayout;

class QLayout;

namespace pnd {

// Sets a text-role property and re-polishes the widget.
void setTextRole(QWidget* w, const char* role);
void setStyleProperty(QWidget* w, const char* name, const QString& value);
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// A one-line label that shortens its text with an ellipsis to the width it
// gets, in whatever font the theme gives it; the whole text is its tooltip
// and stays its text() for accessibility. It never widens its layout.
QLabel* elidedLine(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
// Empties a layout; its widgets leave the tree at once (hidden, so nothing of
// theirs is painted or found by key after the next build) and are deleted
// later.
void clearLayout(QLayout* layout);
// Runs `then` once, at the first paint of `widget` or of one of the children
// it has now while `ready` holds (an empty `ready` always holds). Nothing runs
// if the widget goes first.
void whenFirstPainted(QWidget* widget, std::function<bool()> ready, std::function<void()> then);
// Texts that mark emphasis as **x**: the marked runs in bold, everything
// else escaped, so no markup of the text's own ever reaches the label (an
// unpaired ** stays as it is).
QString emphasisMarkup(const QString& text);
// A label showing such a text.
QLabel* emphasisLabel(const QString& text, QWidget* parent = nullptr);
// The quiet line a page shows while what belongs there is not built yet.
QLabel* underConstructionHint(QWidget* parent);
// The "×" at the end of a dialog's title row ("关闭"), in the secondary
// text colour of the theme it is made in.
class QToolButton* dialogCloseButton(const QString& elementKey, QWidget* parent);
// A control whose part of the program is not there yet: shown disabled,
// with `tooltip` saying so, instead of doing nothing when clicked.
void markNotReady(QWidget* control, const QString& tooltip);

class SettingsSectionCard : public QFrame {
  Q_OBJECT
 public:
  SettingsSectionCard(const QString& icon, const QString& title, const QString& elementKey = {},
                      QWidget* parent = nullptr);
  QVBoxLayout* body() const { return body_; }

 private:
  QVBoxLayout* body_;
};

// The description taking the remaining width, the control at its own width.
QWidget* settingDescriptionRow(const QString& description, QWidget* control, QLabel** descriptionLabel = nullptr);

// A labelled slider over [minimum, maximum] in `steps` steps.
class SettingSliderRow : public QWidget {
  Q_OBJECT
 public:
  SettingSliderRow(const QString& label, const QString& elementKey, double minimum, double maximum,
                   std::optional<int> steps, std::function<QString(double)> valueText, QWidget* parent = nullptr);
  void setValue(double value);  // without calling the setter
  double value() const;
  QSlider* slider() const { return slider_; }
  std::function<void(double)> onChanged;

 private:
  double minimum_, maximum_;
  int steps_;
  QSlider* slider_;
  QLabel* valueLabel_;
  std::function<QString(double)> valueText_;
};

// Exactly one segment always chosen; no check mark.
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  SegmentedControl(const QString& elementKey, const QList<QPair<QString, QString>>& keysAndLabels,
                   QWidget* parent = nullptr);
  void setCurrent(const QString& key);  // without notifying
  QString current() const;
  QAbstractButton* segment(const QString& key) const;
  std::function<void(const QString&)> onChosen;

 private:
  QButtonGroup* group_;
  QList<QPair<QString, QAbstractButton*>> buttons_;
};

class ColorSwatch : public QAbstractButton {
  Q_OBJECT
 public:
  ColorSwatch(QRgb color, const QString& elementKey, const QString& tooltip, QWidget* parent = nullptr);
  void setColor(QRgb color);
  QRgb color() const { return color_; }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  QRgb color_;
  bool selected_ = false;
};

// The check on a swatch: white on dark colours ((L + 0.05)² <= 0.15).
QRgb swatchCheckColor(QRgb color);

class ToggleSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ToggleSwitch(const QString& elementKey, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {40, 22}; }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The floating message of a page (4 seconds unless told): as wide as its
// text (wrapped only when the area is narrower), centred at the bottom of
// the area it is given, by default the whole host. A message shown for
// 0 ms stays until it is clicked or the next one replaces it.
class SnackBar : public QLabel {
  Q_OBJECT
 public:
  explicit SnackBar(QWidget* host);
  void show(const QString& message, int ms = 4000);
  // On screen with no time limit.
  bool lasting() const { return isVisible() && !timer_->isActive(); }
  // The rectangle, in the host's coordinates, the message floats over: the
  // host keeps it off its controls this way.
  void setArea(std::function<QRect()> area) { area_ = std::move(area); }
  // Ends the message at once (the page it spoke about is gone).
  void dismiss();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void place();
  QPointer<QWidget> host_;
  QTimer* timer_;
  std::function<QRect()> area_;
};

}  // namespace pnd
