#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace pnd {

// Moves the folders of earlier builds to the current locations before any
// service opens its files: the old application support folder
// (com.example/pendraleth next to com.pendraleth) to `supportFolder`, and the
// old works folder "Tamsor" in Documents to "Pendraleth". Never loses data:
// a destination that holds anything is left alone, single entries move only
// where nothing of that name exists, a move across file systems is skipped
// (logged) rather than copied half-way. Never stops start-up.
QCoro::Task<void> migrateBrandFolders(QString documentsFolder, QString supportFolder);

// One pair; every error is logged with the skip line. Never throws.
void migrateFolder(const QString& source, const QString& destination);

}  // namespace pnd
