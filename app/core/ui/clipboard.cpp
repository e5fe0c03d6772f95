/*
 * Sets the clipboard text and reads it back, so true means the clipboard returned the very same
 * string.
 */
#include "core/ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace pnd {

bool copyTextToClipboard(const QString& text) {
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(text);
    return clipboard->text() == text;
  } catch (...) {
    return false;
  }
}

}  // namespace pnd
