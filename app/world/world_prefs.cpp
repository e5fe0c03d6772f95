/*
 * Keeps the history depth and two row caches in memory and mirrors them in one JSON file. The
 * public coroutines wrap loadNow and saveNow, which do their work without suspending. Loading
 * should come before a save, because saving rebuilds the whole file from memory. File trouble is
 * logged and the values in memory stay in use.
 */
#include "world/world_prefs.h"

#include "core/atomic_write.h"
#include "core/endpoint_config.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "world/world_json.h"

#include <QFile>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

const QString kPrefsTag = QStringLiteral("WorldPrefs: ");

QString text(const Json& obj, std::initializer_list<const char*> keys) { return asText(worldField(obj, keys)); }

}  // namespace

int defaultHistoryRows(const QString& channelId) { return channelId == kFreeChannelId ? 3 : 5; }
int historyRowsCap(const QString& channelId) { return channelId == kFreeChannelId ? 4 : 60; }
// Clamps in 64 bits before narrowing, so a huge number cannot wrap when it becomes an int. 80 rows
// give 4 on the free channel and 60 with no channel; -2 gives 0.
int clampHistoryRows(int64_t rows, const std::optional<QString>& channelId) {
  return int(std::clamp<int64_t>(rows, 0, historyRowsCap(channelId.value_or(QString()))));
}

// A value that is not an object gives a row with an empty id, which loadNow drops.
WorldSessionRow WorldSessionRow::fromJson(const Json& value) {
  WorldSessionRow r;
  if (!value.is_object()) return r;
  r.id = text(value, {"id"});
  r.title = text(value, {"title"});
  r.cardName = text(value, {"cardName"});
  r.turnCount = worldIntOf(worldField(value, {"turnCount"}));
  r.status = text(value, {"status"});
  r.bookRef = text(value, {"bookRef"});
  r.updatedAt = asTime(worldField(value, {"updatedAt"}));
  return r;
}

Json WorldSessionRow::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["title"] = toStd(title);
  j["cardName"] = toStd(cardName);
  j["turnCount"] = turnCount;
  j["status"] = toStd(status);
  j["bookRef"] = toStd(bookRef);
  if (updatedAt) j["updatedAt"] = toStd(worldTimeText(*updatedAt));
  return j;
}

// Accepts a flat row or one with a nested session, whose fields fill the gaps.
// {"id":"s1","session":{"id":"L1","title":"T"}} gives id s1, sessionId L1 and sessionTitle T.
WorldSaveRow WorldSaveRow::fromJson(const Json& value) {
  WorldSaveRow r;
  const Json item = asMap(value);
  const Json session = asMap(worldField(item, {"session"}));
  // Returns references that may point into `item` or `session`, so both must stay named locals for
  // as long as the results are used. An explicit null counts as missing and falls back too.
  auto first = [](const Json& a, std::initializer_list<const char*> ak, const Json& b,
                  std::initializer_list<const char*> bk) -> const Json& {
    const Json& v = worldField(a, ak);
    return v.is_null() ? worldField(b, bk) : v;
  };
  r.id = text(item, {"id", "saveId"});
  r.name = text(item, {"name"});
  r.kind = text(item, {"kind"});
  r.turnCount = worldIntOf(first(item, {"turnCount"}, session, {"turnCount"}));
  r.createdAt = asTime(worldField(item, {"createdAt", "updatedAt", "savedAt"}));
  r.sessionId = asText(first(item, {"sessionId"}, session, {"id", "sessionId"}));
  r.cardName = asText(first(item, {"cardName"}, session, {"cardName"}));
  r.sessionTitle = asText(first(item, {"sessionTitle", "title"}, session, {"title"}));
  const Json& loadable = first(item, {"loadable"}, session, {"loadable"});
  // Just a real boolean false makes a row unloadable; a missing value, 0 or the text "false"
  // leaves it loadable.
  r.loadable = !(loadable.is_boolean() && !loadable.get<bool>());
  return r;
}

// Writes the flat form alone; fromJson finds these keys on the item itself, so the nested session
// is not needed on the way back.
Json WorldSaveRow::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["name"] = toStd(name);
  j["kind"] = toStd(kind);
  j["turnCount"] = turnCount;
  if (createdAt) j["createdAt"] = toStd(worldTimeText(*createdAt));
  j["sessionId"] = toStd(sessionId);
  j["cardName"] = toStd(cardName);
  j["sessionTitle"] = toStd(sessionTitle);
  j["loadable"] = loadable;
  return j;
}

