/*
 * Turns the local novels, agent run logs and conversation list into one small payload per day,
 * keeps recent days in telemetry.json and posts the current day to the server. collectDay reads
 * the disk on a worker; its figures pass through buildDailyPayload and sanitizeDailyPayload into
 * the state's days, where sendDaily picks them up. start runs one collection and one send, then a
 * timer repeats that pair in the same order. The coroutines share state_, reached first through
 * loadState, and check a QPointer after a wait because the service may have been destroyed
 * meanwhile. Reads and saves of the state file share one single-thread pool, which keeps them in
 * order.
 */
#include "service_info/telemetry.h"

#include "core/atomic_write.h"
#include "core/error_hooks.h"
#include "core/exception_text.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/server_api.h"
#include "core/settings_service.h"
#include "core/text.h"
#include "core/text_measures.h"
#include "projects/store/novel_layout.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {
const QString kLog = QStringLiteral("Telemetry: ");
}

// ---- classes and buckets ----

QString telemetryErrorCode(const QString& errorText) {
  // Lowering the text once lets the word lists below stay in lower case; a word added with a
  // capital letter would never match.
  const QString t = errorText.toLower();
  // Order decides when several classes fit: "connect timed out" holds words of both timeout and
  // network and becomes "timeout" because that row comes first. The class names stay within eight
  // characters of letters, digits, "_" and "-", since sanitizeDailyPayload drops error keys of any
  // other shape.
  static const QList<QPair<QString, QStringList>> classes = {
      {"timeout", {"timeout", "timed out", "超时", "deadline"}},
      {"rate_lim", {"429", "rate limit", "too many request", "限流"}},
      {"auth", {"401", "403", "unauthor", "invalid api key", "forbidden"}},
      {"network", {"socket", "connect", "network", "dns", "unreachable", "网络"}},
      {"ctx_len", {"context length", "too long", "token limit", "maximum context"}},
      {"server", {"500", "502", "503", "504", "server error"}},
      {"quota", {"balance", "insufficient", "quota", "余额"}},
      {"truncat", {"truncat", "截断"}},
  };
  for (const auto& [name, words] : classes)
    for (const QString& w : words)
      if (t.contains(w)) return name;
  return QStringLiteral("other");
}

// Each limit belongs to the range above it: 9999 gives "lt_10k" and 10000 gives "10k_100k". Zero
// and negative totals share "none". The names must keep to the letters, digits, "_" and "-" that
// sanitizeDailyPayload lets through.
QString totalWordsBucket(qint64 n) {
  if (n <= 0) return "none";
  if (n < 10000) return "lt_10k";
  if (n < 100000) return "10k_100k";
  if (n < 500000) return "100k_500k";
  return "gte_500k";
}
QString chaptersBucket(qint64 n) {
  if (n <= 0) return "none";
  if (n < 10) return "lt_10";
  if (n < 50) return "10_50";
  if (n < 200) return "50_200";
  return "gte_200";
}
// Receives the median chapter length of the day, so "none" can also mean that chapters exist but
// the middle one has no words.
QString chapterWordsBucket(qint64 n) {
  if (n <= 0) return "none";
  if (n < 500) return "lt_500";
  if (n < 1500) return "500_1500";
  if (n < 3000) return "1500_3000";
  return "gte_3000";
}
QString sessionMinutesBucket(qint64 n) {
  if (n <= 0) return "none";
  if (n < 15) return "lt_15";
  if (n < 60) return "15_60";
  if (n < 180) return "60_180";
  return "gte_180";
}
// Either time missing gives "none_today". Minutes are whole and rounded down, so 119 min 59 s is
// still "30m-2h" and exactly 120 minutes is ">2h". A success dated before the first launch gives a
// negative span and falls into "<5m".
QString firstSuccessBucket(const std::optional<QDateTime>& firstLaunch, const std::optional<QDateTime>& firstSuccess) {
  if (!firstSuccess || !firstLaunch) return "none_today";
  const qint64 minutes = firstLaunch->secsTo(*firstSuccess) / 60;
  const qint64 seconds = firstLaunch->secsTo(*firstSuccess);
  if (seconds < 5 * 60) return "<5m";
  if (seconds < 30 * 60) return "5-30m";
  if (minutes >= 120) return ">2h";
  return "30m-2h";
}
// Unlike the word and chapter ranges, the upper limit is included here: 1440 gives "1001_1440" and
// 1441 gives "1441_1920".
QString windowBucket(int w) {
  if (w <= 0) return "unknown";
  if (w <= 1000) return "le_1000";
  if (w <= 1440) return "1001_1440";
  if (w <= 1920) return "1441_1920";
  return "gt_1920";
}
// An unknown screen width yields no value at all, and buildDailyPayload then leaves the key out,
// whereas an unknown window width is reported as "unknown".
std::optional<QString> screenBucket(int w) {
  if (w <= 0) return std::nullopt;
  if (w <= 1366) return QStringLiteral("le_1366");
  if (w <= 1920) return QStringLiteral("1367_1920");
  if (w <= 2560) return QStringLiteral("1921_2560");
  return QStringLiteral("gt_2560");
}
QString dpiBucket(double scale) {
  if (scale <= 0) return "unknown";
  // Rounding to whole percent absorbs floating-point noise, so 1.2499999 still counts as 125. A
  // scale between the listed steps, such as 1.1, becomes "dpi_other".
  const long r = std::lround(scale * 100);
  switch (r) {
    case 100: return "dpi_100";
    case 125: return "dpi_125";
    case 150: return "dpi_150";
    case 175: return "dpi_175";
    case 200: return "dpi_200";
    default: return "dpi_other";
  }
}
// Only the start of the system name is compared, in lower case. For Windows the build number
// decides first, because Windows 11 also reports version 10.0: "10.0.22631" gives "win11" and
// "10.0.19045" gives "win10". Version texts without such a number fall back to the product name in
// them.
QString osBucket(const QString& osIn, const QString& version) {
  const QString os = osIn.toLower();
  if (os.startsWith("win")) {
    static const QRegularExpression build(QStringLiteral(R"(10\.0\.(\d+))"));
    if (const auto m = build.match(version); m.hasMatch()) {
      const int b = m.captured(1).toInt();
      return b >= 22000 ? "win11" : b >= 10240 ? "win10" : "win_other";
    }
    if (version.contains("Windows 11")) return "win11";
    if (version.contains("Windows 10")) return "win10";
    return "win_other";
  }
  if (os.startsWith("mac")) return "macos";
  if (os.startsWith("linux")) return "linux";
  if (os.startsWith("android")) return "android";
  if (os.startsWith("ios")) return "ios";
  return "other";
}

