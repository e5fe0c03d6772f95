/*
 * Keeps the ids of seen notices in memory and mirrors them to a JSON file. The state object fills
 * its list from the store once, at construction; from then on the list in memory leads. A marking
 * call that adds an id runs the callback and then rewrites the file from the whole list. A failed
 * write is only logged, so the mark still holds for the rest of the run.
 */
#include "service_info/notice_read_state.h"

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

#include <QFile>
#include <QStandardPaths>

namespace pnd {

NoticeReadStore::NoticeReadStore(QString path) : path_(std::move(path)) {}

QString NoticeReadStore::defaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
         QStringLiteral("/pendraleth_data/notice_read_state.json");
}

VoidResult NoticeReadStore::save(const QStringList& readIds) const {
  // New ids are appended, so the tail is the newest: of 503 ids, mid(3) drops the three oldest
  // from the file only.
  const QStringList kept = readIds.size() > kKeptIds ? readIds.mid(readIds.size() - kKeptIds) : readIds;
  Json doc = Json::object();
  doc["version"] = 1;
  Json list = Json::array();
  for (const QString& id : kept) list.push_back(toStd(id));
  doc["readIds"] = std::move(list);
  if (const std::optional<DurableWriteFailure> failed = writeFileDurably(path_, dumpJson(doc))) {
    return VoidResult::failure(MutationError(failed->text(), QStringLiteral("FILE_SYSTEM_ERROR")));
  }
  return VoidResult::success();
}

QStringList NoticeReadStore::load() const {
  QStringList out;
  // The backup is tried only when the main file can't be opened, doesn't parse or has no readIds
  // array. An empty array is a valid answer and ends the search.
  for (const QString& candidate : {path_, backupPathOf(path_)}) {
    QFile f(candidate);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const std::optional<Json> doc = parseJson(f.readAll());
    const Json* ids = doc && doc->is_object() ? jsonField(*doc, {"readIds"}) : nullptr;
    if (!ids || !ids->is_array()) continue;
    for (const Json& id : *ids) {
      if (!id.is_string()) continue;
      const QString text = trimmed(fromStd(id.get<std::string>()));
      if (!text.isEmpty() && !out.contains(text)) out << text;
    }
    return out;
  }
  return out;
}

NoticeReadState::NoticeReadState(std::optional<NoticeReadStore> store, std::function<void()> changed)
    : store_(std::move(store)), changed_(std::move(changed)) {
  if (store_) ids_ = store_->load();
}

bool NoticeReadState::markRead(const QString& idIn) {
  const QString id = trimmed(idIn);
  if (id.isEmpty() || ids_.contains(id)) return false;
  ids_ << id;
  // Runs before the write, so a callback must read the set from memory, not from the file.
  if (changed_) changed_();
  save();
  return true;
}

bool NoticeReadState::markAllRead(const QStringList& listedIds) {
  bool any = false;
  for (const QString& id : listedIds) {
    if (id.isEmpty() || ids_.contains(id)) continue;
    ids_ << id;
    any = true;
  }
  if (!any) return false;
  if (changed_) changed_();
  save();
  return true;
}

void NoticeReadState::save() const {
  if (!store_) return;
  if (const auto result = store_->save(ids_); const MutationError* e = result.errorOrNull()) {
    logLine(QStringLiteral("NoticeCenterService: "), QStringLiteral("已读状态没写进盘"), e->message());
  }
}

}  // namespace pnd
