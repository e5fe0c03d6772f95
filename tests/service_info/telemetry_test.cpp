// Telemetry: real novel folders and run logs on disk, an injected clock,
// the state file, and the send rules against the loopback fake.
#include "account_fake.h"
#include "qt_wait.h"
#include "temp_home.h"

#include "core/settings_service.h"
#include "core/text_measures.h"
#include "service_info/telemetry.h"

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include "core/error_hooks.h"
#include <gtest/gtest.h>
#include <sys/time.h>
#include <utime.h>

using namespace pnd;

namespace {

// Creates the parent folders first, so tests can name deep paths directly. Existing content is
// replaced.
void writeText(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Each character takes three bytes in UTF-8 but counts as one word, so words(2000) is 6000 bytes
// and 2000 words.
QByteArray words(int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i) out += "字";
  return out;
}

// Backdates a file so that it looks old to code that checks the modification time. The precision
// is whole seconds.
void setModified(const QString& path, const QDateTime& when) {
  struct utimbuf t;
  t.actime = t.modtime = when.toSecsSinceEpoch();
  utime(QFile::encodeName(path).constData(), &t);
}

// Builds one line of a run log, newline included, with the time in UTC. The payload is inserted as
// raw JSON, so it must be valid by itself. The returned QByteArray copies the characters before
// the temporary string goes.
QByteArray event(const QString& type, const QDateTime& at, const std::string& payload = "{}") {
  return (R"({"event_type":")" + type.toStdString() + R"(","occurred_at":")" +
          at.toUTC().toString(Qt::ISODateWithMs).toStdString() + R"(","payload":)" + payload + "}\n")
      .c_str();
}

// A server whose only use here is the one POST.
class TelemetryServer : public ServerApi {
 public:
  // Empty means not configured.
  QString base;
  int posts = 0;
  bool configured() const override { return !base.isEmpty(); }
  // Not a coroutine, so an unexpected call throws at once and not when the task is awaited.
  QCoro::Task<Json> request(ServerRequest) override { throw ApiError(QStringLiteral("不用")); }
  QCoro::Task<Json> requestWithToken(ServerRequest r) override {
    ++posts;
    lastBody = r.body.value_or(Json::object());
    co_return Json::object();
  }
  QCoro::Task<std::optional<QString>> accessTokenOrNull() override { co_return QString("t"); }
  QCoro::Task<Json> withToken(std::function<QCoro::Task<Json>(QString)>) override {
    throw ApiError(QStringLiteral("不用"));
  }
  Json lastBody;
};

}  // namespace