// Copies what the payload needs out of the settings, so buildDailyPayload works without them.
// Without settings the result keeps hasSettings unset, which the payload treats as not configured.
// Of the provider's key only its presence is kept, not the key itself.
TelemetryModelFacts TelemetryModelFacts::from(const SettingsService* settings) {
  TelemetryModelFacts f;
  if (!settings) return f;
  f.hasSettings = true;
  for (const auto* list : {&settings->platformEndpoints(), &settings->customEndpoints()})
    for (const EndpointConfig& e : *list) {
      // Both lists grow together: entry i of endpointModels belongs to entry i of endpointIds, and
      // buildDailyPayload relies on that. An endpoint without a model must still add its empty
      // text.
      f.endpointIds << e.id;
      f.endpointModels << e.modelId;
    }
  f.selectedProvider = settings->selectedProvider();
  f.selectedModel = settings->selectedModelId(f.selectedProvider).value_or(QString());
  f.selectedProviderHasKey = !settings->apiKeyFor(f.selectedProvider).isEmpty();
  return f;
}

// ---- reading the disk ----

QList<qint64> chapterWordCounts(const QString& projectFolder) {
  // Looks only at the chapters folder itself, not at folders below it. A file counts when it ends
  // in ".md", in any case, and its name yields a chapter number.
  QList<qint64> out;
  const QDir dir(joinPath(projectFolder, layout::chaptersFolder()));
  if (!dir.exists()) return out;
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString name = info.fileName();
    if (!name.toLower().endsWith(QLatin1String(".md"))) continue;
    if (!layout::chapterNumberOf(name)) continue;
    QFile f(info.filePath());
    // A chapter that can't be opened still adds an entry of zero words, so the number of chapters
    // stays right while the median may drop.
    const QString text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    out.append(countWords(text));
  }
  return out;
}

