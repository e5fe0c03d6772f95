#pragma once

// The bookshelf's small questions: a confirmation with a cancel and a
// filled confirm button, and a one-line text question.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace pnd {

struct ConfirmSpec {
  QString title;
  QString text;
  QString confirmLabel;
  QString confirmKey;
  QString cancelKey;
};
// True only when the confirm button was pressed.
QCoro::Task<bool> askConfirm(ConfirmSpec spec, QWidget* context);

// The entered text (not trimmed), or nothing when cancelled. The field has
// the key "text-input-field", the buttons "text-input-ok" and "text-input-cancel".
QCoro::Task<std::optional<QString>> askText(QString title, QString hint, QString initial, QWidget* context);

}  // namespace pnd
