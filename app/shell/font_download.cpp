/*
 * Fetches a font over HTTP into a part file, checks it and moves it into the fonts folder, or
 * copies a local font there, and then registers the result. downloadCatalogueFontFile applies the
 * entry's limits, runs downloadUrlToFile for the main address and, if need be, the fallback, and
 * hands the file to registerFontFile. The transfer keeps one failure value: once it is set, the
 * later steps are skipped and the part is removed. Coroutine parameters are taken by value because
 * the work goes on after the caller's statement may have ended.
 */
#include "shell/font_download.h"

#include "core/atomic_write.h"
#include "core/http_exchange.h"
#include "core/log.h"
#include "shell/font_registry.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

#include <unistd.h>

namespace pnd {

namespace {

const QString kLogPrefix = QStringLiteral("[fonts] ");

QString failureName(DownloadFailure f) {
  switch (f) {
    case DownloadFailure::none: return QStringLiteral("none");
    case DownloadFailure::badUrl: return QStringLiteral("badUrl");
    case DownloadFailure::network: return QStringLiteral("network");
    case DownloadFailure::status: return QStringLiteral("status");
    case DownloadFailure::timeout: return QStringLiteral("timeout");
    case DownloadFailure::empty: return QStringLiteral("empty");
    case DownloadFailure::tooLarge: return QStringLiteral("tooLarge");
    case DownloadFailure::digestMissing: return QStringLiteral("digestMissing");
    case DownloadFailure::digestMismatch: return QStringLiteral("digestMismatch");
    case DownloadFailure::write: return QStringLiteral("write");
  }
  return {};
}

// Fonts are fetched again rather than kept as a backup.
DurableWriteOptions noBackup() {
  DurableWriteOptions o;
  o.backup = BackupStep::none;
  return o;
}

}  // namespace

QString fontsFolder(const QString& supportFolder) { return QDir(supportFolder).filePath(QStringLiteral("fonts")); }

QString downloadSource(const QString& url) { return url.split(QLatin1Char('/')).mid(0, 3).join(QLatin1Char('/')); }

QCoro::Task<DownloadResult> downloadUrlToFile(QUrl url, QString file, DownloadLimits limits) {
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QStringLiteral("https") && scheme != QStringLiteral("http")) || url.host().isEmpty())
    co_return DownloadResult{DownloadFailure::badUrl, url.toString()};
  // Trimmed and lowered because toHex gives lower case. An empty digest is refused below before a
  // file or connection is opened.
  const QByteArray wanted = limits.sha256Hex.trimmed().toLower();
  if (wanted.isEmpty() && !limits.allowUnverified)
    co_return DownloadResult{DownloadFailure::digestMissing, QFileInfo(file).fileName()};

  // Lies beside the target so that both are on one file system, which a rename in one step needs.
  // The name depends on the target alone and the file is truncated, so two transfers must not run
  // for one target at once.
  const QString partPath = file + QStringLiteral(".part");
  QFile part(partPath);
  if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
    co_return DownloadResult{DownloadFailure::write, part.errorString()};

  QCryptographicHash hash(QCryptographicHash::Sha256);
  qint64 received = 0;
  DownloadFailure failure = DownloadFailure::none;
  QString detail;

  // A fresh client for this one request, released through the event loop
  // after the exchange (declared below it) has let go of its reply.
  auto* nam = new QNetworkAccessManager;
  auto release = qScopeGuard([nam] { nam->deleteLater(); });
  HttpExchange::Request request;
  request.url = url;
  request.redirects = QNetworkRequest::NoLessSafeRedirectPolicy;
  request.maxRedirects = 5;
  const auto exchange = HttpExchange::start(nam, request);

  // Each wait is bounded by its own limit and by what is left of the whole.
  const QDeadlineTimer total(limits.totalTimeout);
  // With 12 seconds left of the whole, an idle limit of 30 seconds becomes 12. Without this, a
  // server that sends a little now and then could keep the transfer going past totalTimeout.
  const auto within = [&total](std::chrono::milliseconds limit) {
    return std::min(limit, std::chrono::milliseconds(std::max<qint64>(0, total.remainingTime())));
  };
  const auto timedOutWhy = [&total](const QString& idle) { return total.hasExpired() ? QStringLiteral("total") : idle; };
  auto head = exchange->waitForHead(within(limits.headTimeout));
  if (co_await std::move(head) != HttpExchange::Wait::ready) {
    failure = DownloadFailure::timeout;
    detail = timedOutWhy(QStringLiteral("no head"));
  } else if (const int status = exchange->status(); status > 0 && status != 200) {
    // A status of 0, meaning no HTTP answer, passes this test and is reported after the loop as a
    // network failure with its error text.
    failure = DownloadFailure::status;
    detail = QString::number(status);
  } else if (const qint64 announced = exchange->declaredLength().value_or(0); announced > limits.maxBytes) {
    // Saves the transfer when the size is known beforehand. A missing length counts as 0 and
    // passes; the running count in the loop then keeps the limit.
    failure = DownloadFailure::tooLarge;
    detail = QString::number(announced);
  }
  while (failure == DownloadFailure::none && !exchange->atEnd()) {
    auto data = exchange->waitForDataWithin(within(limits.idleTimeout));
    if (co_await std::move(data) != HttpExchange::Wait::ready) {
      failure = DownloadFailure::timeout;
      detail = timedOutWhy(QStringLiteral("idle after %1 bytes").arg(received));
      break;
    }
    const QByteArray chunk = exchange->readAvailable();
    received += chunk.size();
    // Tested before the write, so a chunk that passes the limit does not reach the disk. Exactly
    // maxBytes is still accepted.
    if (received > limits.maxBytes) {
      failure = DownloadFailure::tooLarge;
      detail = QString::number(received);
      break;
    }
    hash.addData(chunk);
    if (part.write(chunk) != chunk.size()) {
      failure = DownloadFailure::write;
      detail = part.errorString();
    }
  }
  if (failure != DownloadFailure::none) exchange->cancel();

  if (failure == DownloadFailure::none) {
    // The order decides which reason is reported: no answer, wrong status, a connection lost after
    // a good status, nothing received, wrong digest. A body cut short by a network error thus
    // reads as network and not as a digest mismatch.
    const int status = exchange->status();
    if (status == 0) {
      failure = DownloadFailure::network;
      detail = exchange->errorText();
    } else if (status != 200) {
      failure = DownloadFailure::status;
      detail = QString::number(status);
    } else if (exchange->networkError() != QNetworkReply::NoError) {
      failure = DownloadFailure::network;
      detail = exchange->errorText();
    } else if (received == 0) {
      failure = DownloadFailure::empty;
    } else if (!wanted.isEmpty() && hash.result().toHex() != wanted) {
      failure = DownloadFailure::digestMismatch;
      detail = QString::fromLatin1(hash.result().toHex());
    }
  }
  // flush empties Qt's buffer into the system and fsync brings it to the disk, which needs the
  // handle still open. Both come before the rename, so that a power cut does not leave the
  // target's name on half-written data.
  if (failure == DownloadFailure::none && (!part.flush() || ::fsync(part.handle()) != 0)) failure = DownloadFailure::write;
  part.close();
  if (failure == DownloadFailure::none) {
    // The finished part takes the target's place in one step.
    if (const auto replaced = commitTemporaryFile(file, partPath, noBackup())) {
      failure = DownloadFailure::write;
      detail = replaced->text();
    }
  }
  if (failure != DownloadFailure::none) {
    QFile::remove(partPath);
    logLine(kLogPrefix, QStringLiteral("字体下载失败：") + downloadSource(url.toString()),
            failureName(failure) + (detail.isEmpty() ? QString() : QStringLiteral(" ") + detail));
  }
  co_return DownloadResult{failure, detail};
}

