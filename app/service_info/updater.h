#pragma once

// The road by which the program updates itself: the maker's server says
// whether a newer release exists; the installer is downloaded into the
// cache folder `updates/`, checked against the release signature and its
// SHA-256, remembered in `updates/index.json`, and only then handed on.
// Nothing here is shown on a screen: the flow in ui/update_flow.h does that.

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace pnd {

class DiagnosticsJournal;
class ServerApi;

// The release-signing public key this build was made with
// (PN_UPDATE_SIGNING_PUBKEY); empty in a build without one.
QString builtInReleaseSigningKey();
// The platform name sent to the server and written into the cache.
inline const QString kUpdatePlatform = QStringLiteral("linux");

struct UpdateRelease {
  QString platform = kUpdatePlatform;
  QString current;
  std::optional<QString> latest;
  bool updateAvailable = false;
  std::optional<QString> downloadUrl;
  std::optional<QString> storeUrl;
  std::optional<QString> notes;
  std::optional<QString> publishedAt;
  std::optional<QString> sha256;
  std::optional<QString> md5;
  std::optional<QString> fileName;
  std::optional<qint64> sizeBytes;
  std::optional<QString> signature;

  // The server answered but gave no usable release.
  static UpdateRelease empty(const QString& currentVersion);
  static UpdateRelease fromJson(const Json& data, const QString& currentVersion);
  // latest when present, else current.
  QString versionShown() const { return latest.value_or(current); }
};

// "offline", "update_available", "no_release", "up_to_date".
QString updateStatusOf(const std::optional<UpdateRelease>& release);

struct UpdateError : std::exception {
  QString message;
  std::optional<int> status;
  bool retryable = false;
  QString detail;

  explicit UpdateError(QString m, std::optional<int> s = std::nullopt, bool retry = false, QString d = {})
      : message(std::move(m)), status(s), retryable(retry), detail(std::move(d)), utf8_(message.toStdString()) {}
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::string utf8_;
};

struct DownloadedInstaller {
  QString path;
  bool fromCache = false;
};

// The seven lines a release signature covers.
QString releaseSignatureText(const std::optional<QString>& fileName, const QString& platform,
                             const std::optional<QString>& publishedAt, const std::optional<QString>& sha256,
                             const std::optional<qint64>& sizeBytes, const std::optional<QString>& version);
QString releaseSignatureText(const UpdateRelease& release);
bool verifyReleaseSignature(const QString& message, const QString& keyHex, const QString& signatureHex);

// Why a release must not reach the installer, read from the release alone:
// no release key in this build, or a signature missing, malformed or not
// the key's. None when it verifies.
struct ReleaseRefusal {
  QString kind;     // the warning code, e.g. "signature_missing"
  QString message;  // the sentence the writer sees
  QString warning;  // the warning line's detail
  QString detail;   // the error's detail (the request id is added by the caller)
};
std::optional<ReleaseRefusal> releaseRefusal(const UpdateRelease& release, const QString& signingKeyHex);

// Lower-case hex digests of a file read as a stream; empty when unreadable.
QString fileSha256Hex(const QString& path);
QString fileMd5Hex(const QString& path);

struct InstallerCacheEntry {
  QString platform;
  QString version;
  QString fileName;
  QString path;
  QString sha256;
  std::optional<QString> md5;
  std::optional<qint64> sizeBytes;
  std::optional<QString> savedAt;

  static std::optional<InstallerCacheEntry> fromJson(const Json& value);
  Json toJson() const;
  bool matches(const UpdateRelease& release, const std::optional<QString>& md5, const QString& sha256) const;
};

// `updates/index.json`: at most 8 entries, newest first.
namespace InstallerCache {
inline constexpr int kKeptEntries = 8;
QList<InstallerCacheEntry> readIndex(const QString& folder);
void writeIndex(const QString& folder, const QList<InstallerCacheEntry>& entries);
// The entries whose files exist, newest first, at most 8. The files of the
// entries left out are deleted (each only through entryFile).
QList<InstallerCacheEntry> prune(const QString& folder, const QList<InstallerCacheEntry>& entries);
// The entry's file when it lies directly in the cache folder and is no link;
// none otherwise.
std::optional<QString> entryFile(const QString& folder, const InstallerCacheEntry& entry);
void recordDownload(const QString& folder, const QString& file, const UpdateRelease& release,
                    const QString& savedAtIso);
}  // namespace InstallerCache

// The name of a `content-disposition` header's file, percent-decoded; none
// when it names none (or its encoded form does not decode).
std::optional<QString> contentDispositionFileName(const QString& value);
// The installer's base name from the header, the final address, the
// release's downloadUrl or the fallback "Pendraleth-<version>-<platform><ext>".
QString installerFileName(const UpdateRelease& release, const QString& contentDisposition, const QString& finalUrl);

struct UpdaterConfig {
  // Source of the optional bearer token; null: requests go without one.
  ServerApi* server = nullptr;
  // The application support folder; the cache is its `updates`.
  QString supportFolder;
  QString signingKeyHex = builtInReleaseSigningKey();
  QString currentVersion;  // empty: the built-in version
  QString platform = kUpdatePlatform;
  DiagnosticsJournal* journal = nullptr;
  std::chrono::milliseconds timeout{15000};
  std::chrono::milliseconds stallLimit{60000};
  // Tests: the time recorded as savedAt.
  std::function<QString()> nowIso;
};

// A progress report: bytes written and the declared length (or -1).
using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

class Updater {
 public:
  explicit Updater(UpdaterConfig config, QNetworkAccessManager* network = nullptr);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const UpdaterConfig& config() const { return config_; }
  QString cacheFolder() const;
  QString currentVersion() const;
  std::optional<QString> lastError() const { return lastError_; }

  // None: the server could not be reached (lastError says why).
  QCoro::Task<std::optional<UpdateRelease>> fetchRelease();
  // Journal event `update_check` of a finished fetch; never fails.
  QCoro::Task<void> recordUpdateCheck(std::optional<UpdateRelease> release);

  // A verified installer: the cached one, else a fresh download. Fails with
  // UpdateError for every expected failure. Setting *cancelled stops the
  // download and removes its partial file.
  QCoro::Task<DownloadedInstaller> download(UpdateRelease release, DownloadProgress progress = {},
                                            std::shared_ptr<bool> cancelled = {});
  bool hasCachedInstaller(const UpdateRelease& release);
  std::optional<DownloadedInstaller> findCachedInstaller(const UpdateRelease& release);

  // Deletes the file and throws UpdateError when it must not stay.
  void verifySignature(const QString& file, const UpdateRelease& release, const std::optional<QString>& requestId);
  // writtenSha256: the digest of the bytes as they were written, when the
  // caller hashed them on the way; else the file is read again.
  void verifyInstaller(const QString& file, const UpdateRelease& release, const std::optional<QString>& requestId,
                       const std::optional<QString>& writtenSha256 = std::nullopt);
  // The last look before the hand-off: a `.deb` in the cache folder, no
  // link, whose bytes still hash to the release's SHA-256. The sentence to
  // show when it must not be handed on.
  std::optional<QString> refuseHandOff(const DownloadedInstaller& installer, const UpdateRelease& release) const;

  // "[update][WARN] " on the debug output and an `update_check` event.
  void logWarning(const QString& kind, const UpdateRelease& release, const QString& detail,
                  const std::optional<QString>& requestId);

 private:
  QCoro::Task<std::optional<QString>> token();
  QString nowIso() const;

  UpdaterConfig config_;
  std::unique_ptr<QNetworkAccessManager> ownNetwork_;
  QNetworkAccessManager* network_;
  std::optional<QString> lastError_;
};

// The sentences the flow shows.
inline const QString kUpdateUnreachable = QStringLiteral("连不上更新服务器，请检查网络后再试。");
inline const QString kUpdateNoServer = QStringLiteral("检查不了更新：未配置账号服务器");
inline const QString kUpdateNoReleaseKey = QStringLiteral(
    "这一版没有内置发布公钥，没法确认安装包是我们发布的，没有安装。请到官方文档里的下载地址手动下载。");

}  // namespace pnd
