#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>

namespace pnd {

// Every stored JSON keeps its documented key order and tells integers from
// fractions, so all of it goes through nlohmann's ordered_json.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// Compact (indent < 0) or indented text: non-ASCII unescaped, "\b \t \n \f
// \r", other controls "\u00xx", "/" unescaped. Invalid UTF-8 inside strings
// is replaced rather than thrown.
QByteArray dumpJson(const Json& value, int indent = -1);

// Parses a whole text; a leading UTF-8 BOM is skipped. Nothing for malformed
// input (never throws).
std::optional<Json> parseJson(QByteArrayView text);
// Same, with the parser's message for the log.
std::optional<Json> parseJson(QByteArrayView text, QString* error);

// Tolerant readers of an object's fields. The first key present wins, so a
// reader passes {"camelCase", "snake_case"}. A missing or mistyped value
// gives the fallback.
QString jsonString(const Json& obj, std::initializer_list<const char*> keys, const QString& fallback = {});
std::optional<QString> jsonOptString(const Json& obj, std::initializer_list<const char*> keys);
int64_t jsonInt(const Json& obj, std::initializer_list<const char*> keys, int64_t fallback = 0);
std::optional<int64_t> jsonOptInt(const Json& obj, std::initializer_list<const char*> keys);
double jsonDouble(const Json& obj, std::initializer_list<const char*> keys, double fallback = 0);
bool jsonBool(const Json& obj, std::initializer_list<const char*> keys, bool fallback = false);
QStringList jsonStringList(const Json& obj, std::initializer_list<const char*> keys);
// The value of the first key present (null Json when none).
const Json* jsonField(const Json& obj, std::initializer_list<const char*> keys);

}  // namespace pnd
