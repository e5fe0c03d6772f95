/*
 * Takes typed values out of one JSON record and keeps the first thing that went wrong. The typed
 * reads look their value up through field, and a bad one goes to fail, which stores an error only
 * while there is none. A caller can therefore read a whole record in a row and test failed at the
 * end; an absent optional value also comes back empty, so only failed tells the two apart.
 * mergeKeepingOrder serves the way back, setting new values in an existing object.
 */
#include "projects/store/record_reader.h"

#include "projects/store/store_errors.h"

#include <cmath>

namespace pnd {

// Only a reference to the object is kept, so the object must outlive the reader.
RecordReader::RecordReader(const Json& object, QString recordName) : object_(object), recordName_(std::move(recordName)) {
  if (!object_.is_object()) fail(typeError(recordName_ + QStringLiteral(" 不是 JSON 对象")));
}

void RecordReader::fail(MutationError e) {
  if (!error_) error_ = std::move(e);
}

QString RecordReader::keyName(std::initializer_list<const char*> keys) const {
  return QString::fromLatin1(*keys.begin());
}

const Json* RecordReader::field(std::initializer_list<const char*> keys) const {
  if (!object_.is_object()) return nullptr;
  for (const char* k : keys) {
    auto it = object_.find(k);
    if (it != object_.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

std::optional<QString> RecordReader::text(std::initializer_list<const char*> keys, bool required) {
  if (failed()) return std::nullopt;
  const Json* v = field(keys);
  if (!v) {
    if (required) fail(formatError(recordName_ + QStringLiteral(" 缺少 ") + keyName(keys)));
    return std::nullopt;
  }
  if (!v->is_string()) {
    fail(typeError(recordName_ + QStringLiteral(" 的 ") + keyName(keys) + QStringLiteral(" 应为文本")));
    return std::nullopt;
  }
  return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<qint64> RecordReader::integer(std::initializer_list<const char*> keys, bool truncate, bool required) {
  if (failed()) return std::nullopt;
  const Json* v = field(keys);
  if (!v) {
    if (required) fail(formatError(recordName_ + QStringLiteral(" 缺少 ") + keyName(keys)));
    return std::nullopt;
  }
  if (v->is_number_integer()) return v->get<qint64>();
  if (v->is_number_float() && truncate) {
    const double d = v->get<double>();
    // 2^63 is about 9.223e18, so this bound keeps the cast within qint64; NaN and infinities fall
    // through to the error. -2.7 gives -2.
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<qint64>(d);
  }
  fail(typeError(recordName_ + QStringLiteral(" 的 ") + keyName(keys) + QStringLiteral(" 应为整数")));
  return std::nullopt;
}

std::optional<StoredTime> RecordReader::time(std::initializer_list<const char*> keys, bool required) {
  // text has already recorded a missing required value or a wrong type, so an empty result needs
  // no second error.
  const auto t = text(keys, required);
  if (!t) return std::nullopt;
  const auto parsed = StoredTime::parse(*t);
  if (!parsed) fail(formatError(recordName_ + QStringLiteral(" 的 ") + keyName(keys) + QStringLiteral(" 不是有效时间: ") + *t));
  return parsed;
}

Json mergeKeepingOrder(Json obj, const Json& updates) {
  if (!obj.is_object()) obj = Json::object();
  for (auto it = updates.begin(); it != updates.end(); ++it) obj[it.key()] = it.value();
  return obj;
}

}  // namespace pnd
