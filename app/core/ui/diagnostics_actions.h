#pragma once

#include <QString>
#include <functional>

namespace pnd {

// What the diagnostics dialogs do outside themselves; tests put their own in.
struct DiagnosticsActions {
  // Puts a text on the clipboard; false on failure (default copyTextToClipboard).
  std::function<bool(const QString& text)> copyText;
  // Shows a file selected in its folder, or opens a folder; true only on
  // success (default: the platform's path revealer).
  std::function<bool(const QString& path)> reveal;

  // The defaults filled in where a function is missing.
  DiagnosticsActions withDefaults() const;
};

}  // namespace pnd
