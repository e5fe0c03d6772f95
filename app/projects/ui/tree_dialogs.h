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

// True when the writer chose `confirmLabel`. The confirm button carries
// `key`, the cancel button `key` + "-cancel".
QCoro::Task<bool> askTreeConfirm(QString title, QString text, QString confirmLabel, QString key, QWidget* context);

}  // namespace pnd
