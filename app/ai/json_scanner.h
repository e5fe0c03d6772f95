#pragma once

// A small validating pull reader of JSON text for the hot path of streamed
// replies: thousands of tiny data lines per reply, each read for a handful
// of fields. It builds no tree; strings without escapes come out as views
// of the input. Any syntax error makes ok() false.

#include <QByteArrayView>
#include <QString>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pnd::json_scan {

// The first byte from `q` that ends a string's plain run (a quote, a
// backslash, a control character), or the end: sixteen bytes at a time
// where the processor has the instructions, then byte by byte.
[[gnu::always_inline]] inline const char* plainRunEnd(const char* q, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1f);
  while (end - q >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // A byte is a control character when the smaller of it and 0x1f is itself.
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                                       _mm_cmpeq_epi8(_mm_min_epu8(w, lastControl), w));
    if (const unsigned mask = unsigned(_mm_movemask_epi8(stops))) return q + std::countr_zero(mask);
    q += 16;
  }
#else
  // Eight bytes at a time: the stop bytes' high bits; the lowest one set
  // is exact (a borrow only ever marks bytes above a real one).
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    const auto zeroByte = [](uint64_t v) { return (v - ones) & ~v & highs; };
    while (end - q >= 8) {
      uint64_t w;
      std::memcpy(&w, q, 8);
      const uint64_t stops = zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs);
      if (stops) return q + std::countr_zero(stops) / 8;
      q += 8;
    }
  }
#endif
  while (q < end) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20) return q;
    ++q;
  }
  return q;
}

enum class Kind { none, object, array, string, number, boolean, null };

class Scanner {
 public:
  explicit Scanner(QByteArrayView text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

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
  // else `scratch` holds the decoded text. The plain run is found where it
  // is asked (a stream line is mostly short keys and values): only a string
  // with an escape, a control character or no end takes a call.
  [[gnu::always_inline]] bool string(std::string_view& out) {
    ws();
    return quoted(out);
  }
  QString qstring();  // empty on failure (check ok())
  // Appends a string value to `out` as UTF-16, decoded once straight into
  // its buffer: a streamed text grows in place instead of through a text
  // made for every piece.
  bool appendString(QString& out);
  bool number(double& value, bool& isInteger, int64_t& integer);
  // Skips the next value. A string, a null or a number, nearly all a stream
  // line skips, is passed without the call into the general case.
  bool skipValue(int depth = 0) {
    ws();
    if (ok_ && p_ < end_) {
      const char c = *p_;
      if (c == '"') {
        std::string_view v;
        return quoted(v);
      }
      if (c == 'n') return literal("null", 4);
      if (c == '-' || (c >= '0' && c <= '9')) return skipNumber();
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

  // Where the member whose key was just read begins (its key's opening
  // quote), as an offset into the text: asked inside `onMember`.
  qsizetype keyOffset() const { return keyAt_ - begin_; }
  // The reader's place, as an offset into the text.
  qsizetype offset() const { return p_ - begin_; }
  // Goes on with an object's members from `offset`, the beginning of a key
  // (a keyOffset of an earlier reading), as object() would go on there:
  // for a text whose bytes before it are those of a text already read, the
  // reading of those bytes is known without reading them again.
  template <class F>
  bool membersFrom(qsizetype offset, F&& onMember, int depth = 0) {
    // White space may follow where the earlier reading's stopped.
    p_ = begin_ + offset;
    ws();
    return members(onMember, depth);
  }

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
  bool literal(const char* word, size_t n) {
    if (size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return fail();
    p_ += n;
    return true;
  }
  bool skipAny(int depth);
  // A string at the reader's place, white space already passed.
  [[gnu::always_inline]] bool quoted(std::string_view& out) {
    if (p_ >= end_ || *p_ != '"') return fail();
    const char* start = p_ + 1;
    const char* stop = plainRunEnd(start);
    if (stop < end_ && *stop == '"') {
      out = std::string_view(start, size_t(stop - start));
      p_ = stop + 1;
      return true;
    }
    return escapedString(start, stop, out);
  }
  // The number's syntax alone, for a value that is skipped.
  bool skipNumber() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return fail();
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return fail();
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return fail();
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return fail();
    }
    return true;
  }
  bool digits() {
    const char* from = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > from;
  }
  [[gnu::always_inline]] const char* plainRunEnd(const char* q) const { return json_scan::plainRunEnd(q, end_); }
  // The rest of a string whose plain run from `start` ended at `stop` on
  // something other than its closing quote.
  bool escapedString(const char* start, const char* stop, std::string_view& out);

  std::string_view keepKey(std::string_view key);
  template <class F>
  bool members(F&& onMember, int depth);

  const char* begin_;
  const char* keyAt_ = nullptr;
  const char* p_;
  const char* end_;
  bool ok_ = true;
  std::string scratch_;
  std::vector<std::unique_ptr<std::string>> keptKeys_;
};

inline constexpr int kMaxDepth = 256;

// Appends UTF-8 text to `out` as UTF-16, decoded straight into its buffer;
// bytes that are not UTF-8 come out as QString::fromUtf8 gives them.
void appendUtf8(QString& out, std::string_view text);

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
  return members(onMember, depth);
}

template <class F>
bool Scanner::members(F&& onMember, int) {
  while (true) {
    std::string_view key;
    keyAt_ = p_;
    if (!quoted(key)) return fail();
    // A key with escapes lies in the scratch buffer, which values reuse: it
    // is kept aside then, while its member is read (objects nest, so the
    // kept keys are a stack); a plain key views the input. Nothing is made
    // for a plain key: this is asked for every member of every line.
    const bool keptKey = key.data() == scratch_.data();
    if (keptKey) [[unlikely]]
      key = keepKey(key);
    ws();
    if (p_ >= end_ || *p_ != ':') return fail();
    ++p_;
    if (!onMember(key) || !ok_) return fail();
    if (keptKey) [[unlikely]]
      keptKeys_.pop_back();
    ws();
    if (p_ >= end_) return fail();
    if (*p_ == ',') {
      ++p_;
      ws();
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
