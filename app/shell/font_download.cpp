#include "shell/font_download.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "shell/font_registry.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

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
  const QByteArray wanted = limits.sha256Hex.trimmed().toLower();
  if (wanted.isEmpty() && !limits.allowUnverified)
    co_return DownloadResult{DownloadFailure::digestMissing, QFileInfo(file).fileName()};

  const QString partPath = file + QStringLiteral(".part");
  QFile part(partPath);
  if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
    co_return DownloadResult{DownloadFailure::write, part.errorString()};

  QCryptographicHash hash(QCryptographicHash::Sha256);
  qint64 received = 0;
  DownloadFailure failure = DownloadFailure::none;
  QString detail;
  bool headSeen = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QTimer deadline;
  deadline.setSingleShot(true);

  // A fresh client for this one request; it and its reply are released
  // through the event loop, never from inside their own signals.
  auto* nam = new QNetworkAccessManager;
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  QPointer<QNetworkReply> reply = nam->get(request);
  auto release = qScopeGuard([&] {
    watchdog.stop();
    deadline.stop();
    if (reply) {
      QObject::disconnect(reply, nullptr, nullptr, nullptr);
      if (reply->isRunning()) reply->abort();
    }
    nam->deleteLater();
  });

  auto fail = [&](DownloadFailure f, const QString& why) {
    if (failure != DownloadFailure::none) return;
    failure = f;
    detail = why;
    watchdog.stop();
    deadline.stop();
    if (reply) QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
  };
  QObject::connect(&watchdog, &QTimer::timeout, [&] { fail(DownloadFailure::timeout, QStringLiteral("idle after %1 bytes").arg(received)); });
  QObject::connect(&deadline, &QTimer::timeout, [&] { fail(DownloadFailure::timeout, QStringLiteral("total")); });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] {
    if (failure != DownloadFailure::none) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400) return;  // being redirected
    headSeen = true;
    if (status != 200) return fail(DownloadFailure::status, QString::number(status));
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > limits.maxBytes) return fail(DownloadFailure::tooLarge, QString::number(announced));
    watchdog.start(limits.idleTimeout);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, [&] {
    if (failure != DownloadFailure::none) {
      reply->readAll();
      return;
    }
    const QByteArray chunk = reply->readAll();
    received += chunk.size();
    if (received > limits.maxBytes) return fail(DownloadFailure::tooLarge, QString::number(received));
    hash.addData(chunk);
    if (part.write(chunk) != chunk.size()) return fail(DownloadFailure::write, part.errorString());
    if (headSeen) watchdog.start(limits.idleTimeout);
  });
  watchdog.start(limits.headTimeout);
  deadline.start(limits.totalTimeout);

  auto finished = qCoro(reply.data(), &QNetworkReply::finished);
  co_await finished;
  watchdog.stop();
  deadline.stop();

  if (failure == DownloadFailure::none && reply) {
    // What a last readyRead did not hand over yet.
    const QByteArray rest = reply->readAll();
    if (!rest.isEmpty()) {
      received += rest.size();
      if (received > limits.maxBytes) {
        failure = DownloadFailure::tooLarge;
      } else {
        hash.addData(rest);
        if (part.write(rest) != rest.size()) failure = DownloadFailure::write;
      }
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (failure != DownloadFailure::none) {
    } else if (reply->error() != QNetworkReply::NoError && status == 0) {
      failure = DownloadFailure::network;
      detail = reply->errorString();
    } else if (status != 200) {
      failure = DownloadFailure::status;
      detail = QString::number(status);
    } else if (reply->error() != QNetworkReply::NoError) {
      failure = DownloadFailure::network;
      detail = reply->errorString();
    } else if (received == 0) {
      failure = DownloadFailure::empty;
    } else if (!wanted.isEmpty() && hash.result().toHex() != wanted) {
      failure = DownloadFailure::digestMismatch;
      detail = QString::fromLatin1(hash.result().toHex());
    }
  }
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
  const DownloadLimits entry = catalogueLimits(font);
  limits.maxBytes = entry.maxBytes;
  limits.sha256Hex = entry.sha256Hex;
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
    const QUrl fallback(*font.fallbackUrl);
    r = co_await downloadUrlToFile(fallback, target, limits);
  }
  report(r.failure);
  if (!r.ok()) co_return std::nullopt;
  const QString family = font.family();
  const bool registered = co_await registerFontFile(family, target);
  if (!registered) {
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
