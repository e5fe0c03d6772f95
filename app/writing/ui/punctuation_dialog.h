#pragma once

// The rules behind the editor's punctuation action: how many replacements
// the rules would make, the rules themselves, temporary rules of this round,
// and the converted text on "替换".

#include "writing/punctuation.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class PunctuationDialog : public QWidget {
  Q_OBJECT
 public:
  explicit PunctuationDialog(QString text, QWidget* parent = nullptr);

  // Set by whoever shows the dialog: closes it with the converted text, or
  // with none.
  std::function<void(std::optional<QString>)> onClose;

  QList<PunctuationRule> rulesInForce() const;
  // Adds the rule of the two fields; the error text when refused.
  std::optional<QString> addRule();
  const QString& errorText() const { return error_; }

 private:
  void render();

  QString text_;
  QList<PunctuationRule> temporary_;
  QString error_;
  QLabel* summary_;
  QLabel* warning_;
  QVBoxLayout* rules_;
  QLineEdit* from_;
  QLineEdit* to_;
  QLabel* errorLabel_;
  QPushButton* apply_;
};

// Opens the dialog on the text; the converted text, or none when closed.
QCoro::Task<std::optional<QString>> showPunctuationDialog(QWidget* context, QString text);

}  // namespace pnd
