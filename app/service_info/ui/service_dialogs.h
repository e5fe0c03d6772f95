#pragma once

// The small question and notice dialogs of the service-information screens,
// shown over the window through showAppDialog.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

class QWidget;

namespace pnd {

struct DialogChoice {
  QString text;
  QString key;    // element key of the button
  QString value;  // the dialog's answer; empty: closes without an answer
  bool primary = false;
};

// A dialog with the element key `key`, an optional title, a text and a row
// of buttons; completes with the value of the pressed button, none when
// dismissed or closed without an answer.
QCoro::Task<std::optional<QString>> askInAppDialog(QWidget* context, QString key, QString title, QString text,
                                                  QList<DialogChoice> choices);

}  // namespace pnd
