#pragma once

#include "shell/workspace/app_commands.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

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

 private:
  void rebuildList();
  AppDialog& dialog_;
  QLineEdit* search_;
  QWidget* list_;
  QVBoxLayout* rows_;
};

// Opens the palette over the window of `context`; the chosen command is run
// after the palette has closed.
QCoro::Task<void> openCommandPalette(QWidget* context, std::function<void(AppCommand)> run);

}  // namespace pnd