// Works in two passes: first it gathers at most 200 event logs over all folders, then it reads
// them line by line and counts the events of the given local day. A log that can't be opened and a
// line that doesn't parse are skipped, so a half-written last line doesn't spoil the rest.
AgentRunStats agentRunStats(const QStringList& folders, const QString& dayKey, const QDateTime& now) {
  AgentRunStats s;
  // The modification time spares reading old logs. With now on the day asked for, 36 hours reach
  // back past its start: at 23:55 a log last written at 00:05 is under 24 hours old and is kept.
  // The exact day is checked for each event later.
  const QDateTime cutoff = now.addSecs(-36 * 3600);
  QStringList logs;
  for (const QString& folder : folders) {
    if (logs.size() >= 200) break;
    const QDir runs(joinPath(folder, layout::agentRunsFolder()));
    if (!runs.exists()) continue;
    for (const QFileInfo& run : runs.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const QFileInfo log(joinPath(run.filePath(), QStringLiteral("events.jsonl")));
      if (log.isFile() && !log.isSymLink() && log.lastModified() >= cutoff) logs << log.filePath();
      if (logs.size() >= 200) break;
    }
  }
  for (const QString& path : logs) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& raw : f.readAll().split('\n')) {
      const QByteArray line = raw.trimmed();
      if (line.isEmpty()) continue;
      const auto doc = parseJson(line);
      if (!doc || !doc->is_object()) continue;
      const QString at = jsonString(*doc, {"occurred_at"});
      const QDateTime when = QDateTime::fromString(at, Qt::ISODateWithMs);
      // The day is compared in local time: an event stamped 23:30 UTC belongs to the next day for
      // a user at UTC+8. Events without a valid time are not counted.
      if (!when.isValid() || formatDateKey(when.toLocalTime()) != dayKey) continue;
      const QString type = jsonString(*doc, {"event_type"});
      const Json* payload = jsonField(*doc, {"payload"});
      const Json empty = Json::object();
      const Json& p = payload && payload->is_object() ? *payload : empty;
      if (type == QLatin1String("run_start")) ++s.runsStarted;
      else if (type == QLatin1String("nudge")) ++s.nudges;
      else if (type == QLatin1String("run_end")) ++s.runsEnded;
      else if (type == QLatin1String("provider_error")) {
        const Json* e = jsonField(p, {"error"});
        // The error may be plain text or a structure. A structure is searched as its JSON text, so
        // its field names can decide the class as well as its values.
        const QString text = !e ? QString() : e->is_string() ? fromStd(e->get<std::string>()) : fromStd(e->dump());
        const QString cls = telemetryErrorCode(text);
        ++s.errorCodes[cls];
        // A timeout counts twice on purpose of the payload: once among the error codes and once in
        // the separate timeouts field.
        if (cls == QLatin1String("timeout")) ++s.timeouts;
      } else if (type == QLatin1String("tool_call") && jsonBool(p, {"isError"}, false)) {
        ++s.errorCodes[QStringLiteral("tool_err")];
      }
    }
  }
  return s;
}

// An empty path, an unreadable file and unexpected JSON all give 0, which the payload can't tell
// apart from having no conversations.
int conversationCount(const QString& path) {
  if (path.isEmpty()) return 0;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const auto doc = parseJson(f.readAll());
  if (!doc || !doc->is_object()) return 0;
  const Json* list = jsonField(*doc, {"conversations"});
  return list && list->is_array() ? int(list->size()) : 0;
}

// Touches only its arguments and the disk, which lets collectToday run it on a worker. Blank
// folder entries don't use up any of the 50 places. An exception on the way discards the partial
// figures and returns an empty day.
DailyUsageStats collectDay(const QStringList& foldersIn, const QString& conversationsPath, const QString& dayKey,
                           const QDateTime& now) {
  DailyUsageStats d;
  try {
    QStringList folders;
    for (const QString& f : foldersIn)
      if (!trimmed(f).isEmpty() && folders.size() < 50) folders << trimmed(f);
    QList<qint64> all;
    for (const QString& folder : folders) {
      const auto counts = chapterWordCounts(folder);
      d.chapters += int(counts.size());
      for (qint64 c : counts) d.totalWords += c;
      all << counts;
    }
    const AgentRunStats runs = agentRunStats(folders, dayKey, now);
    d.conversations = conversationCount(conversationsPath);
    std::sort(all.begin(), all.end());
    // The upper of the two middle values is taken for an even number of chapters: of 100, 200, 300
    // and 400 it is index 2, hence 300. This needs the sort above, and the test for an empty list
    // keeps the index in range.
    d.medianChapterWords = all.isEmpty() ? 0 : all[all.size() / 2];
    // One chapter with words is enough, even one written long ago; otherwise a run that ended on
    // this day counts. collectToday keeps only the first such moment.
    d.firstSuccess = std::any_of(all.begin(), all.end(), [](qint64 c) { return c > 0; }) || runs.runsEnded >= 1;
    d.projects = int(folders.size());
    d.generations = runs.runsStarted;
    d.retries = runs.nudges;
    d.timeouts = runs.timeouts;
    d.errorCodes = runs.errorCodes;
  } catch (...) {
    logLine(kLog, QStringLiteral("本地采集失败，这一天按空算"), exceptionText(std::current_exception()));
    return {};
  }
  return d;
}

// ---- the payload ----

