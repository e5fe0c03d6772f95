#include "projects/store/collection_store.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <QSet>

namespace pnd {

CollectionStore::CollectionStore(StorageService* storage) : storage_(storage) {}

VoidResult CollectionStore::init() {
  if (ready_) return VoidResult::success();
  // The composition root has normally initialised the storage service
  // already; when not, it takes its default folder (Documents/pendraleth_data)
  // rather than a folder relative to wherever the process happens to run.
  if (!storage_->isInitialised()) {
    VoidResult r = storage_->init();
    if (r.isFailure()) return r;
  }
  ready_ = true;
  return VoidResult::success();
}

JsonRecords CollectionStore::rowsMentioningNow(const StorageService* storage, const QString& collection,
                                               QByteArrayView needle, bool unmentionedIsEmpty) {
  if (!storage) return {};
  if (!storage->isInitialised()) return storage->readListNow(collection);  // says why it reads nothing
  const QString path = storage->collectionPath(collection);
  QFile f(path);
  if (path.isEmpty() || !f.exists()) return storage->readListNow(collection);
  QByteArray bytes;
  if (f.open(QIODevice::ReadOnly)) bytes = f.readAll();
  const QByteArrayView all(bytes);
  qsizetype mention = all.indexOf(needle);
  // A novel's first open finds none of its rows in the whole index.
  if (unmentionedIsEmpty && mention < 0 && f.error() == QFileDevice::NoError) return {};
  const auto elements = f.error() == QFileDevice::NoError ? jsonArrayElements(bytes) : std::nullopt;
  if (!elements) return storage->readListNow(collection);
  JsonRecords out;
  // The mentions are found in the whole text at once: asked element by
  // element, the search costs more than all the rest of the reading.
  for (const QByteArrayView element : *elements) {
    if (mention < 0) break;
    const qsizetype begin = element.data() - all.data();
    const qsizetype end = begin + element.size();
    if (mention < begin) mention = all.indexOf(needle, begin);
    if (mention < 0 || mention >= end) continue;
    if (mention + needle.size() > end) continue;  // runs on past the element: the next one is searched afresh
    mention = all.indexOf(needle, end);
    auto row = parseJson(element);
    // A damaged row is the whole file's reader's to judge.
    if (!row) return storage->readListNow(collection);
    if (row->is_object()) out.push_back(std::move(*row));
  }
  return out;
}

QCoro::Task<JsonRecords> CollectionStore::query(QString collection, Json filter) {
  const bool noFilter = !filter.is_object() || filter.empty();
  // A text the rows must hold narrows what is parsed to the rows that
  // mention it.
  QByteArray needle;
  if (!noFilter)
    for (auto it = filter.begin(); it != filter.end() && needle.isEmpty(); ++it)
      if (it.value().is_string()) needle = dumpJson(it.value());
  JsonRecords all;
  if (needle.isEmpty()) {
    auto reading = storage_->readList(collection);
    all = co_await std::move(reading);
  } else {
    auto reading = QtConcurrent::run(
        [storage = storage_, collection, needle] { return rowsMentioningNow(storage, collection, needle); });
    all = co_await std::move(reading);
  }
  JsonRecords out;
  for (Json& row : all) {
    if (out.size() >= size_t(StorageService::kQueryLimit)) break;
    bool match = true;
    if (!noFilter) {
      for (auto it = filter.begin(); it != filter.end(); ++it) {
        const auto f = row.find(it.key());
        const Json& value = f == row.end() ? Json() : *f;
        if (value != it.value()) {
          match = false;
          break;
        }
      }
    }
    if (match) out.push_back(std::move(row));
  }
  co_return out;
}

QCoro::Task<std::optional<Json>> CollectionStore::get(QString collection, QString id) {
  auto finding = storage_->get(collection, Json(toStd(id)));
  co_return co_await std::move(finding);
}

QCoro::Task<VoidResult> CollectionStore::put(QString collection, QString id, Json row) {
  auto writing = storage_->enqueueWrite(collection, Json(toStd(id)), std::move(row));
  co_return co_await std::move(writing);
}

QCoro::Task<VoidResult> CollectionStore::remove(QString collection, QString id) {
  auto removing = storage_->enqueueRemove(collection, Json(toStd(id)));
  co_return co_await std::move(removing);
}

JsonRecords applyPutMany(JsonRecords records, const std::vector<std::pair<QString, Json>>& rows,
                         const QStringList& removeIds) {
  // Where each id first occurs, so a batch costs one pass, not one per row.
  QHash<QString, size_t> firstIndex;
  firstIndex.reserve(qsizetype(records.size() + rows.size()));
  auto idOf = [](const Json& row) -> std::optional<QString> {
    const auto it = row.find("id");
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return fromStd(it->get_ref<const std::string&>());
  };
  for (size_t i = 0; i < records.size(); ++i)
    if (const auto id = idOf(records[i]); id && !firstIndex.contains(*id)) firstIndex.insert(*id, i);
  for (const auto& [id, row] : rows) {
    const auto it = firstIndex.constFind(id);
    if (it != firstIndex.constEnd()) {
      records[*it] = row;
    } else {
      firstIndex.insert(id, records.size());
      records.push_back(row);
    }
  }
  if (removeIds.isEmpty()) return records;
  const QSet<QString> gone(removeIds.begin(), removeIds.end());
  JsonRecords kept;
  kept.reserve(records.size());
  for (Json& row : records) {
    const auto id = idOf(row);
    if (id && gone.contains(*id)) continue;
    kept.push_back(std::move(row));
  }
  return kept;
}

QCoro::Task<VoidResult> CollectionStore::putMany(QString collection, std::vector<std::pair<QString, Json>> rows,
                                                 QStringList removeIds) {
  if (rows.empty() && removeIds.isEmpty()) co_return VoidResult::success();
  auto updating = storage_->enqueueUpdate(
      collection, [rows = std::move(rows), removeIds = std::move(removeIds)](JsonRecords records) {
        return applyPutMany(std::move(records), rows, removeIds);
      });
  co_return co_await std::move(updating);
}

}  // namespace pnd