TEST(TelemetrySummary, NovelFoldersRunLogsAndBuckets) {
  test::TempHome home;
  const QString novel = home.root() + "/works/长夜";
  // Blanks around the number and an upper-case extension are accepted, so the first two files
  // count. A title after 章 or a name without a number is not, which leaves out the last two. Their
  // 9000 words each would lift the total from 6000 to 24000.
  writeText(novel + "/章节内容/第1章.md", words(2000));
  writeText(novel + "/章节内容/第 12 章.MD", words(4000));
  writeText(novel + "/章节内容/第3章 风起.md", words(9000));
  writeText(novel + "/章节内容/序章.md", words(9000));
  const QList<qint64> counts = chapterWordCounts(novel);
  EXPECT_EQ(counts.size(), 2);

  // The real clock, because the logs written below carry real modification times and their age is
  // measured against it.
  const QDateTime now = QDateTime::currentDateTime();
  const QString today = formatDateKey(now);
  const QString runs = novel + "/.pendraleth/agent_runs";
  // One start today, one start yesterday, two provider errors, a failed tool call and a line that
  // is not JSON. The broken line must be skipped without losing the events before it.
  writeText(runs + "/r1/events.jsonl",
            event("run_start", now) + event("run_end", now) +
                event("provider_error", now, R"({"error":"HTTP 429 Too Many Requests"})") +
                event("provider_error", now, R"({"error":"connection timed out"})") +
                event("tool_call", now, R"({"isError":true})") + event("run_start", now.addDays(-1)) +
                "not json\n");
  writeText(runs + "/r2/events.jsonl", event("run_start", now) + event("run_start", now));
  // The events inside are dated now, so it is the age of the file that keeps both starts out of
  // the count.
  setModified(runs + "/r2/events.jsonl", now.addSecs(-40 * 3600));

  // The second folder is blank and must not count as a project.
  const DailyUsageStats d = collectDay({novel, "  "}, {}, today, now);
  EXPECT_EQ(d.projects, 1);
  EXPECT_EQ(d.chapters, 2);
  EXPECT_EQ(d.totalWords, 6000);
  // The chapters have 2000 and 4000 words. With an even count the upper of the two middle values
  // is taken, not their mean of 3000.
  EXPECT_EQ(d.medianChapterWords, 4000);
  EXPECT_EQ(d.generations, 1) << "yesterday's event and the 40-hour-old log do not count";
  // The timed-out connection counts twice: here and among the error codes below.
  EXPECT_EQ(d.timeouts, 1);
  EXPECT_EQ(d.errorCodes.value("rate_lim"), 1);
  EXPECT_EQ(d.errorCodes.value("timeout"), 1);
  EXPECT_EQ(d.errorCodes.value("tool_err"), 1);
  EXPECT_TRUE(d.firstSuccess);

  TelemetryModelFacts free;
  free.hasSettings = true;
  free.endpointIds = {"pendraleth-free"};
  free.endpointModels = {"glm-free"};
  TelemetryDeviceInfo device;
  device.scale = 1.25;
  device.windowWidth = 1440;
  device.screenWidth = 1920;
  // The two times are 600 seconds apart, ten minutes, which gives the bucket 5-30m, and 45 minutes
  // of session fall in 15_60. A window of 1440 and a screen of 1920 sit on the upper edge of their
  // buckets, which is inclusive.
  const Json p = buildDailyPayload(d, now.addSecs(-600), now, 45, free, device);
  EXPECT_EQ(p["totalWordsBucket"], "lt_10k");
  EXPECT_EQ(p["chapterWordsBucket"], "gte_3000");
  EXPECT_EQ(p["sessionMinutesBucket"], "15_60");
  EXPECT_EQ(p["firstSuccessBucket"], "5-30m");
  EXPECT_EQ(p["stuckAt"], "first_chat");
  EXPECT_EQ(p["modelSources"], Json::parse(R"({"free":1})"));
  EXPECT_EQ(p["osBucket"], "linux");
  EXPECT_EQ(p["dpiBucket"], "dpi_125");
  EXPECT_EQ(p["windowBucket"], "1001_1440");
  EXPECT_EQ(p["screenBucket"], "1367_1920");
}

TEST(TelemetrySummary, ClassesBucketsAndFilterTable) {
  // The text matches two classes, and the timeout wins over the 429. The order of the checks
  // therefore matters.
  EXPECT_EQ(telemetryErrorCode("timeout after 429"), "timeout");
  EXPECT_EQ(telemetryErrorCode("401 Unauthorized"), "auth");
  EXPECT_EQ(telemetryErrorCode("余额不足"), "quota");
  EXPECT_EQ(telemetryErrorCode("输出被截断"), "truncat");
  EXPECT_EQ(telemetryErrorCode("who knows"), "other");
  EXPECT_EQ(dpiBucket(1.3), "dpi_other");
  // Windows 11 still reports version 10.0, so the build number has to decide: 22631 is Windows 11
  // and 19045 is Windows 10.
  EXPECT_EQ(osBucket("windows", "10.0.22631"), "win11");
  EXPECT_EQ(osBucket("windows", "10.0.19045"), "win10");
  EXPECT_EQ(osBucket("Linux", "Debian 12"), "linux");
  // One pixel more than the 1440 in the test above moves to the next bucket.
  EXPECT_EQ(windowBucket(1441), "1441_1920");
  // A width of zero means no known screen, so there is no bucket at all.
  EXPECT_FALSE(screenBucket(0));

  Json codes = Json::object();
  // Names built by appending to the letter: GCC's optimiser takes a
  // literal put in front of a number's text for an overlapping copy.
  const auto named = [](char letter, int i) { return std::string(1, letter).append(std::to_string(i)); };
  // With the key added below there are fourteen codes, and twelve may remain.
  for (int i = 0; i < 13; ++i) codes[named('c', i)] = 1;
  codes["toolongkey"] = 1;
  Json ids = Json::array();
  for (int i = 0; i < 9; ++i) ids.push_back(named('m', i));
  // The 41-character id goes in front on purpose. It has to be dropped before the list is cut to
  // eight, so that m0 to m7 remain; cutting first would leave seven.
  ids.insert(ids.begin(), std::string(41, 'x'));
  Json in = Json::object();
  in["errorCodes"] = codes;
  in["modelIds"] = ids;
  // From here on: a key that is not on the list, a negative count, a fraction that is cut to 2, a
  // value outside the known set, and one good value that must survive.
  in["path"] = "/home/writer/novel";
  in["gens"] = -1;
  in["retries"] = 2.7;
  in["stuckAt"] = "elsewhere";
  in["osBucket"] = "linux";
  const Json out = sanitizeDailyPayload(in);
  EXPECT_EQ(out["errorCodes"].size(), 12);
  EXPECT_EQ(out["modelIds"].size(), 8);
  EXPECT_EQ(out["modelIds"][0], "m0");
  EXPECT_FALSE(out.contains("path"));
  EXPECT_FALSE(out.contains("gens"));
  EXPECT_EQ(out["retries"], 2);
  EXPECT_FALSE(out.contains("stuckAt"));
  EXPECT_EQ(out["osBucket"], "linux");
}

