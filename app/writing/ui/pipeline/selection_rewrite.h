#pragma once

// A selected passage of the chapter handed to the assistant with a ready
// request: polish its language only, or rework its plot against the
// novel's material. The writer reads the request in the assistant's input
// box and sends it.

#include "writing/writing_enums.h"

#include <QString>

namespace pnd {

// The chapter file relative to the novel folder ("/"-separated, no leading
// "/"); the whole path when it lies outside; empty without a file.
QString chapterRelativePath(const QString& filePath, const QString& projectRoot);
QString buildSelectionRewritePrompt(const QString& relativePath, SelectionRewriteKind kind, const QString& passage);

}  // namespace pnd
