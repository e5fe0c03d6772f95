#pragma once
// Writing ZIP archives the program hands out (the LAN share's package):
// entries in the given order, names stored as UTF-8 and flagged so, each
// deflated.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace pnd {

using ZipWriteEntry = QPair<QString, QByteArray>;  // name with forward slashes, content

// The archive's bytes (entries deflated, each a plain 0644 file); nothing,
// with the reason in `why`, when libzip could not build it.
std::optional<QByteArray> encodeZipArchive(const QList<ZipWriteEntry>& entries, QString* why = nullptr);

// Writes the archive to `path` (its folder must exist; an older file of
// that name is replaced only once the new one is complete and flushed).
// The error's text when it could not be written.
std::optional<QString> writeZipFile(const QString& path, const QList<ZipWriteEntry>& entries);

}  // namespace pnd
