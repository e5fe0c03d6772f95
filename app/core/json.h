#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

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
// A string's JSON text appended to `out`, byte for byte as dumpJson writes
// the string, without building a Json value for it: for writers of long
// texts (a conversation's answers), where the copies into std::string and
// the value's own escaping were most of the time a save took.
void appendJsonString(QByteArray& out, QStringView text);

// The deepest nesting of arrays and objects parseJson accepts.
inline constexpr int kJsonMaxDepth = 256;

// Parses a whole text; a leading UTF-8 BOM is skipped. Nothing for malformed
// input or input nested deeper than kJsonMaxDepth (never throws).
std::optional<Json> parseJson(QByteArrayView text);
// Same, with the parser's message for the log.
std::optional<Json> parseJson(QByteArrayView text, QString* error);

// The elements of a JSON array text, each as the slice of the text that
// holds it (without the spaces around it), found by its brackets, commas and
// strings alone: nothing is parsed, so a slice still goes to parseJson before
// it is used. A reader that wants a few elements of a long list parses only
// those. Nothing when the text is not one array whose brackets and strings
// close (a leading UTF-8 BOM is skipped).
std::optional<std::vector<QByteArrayView>> jsonArrayElements(QByteArrayView text);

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
// The value under key, or nullptr when it is missing or null.
const Json* jsonMember(const Json& obj, const char* key);

// Typed readers. Unlike the tolerant ones above they skip a null value when
// looking for the first key (a record that writes "apiKey": null beside
// "api_key" reads the second), and an integer is only a JSON integer: never
// a fraction, a bool or a text of digits.
enum class JsonKind { text, integer, number, boolean };

// A field a strict reader could not take: missing (or null), or of another
// type. what() and message() name the key (the first one asked for).
class JsonFieldError : public std::runtime_error {
 public:
  JsonFieldError(const char* key, JsonKind expected, bool missing);
  const QString& key() const { return key_; }
  JsonKind expected() const { return expected_; }
  bool missing() const { return missing_; }
  QString message() const;

 private:
  QString key_;
  JsonKind expected_;
  bool missing_;
};

// How a strict reader refuses a field. Empty: it throws JsonFieldError. A
// protocol whose failures have their own type passes a refusal that throws
// that type; should it return, JsonFieldError is thrown all the same.
using JsonFieldRefusal = std::function<void(const char* key, JsonKind expected, bool missing)>;

// Required: a missing, null or mistyped field is refused.
QString requireString(const Json& obj, std::initializer_list<const char*> keys, const JsonFieldRefusal& refuse = {});
int64_t requireInteger(const Json& obj, std::initializer_list<const char*> keys, const JsonFieldRefusal& refuse = {});
double requireNumber(const Json& obj, std::initializer_list<const char*> keys, const JsonFieldRefusal& refuse = {});
bool requireBool(const Json& obj, std::initializer_list<const char*> keys, const JsonFieldRefusal& refuse = {});

// Checked: missing or null gives nothing; present with another type is refused.
std::optional<QString> checkedString(const Json& obj, std::initializer_list<const char*> keys,
                                     const JsonFieldRefusal& refuse = {});
std::optional<int64_t> checkedInteger(const Json& obj, std::initializer_list<const char*> keys,
                                      const JsonFieldRefusal& refuse = {});
std::optional<double> checkedNumber(const Json& obj, std::initializer_list<const char*> keys,
                                    const JsonFieldRefusal& refuse = {});
std::optional<bool> checkedBool(const Json& obj, std::initializer_list<const char*> keys,
                                const JsonFieldRefusal& refuse = {});

// Optional: a value only when present with the right type; never throws.
// optionalString gives the text trimmed (Unicode white space and U+FEFF),
// and nothing for a blank one.
std::optional<QString> optionalString(const Json& obj, std::initializer_list<const char*> keys);
std::optional<int64_t> optionalInteger(const Json& obj, std::initializer_list<const char*> keys);
std::optional<double> optionalNumber(const Json& obj, std::initializer_list<const char*> keys);
std::optional<bool> optionalBool(const Json& obj, std::initializer_list<const char*> keys);

}  // namespace pnd
