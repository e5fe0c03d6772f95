#pragma once

// Downloading catalogue fonts and importing font files into the fonts
// folder of the application support folder.
//
// A download streams into "<target>.part" beside the target, hashing as it
// goes, and is renamed into place only when the whole body arrived within
// the limits and its SHA-256 is the catalogue's. A silent server (no head,
// or a body that stops) is given up after the idle limit; a body larger than
// the entry's cap is cut off; nothing is held in memory beyond one chunk.

#include "shell/font_catalogue.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

namespace pnd {

// "<support folder>/fonts".
QString fontsFolder(const QString& supportFolder);

struct DownloadLimits {
  std::chrono::milliseconds headTimeout{180000};   // until the response head
  std::chrono::milliseconds idleTimeout{30000};    // between two chunks of the body
  std::chrono::milliseconds totalTimeout{1800000}; // the whole transfer
  qint64 maxBytes = 64LL * 1024 * 1024;
  QByteArray sha256Hex;   // required unless allowUnverified
  bool allowUnverified = false;
};

enum class DownloadFailure { none, badUrl, network, status, timeout, empty, tooLarge, digestMissing, digestMismatch, write };

struct DownloadResult {
  DownloadFailure failure = DownloadFailure::none;
  QString detail;  // for the log
  bool ok() const { return failure == DownloadFailure::none; }
};

// GET `url` into `file` (an existing file is replaced only on success).
QCoro::Task<DownloadResult> downloadUrlToFile(QUrl url, QString file, DownloadLimits limits);

struct FontFile {
  QString family;
  QString path;
};

// The limits of one catalogue entry: its size cap and digest.
DownloadLimits catalogueLimits(const CatalogueFont& font);
// Downloads an entry (from its fallback when the first address fails) into
// PndFont-<key><ext> and registers it. None on any failure; `failure` says
// why when given.
QCoro::Task<std::optional<FontFile>> downloadCatalogueFontFile(CatalogueFont font, QString supportFolder,
                                                              DownloadFailure* failure = nullptr);
QCoro::Task<std::optional<FontFile>> downloadCatalogueFontFile(CatalogueFont font, QString supportFolder,
                                                              DownloadLimits limits, DownloadFailure* failure);
// Copies a font file into the fonts folder as <family><ext> and registers
// it. None when the source is missing, cannot be copied or is no font.
QCoro::Task<std::optional<FontFile>> copyFontIntoFontsFolder(QString sourcePath, QString supportFolder);

// "scheme://host" of an address: its first three "/"-separated parts.
QString downloadSource(const QString& url);

}  // namespace pnd
