#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

// One crash log as the crash logs dialog lists it.
struct CrashLogEntry {
  QString path;
  QDateTime time;  // the Beijing digits of the file name, as calendar fields
  qint64 sizeBytes = 0;
  QString exceptionType;
  QString exceptionMessage;
  // "type: first line of the message", or whichever of the two is there.
  QString summary() const;
};

// Where the process stands in an AI call, for the crash log's "AI 调用中" line.
enum class AiCallState { unknown, running, idle };

// Crash logs: small, redacted text files in the "logs" folder of the
// application support folder, written synchronously on the reporting
// thread, one per distinct error per minute, at most 20 kept.
class CrashLogStore {
 public:
  // The clock the store reads: UTC milliseconds since the epoch (tests give
  // their own; empty: the system clock).
  using Clock = std::function<qint64()>;
  explicit CrashLogStore(QString folderPath, Clock clock = {});

  // The store of the current logs folder (another one when the folder
  // changed; every store lives as long as the process).
  static CrashLogStore& instance();

  const QString& folderPath() const { return folderPath_; }

  // Records one crash; the path of the new file, or none for a duplicate
  // or any failure. Never throws.
  std::optional<QString> write(AiCallState aiBusy, const QString& context, const QString& type,
                               const QString& message, const QString& source, const QString& stack);

  QStringList listLogFiles() const;
  QList<CrashLogEntry> listEntries() const;

  // The newest five logs in one "crash-export-….txt" in the logs folder;
  // none when there is nothing to export or it could not be written.
  std::optional<QString> exportRecent();

  static constexpr int kMaxFiles = 20;
  static constexpr int kMaxExports = 5;
  static constexpr int kDedupWindowSeconds = 60;

 private:
  bool isDuplicate(const QString& fingerprint, qint64 nowMs);
  void prune();
  void pruneExports();
  QString nextFreeName(const QString& stem, const QString& suffix, qint64 nowMs) const;
  qint64 now() const;

  QString folderPath_;
  Clock clock_;
  QHash<QString, qint64> recentFingerprints_;
};

// The logs folder in force: the one set once the application support folder
// is known, else a private per-user fallback ($XDG_CACHE_HOME/Pendraleth/logs,
// mode 0700, refused when it belongs to someone else).
QString logsFolderPath();
// Gives the folder set before (empty: none was), so whoever sets it for a
// while can put it back.
QString setLogsFolderPath(const QString& folder);

// Records an uncaught error (never throws). `source` is "zone", "qt" or
// "platform", or any other id written as it is.
void recordCrash(const QString& type, const QString& message, const QString& stack, const QString& source,
                 const QString& context = {});
void recordCrash(std::exception_ptr error, const QString& stack, const QString& source, const QString& context = {});

// How the AI line of a crash log is told (installed by the composition root).
void setAiCallStateProvider(std::function<AiCallState()> provider);

// Helpers the dialogs and exports share.
QString classifyError(std::exception_ptr error);
QString truncateWithMarker(const QString& text, qsizetype limit, const QString& marker = QStringLiteral("…（已截断）"));
QString crashFingerprint(const QString& type, const QString& message);
QString beijingFileStamp(qint64 utcMs);    // yyyyMMdd-HHmmss in UTC+8
QString beijingDateTimeText(qint64 utcMs); // yyyy-MM-dd HH:mm:ss in UTC+8
QString formatFileSize(qint64 bytes);      // 1023 B, 1.5 KB, 1.0 MB

}  // namespace pnd
