#pragma once
// The small pieces the panel's lists and pickers share: a one-line label
// that ends in an ellipsis, a clickable row that paints its own tint, the
// dialog title row and the buttons in the kit's roles.
#include "shell/ui/app_dialog.h"
#include "shell/ui/workspace/window_frame.h"

#include <QFrame>
#include <QLabel>
#include <QString>
#include <functional>
#include <optional>

class QPushButton;
class QScrollArea;
class QToolButton;

namespace pnd {

// Plain text on one line, cut with "…" at the width it gets.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString full_;
};

// A row that reacts to a click anywhere on it and paints its tint (the
// accent colour, faint) while it is marked.
class TintedRow : public QFrame {
 public:
  explicit TintedRow(QWidget* parent = nullptr);
  void setTinted(bool tinted);
  bool tinted() const { return tinted_; }
  // A row that only shows something: no hover tint, no hand cursor.
  void setInert();
  // Called on a left click on the row itself (not on a child button).
  std::function<void()> onClick;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  bool tinted_ = false;
  bool hovered_ = false;
  bool inert_ = false;
};

// A button in one of the kit's looks: text (plain), filled (the accent) or
// tonal (the accent, faint).
enum class ButtonLook { text, filled, tonal };
QPushButton* listButton(const QString& label, const QString& key, ButtonLook look, QWidget* parent);
// A borderless icon button with its tooltip.
QToolButton* glyphButton(Glyph glyph, const QString& tooltip, const QString& key, QWidget* parent, int size = 18);
// The glyph drawn as a small picture in a label.
QLabel* glyphLabel(Glyph glyph, QRgb color, int size, QWidget* parent);
// Title of a sheet: its icon and the text in the title style.
QWidget* sheetTitle(Glyph glyph, const QString& text, QWidget* parent);
// A frameless scroll area that sizes its content to its width (vertical)
// or height (horizontal) and scrolls the other way only.
QScrollArea* plainScrollArea(Qt::Orientation scrolls, QWidget* parent);

// Closes the dialog (none in tests) with the answer, or dismissed.
template <typename T>
void closeDialogWith(AppDialog* dialog, const std::optional<T>& answer) {
  if (!dialog) return;
  if (answer) dialog->close(QVariant::fromValue(*answer));
  else dialog->close();
}

// The thin line between the parts of a sheet.
QWidget* thinDivider(QWidget* parent);
// A label in the muted tone and the small size.
QLabel* mutedLabel(const QString& text, QWidget* parent);
// A small turning ring for work under way.
class BusySpinner : public QWidget {
 public:
  explicit BusySpinner(QWidget* parent = nullptr, int size = 14);
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void timerEvent(QTimerEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int size_;
  int angle_ = 0;
  int timer_ = 0;
};

}  // namespace pnd