TEST(TelemetryService, CountsLocallyAndSendsOnlyWithConsentAndLogin) {
  test::TempHome home;
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  test::runTask(settings.load(home.documents() + "/pendraleth_data/settings.json"));
  // Today at nine: the steps below add 44 hours and then 45 minutes, which
  // must not cross a midnight (run from about a quarter past three, they did).
  QDateTime clock(QDate::currentDate(), QTime(9, 0));
  TelemetryServer server;
  // This server opens no connection; the address just has to be non-empty for configured() to be
  // true.
  server.base = "http://127.0.0.1:9";
  bool privacy = false;
  bool login = false;
  TelemetryService::Config c;
  const QString folder = home.documents() + "/pendraleth_data";
  c.dataFolder = [folder] { return folder; };
  // The clock and both flags are captured by reference, so changing the variables below acts on
  // the running service. They are declared before the service and therefore outlive it.
  c.now = [&] { return clock; };
  c.settings = [&]() -> const SettingsService* { return &settings; };
  c.privacyAgreed = [&] { return privacy; };
  c.loggedIn = [&] { return login; };
  c.server = &server;
  TelemetryService t(c);
  test::runTask(t.start());
  // Reads the file anew on each call, so the checks see what was saved and not what the service
  // holds in memory.
  auto file = [&] {
    QFile f(folder + "/telemetry.json");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return Json::parse(f.readAll().toStdString());
  };
  Json j = file();
  EXPECT_EQ(j["schemaVersion"], 1);
  EXPECT_TRUE(j["days"].contains(formatDateKey(clock).toStdString()));
  EXPECT_FALSE(j.contains("lastSentAt"));
  EXPECT_EQ(server.posts, 0) << "no privacy agreement and no login: nothing leaves";

  // Consent off: days grow, nothing is sent.
  AnalyticsConsent off = settings.analyticsConsent();
  off.enabled = false;
  settings.setAnalyticsConsent(off);
  // With agreement and login both given, consent is the one condition left to stop the sending.
  privacy = login = true;
  EXPECT_EQ(test::runTask(t.sendDaily()), TelemetrySendOutcome::skippedConsentOff);
  clock = clock.addDays(1);
  test::runTask(t.collectToday());
  // Collecting goes on without consent; the second day is recorded locally.
  EXPECT_EQ(file()["days"].size(), 2);
  EXPECT_EQ(server.posts, 0);

  // Consent and login: one POST, none again within 20 hours.
  AnalyticsConsent on = settings.analyticsConsent();
  on.enabled = true;
  settings.setAnalyticsConsent(on);
  EXPECT_EQ(test::runTask(t.sendDaily()), TelemetrySendOutcome::sent);
  EXPECT_EQ(server.posts, 1);
  EXPECT_EQ(server.lastBody["day"], formatDateKey(clock).toStdString());
  EXPECT_FALSE(server.lastBody["payload"].empty());
  // One minute short of 20 hours is too soon. The next step makes it exactly 20 hours, which is
  // enough, so the limit is inclusive.
  clock = clock.addSecs(20 * 3600 - 60);
  EXPECT_EQ(test::runTask(t.sendDaily()), TelemetrySendOutcome::skippedTooSoon);
  clock = clock.addSecs(60);
  EXPECT_EQ(test::runTask(t.sendDaily()), TelemetrySendOutcome::sent);
  EXPECT_EQ(server.posts, 2);
  EXPECT_TRUE(file().contains("lastSentAt"));

  // Fifteen days keep fourteen; two collections 45 minutes apart add 30.
  for (int i = 0; i < 15; ++i) {
    clock = clock.addDays(1);
    test::runTask(t.collectToday());
  }
  EXPECT_EQ(file()["days"].size(), 14);
  // Taken after a collection on the same day, so the difference below comes from the later calls
  // alone.
  const qint64 before = test::runTask(t.loadState())->sessionMinutes[formatDateKey(clock)];
  clock = clock.addSecs(45 * 60);
  test::runTask(t.collectToday());
  // The gap is 45 minutes, but one step adds at most 30, so a long pause does not count in full as
  // use.
  EXPECT_EQ(test::runTask(t.loadState())->sessionMinutes[formatDateKey(clock)] - before, 30);
  clock = clock.addSecs(40);
  test::runTask(t.collectToday());
  // Forty seconds are less than a full minute and add nothing.
  EXPECT_EQ(test::runTask(t.loadState())->sessionMinutes[formatDateKey(clock)] - before, 30);
  // Clearing keeps the file but empties its days and removes the time of the first success.
  test::runTask(t.clearLocalStats());
  EXPECT_TRUE(file()["days"].empty());
  EXPECT_FALSE(file().contains("firstSuccessAt"));
}

