#include "core/json.h"

#include <cmath>

namespace pnd {

QByteArray dumpJson(const Json& value, int indent) {
  const std::string s = value.dump(indent, ' ', false, Json::error_handler_t::replace);
  return QByteArray::fromStdString(s);
}

std::optional<Json> parseJson(QByteArrayView text, QString* error) {
  if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

std::optional<Json> parseJson(QByteArrayView text) { return parseJson(text, nullptr); }

const Json* jsonField(const Json& obj, std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return nullptr;
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end()) return &*it;
  }
  return nullptr;
}

std::optional<QString> jsonOptString(const Json& obj, std::initializer_list<const char*> keys) {
  const Json* v = jsonField(obj, keys);
  if (!v || !v->is_string()) return std::nullopt;
  return QString::fromStdString(v->get_ref<const std::string&>());
}

QString jsonString(const Json& obj, std::initializer_list<const char*> keys, const QString& fallback) {
  return jsonOptString(obj, keys).value_or(fallback);
}

std::optional<int64_t> jsonOptInt(const Json& obj, std::initializer_list<const char*> keys) {
  const Json* v = jsonField(obj, keys);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

int64_t jsonInt(const Json& obj, std::initializer_list<const char*> keys, int64_t fallback) {
  return jsonOptInt(obj, keys).value_or(fallback);
}

double jsonDouble(const Json& obj, std::initializer_list<const char*> keys, double fallback) {
  const Json* v = jsonField(obj, keys);
  if (!v || !v->is_number()) return fallback;
  const double d = v->get<double>();
  return std::isfinite(d) ? d : fallback;
}

bool jsonBool(const Json& obj, std::initializer_list<const char*> keys, bool fallback) {
  const Json* v = jsonField(obj, keys);
  if (!v || !v->is_boolean()) return fallback;
  return v->get<bool>();
}

QStringList jsonStringList(const Json& obj, std::initializer_list<const char*> keys) {
  QStringList out;
  const Json* v = jsonField(obj, keys);
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v)
    if (e.is_string()) out.append(QString::fromStdString(e.get_ref<const std::string&>()));
  return out;
}

}  // namespace pnd
