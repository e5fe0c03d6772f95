#pragma once

// The export of a branch save from the saves page: the format question
// "导出这个分支存档", the save-file dialog opened in the export folder, and
// the file written whole or not at all.

#include "world/world_records.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace pnd {

// True for Markdown, false for plain text, none when cancelled.
QCoro::Task<std::optional<bool>> askWorldSaveExportFormat(WorldSave save, QWidget* context);

// Asks where (the platform's save-file dialog, the export folder first),
// remembers the folder and writes the text. The path written; none when no
// path was chosen or the write failed (logged).
std::optional<QString> writeWorldSaveExport(const QString& fileName, const QString& text, bool markdown, QWidget* context);

}  // namespace pnd
