#pragma once

#include "core/json.h"
#include "core/mutation_result.h"
#include "projects/store/stored_time.h"

#include <QString>
#include <initializer_list>
#include <optional>

namespace pnd {

// The strict reader of a stored record: the first key of a list that is
// present and not null gives the value; a value of another type, a missing
// required key or an unreadable time records the first error, after which
// every further read answers nothing.
class RecordReader {
 public:
  RecordReader(const Json& object, QString recordName);

  // The value under the first present key (null and absent count as absent).
  const Json* field(std::initializer_list<const char*> keys) const;

  std::optional<QString> text(std::initializer_list<const char*> keys, bool required = false);
  // Whole numbers only; `truncate` also accepts fractions (cut towards zero).
  std::optional<qint64> integer(std::initializer_list<const char*> keys, bool truncate = false, bool required = false);
  std::optional<StoredTime> time(std::initializer_list<const char*> keys, bool required = false);

  bool failed() const { return error_.has_value(); }
  const MutationError& error() const { return *error_; }

 private:
  void fail(MutationError e);
  QString keyName(std::initializer_list<const char*> keys) const;

  const Json& object_;
  QString recordName_;
  std::optional<MutationError> error_;
};

// `obj` with every key of `updates` set: keys already present keep their
// place, new keys go at the end.
Json mergeKeepingOrder(Json obj, const Json& updates);

}  // namespace pnd
