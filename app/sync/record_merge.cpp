/*
 * Merges two versions of a JSON object key by key. A key held by one side is copied, a key where
 * both hold record lists is merged by id, and any other shared key is taken whole from the newer
 * side. The result keeps this machine's record order, with the other side's additional records
 * after it. The two flags tell the caller whose version of a shared record was dropped.
 */
#include "sync/record_merge.h"

#include "core/json.h"
#include "core/micro_time.h"
#include "sync/sync_catalog.h"

#include <QHash>
#include <QStringList>

namespace pnd {

namespace {

// An empty array passes, so a list emptied on one side still merges with the other's records. One
// element without a string id makes the whole array an ordinary value.
bool isRecordList(const Json& v) {
  if (!v.is_array()) return false;
  for (const Json& e : v) {
    const Json* id = e.is_object() ? jsonField(e, {"id"}) : nullptr;
    if (!id || !id->is_string()) return false;
  }
  return true;
}

QString idOf(const Json& record) { return jsonString(record, {"id"}); }

// The first key that parses wins; an unreadable "updatedAt" falls through to the creation time.
std::optional<MicroTime> timeOf(const Json& record) {
  for (const char* key : {"updatedAt", "updated_at", "createdAt", "created_at"}) {
    const Json* v = jsonField(record, {key});
    if (v && v->is_string())
      if (const auto t = MicroTime::parseIso(fromStd(v->get<std::string>()))) return t;
  }
  return std::nullopt;
}

}  // namespace

// The path must be exactly group and file name; the same file name one folder deeper does not
// match.
bool isRecordListPath(const QString& remotePath) {
  const QString group = remotePath.section(u'/', 0, 0);
  if (group == QStringLiteral("小说") || group == QStringLiteral("技能")) return false;
  const QString name = syncAppDataFileName(group);
  return !name.isEmpty() && remotePath == group + u'/' + name;
}

std::optional<RecordMerge> mergeRecordLists(const QString& mine, const QString& theirs, bool theirsNewer) {
  const auto a = parseJson(mine.toUtf8());
  const auto b = parseJson(theirs.toUtf8());
  if (!a || !b || !a->is_object() || !b->is_object()) return std::nullopt;
  RecordMerge out;
  const Json& newer = theirsNewer ? *b : *a;
  Json merged = Json::object();
  bool anyList = false;
  QStringList keys;
  for (auto it = a->begin(); it != a->end(); ++it) keys << fromStd(it.key());
  for (auto it = b->begin(); it != b->end(); ++it)
    if (!keys.contains(fromStd(it.key()))) keys << fromStd(it.key());
  for (const QString& key : keys) {
    const std::string k = toStd(key);
    const Json* x = a->contains(k) ? &(*a)[k] : nullptr;
    const Json* y = b->contains(k) ? &(*b)[k] : nullptr;
    if (!x || !y) {
      merged[k] = x ? *x : *y;
      continue;
    }
    if (!isRecordList(*x) || !isRecordList(*y)) {
      merged[k] = newer.contains(k) ? newer[k] : *x;
      continue;
    }
    anyList = true;
    // Points into the parsed document of the other side, which must stay unchanged while the list
    // is built.
    QHash<QString, const Json*> theirsById;
    for (const Json& r : *y) theirsById.insert(idOf(r), &r);
    Json list = Json::array();
    QHash<QString, bool> placed;
    for (const Json& r : *x) {
      const QString id = idOf(r);
      if (placed.contains(id)) continue;
      placed.insert(id, true);
      const Json* other = theirsById.value(id, nullptr);
      // Equal records set no flag, as neither side loses anything.
      if (!other || *other == r) {
        list.push_back(r);
        continue;
      }
      const auto tm = timeOf(r), tt = timeOf(*other);
      // Two different times decide: mine at 10:00 against theirs at 10:05 takes theirs and sets
      // mineLost. A missing or equal time leaves it to theirsNewer.
      const bool takeTheirs = (tm && tt && *tm != *tt) ? *tt > *tm : theirsNewer;
      list.push_back(takeTheirs ? *other : r);
      (takeTheirs ? out.mineLost : out.theirsLost) = true;
    }
    for (const Json& r : *y) {
      const QString id = idOf(r);
      if (placed.contains(id)) continue;
      placed.insert(id, true);
      list.push_back(r);
    }
    merged[k] = std::move(list);
  }
  // Without a key that is a record list on both sides there was nothing to merge by id, and the
  // caller must settle the files another way.
  if (!anyList) return std::nullopt;
  out.merged = dumpJson(merged);
  return out;
}

}  // namespace pnd
