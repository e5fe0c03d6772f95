#pragma once

// Anonymous usage statistics: counted locally day by day in
// Documents/pendraleth_data/telemetry.json, and one summary of the day sent
// at most once every 20 hours, only with the analytics switch on, a
// privacy-policy agreement recorded here, a configured server and a login.
// What a day holds is a small allow-listed map of counters and coarse
// buckets: no manuscript text, file name, path or account.

#include "service_info/service_info_enums.h"

#include "core/json.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class ServerApi;
class SettingsService;

// ---- the day's summary ----

struct AgentRunStats {
  int runsStarted = 0;
  int runsEnded = 0;
  int nudges = 0;
  int timeouts = 0;
  QMap<QString, int> errorCodes;
};

struct DailyUsageStats {
  int projects = 0;
  int chapters = 0;
  qint64 totalWords = 0;
  qint64 medianChapterWords = 0;
  int conversations = 0;
  int generations = 0;
  int retries = 0;
  int timeouts = 0;
  QMap<QString, int> errorCodes;
  bool firstSuccess = false;
};

struct TelemetryDeviceInfo {
  QString os = QStringLiteral("linux");
  QString osVersion;
  double scale = 0;
  int windowWidth = 0;
  int screenWidth = 0;
};

// What the model settings say, reduced to kinds and names.
struct TelemetryModelFacts {
  bool hasSettings = false;
  QStringList endpointIds;     // one per configured endpoint
  QStringList endpointModels;  // the model of each
  QString selectedProvider;
  QString selectedModel;       // remembered for the selected provider
  bool selectedProviderHasKey = false;
  static TelemetryModelFacts from(const SettingsService* settings);
};

QString telemetryErrorCode(const QString& errorText);
QString totalWordsBucket(qint64 n);
QString chaptersBucket(qint64 n);
QString chapterWordsBucket(qint64 n);
QString sessionMinutesBucket(qint64 n);
QString firstSuccessBucket(const std::optional<QDateTime>& firstLaunch, const std::optional<QDateTime>& firstSuccess);
QString windowBucket(int width);
std::optional<QString> screenBucket(int width);
QString dpiBucket(double scale);
QString osBucket(const QString& os, const QString& osVersion);

// Chapter files 第N章.md directly in the folder's 章节内容, counted in words.
QList<qint64> chapterWordCounts(const QString& projectFolder);
// The day's events of the run logs modified within 36 hours of `now`.
AgentRunStats agentRunStats(const QStringList& folders, const QString& dayKey, const QDateTime& now);
int conversationCount(const QString& path);
DailyUsageStats collectDay(const QStringList& folders, const QString& conversationsPath, const QString& dayKey,
                           const QDateTime& now);

Json buildDailyPayload(const DailyUsageStats& stats, const std::optional<QDateTime>& firstLaunch,
                       const std::optional<QDateTime>& firstSuccess, qint64 sessionMinutes,
                       const TelemetryModelFacts& models, const TelemetryDeviceInfo& device);
// Keeps only the allow-listed keys in their allowed forms.
Json sanitizeDailyPayload(const Json& payload);

// ---- the state and its file ----

struct TelemetryState {
  QDateTime firstLaunchAt;
  std::optional<QDateTime> firstSuccessAt;
  std::optional<QDateTime> lastSentAt;
  std::optional<QString> lastSentDay;
  std::optional<QDateTime> previousCollectionAt;
  std::map<QString, Json> days;
  std::map<QString, qint64> sessionMinutes;

  static TelemetryState fresh(const QDateTime& now);
  static TelemetryState fromJson(const Json& obj, const QDateTime& now);
  Json toJson() const;
  void accrueSessionMinutes(const QDateTime& now, const QString& day);
  void pruneOldDays();
};

class TelemetryService : public QObject {
  Q_OBJECT
 public:
  struct Config {
    // Documents/pendraleth_data; empty: the state lives in memory only.
    std::function<QString()> dataFolder;
    std::function<QDateTime()> now;                    // empty: the clock
    std::function<const SettingsService*()> settings;  // empty or null: nothing is sent
    std::function<QStringList()> projectFolders;       // at most 50 used; called on a worker
    // The registered novels' folders, asked on the interface thread at each
    // summary (at most 50 used); when set, it is used instead of the above.
    std::function<QCoro::Task<QStringList>()> registeredProjectFolders;
    QString conversationsPath;
    std::function<TelemetryDeviceInfo()> device;       // this moment's window and screen; empty: zeros
    // What a send needs besides the switch: a recorded privacy agreement,
    // a configured server and a login. Any of them false: nothing leaves.
    std::function<bool()> privacyAgreed;
    std::function<bool()> loggedIn;
    ServerApi* server = nullptr;
    std::chrono::milliseconds tick{30 * 60 * 1000};
  };

  explicit TelemetryService(Config config, QObject* parent = nullptr);
  ~TelemetryService() override;
  static TelemetryService& instance();
  static void configureInstance(Config config);

  QCoro::Task<void> start();
  // The state, read from its file the first time (off the interface
  // thread); null only when the service went away meanwhile.
  QCoro::Task<TelemetryState*> loadState();
  QCoro::Task<void> collectToday();
  QCoro::Task<TelemetrySendOutcome> sendDaily();
  QCoro::Task<void> clearLocalStats();
  QString statePath() const;

 private:
  QDateTime now() const { return config_.now ? config_.now() : QDateTime::currentDateTime(); }
  QString resolveFolder();
  // Durable, and awaited: the file write runs on io_.
  QCoro::Task<void> saveState();

  Config config_;
  std::optional<TelemetryState> state_;
  QString folder_;
  bool started_ = false;
  std::unique_ptr<QTimer> timer_;
  // One thread: the state file's reads and writes happen in the order asked.
  QThreadPool io_;
};

}  // namespace pnd