Json buildDailyPayload(const DailyUsageStats& stats, const std::optional<QDateTime>& firstLaunch,
                       const std::optional<QDateTime>& firstSuccess, qint64 sessionMinutes,
                       const TelemetryModelFacts& models, const TelemetryDeviceInfo& device) {
  // Endpoint ids are reduced to three kinds and counted: two unknown ids and the free one give
  // custom 2 and free 1. The custom ids themselves don't enter the payload.
  Json sources = Json::object();
  Json ids = Json::array();
  bool configured = false;
  if (models.hasSettings) {
    for (qsizetype i = 0; i < models.endpointIds.size(); ++i) {
      const QString& id = models.endpointIds[i];
      const char* kind = id == QLatin1String("pendraleth-official") ? "official"
                         : id == QLatin1String("pendraleth-free")   ? "free"
                                                                    : "custom";
      sources[kind] = sources.value(kind, 0) + 1;
      const QString model = trimmed(models.endpointModels.value(i));
      if (!model.isEmpty()) ids.push_back(toStd(model));
    }
    // The selected model comes after the endpoints' models and often repeats one of them;
    // sanitizeDailyPayload removes the repeat. Being last, it is also the one lost when eight
    // other names already fill the list.
    if (!trimmed(models.selectedModel).isEmpty()) ids.push_back(toStd(trimmed(models.selectedModel)));
    // An endpoint, a key for the selected provider or the choice of a built-in provider is enough
    // each on its own, so someone using the free provider without a key isn't reported as stuck at
    // the model setup.
    configured = !models.endpointIds.isEmpty() || models.selectedProviderHasKey ||
                 models.selectedProvider == QLatin1String("pendraleth-official") ||
                 models.selectedProvider == QLatin1String("pendraleth-free") ||
                 models.selectedProvider == QLatin1String("free");
  }
  // The first unmet step wins, in the order a new user goes through them: with a model, two
  // projects and no conversation the result is "first_chat", even if a chapter already has words.
  const char* stuck = !configured            ? "model_setup"
                      : stats.projects <= 0  ? "project"
                      : stats.conversations <= 0 ? "first_chat"
                      : !firstSuccess        ? "first_generate"
                                             : "none";
  Json p = Json::object();
  p["firstSuccessBucket"] = toStd(firstSuccessBucket(firstLaunch, firstSuccess));
  p["stuckAt"] = stuck;
  p["gens"] = stats.generations;
  p["retries"] = stats.retries;
  p["timeouts"] = stats.timeouts;
  Json codes = Json::object();
  for (auto it = stats.errorCodes.begin(); it != stats.errorCodes.end(); ++it) codes[toStd(it.key())] = it.value();
  p["errorCodes"] = codes;
  p["totalWordsBucket"] = toStd(totalWordsBucket(stats.totalWords));
  p["chaptersBucket"] = toStd(chaptersBucket(stats.chapters));
  p["chapterWordsBucket"] = toStd(chapterWordsBucket(stats.medianChapterWords));
  p["sessionMinutesBucket"] = toStd(sessionMinutesBucket(sessionMinutes));
  p["modelSources"] = sources;
  p["modelIds"] = ids;
  p["osBucket"] = toStd(osBucket(device.os, device.osVersion));
  p["dpiBucket"] = toStd(dpiBucket(device.scale));
  p["windowBucket"] = toStd(windowBucket(device.windowWidth));
  if (const auto s = screenBucket(device.screenWidth)) p["screenBucket"] = toStd(*s);
  // The finished payload goes through the same filter as any other, so a new field added above
  // disappears unless sanitizeDailyPayload is taught its name.
  return sanitizeDailyPayload(p);
}

