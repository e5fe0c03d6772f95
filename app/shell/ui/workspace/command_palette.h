#pragma once

#include "shell/workspace/app_commands.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace pnd {

class AppDialog;

// The search field over the list of window commands (Ctrl+K).
class CommandPalette : public QWidget {
  Q_OBJECT
 public:
  CommandPalette(AppDialog& dialog, QWidget* parent = nullptr);
  QLineEdit* search() const { return search_; }
  QStringList shownLabels() const;
  // Closes the palette, then runs the command.
  void choose(AppCommand command);
  // The highlighted row (the pointer's, or the one the arrow keys moved
  // to), -1 for none.
  int highlighted() const { return highlighted_; }
  // The line shown while nothing matches the query.
  QLabel* noMatchLine() const { return noMatch_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildList();
  void highlight(int row);
  AppDialog& dialog_;
  QLineEdit* search_;
  QWidget* list_;
  QVBoxLayout* rows_;
  QLabel* noMatch_;
  QList<AppCommand> shown_;
  int highlighted_ = -1;
  // Enter runs a row only after the arrow keys chose it: typing and
  // pressing Enter alone never runs a command by surprise.
  bool keyChosen_ = false;
};

// Opens the palette over the window of `context`; the chosen command is run
// after the palette has closed.
QCoro::Task<void> openCommandPalette(QWidget* context, std::function<void(AppCommand)> run);

}  // namespace pnd
