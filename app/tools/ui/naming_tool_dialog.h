/*
 * Declares the dialog that asks for names and the coroutine that shows it. The public methods
 * change the state fields and end in render(), which alone maps them to the widgets.
 */
#pragma once

// 起名: pick a name type, maybe add requirements, get a numbered list.

#include "tools/naming_tool.h"
#include "tools/quick_tool.h"

#include <QFrame>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class AppDialog;
class BusySpinner;
class ChoiceChips;
class ToolDialogFrame;

class NamingToolDialog : public QFrame {
 public:
  NamingToolDialog(NamingRequest request, std::optional<QString> title, AppDialog* dialog, QWidget* parent);
  // The dialog's request goes with it: its connection is closed at once.
  ~NamingToolDialog() override { requests_.cancel(); }

  void selectType(const QString& key);
  QCoro::Task<void> generate();
  void copyAll();
  bool busy() const { return busy_; }

 private:
  void render();

  NamingRequest request_;
  // Handed to each request, so that one cancel() in the destructor reaches the one still running.
  CancelToken requests_;
  std::optional<QString> title_;
  ToolDialogFrame* frame_;
  ChoiceChips* types_;
  QPlainTextEdit* extra_;
  QLabel* error_;
  QLabel* waiting_;
  QLabel* empty_;
  QWidget* resultBox_;
  QVBoxLayout* resultList_;
  QLabel* count_;
  QLabel* notes_;
  QPushButton* regenerate_;
  QPushButton* generateButton_;
  std::optional<NameType> type_;
  // True from the start of a request until its reply is handled; meanwhile selectType() and
  // generate() return at once.
  bool busy_ = false;
  struct Result {
    NameType type;
    QString requirements;
    NameListParse parse;
  };
  // The last usable list, kept through later failures until another type is picked.
  std::optional<Result> result_;
  std::optional<QString> errorText_;
};

QCoro::Task<void> showNamingToolDialog(QWidget* context, NamingRequest request, std::optional<QString> title);

}  // namespace pnd
