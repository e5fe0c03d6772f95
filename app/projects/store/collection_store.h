#pragma once

#include "core/json.h"
#include "core/mutation_result.h"
#include "core/storage_service.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace pnd {

inline constexpr char16_t kProjectsCollection[] = u"projects";
inline constexpr char16_t kDocumentsCollection[] = u"documents";

// JSON collections of records keyed by their text "id", kept by the storage
// service in its data folder. Every change joins the storage service's one
// queue.
class CollectionStore {
 public:
  // The storage service outlives the store.
  explicit CollectionStore(StorageService* storage);

  // Once: makes sure the storage service has its data folder.
  VoidResult init();
  bool isReady() const { return ready_; }

  // The rows in file order; with a filter, the rows where every filter key
  // holds the filter's value (a key missing in a row counts as null). At
  // most 1,048,576 rows.
  QCoro::Task<JsonRecords> query(QString collection, Json filter = Json());
  // The first row with that id, or nothing (read errors too).
  QCoro::Task<std::optional<Json>> get(QString collection, QString id);
  // Replaces the first row with that id, or appends the row.
  QCoro::Task<VoidResult> put(QString collection, QString id, Json row);
  // Removes every row with that id.
  QCoro::Task<VoidResult> remove(QString collection, QString id);
  // Many puts and removals in one read and one write: each row replaces the
  // first row with its id or is appended, in order; then every row whose id
  // is among `removeIds` goes.
  QCoro::Task<VoidResult> putMany(QString collection, std::vector<std::pair<QString, Json>> rows,
                                  QStringList removeIds = {});

  StorageService* storage() const { return storage_; }

  // The rows of a collection whose stored text holds `needle` (a value as
  // dumpJson writes it), read on the calling thread: the other rows of the
  // file are not parsed, so one novel's rows cost what they weigh, not what
  // the whole index does. When the file cannot be read so, every row the
  // storage service reads (its log lines and backup included). Callers
  // filter what they get. With `unmentionedIsEmpty`, a file that nowhere
  // holds the needle reads as no rows without being judged further: for a
  // caller whose rows only spare it work (a damaged file's backup is the
  // next write's to take up).
  static JsonRecords rowsMentioningNow(const StorageService* storage, const QString& collection, QByteArrayView needle,
                                       bool unmentionedIsEmpty = false);

 private:
  StorageService* storage_;
  bool ready_ = false;
};

// The pure step behind putMany, shared with the benchmarks.
JsonRecords applyPutMany(JsonRecords records, const std::vector<std::pair<QString, Json>>& rows,
                         const QStringList& removeIds);

}  // namespace pnd
