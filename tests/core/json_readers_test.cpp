#include "core/json.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <type_traits>
#include <vector>

using namespace pnd;

namespace {

// What a reader made of a field: the value, "—" for nothing, or which way it
// refused it.
template <typename T>
QString shown(const T& v) {
  if constexpr (std::is_same_v<T, QString>) return QStringLiteral("'") + v + QStringLiteral("'");
  else if constexpr (std::is_same_v<T, bool>) return v ? QStringLiteral("true") : QStringLiteral("false");
  else return QString::number(v);
}

template <typename T>
QString shown(const std::optional<T>& v) {
  return v ? shown(*v) : QStringLiteral("—");
}

template <typename Read>
QString outcome(Read read, const Json& obj) {
  try {
    return shown(read(obj));
  } catch (const JsonFieldError& e) {
    EXPECT_EQ(e.key(), QStringLiteral("k"));
    return e.missing() ? QStringLiteral("missing!") : QStringLiteral("type!");
  }
}

struct ReaderRow {
  const char* name;
  std::function<QString(const Json&)> read;
  std::array<const char*, 7> expected;
};

template <typename F>
std::function<QString(const Json&)> reader(F f) {
  return [f](const Json& obj) { return outcome([&](const Json& o) { return f(o, std::initializer_list<const char*>{"k"}); }, obj); };
}

}  // namespace

TEST(JsonReaders, EachReaderOnEachKindOfField) {
  // Columns: missing, null, a text, an integer, a fraction, a bool, blank text.
  const std::array<Json, 7> fields = {Json::object(),          Json{{"k", nullptr}}, Json{{"k", " abc "}},
                                      Json{{"k", 7}},          Json{{"k", 2.5}},     Json{{"k", true}},
                                      Json{{"k", " \u3000"}}};
  const auto req = [](auto f) { return reader([f](const Json& o, auto keys) { return f(o, keys, {}); }); };
  const std::vector<ReaderRow> rows = {
      {"requireString", req(requireString), {"missing!", "missing!", "' abc '", "type!", "type!", "type!", "' \u3000'"}},
      {"requireInteger", req(requireInteger), {"missing!", "missing!", "type!", "7", "type!", "type!", "type!"}},
      {"requireNumber", req(requireNumber), {"missing!", "missing!", "type!", "7", "2.5", "type!", "type!"}},
      {"requireBool", req(requireBool), {"missing!", "missing!", "type!", "type!", "type!", "true", "type!"}},
      {"checkedString", req(checkedString), {"—", "—", "' abc '", "type!", "type!", "type!", "' \u3000'"}},
      {"checkedInteger", req(checkedInteger), {"—", "—", "type!", "7", "type!", "type!", "type!"}},
      {"checkedNumber", req(checkedNumber), {"—", "—", "type!", "7", "2.5", "type!", "type!"}},
      {"checkedBool", req(checkedBool), {"—", "—", "type!", "type!", "type!", "true", "type!"}},
      {"optionalString", reader(optionalString), {"—", "—", "'abc'", "—", "—", "—", "—"}},
      {"optionalInteger", reader(optionalInteger), {"—", "—", "—", "7", "—", "—", "—"}},
      {"optionalNumber", reader(optionalNumber), {"—", "—", "—", "7", "2.5", "—", "—"}},
      {"optionalBool", reader(optionalBool), {"—", "—", "—", "—", "—", "true", "—"}},
  };
  const char* columns[] = {"missing", "null", "text", "integer", "fraction", "bool", "blank"};
  for (const ReaderRow& row : rows)
    for (size_t c = 0; c < fields.size(); ++c)
      EXPECT_EQ(row.read(fields[c]), QString::fromUtf8(row.expected[c])) << row.name << " on " << columns[c];
}

TEST(JsonReaders, KeysRefusalsAndMessages) {
  // The first key with a non-null value is read; a null one is passed over.
  const Json j = {{"apiKey", nullptr}, {"api_key", "sk"}, {"count", 3}};
  EXPECT_EQ(checkedString(j, {"apiKey", "api_key"}), QStringLiteral("sk"));
  EXPECT_EQ(requireInteger(j, {"total", "count"}), 3);
  // Not an object: every field is missing.
  EXPECT_FALSE(checkedBool(Json::array(), {"k"}));
  EXPECT_FALSE(optionalString(Json("text"), {"k"}));

  // The refusal names the first key asked for, and a protocol's own error
  // type comes out of the reader.
  struct ProtocolError {
    std::string key;
    JsonKind kind;
    bool missing;
  };
  const JsonFieldRefusal own = [](const char* key, JsonKind kind, bool missing) {
    throw ProtocolError{key, kind, missing};
  };
  try {
    checkedInteger(Json{{"size_bytes", 1.5}}, {"sizeBytes", "size_bytes"}, own);
    ADD_FAILURE() << "a fraction was read as an integer";
  } catch (const ProtocolError& e) {
    EXPECT_EQ(e.key, "sizeBytes");
    EXPECT_EQ(e.kind, JsonKind::integer);
    EXPECT_FALSE(e.missing);
  }
  // A refusal that returns still stops the read.
  EXPECT_THROW(requireBool(Json::object(), {"k"}, [](const char*, JsonKind, bool) {}), JsonFieldError);

  // The messages are Chinese and name the key.
  try {
    requireString(Json::object(), {"title"});
    ADD_FAILURE();
  } catch (const JsonFieldError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("缺少字段“title”"));
    EXPECT_EQ(QString::fromUtf8(e.what()), e.message());
  }
  try {
    requireBool(Json{{"on", "yes"}}, {"on"});
    ADD_FAILURE();
  } catch (const JsonFieldError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("字段“on”应为布尔值（true 或 false）"));
  }
}

// A string written straight into a JSON text is the text dumpJson writes for
// it: quotes and backslashes, each control, a slash, DEL, Chinese, an emoji
// and a surrogate left alone.
TEST(JsonWriter, AStringIsWrittenAsDumpJsonWritesIt) {
  QString controls;
  for (char16_t c = 0; c < 0x20; ++c) controls += QChar(c);
  const QString cases[] = {
      QString(),
      QStringLiteral("plain"),
      QStringLiteral("他说：\"走吧\"\\ 再见"),
      controls,
      QStringLiteral("a/b\x7f"),
      QStringLiteral("雨夜😀\r\n\t"),
      QString(QChar(0xD800)) + QStringLiteral("x") + QChar(0xDC00),
  };
  for (const QString& text : cases) {
    QByteArray written = "[";
    appendJsonString(written, text);
    written += ']';
    EXPECT_EQ(written, dumpJson(Json::array({toStd(text)}))) << text.toStdString();
    const std::optional<Json> back = parseJson(written);
    ASSERT_TRUE(back) << written.toStdString();
  }
}
