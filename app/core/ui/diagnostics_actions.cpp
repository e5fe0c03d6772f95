/*
 * Fills missing actions with the real clipboard and path revealer on a copy, keeping those already
 * set.
 */
#include "core/ui/diagnostics_actions.h"

#include "core/ui/clipboard.h"
#include "platform/path_revealer.h"

namespace pnd {

DiagnosticsActions DiagnosticsActions::withDefaults() const {
  DiagnosticsActions a = *this;
  if (!a.copyText) a.copyText = copyTextToClipboard;
  if (!a.reveal) a.reveal = [](const QString& path) { return platform::revealPath(path); };
  return a;
}

}  // namespace pnd