DownloadLimits catalogueLimits(const CatalogueFont& font) {
  DownloadLimits l;
  // A cap of 0 or less falls back to the default 64 MiB, or 67,108,864 bytes.
  l.maxBytes = font.maxBytes > 0 ? font.maxBytes : l.maxBytes;
  l.sha256Hex = font.sha256Hex;
  return l;
}

QCoro::Task<std::optional<FontFile>> downloadCatalogueFontFile(CatalogueFont font, QString supportFolder,
                                                              DownloadFailure* failure) {
  const DownloadLimits limits;
  auto result = co_await downloadCatalogueFontFile(font, supportFolder, limits, failure);
  co_return result;
}

QCoro::Task<std::optional<FontFile>> downloadCatalogueFontFile(CatalogueFont font, QString supportFolder,
                                                              DownloadLimits limits, DownloadFailure* failure) {
  // The entry's cap and digest overwrite the caller's; only the timeouts and allowUnverified come
  // through.
  const DownloadLimits entry = catalogueLimits(font);
  limits.maxBytes = entry.maxBytes;
  limits.sha256Hex = entry.sha256Hex;
  // The pointer may be null. When given, it is written after the waits and has to stay valid until
  // the task ends.
  auto report = [failure](DownloadFailure f) {
    if (failure) *failure = f;
  };
  const QString folder = fontsFolder(supportFolder);
  if (!QDir().mkpath(folder)) {
    report(DownloadFailure::write);
    co_return std::nullopt;
  }
  const QString target = QDir(folder).filePath(font.family() + fontFileExtension(font.fileName));
  const QUrl primary(font.url);
  DownloadResult r = co_await downloadUrlToFile(primary, target, limits);
  // A missing digest is no network trouble: the fallback would be refused alike.
  if (!r.ok() && r.failure != DownloadFailure::digestMissing && font.fallbackUrl && !font.fallbackUrl->isEmpty())
  {
    // Reached after any other failure, a wrong digest or size included. The second attempt gets
    // the full time limits again, and its outcome replaces the first one.
    const QUrl fallback(*font.fallbackUrl);
    r = co_await downloadUrlToFile(fallback, target, limits);
  }
  report(r.failure);
  if (!r.ok()) co_return std::nullopt;
  const QString family = font.family();
  const bool registered = co_await registerFontFile(family, target);
  if (!registered) {
    // Registration has no failure value of its own, so an unusable font also reads as write.
    report(DownloadFailure::write);
    co_return std::nullopt;
  }
  co_return FontFile{family, target};
}

QCoro::Task<std::optional<FontFile>> copyFontIntoFontsFolder(QString sourcePath, QString supportFolder) {
  const QFileInfo source(sourcePath);
  if (!source.exists() || !source.isFile()) co_return std::nullopt;
  const QString name = source.fileName();
  const QString family = importedFontFamily(name);
  const QString folder = fontsFolder(supportFolder);
  if (!QDir().mkpath(folder)) co_return std::nullopt;
  const QString target = QDir(folder).filePath(family + fontFileExtension(name));
  // A file already at its place in the fonts folder is registered without being copied onto
  // itself. Canonical paths resolve links; a target that does not exist yet has an empty one, so
  // the copy runs.
  if (!source.canonicalFilePath().isEmpty() && source.canonicalFilePath() != QFileInfo(target).canonicalFilePath()) {
    // An existing target is replaced whole.
    QFile in(sourcePath);
    if (!in.open(QIODevice::ReadOnly)) co_return std::nullopt;
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError || writeFileDurably(target, bytes, noBackup())) co_return std::nullopt;
  }
  const bool registered = co_await registerFontFile(family, target);
  if (!registered) co_return std::nullopt;
  co_return FontFile{family, target};
}

}  // namespace pnd
