#pragma once

// What the quick-tool dialogs share: the title row, the choice chips, the
// notice at the bottom, the error line and the clipboard.

#include "shell/ui/controls.h"
#include "shell/ui/workspace/window_frame.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <functional>

class QHBoxLayout;
class QLayout;
class QVBoxLayout;

namespace pnd {

class AppDialog;
class SnackBar;

// One row of single-choice pills that wraps; key of each: prefix + choice.
class ChoiceChips : public QWidget {
 public:
  ChoiceChips(const QStringList& choices, const QString& keyPrefix, QWidget* parent,
              const QStringList& labels = {});
  void setSelected(const QString& choice);
  const QString& selected() const { return selected_; }
  void setChoicesEnabled(bool enabled);
  std::function<void(const QString&)> onPick;

 private:
  void restyle();
  QStringList choices_;
  QList<QPushButton*> buttons_;
  QString selected_;
};

// The frame every tool dialog's content sits in: title row (icon, title,
// an optional widget at the right, the "×"), the notice bar over itself.
class ToolDialogFrame : public QFrame {
 public:
  ToolDialogFrame(const QString& key, Glyph glyph, const QString& title, const QString& closeKey, AppDialog* dialog,
                  QWidget* parent);
  QVBoxLayout* body() const { return body_; }
  void setHeaderExtra(QWidget* w);
  // The row under the body: a dialog adds its own buttons before the close
  // button, which it may relabel.
  QHBoxLayout* footer() const { return footer_; }
  QPushButton* closeButton() const { return done_; }
  void notice(const QString& text, int ms = 4000);
  void closeDialog();
  bool isOpen() const { return !closing_; }

 private:
  AppDialog* dialog_;
  QVBoxLayout* body_;
  QHBoxLayout* header_;
  QHBoxLayout* footer_;
  QPushButton* done_;
  SnackBar* snack_;
  bool closing_ = false;
};

QLabel* fieldLabel(const QString& text, QWidget* parent);
// Red text on a pale red box; hidden while empty.
QLabel* errorLine(const QString& key, QWidget* parent);
void showError(QLabel* line, const QString& text);
QPushButton* chipButton(const QString& label, const QString& key, QWidget* parent);
// A pill button shown as selected or not (a tab, a toggle).
void setChipActive(QPushButton* chip, bool active);
void putOnClipboard(const QString& text);
// Selectable plain text that wraps.
QLabel* selectableText(const QString& text, const QString& key, QWidget* parent);
// A frameless vertical scroll page whose content column is `*column`.
class QScrollArea* scrollPage(QWidget* parent, QVBoxLayout** column, const QString& key);
// The window width or height (of `context`'s window) minus `less`, clamped.
int windowSpan(QWidget* context, bool width, int less, int lo, int hi);

}  // namespace pnd
