#pragma once

// A small validating pull reader of JSON text for the hot path of streamed
// replies: thousands of tiny data lines per reply, each read for a handful
// of fields. It builds no tree; strings without escapes come out as views
// of the input. Any syntax error makes ok() false.

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <string>

namespace pnd::json_scan {

enum class Kind { none, object, array, string, number, boolean, null };

class Scanner {
 public:
  explicit Scanner(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool ok() const { return ok_; }
  bool fail() {
    ok_ = false;
    return false;
  }
  // The kind of the next value (after white space); none at the end or on error.
  Kind peek() {
    ws();
    if (!ok_ || p_ >= end_) return Kind::none;
    return kindOf(*p_);
  }
  // The whole text was one value followed only by white space.
  bool finishedCleanly();

  // Reads a string value; `out` views the input when there are no escapes,
  // else `scratch` holds the decoded text.
  bool string(std::string_view& out);
  QString qstring();  // empty on failure (check ok())
  bool number(double& value, bool& isInteger, int64_t& integer);
  // Skips the next value. A string or a null, most of what a stream line
  // skips, is passed without the call into the general case.
  bool skipValue(int depth = 0) {
    ws();
    if (ok_ && p_ < end_) {
      if (*p_ == '"') {
        std::string_view v;
        return string(v);
      }
      if (*p_ == 'n') return literal("null", 4);
    }
    return skipAny(depth);
  }
  // The raw text of the next value, validated.
  bool rawValue(QByteArrayView& raw);

  // Iterates an object: `onMember(key)` must consume the member's value
  // and return false to stop with an error.
  template <class F>
  bool object(F&& onMember, int depth = 0);
  template <class F>
  bool array(F&& onElement, int depth = 0);

 private:
  // Asked before every token: a stream's JSON is written without spaces, so
  // the usual answer is one comparison, made where it is asked.
  [[gnu::always_inline]] void ws() {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  static Kind kindOf(char c) {
    switch (c) {
      case '{': return Kind::object;
      case '[': return Kind::array;
      case '"': return Kind::string;
      case 't':
      case 'f': return Kind::boolean;
      case 'n': return Kind::null;
      default: return (c == '-' || (c >= '0' && c <= '9')) ? Kind::number : Kind::none;
    }
  }
  bool literal(const char* word, size_t n);
  bool skipAny(int depth);
  // The number's syntax alone, for a value that is skipped.
  bool skipNumber();

  const char* p_;
  const char* end_;
  bool ok_ = true;
  std::string scratch_;
};

inline constexpr int kMaxDepth = 256;

template <class F>
bool Scanner::object(F&& onMember, int depth) {
  if (depth > kMaxDepth) return fail();
  ws();
  if (p_ >= end_ || *p_ != '{') return fail();
  ++p_;
  ws();
  if (p_ < end_ && *p_ == '}') {
    ++p_;
    return true;
  }
  while (true) {
    ws();
    std::string_view key;
    if (!string(key)) return fail();
    // A key with escapes lies in the scratch buffer, which values reuse: it
    // is copied then; a plain key views the input.
    std::string keyCopy;
    if (key.data() == scratch_.data()) {
      keyCopy.assign(key);
      key = keyCopy;
    }
    ws();
    if (p_ >= end_ || *p_ != ':') return fail();
    ++p_;
    if (!onMember(key) || !ok_) return fail();
    ws();
    if (p_ >= end_) return fail();
    if (*p_ == ',') {
      ++p_;
      continue;
    }
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    return fail();
  }
}

template <class F>
bool Scanner::array(F&& onElement, int depth) {
  if (depth > kMaxDepth) return fail();
  ws();
  if (p_ >= end_ || *p_ != '[') return fail();
  ++p_;
  ws();
  if (p_ < end_ && *p_ == ']') {
    ++p_;
    return true;
  }
  for (int index = 0;; ++index) {
    if (!onElement(index) || !ok_) return fail();
    ws();
    if (p_ >= end_) return fail();
    if (*p_ == ',') {
      ++p_;
      continue;
    }
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    return fail();
  }
}

}  // namespace pnd::json_scan
