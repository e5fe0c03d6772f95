#pragma once
// The two small questions of the file tree and the trash: one line of text
// (new file, new folder, rename) and a confirmation with a cancel button and
// a filled confirm button. Both open over the window through showAppDialog.
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace pnd {

// What the one-line question shows.
struct TextPrompt {
  QString title;
  QString prefill;
  QString label;       // above the field; empty: none
  int maxLength = 0;   // 0: no limit
  QString keyPrefix = QStringLiteral("tree-text");  // <prefix>-field, -ok, -cancel
};

// The typed text; none when cancelled. Keys: "tree-text-dialog",
// "tree-text-field", "tree-text-cancel", "tree-text-ok" (another prefix
// from the prompt).
QCoro::Task<std::optional<QString>> askText(TextPrompt prompt, QWidget* context);
QCoro::Task<std::optional<QString>> askTreeText(QString title, QString prefill, QWidget* context);

// A yes-or-cancel question: the confirm button carries `confirmKey`, the
// cancel button `cancelKey` (default "confirm-cancel"), the dialog
// `confirmKey` + "-dialog".
struct ConfirmRequest {
  QString title;
  QString text;
  QString confirmLabel;
  QString confirmKey;
  QString cancelKey;
};
// True only when the confirm button was pressed.
QCoro::Task<bool> askConfirm(ConfirmRequest request, QWidget* context);

// askConfirm with the cancel button keyed `key` + "-cancel".
QCoro::Task<bool> askTreeConfirm(QString title, QString text, QString confirmLabel, QString key, QWidget* context);

}  // namespace pnd
