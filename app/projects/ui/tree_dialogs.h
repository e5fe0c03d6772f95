#pragma once
// The file tree's and the trash's small questions, on the kit's dialogs:
// one line of text (new file, new folder, rename; keys "tree-text-…") and a
// confirmation whose cancel button is keyed after its confirm button.
#include "shell/ui/app_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace pnd {

// The typed text; none when cancelled. Keys: "tree-text-dialog",
// "tree-text-field", "tree-text-cancel", "tree-text-ok".
QCoro::Task<std::optional<QString>> askTreeText(QString title, QString prefill, QWidget* context);

// askConfirm with the cancel button keyed `key` + "-cancel".
QCoro::Task<bool> askTreeConfirm(QString title, QString text, QString confirmLabel, QString key, QWidget* context);

}  // namespace pnd