TEST(TelemetryService, BrokenStateFileIsReplaced) {
  test::TempHome home;
  const QString folder = home.documents() + "/pendraleth_data";
  // Not valid JSON, so there is nothing to recover from it.
  writeText(folder + "/telemetry.json", "{broken");
  TelemetryService::Config c;
  c.dataFolder = [folder] { return folder; };
  TelemetryService t(c);
  // Loading alone must already write the fresh state back: nothing is collected before the file is
  // read below.
  test::runTask(t.loadState());
  QFile f(folder + "/telemetry.json");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const Json j = Json::parse(f.readAll().toStdString());
  EXPECT_EQ(j["schemaVersion"], 1);
  EXPECT_TRUE(j["days"].empty());
}

// The program may close while the first count still waits on its worker:
// the service goes, and the rest of the start touches nothing of it.
TEST(TelemetryService, GoingWhileItsStartWaitsTouchesNothingAfter) {
  test::TempHome home;
  const QString folder = home.documents() + "/pendraleth_data";
  QDir().mkpath(folder);
  // Atomic because the worker and the test thread both use them: counting reports that the worker
  // has arrived, and release lets it go on.
  std::atomic<bool> release{false};
  std::atomic<bool> counting{false};
  TelemetryService::Config c;
  c.dataFolder = [folder] { return folder; };
  // Runs on the worker and holds it there, so the deletion is certain to fall in the middle of the
  // count. It refers to locals of this test, which is why the worker must finish before the test
  // returns.
  c.projectFolders = [&] {
    counting = true;
    while (!release) QThread::msleep(1);
    return QStringList();
  };
  // Held by a plain pointer so the test can choose the exact moment it is destroyed.
  auto* t = new TelemetryService(c);
  spawnGuarded(t->start(), QStringLiteral("telemetry start"));
  // Without this wait the service could be deleted before the worker had entered the callback, and
  // the test would miss the case it is about.
  ASSERT_TRUE(test::waitUntil([&] { return counting.load(); }));
  delete t;
  release = true;
  // The count ends on its worker and the start resumes with its service gone.
  QThreadPool::globalInstance()->waitForDone();
  // Waiting for the pool runs no events on this thread, so the resumption queued here needs these
  // passes to be delivered.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // There is no value to compare: getting here without a crash is the result.
  SUCCEED();
}
