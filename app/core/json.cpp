/*
 * Writes and parses JSON text, and reads typed fields out of parsed objects. Text passes a depth
 * check before the recursive parser sees it, while jsonArrayElements() cuts an array into slices
 * without parsing. The field readers rest on two lookups: jsonField() stops at the first key
 * present, even a null one, and typedField() passes over nulls. On the second, typed() serves the
 * require and checked readers, which refuse a wrong type by throwing, and ofKind() serves the
 * optional ones, which give nothing instead.
 */
#include "core/json.h"

#include "core/text.h"

#include <cmath>
#include <cstring>

namespace pnd {

QByteArray dumpJson(const Json& value, int indent) {
  const std::string s = value.dump(indent, ' ', false, Json::error_handler_t::replace);
  return QByteArray::fromStdString(s);
}

void appendJsonString(QByteArray& out, QStringView text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // UTF-16 to UTF-8 and the escapes in one pass, into room made beforehand:
  // three bytes a unit (a surrogate pair's four are two units'), more only
  // where an escape comes.
  qsizetype used = out.size();
  // Three bytes for each unit plus the two quotes. The surplus is cut off at the end, so nothing
  // may return early between here and the last resize.
  out.resize(used + 3 * text.size() + 2);
  char* p = out.data() + used;
  const char16_t* s = text.utf16();
  const char16_t* const end = s + text.size();
  // Makes sure that `extra` bytes, the worst case of the units still unread and the closing quote
  // all fit. For "a" and a newline appended to an empty array, 8 bytes were made; at the newline 2
  // are used, so 2 + 6 + 0 + 1 = 9 are needed and the array grows.
  const auto room = [&](qsizetype extra) {
    used = p - out.constData();
    const qsizetype needed = used + extra + 3 * (end - s) + 1;
    // The array's own growth is geometric: an escape now and then costs no
    // copy of all that was written before it.
    if (needed > out.size()) {
      out.resize(needed);
      // Resizing may move the bytes, so the write pointer is rebuilt from its offset.
      p = out.data() + used;
    }
  };
  *p++ = '"';
  while (s != end) {
    const char16_t u = *s++;
    if (u < 0x80) {
      // DEL (0x7F) counts as plain here and is written unescaped.
      if (u >= 0x20 && u != u'"' && u != u'\\') {
        *p++ = char(u);
        continue;
      }
      // Six bytes is the longest escape, a backslash, "u" and four hex digits. `s` is already past
      // this unit, so room() does not count it again.
      room(6);
      *p++ = '\\';
      switch (u) {
        case u'"': *p++ = '"'; break;
        case u'\\': *p++ = '\\'; break;
        case u'\b': *p++ = 'b'; break;
        case u'\t': *p++ = 't'; break;
        case u'\n': *p++ = 'n'; break;
        case u'\f': *p++ = 'f'; break;
        case u'\r': *p++ = 'r'; break;
        default:
          *p++ = 'u';
          *p++ = '0';
          *p++ = '0';
          *p++ = kHex[u >> 4];
          *p++ = kHex[u & 0xF];
      }
    } else if (u < 0x800) {
      *p++ = char(0xC0 | (u >> 6));
      *p++ = char(0x80 | (u & 0x3F));
    } else if (QChar::isHighSurrogate(u) && s != end && QChar::isLowSurrogate(*s)) {
      // Takes the second unit too, which is why the condition checked `s != end` first. U+1F600,
      // stored as D83D DE00, becomes F0 9F 98 80.
      const char32_t c = QChar::surrogateToUcs4(u, *s++);
      *p++ = char(0xF0 | (c >> 18));
      *p++ = char(0x80 | ((c >> 12) & 0x3F));
      *p++ = char(0x80 | ((c >> 6) & 0x3F));
      *p++ = char(0x80 | (c & 0x3F));
    } else if (QChar::isSurrogate(u)) {
      // A lone surrogate, written as the toolkit's UTF-8 writes it.
      *p++ = '?';
    } else {
      *p++ = char(0xE0 | (u >> 12));
      *p++ = char(0x80 | ((u >> 6) & 0x3F));
      *p++ = char(0x80 | (u & 0x3F));
    }
  }
  *p++ = '"';
  // Drops the room that was not used, leaving the earlier content and the new string.
  out.resize(p - out.constData());
}

namespace {

// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing it (brackets inside strings do not count). Linear, no recursion.
int nestingDepth(QByteArrayView text, int stopAbove) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      // A new deepest level is recorded and compared with the limit in one step. With a limit of
      // 256 the 257th open level returns 257 at once, and the rest of the text is not scanned.
      if (++depth > deepest && (deepest = depth) > stopAbove) return deepest;
    } else if (c == ']' || c == '}') {
      // A stray closing bracket does not push the count below zero, where it would hide later
      // nesting. Malformed text is left to the parser to refuse.
      if (depth > 0) --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<Json> parseJson(QByteArrayView text, QString* error) {
  if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
  // Everything the program reads (stores, imports, servers) comes here; a
  // tree nested without end would take the stack with it in the recursive
  // steps that follow a parse (copy, compare, dump).
  if (nestingDepth(text, kJsonMaxDepth) > kJsonMaxDepth) {
    if (error) *error = QStringLiteral("JSON 嵌套超过 %1 层，不读").arg(kJsonMaxDepth);
    return std::nullopt;
  }
  try {
    // The parser throws on malformed text, including anything but white space after the value; the
    // catch turns that into an empty result.
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return std::nullopt;
  }
}

std::optional<Json> parseJson(QByteArrayView text) { return parseJson(text, nullptr); }

// Walks the text once, with `start` marking the element being read and `depth` the brackets open
// inside it. For [1, {"a":[2,3]} ] it gives the slices 1 and {"a":[2,3]}: the comma between 2 and
// 3 is at depth 2 and splits nothing. The slices point into the caller's text, which must outlive
// them.
std::optional<std::vector<QByteArrayView>> jsonArrayElements(QByteArrayView text) {
  if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && isSpace(*p)) ++p;
  if (p == end || *p != '[') return std::nullopt;
  ++p;
  std::vector<QByteArrayView> out;
  // The element being read begins at `start` (nullptr between elements).
  const char* start = nullptr;
  // Ends the element just before `at`, without the white space in front of it, and clears `start`
  // so that the next character begins a new one.
  auto close = [&](const char* at) {
    const char* e = at;
    while (e > start && isSpace(e[-1])) --e;
    out.emplace_back(start, e - start);
    start = nullptr;
  };
  int depth = 0;  // inside the top-level array
  bool closed = false;
  while (p < end) {
    const char c = *p;
    // Strings are skipped whole, so brackets and commas inside them do not count.
    if (c == '"') {
      if (!start) start = p;
      // To the string's closing quote: the next quote not escaped, one
      // preceded by an even run of backslashes.
      for (const char* from = p + 1;;) {
        const auto* q = static_cast<const char*>(std::memchr(from, '"', size_t(end - from)));
        if (!q) return std::nullopt;
        const char* b = q;
        while (b > from && b[-1] == '\\') --b;
        if ((q - b) % 2 == 0) {
          p = q + 1;
          break;
        }
        from = q + 1;
      }
      continue;
    }
    // White space neither begins nor ends an element. "1 2" therefore stays one slice, for
    // parseJson to refuse.
    if (isSpace(c)) {
      ++p;
      continue;
    }
    // Both bracket kinds share one counter, so a mismatched pair such as {] is not noticed here
    // but when the slice is parsed.
    if (c == '[' || c == '{') {
      if (!start) start = p;
      ++depth;
    } else if (c == ']' || c == '}') {
      // At depth 0 a closing bracket can only belong to the top-level array. With no element open
      // and none collected it was "[]", which gives an empty list, not a refusal.
      if (depth == 0) {
        if (c != ']') return std::nullopt;
        if (start) close(p);
        else if (!out.empty()) return std::nullopt;  // "[1,]"
        closed = true;
        ++p;
        break;
      }
      --depth;
    } else if (c == ',' && depth == 0) {
      if (!start) return std::nullopt;  // "[,1]" or "[1,,2]"
      close(p);
    } else if (!start) {
      start = p;
    }
    ++p;
  }
  if (!closed) return std::nullopt;
  while (p < end && isSpace(*p)) ++p;
  // Anything but white space after the array means the text is not one array.
  if (p != end) return std::nullopt;
  return out;
}

// Unlike jsonField(), treats a null value as missing. The pointer leads into `obj` and lasts only
// as long as that value stays in place.
const Json* jsonMember(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// A null under an earlier key still wins: for {"a": null, "b": 1} and the keys a, b it returns the
// null, and a caller wanting a number then uses its fallback.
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
    // The cast is undefined for a double outside the range of int64_t, hence bounds slightly
    // inside it. Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

int64_t jsonInt(const Json& obj, std::initializer_list<const char*> keys, int64_t fallback) {
  return jsonOptInt(obj, keys).value_or(fallback);
}

double jsonDouble(const Json& obj, std::initializer_list<const char*> keys, double fallback) {
  // Integers are numbers too, so 3 reads as 3.0.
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
  // Elements that are not strings are left out, so ["a", 1, "b"] gives a and b.
  for (const Json& e : *v)
    if (e.is_string()) out.append(QString::fromStdString(e.get_ref<const std::string&>()));
  return out;
}

namespace {

// The first key whose value is present and not null.
const Json* typedField(const Json& obj, std::initializer_list<const char*> keys) {
  if (!obj.is_object()) return nullptr;
  for (const char* k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// An integer also passes as a number, but 3.0 does not pass as an integer.
bool hasKind(const Json& v, JsonKind kind) {
  switch (kind) {
    case JsonKind::text: return v.is_string();
    case JsonKind::integer: return v.is_number_integer();
    case JsonKind::number: return v.is_number();
    case JsonKind::boolean: return v.is_boolean();
  }
  return false;
}

// Does not return, which typed() relies on. The refusal runs first and may throw its own type;
// when it is empty or returns, JsonFieldError follows.
[[noreturn]] void refuseOrThrow(std::initializer_list<const char*> keys, JsonKind kind, bool missing,
                                 const JsonFieldRefusal& refuse) {
  const char* key = keys.size() ? *keys.begin() : "";
  if (refuse) refuse(key, kind, missing);
  throw JsonFieldError(key, kind, missing);
}

// The field of that kind; nothing when missing; refused when mistyped, and
// when missing too if required.
const Json* typed(const Json& obj, std::initializer_list<const char*> keys, JsonKind kind, bool required,
                  const JsonFieldRefusal& refuse) {
  // The first value that is not null decides. For the integer keys a, b, {"a": "x", "b": 1} is
  // refused, although b would fit. With `required` set the result is never nullptr.
  const Json* v = typedField(obj, keys);
  if (!v) {
    if (required) refuseOrThrow(keys, kind, true, refuse);
    return nullptr;
  }
  if (!hasKind(*v, kind)) refuseOrThrow(keys, kind, false, refuse);
  return v;
}

// Looks at the same value as typed(), but a wrong type gives nullptr and no refusal.
const Json* ofKind(const Json& obj, std::initializer_list<const char*> keys, JsonKind kind) {
  const Json* v = typedField(obj, keys);
  return v && hasKind(*v, kind) ? v : nullptr;
}

QString textOf(const Json& v) { return QString::fromStdString(v.get_ref<const std::string&>()); }

const char* kindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::text: return "文本";
    case JsonKind::integer: return "整数";
    case JsonKind::number: return "数字";
    case JsonKind::boolean: return "布尔值（true 或 false）";
  }
  return "";
}

QString fieldMessage(const QString& key, JsonKind kind, bool missing) {
  if (missing) return QStringLiteral("缺少字段“%1”").arg(key);
  // Both places are filled in one call, so a "%2" within the key itself is not replaced.
  return QStringLiteral("字段“%1”应为%2").arg(key, QString::fromUtf8(kindName(kind)));
}

}  // namespace

// The base class is built before the members, so its text comes from the parameters, not from
// key_.
JsonFieldError::JsonFieldError(const char* key, JsonKind expected, bool missing)
    : std::runtime_error(fieldMessage(QString::fromUtf8(key), expected, missing).toStdString()),
      key_(QString::fromUtf8(key)),
      expected_(expected),
      missing_(missing) {}

QString JsonFieldError::message() const { return fieldMessage(key_, expected_, missing_); }

QString requireString(const Json& obj, std::initializer_list<const char*> keys, const JsonFieldRefusal& refuse) {
  // The dereference needs no check: with `required` true, typed() either returns a value or
  // throws. The three readers below depend on the same rule.
  return textOf(*typed(obj, keys, JsonKind::text, true, refuse));
}

int64_t requireInteger(const Json& obj, std::initializer_list<const char*> keys, const JsonFieldRefusal& refuse) {
  return typed(obj, keys, JsonKind::integer, true, refuse)->get<int64_t>();
}

double requireNumber(const Json& obj, std::initializer_list<const char*> keys, const JsonFieldRefusal& refuse) {
  return typed(obj, keys, JsonKind::number, true, refuse)->get<double>();
}

bool requireBool(const Json& obj, std::initializer_list<const char*> keys, const JsonFieldRefusal& refuse) {
  return typed(obj, keys, JsonKind::boolean, true, refuse)->get<bool>();
}

std::optional<QString> checkedString(const Json& obj, std::initializer_list<const char*> keys,
                                     const JsonFieldRefusal& refuse) {
  // With `required` false, nullptr means missing or null; a wrong type has already thrown. The
  // text is returned untrimmed, unlike in optionalString().
  const Json* v = typed(obj, keys, JsonKind::text, false, refuse);
  if (!v) return std::nullopt;
  return textOf(*v);
}

std::optional<int64_t> checkedInteger(const Json& obj, std::initializer_list<const char*> keys,
                                      const JsonFieldRefusal& refuse) {
  const Json* v = typed(obj, keys, JsonKind::integer, false, refuse);
  if (!v) return std::nullopt;
  return v->get<int64_t>();
}

std::optional<double> checkedNumber(const Json& obj, std::initializer_list<const char*> keys,
                                    const JsonFieldRefusal& refuse) {
  const Json* v = typed(obj, keys, JsonKind::number, false, refuse);
  if (!v) return std::nullopt;
  return v->get<double>();
}

std::optional<bool> checkedBool(const Json& obj, std::initializer_list<const char*> keys,
                                const JsonFieldRefusal& refuse) {
  const Json* v = typed(obj, keys, JsonKind::boolean, false, refuse);
  if (!v) return std::nullopt;
  return v->get<bool>();
}

std::optional<QString> optionalString(const Json& obj, std::initializer_list<const char*> keys) {
  const Json* v = ofKind(obj, keys, JsonKind::text);
  if (!v) return std::nullopt;
  // Trimmed before the test, so a text of spaces counts as no value.
  QString t = trimmed(textOf(*v));
  if (t.isEmpty()) return std::nullopt;
  return t;
}

// Stricter than jsonOptInt(): 3.0 gives nothing here, while that one gives 3.
std::optional<int64_t> optionalInteger(const Json& obj, std::initializer_list<const char*> keys) {
  const Json* v = ofKind(obj, keys, JsonKind::integer);
  if (!v) return std::nullopt;
  return v->get<int64_t>();
}

std::optional<double> optionalNumber(const Json& obj, std::initializer_list<const char*> keys) {
  const Json* v = ofKind(obj, keys, JsonKind::number);
  if (!v) return std::nullopt;
  return v->get<double>();
}

// Only JSON true and false count; the text "true" and the number 1 give nothing.
std::optional<bool> optionalBool(const Json& obj, std::initializer_list<const char*> keys) {
  const Json* v = ofKind(obj, keys, JsonKind::boolean);
  if (!v) return std::nullopt;
  return v->get<bool>();
}

}  // namespace pnd
