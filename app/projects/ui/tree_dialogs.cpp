/*
 * Forwards the tree's questions to the kit's text prompt and confirmation dialogs, setting the
 * widget keys on the way.
 */
#include "projects/ui/tree_dialogs.h"

namespace pnd {

QCoro::Task<std::optional<QString>> askTreeText(QString title, QString prefill, QWidget* context) {
  TextPrompt prompt;
  prompt.title = std::move(title);
  prompt.prefill = std::move(prefill);
  prompt.keyPrefix = QStringLiteral("tree-text");
  auto asking = askText(std::move(prompt), context);
  co_return co_await std::move(asking);
}

QCoro::Task<bool> askTreeConfirm(QString title, QString text, QString confirmLabel, QString key, QWidget* context) {
  // The key is used twice, so it is copied, not moved: "x" also gives "x-cancel".
  return askConfirm({std::move(title), std::move(text), std::move(confirmLabel), key, key + QStringLiteral("-cancel")},
                    context);
}

}  // namespace pnd