WorldPrefs::WorldPrefs(FolderLookup dataFolder, QObject* parent) : QObject(parent), dataFolder_(std::move(dataFolder)) {
  initDefaults();
}

// Clearing loaded_ makes the next ensureLoaded read the file again. No signal is sent and the file
// is not touched.
void WorldPrefs::initDefaults() {
  historyRows_ = 5;
  historyRowsSet_ = false;
  sessionsCache_.clear();
  savesCache_.clear();
  loaded_ = false;
}

// Asks for the folder on each call instead of storing it. An unset lookup and an empty folder
// count as no folder.
std::optional<QString> WorldPrefs::filePath() const {
  QString error;
  const std::optional<QString> folder = dataFolder_ ? dataFolder_(&error) : std::nullopt;
  if (!folder || folder->isEmpty()) {
    logLine(kPrefsTag, QStringLiteral("拿不到应用数据目录，这一档只存在内存里"), error);
    return std::nullopt;
  }
  return *folder + QStringLiteral("/world_prefs.json");
}

QCoro::Task<void> WorldPrefs::ensureLoaded() {
  if (!loaded_) loadNow();
  co_return;
}

QCoro::Task<void> WorldPrefs::load() {
  loadNow();
  co_return;
}

// Fields are replaced just where the file offers something usable: on a read or parse failure
// memory stays as it was, and a file without a numeric historyRows leaves the depth and its set
// flag alone. changed() is not emitted, so callers must read the values after loading.
void WorldPrefs::loadNow() {
  const auto path = filePath();
  if (path && QFile::exists(*path)) {
    QFile f(*path);
    if (!f.open(QIODevice::ReadOnly)) {
      logLine(kPrefsTag, QStringLiteral("读取失败，先用默认值"), f.errorString());
    } else {
      const QByteArray bytes = f.readAll();
      // A blank file is treated like a missing one and is not logged as a parse failure.
      if (!trimmed(QString::fromUtf8(bytes)).isEmpty()) {
        QString error;
        const auto json = parseJson(bytes, &error);
        if (!json) {
          logLine(kPrefsTag, QStringLiteral("读取失败，先用默认值"), error);
        } else if (json->is_object()) {
          const Json& rows = worldField(*json, {"historyRows"});
          if (rows.is_number()) {
            // The file may have been edited by hand, so the depth is clamped here as well: 900
            // becomes 60.
            historyRows_ = clampHistoryRows(worldIntOf(rows));
            historyRowsSet_ = true;
          }
          const Json& sessions = worldField(*json, {"sessionsCache"});
          sessionsCache_.clear();
          if (sessions.is_array())
            for (const Json& item : sessions)
              if (auto row = WorldSessionRow::fromJson(item); !row.id.isEmpty()) sessionsCache_.append(row);
          const Json& saves = worldField(*json, {"savesCache"});
          savesCache_.clear();
          if (saves.is_array())
            for (const Json& item : saves)
              if (auto row = WorldSaveRow::fromJson(item); !row.id.isEmpty()) savesCache_.append(row);
        }
      }
    }
  }
  // Set even after a failure, so ensureLoaded does not retry; an explicit load() does.
  loaded_ = true;
}

QCoro::Task<void> WorldPrefs::setHistoryRows(int64_t rows) {
  const int clamped = clampHistoryRows(rows);
  // Set before the early return, so choosing the present value still counts as a choice in memory,
  // without a signal or a write.
  historyRowsSet_ = true;
  if (clamped == historyRows_) co_return;
  historyRows_ = clamped;
  // Announced before the write, so listeners get the new depth even when saving fails.
  Q_EMIT changed();
  saveNow();
}

QCoro::Task<void> WorldPrefs::save() {
  saveNow();
  co_return;
}

bool WorldPrefs::saveNow() {
  const auto path = filePath();
  if (!path) return false;
  Json j = Json::object();
  j["version"] = 1;
  j["historyRows"] = historyRows_;
  // Empty caches are left out; loadNow reads a missing key as an empty list.
  if (!sessionsCache_.isEmpty()) {
    Json list = Json::array();
    for (const auto& r : sessionsCache_) list.push_back(r.toJson());
    j["sessionsCache"] = std::move(list);
  }
  if (!savesCache_.isEmpty()) {
    Json list = Json::array();
    for (const auto& r : savesCache_) list.push_back(r.toJson());
    j["savesCache"] = std::move(list);
  }
  if (const auto failure = writeFileDurably(*path, dumpJson(j))) {
    logLine(kPrefsTag, QStringLiteral("写入失败，这次改动只在本次会话生效"), failure->text());
    return false;
  }
  return true;
}

}  // namespace pnd
