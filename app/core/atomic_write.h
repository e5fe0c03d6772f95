#pragma once

// Whole-file replacement for the small files core owns: <path>.tmp is
// written and fsynced, the previous content is kept as <path>.bak (a hard
// link, else a copy), then rename(2) puts the new file in place and the
// folder is synced. When any step fails the failure is logged under `logTag`
// and the file is written directly instead; only a failure of that direct
// write is returned.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace pnd {

struct AtomicWriteOptions {
  QString logTag;  // "StorageService: "
  // Replaces rename(2) in tests (0, or -1 with errno set).
  std::function<int(const QByteArray& from, const QByteArray& to)> rename;
  bool keepBackup = true;
};

// An empty optional on success, else the error text of the direct write.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           const AtomicWriteOptions& options);

// Copies `path` aside as <path>.corrupt-<local time> (numbered when taken);
// the copy's path, or nothing when it could not be made. With `move` the
// file is renamed instead of copied.
std::optional<QString> keepFileAside(const QString& path, bool move);

}  // namespace pnd
