#pragma once

// A branch save exported as one file: Markdown (headings, the narrator's
// thinking and status modules as folded blocks) or plain text without any
// markup. Made from the save's snapshot.

#include "world/world_records.h"

#include <QString>

namespace pnd {

// The save's name trimmed, else "自动存档" or "手动存档".
QString worldSaveDisplayName(const WorldSave& save);
// "<line>-<save name or creation stamp>.md|txt"
QString worldSaveExportFileName(const WorldSave& save, bool markdown);
// The file's text; every line ends with a line feed.
QString renderWorldSaveExport(const WorldSave& save, bool markdown);

// Writes `text` to `path` as UTF-8 without a byte-order mark, replacing an
// existing file only once the whole text is on disk: a failed write (a
// read-only folder, a full disk) leaves the file that was there whole.
// "" on success, else the error.
QString writeWorldSaveExportFile(const QString& path, const QString& text);

// The pieces of the renderers.
QString normalizeLineBreaks(const QString& text);
QString quoteMarkdownLines(const QString& text);
QString stripMarkdownMarks(const QString& text);
QString markdownDetailsBlock(const QString& summary, const QString& body);

}  // namespace pnd