// Works as an allow-list: a key that no branch names is dropped, and so is a value of the wrong
// type or shape. Nothing is reported for either. Groups left empty by the filter are omitted
// rather than sent as empty objects or lists.
Json sanitizeDailyPayload(const Json& payload) {
  Json out = Json::object();
  if (!payload.is_object()) return out;
  static const QRegularExpression bucket(QStringLiteral("^[A-Za-z0-9_-]{1,24}$"));
  static const QRegularExpression codeKey(QStringLiteral("^[A-Za-z0-9_-]{1,8}$"));
  static const QStringList counts{"gens", "stops", "retries", "timeouts"};
  static const QStringList buckets{"totalWordsBucket", "chaptersBucket", "chapterWordsBucket", "sessionMinutesBucket",
                                   "osBucket", "dpiBucket", "screenBucket", "windowBucket", "ramBucket"};
  // These texts contain "<" and ">", which the general bucket pattern refuses, so they are
  // compared with a fixed list. It must match the results of firstSuccessBucket.
  static const QStringList firstSuccess{"<5m", "5-30m", "30m-2h", ">2h", "none_today"};
  // Must list each value that buildDailyPayload can give to stuckAt, or that value is silently
  // lost.
  static const QStringList stuck{"model_setup", "project", "first_chat", "first_generate", "none"};
  auto textOf = [](const Json& v) -> std::optional<QString> {
    if (v.is_string()) return fromStd(v.get<std::string>());
    if (v.is_number() || v.is_boolean()) return fromStd(v.dump());
    return std::nullopt;
  };
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    const QString key = fromStd(it.key());
    const Json& v = it.value();
    if (counts.contains(key)) {
      // Fractions are cut off, so 2.9 becomes 2, while zero is kept. A negative number removes the
      // key instead of being raised to zero.
      if (v.is_number() && v.get<double>() >= 0) out[it.key()] = qint64(v.get<double>());
    } else if (buckets.contains(key)) {
      if (const auto t = textOf(v); t && bucket.match(*t).hasMatch()) out[it.key()] = toStd(*t);
    } else if (key == QLatin1String("firstSuccessBucket")) {
      if (v.is_string() && firstSuccess.contains(fromStd(v.get<std::string>()))) out[it.key()] = v;
    } else if (key == QLatin1String("stuckAt")) {
      if (v.is_string() && stuck.contains(fromStd(v.get<std::string>()))) out[it.key()] = v;
    } else if (key == QLatin1String("hasGpu")) {
      if (v.is_boolean()) out[it.key()] = v;
    } else if (key == QLatin1String("errorCodes")) {
      // At most 12 codes are kept, counting only those that pass the test for name and positive
      // number; rejected entries don't use up a place.
      Json codes = Json::object();
      if (v.is_object())
        for (auto c = v.begin(); c != v.end() && codes.size() < 12; ++c)
          if (codeKey.match(fromStd(c.key())).hasMatch() && c.value().is_number() && c.value().get<double>() > 0)
            codes[c.key()] = qint64(c.value().get<double>());
      if (!codes.empty()) out[it.key()] = codes;
    } else if (key == QLatin1String("modelSources")) {
      Json sources = Json::object();
      if (v.is_object())
        for (const char* k : {"official", "free", "custom"})
          if (auto s = v.find(k); s != v.end() && s->is_number() && s->get<double>() > 0)
            sources[k] = qint64(s->get<double>());
      if (!sources.empty()) out[it.key()] = sources;
    } else if (key == QLatin1String("modelIds")) {
      Json ids = Json::array();
      QStringList seen;
      if (v.is_array())
        for (const Json& item : v) {
          if (ids.size() >= 8) break;
          const auto t = textOf(item);
          if (!t) continue;
          const QString id = trimmed(*t);
          // Trimming comes first, so " a " and "a" count as the same name. Names over 40
          // characters are dropped whole, since a cut name could pass for another model. Skipped
          // entries don't count towards the limit of eight.
          if (id.isEmpty() || id.size() > 40 || seen.contains(id)) continue;
          seen << id;
          ids.push_back(toStd(id));
        }
      if (!ids.empty()) out[it.key()] = ids;
    }
  }
  return out;
}

// ---- the state ----

