#pragma once

#include <QString>

namespace pnd {

// Puts the text on the system clipboard; false when the clipboard is not
// there or did not take it.
bool copyTextToClipboard(const QString& text);

}  // namespace pnd
