#pragma once

// What ties a local skill folder to an entry of the online library, and the
// checks a downloaded file map passes before it is written: the record
// .plaza-sync.json (id, version, slug, syncedAt, in this order), and the
// limits and path rules of a library install.

#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace pnd {

inline constexpr char16_t kPlazaSyncFileName[] = u".plaza-sync.json";

// The upload limits, applied to downloads too: they are outside input.
inline constexpr int kPlazaMaxFiles = 50;
inline constexpr qint64 kPlazaMaxFileBytes = 204800;
inline constexpr qint64 kPlazaMaxTotalBytes = 2 * 1024 * 1024;

struct PlazaSyncRecord {
  QString id;
  qint64 version = 0;
  QString slug;
  std::optional<QDateTime> syncedAt;

  Json toJson() const;
  // None unless an object with a non-empty id and a version above 0.
  static std::optional<PlazaSyncRecord> fromJson(const Json& json);
};

// The record of <folder>, or none (missing, unreadable, not a record).
std::optional<PlazaSyncRecord> readPlazaSyncIn(const QString& folder);

// The first rule a file map breaks (also logged with "[plaza] "), or none:
// at most 50 files of at most 204,800 bytes each and 2 MiB in all; no path
// with a control character or a segment starting with "."; no top-level
// manifest.json or install-metadata.json (those belong to signed packages).
std::optional<QString> checkLibraryFiles(const QList<QPair<QString, QString>>& files);

}  // namespace pnd