namespace {

// Converts before formatting because the final "Z" is fixed text: a local time printed without the
// conversion would claim to be UTC. The milliseconds are read back by timeAt.
QString isoUtc(const QDateTime& t) {
  return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// A missing key, a value that isn't text and an unparsable time all look the same to the caller:
// no time.
std::optional<QDateTime> timeAt(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const QDateTime t = QDateTime::fromString(fromStd(it->get<std::string>()), Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  return t;
}

}  // namespace

TelemetryState TelemetryState::fresh(const QDateTime& now) {
  TelemetryState s;
  s.firstLaunchAt = now;
  return s;
}

// Starts from a fresh state, so a missing or broken firstLaunchAt becomes the given now instead of
// an invalid time. Entries of the wrong type are skipped one by one and don't invalidate the rest
// of the file.
TelemetryState TelemetryState::fromJson(const Json& obj, const QDateTime& now) {
  TelemetryState s = fresh(now);
  if (auto t = timeAt(obj, "firstLaunchAt")) s.firstLaunchAt = *t;
  s.firstSuccessAt = timeAt(obj, "firstSuccessAt");
  s.lastSentAt = timeAt(obj, "lastSentAt");
  if (auto it = obj.find("lastSentDay"); it != obj.end() && !it->is_null())
    s.lastSentDay = it->is_string() ? fromStd(it->get<std::string>()) : fromStd(it->dump());
  if (auto d = obj.find("days"); d != obj.end() && d->is_object())
    for (auto it = d->begin(); it != d->end(); ++it)
      if (it.value().is_object()) s.days[fromStd(it.key())] = it.value();
  if (auto m = obj.find("sessionMinutes"); m != obj.end() && m->is_object())
    for (auto it = m->begin(); it != m->end(); ++it)
      if (it.value().is_number()) s.sessionMinutes[fromStd(it.key())] = qint64(it.value().get<double>());
  return s;
}

// previousCollectionAt is left out deliberately of the saved form: it is empty after loading, so
// the time during which the program was closed isn't added to the session minutes.
Json TelemetryState::toJson() const {
  Json j = Json::object();
  j["schemaVersion"] = 1;
  j["firstLaunchAt"] = toStd(isoUtc(firstLaunchAt));
  if (firstSuccessAt) j["firstSuccessAt"] = toStd(isoUtc(*firstSuccessAt));
  if (lastSentAt) j["lastSentAt"] = toStd(isoUtc(*lastSentAt));
  if (lastSentDay) j["lastSentDay"] = toStd(*lastSentDay);
  Json d = Json::object();
  for (const auto& [k, v] : days) d[toStd(k)] = v;
  j["days"] = d;
  Json m = Json::object();
  for (const auto& [k, v] : sessionMinutes) m[toStd(k)] = v;
  j["sessionMinutes"] = m;
  return j;
}

// Adds the time since the previous collection to the day of the current one. The first call after
// loading only sets the starting point. Whole minutes count and a gap adds at most 30: 90 seconds
// add 1, and a computer asleep for three hours adds 30 instead of 180.
void TelemetryState::accrueSessionMinutes(const QDateTime& now, const QString& day) {
  if (previousCollectionAt) {
    const qint64 minutes = previousCollectionAt->msecsTo(now) / 60000;
    if (minutes > 0) sessionMinutes[day] += std::min<qint64>(minutes, 30);
  }
  // Moves on even when nothing was added, so a clock set back can't block later counting.
  previousCollectionAt = now;
}

// Trims both tables to 14 entries from the front. That removes the oldest days as long as the
// containers are ordered by key and the day keys sort by date.
void TelemetryState::pruneOldDays() {
  while (days.size() > 14) days.erase(days.begin());
  while (sessionMinutes.size() > 14) sessionMinutes.erase(sessionMinutes.begin());
}

// ---- the service ----

TelemetryService::TelemetryService(Config config, QObject* parent) : QObject(parent), config_(std::move(config)) {
  // One thread means that jobs run one after another in the order given; with more, an older save
  // could finish after a newer one and overwrite it.
  io_.setMaxThreadCount(1);
}

// Waits for queued reads and saves, so closing the program doesn't cut off a save already handed
// over.
TelemetryService::~TelemetryService() { io_.waitForDone(); }

namespace {
// The holder lives inside a function, so it is created at first use and doesn't depend on the
// order in which globals are set up.
std::unique_ptr<TelemetryService>& telemetrySlot() {
  static std::unique_ptr<TelemetryService> s;
  return s;
}
}  // namespace

// Without an earlier configureInstance this creates a service with an empty configuration: it has
// no data folder, so its state stays in memory, and no server, so it sends nothing.
TelemetryService& TelemetryService::instance() {
  if (!telemetrySlot()) telemetrySlot() = std::make_unique<TelemetryService>(Config{});
  return *telemetrySlot();
}

// Replaces the current service and destroys the old one, waiting for its file jobs. References
// obtained from instance() before the call dangle afterwards, so configure first.
void TelemetryService::configureInstance(Config config) {
  telemetrySlot() = std::make_unique<TelemetryService>(std::move(config));
}

// Remembers a folder only once it exists or could be created. After a failure folder_ stays empty,
// which saveState takes as the sign not to write.
QString TelemetryService::resolveFolder() {
  if (!folder_.isEmpty()) return folder_;
  const QString folder = config_.dataFolder ? config_.dataFolder() : QString();
  if (folder.isEmpty() || !QDir().mkpath(folder)) {
    logLine(kLog, QStringLiteral("拿不到数据目录"), folder.isEmpty() ? QStringLiteral("没有文稿文件夹") : folder);
    return {};
  }
  folder_ = folder;
  return folder_;
}

// Meaningful only after resolveFolder has succeeded, because it joins onto folder_ without
// checking it.
QString TelemetryService::statePath() const { return joinPath(folder_, QStringLiteral("telemetry.json")); }

namespace {

// Tells apart a file that isn't there, the normal first start, from one that is there but
// unreadable; loadState logs only the second.
struct StateFileRead {
  bool exists = false;
  std::optional<Json> doc;
  QString error;
};

StateFileRead readStateFile(const QString& path) {
  StateFileRead r;
  QFile f(path);
  r.exists = f.exists();
  if (!r.exists) return r;
  if (!f.open(QIODevice::ReadOnly)) {
    r.error = f.errorString();
    return r;
  }
  r.doc = parseJson(f.readAll(), &r.error);
  return r;
}

}  // namespace

// Returns a pointer into the service, valid only while the service lives, or null when it went
// away during a wait. Callers therefore test their own QPointer before using the result. Without a
// data folder a fresh state is used in memory only.
QCoro::Task<TelemetryState*> TelemetryService::loadState() {
  if (state_) co_return &*state_;
  QPointer<TelemetryService> self(this);
  const QDateTime t = now();
  if (resolveFolder().isEmpty()) {
    state_ = TelemetryState::fresh(t);
    co_return &*state_;
  }
  // The file is read on the writer's thread, so it also waits for a save
  // still under way.
  const StateFileRead read = co_await QtConcurrent::run(&io_, readStateFile, statePath());
  if (!self) co_return nullptr;
  // Two callers can both find state_ empty and start reading. The later one must take the existing
  // state, or it would discard changes the first has already made to it.
  if (state_) co_return &*state_;  // another caller got there first
  if (read.doc && read.doc->is_object()) {
    state_ = TelemetryState::fromJson(*read.doc, t);
    co_return &*state_;
  }
  if (read.exists && !read.doc) logLine(kLog, QStringLiteral("本地文件读不出来，重新起一份"), read.error);
  state_ = TelemetryState::fresh(t);
  // Saved at once so that the moment of the first launch is on disk even if the program closes
  // before a collection ends.
  co_await saveState();
  if (!self) co_return nullptr;
  co_return &*state_;
}

QCoro::Task<void> TelemetryService::saveState() {
  if (!state_ || folder_.isEmpty()) co_return;
  // The state is a few kilobytes: its text is made here, the durable write
  // (fsync of the file and the folder) runs on the one writer thread, so
  // the saves land in the order they were asked for.
  auto writing = QtConcurrent::run(&io_, [path = statePath(), bytes = dumpJson(state_->toJson())] {
    return writeFileDurably(path, bytes);
  });
  if (const auto failed = co_await std::move(writing)) logLine(kLog, QStringLiteral("本地文件写不进去"), failed->text());
}

// Gathers the day's figures and replaces that day's entry, so repeated runs refresh it rather than
// add to it. Session time is the exception: it accumulates in the state with each call.
QCoro::Task<void> TelemetryService::collectToday() {
  QPointer<TelemetryService> self(this);
  TelemetryState* loaded = co_await loadState();
  if (!self || !loaded) co_return;
  // Time and day are fixed once before the long waits: a count begun at 23:59 and finished after
  // midnight is still stored under the day it measured.
  const QDateTime t = now();
  const QString day = formatDateKey(t);
  loaded->accrueSessionMinutes(t, day);
  // Listing the novels and reading every chapter of fifty of them is no
  // work for the interface thread: it runs on a worker and touches nothing
  // shared.
  std::optional<QStringList> registered;
  if (config_.registeredProjectFolders) {
    auto listing = config_.registeredProjectFolders();
    registered = co_await std::move(listing);
    if (!self) co_return;
  }
  // The job owns copies of all it needs and doesn't refer to the service. When no registered list
  // is available, projectFolders is called on the worker thread, so that callback must not rely on
  // the interface thread.
  auto counting = QtConcurrent::run([list = config_.projectFolders, registered, path = config_.conversationsPath, day, t] {
    return collectDay(registered ? registered->mid(0, 50) : list ? list() : QStringList(), path, day, t);
  });
  const DailyUsageStats stats = co_await std::move(counting);
  if (!self) co_return;
  TelemetryState& s = *state_;
  // Set once and then kept, with the time of the collection that noticed the success, not the time
  // of the success itself. It must precede the payload, which reads it for firstSuccessBucket and
  // stuckAt.
  if (stats.firstSuccess && !s.firstSuccessAt) s.firstSuccessAt = t;
  const SettingsService* settings = config_.settings ? config_.settings() : nullptr;
  const TelemetryDeviceInfo device = config_.device ? config_.device() : TelemetryDeviceInfo();
  s.days[day] = buildDailyPayload(stats, s.firstLaunchAt, s.firstSuccessAt, s.sessionMinutes[day],
                                  TelemetryModelFacts::from(settings), device);
  s.pruneOldDays();
  co_await saveState();
}

// Goes through the conditions from cheap local ones to the request, and names the first that fails
// in its result. Consent, an anonymous id, the time since the last send, the privacy agreement, a
// server and a login must all be in place.
QCoro::Task<TelemetrySendOutcome> TelemetryService::sendDaily() {
  QPointer<TelemetryService> self(this);
  TelemetryState* loaded = co_await loadState();
  if (!self || !loaded) co_return TelemetrySendOutcome::failed;
  const TelemetryState& state = *loaded;
  const SettingsService* settings = config_.settings ? config_.settings() : nullptr;
  if (!settings) co_return TelemetrySendOutcome::skippedNotReady;
  if (!settings->analyticsConsent().enabled) co_return TelemetrySendOutcome::skippedConsentOff;
  const QString id = trimmed(settings->analyticsConsent().anonymousId);
  if (id.isEmpty()) co_return TelemetrySendOutcome::skippedNotReady;
  const QDateTime t = now();
  // Twenty hours rather than a full day leave room for a user who starts a little earlier each
  // day: after a send at 09:00, 15:00 is too soon, but 05:00 the next morning is accepted.
  if (state.lastSentAt && state.lastSentAt->msecsTo(t) < qint64(20) * 3600 * 1000)
    co_return TelemetrySendOutcome::skippedTooSoon;
  // Nothing leaves without a recorded agreement to the privacy policy, a
  // server and a login; no token is even asked for.
  if (!config_.privacyAgreed || !config_.privacyAgreed()) co_return TelemetrySendOutcome::skippedConsentOff;
  if (!config_.server || !config_.server->configured()) co_return TelemetrySendOutcome::skippedNotReady;
  if (!config_.loggedIn || !config_.loggedIn()) co_return TelemetrySendOutcome::skippedNotReady;
  const QString day = formatDateKey(t);
  // start and the timer collect just before sending, so this applies when sendDaily is called on
  // its own or midnight has passed since the last collection.
  if (!state.days.count(day)) {
    co_await collectToday();
    if (!self) co_return TelemetrySendOutcome::failed;
  }
  Json body = Json::object();
  body["anonymousId"] = toStd(id);
  body["day"] = toStd(day);
  body["schemaVersion"] = 1;
  body["payload"] = state_->days.count(day) ? state_->days[day] : Json::object();
  try {
    ServerRequest req;
    req.method = QStringLiteral("POST");
    req.path = QStringLiteral("/telemetry/daily");
    req.body = body;
    auto posting = config_.server->requestWithToken(req);
    co_await std::move(posting);
  } catch (const ApiError&) {
    co_return TelemetrySendOutcome::failed;
  } catch (...) {
    logLine(kLog, QStringLiteral("上报没成"), exceptionText(std::current_exception()));
    co_return TelemetrySendOutcome::failed;
  }
  // The request may outlast the service, so the state is touched only after this test. The time of
  // sending is recorded only on success; after a failure the next tick may try again without
  // waiting twenty hours.
  if (!self) co_return TelemetrySendOutcome::failed;
  state_->lastSentAt = t.toUTC();
  state_->lastSentDay = day;
  co_await saveState();
  co_return TelemetrySendOutcome::sent;
}

// Forgets the daily figures but keeps the first launch and the last send, so clearing doesn't open
// the way to an early second send. A first success is found anew by the next collection if
// chapters with words still exist.
QCoro::Task<void> TelemetryService::clearLocalStats() {
  QPointer<TelemetryService> self(this);
  TelemetryState* s = co_await loadState();
  if (!self || !s) co_return;
  s->days.clear();
  s->sessionMinutes.clear();
  s->firstSuccessAt.reset();
  // Restarts the measuring here, or the minutes before the clearing would reappear with the next
  // collection.
  s->previousCollectionAt = now();
  co_await saveState();
}

QCoro::Task<void> TelemetryService::start() {
  if (started_) co_return;
  // Set before the first wait, so a second call made while the first is still collecting returns
  // at once and no second timer arises.
  started_ = true;
  // The service may go (the program closing) while a step waits on its
  // worker: nothing after that step may touch it.
  QPointer<TelemetryService> self(this);
  try {
    co_await collectToday();
    if (!self) co_return;
    co_await sendDaily();
    if (!self) co_return;
    if (!timer_) {
      timer_ = std::make_unique<QTimer>();
      timer_->setInterval(int(config_.tick.count()));
      connect(timer_.get(), &QTimer::timeout, this, [this] {
        // The coroutine takes the pointer as a parameter, not as a capture: parameters are copied
        // into its frame, while captures live in the lambda object, which is gone when the first
        // wait resumes.
        auto tick = [](QPointer<TelemetryService> self) -> QCoro::Task<void> {
          try {
            if (self) co_await self->collectToday();
            if (self) co_await self->sendDaily();
          } catch (...) {
            logLine(kLog, QStringLiteral("这一拍没做成"), exceptionText(std::current_exception()));
          }
        };
        spawnGuarded(tick(QPointer<TelemetryService>(this)), QStringLiteral("telemetry tick"));
      });
      timer_->start();
    }
  } catch (...) {
    logLine(kLog, QStringLiteral("启动没做成"), exceptionText(std::current_exception()));
    started_ = false;
  }
}

}  // namespace pnd
