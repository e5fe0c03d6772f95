/*
 * Holds the longer routines of a JSON scanner that walks one cursor, p_, towards end_, along with
 * the UTF-8 to UTF-16 append it uses for text. Strings come out as views where possible; those
 * with escapes are decoded into the shared scratch_ buffer, so such a view is short-lived.
 * Routines report failure by returning false through fail(), and a caller must stop there. After
 * the last value, finishedCleanly tells whether the whole input was consumed.
 */
#include "ai/json_scanner.h"

#include <QChar>
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace pnd::json_scan {
namespace {

// The result -1 marks a byte that is not a hex digit, which makes read4 reject the escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the shortest UTF-8 form for the code point. U+20AC takes the three-byte branch: 0xE0|2,
// 0x80|2, 0x80|0x2C, giving E2 82 AC. Surrogates must be combined or rejected before the call,
// since nothing here checks for them.
void appendCodePoint(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Trailing whitespace is allowed; any other leftover byte makes the result false.
bool Scanner::finishedCleanly() {
  ws();
  return ok_ && p_ == end_;
}

// Continues a string whose plain part, from `start` to `stop`, has already been scanned. Anything
// but a backslash at `stop` is an error: the input ended or a raw control character stands there.
bool Scanner::escapedString(const char* start, const char* stop, std::string_view& out) {
  p_ = stop;
  if (p_ >= end_ || *p_ != '\\') return fail();
  scratch_.assign(start, size_t(p_ - start));
  // At an escape; after it, the next plain run is copied whole.
  while (true) {
    if (p_ >= end_) return fail();
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      // The view points into scratch_, which the next string with escapes overwrites. Whoever
      // needs it longer must copy it first.
      out = scratch_;
      return true;
    }
    if (c < 0x20) return fail();
    // The byte is taken to be a backslash without a test, so plainRunEnd must stop only at a
    // quote, a backslash, a control character or the end.
    if (++p_ >= end_) return fail();
    const char e = *p_++;
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        auto read4 = [&](uint32_t& v) {
          if (end_ - p_ < 4) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hexValue(p_[i]);
            if (h < 0) return false;
            v = (v << 4) | uint32_t(h);
          }
          p_ += 4;
          return true;
        };
        uint32_t cp = 0;
        if (!read4(cp)) return fail();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail();
          p_ += 2;
          if (!read4(low) || low < 0xDC00 || low > 0xDFFF) return fail();
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail();
        }
        appendCodePoint(scratch_, cp);
        break;
      }
      default: return fail();
    }
    const char* run = plainRunEnd(p_);
    scratch_.append(p_, size_t(run - p_));
    p_ = run;
  }
}

void appendUtf8(QString& out, std::string_view text) {
  const qsizetype at = out.size();
  const qsizetype room = at + qsizetype(text.size());  // never more units than bytes
  // Room grows by doubling, so a reply appended piece by piece stays linear.
  if (room > out.capacity() || !out.isDetached()) out.reserve(std::max(room, 2 * out.capacity()));
  // Sizes the text for the worst case, one unit per byte, so the loop can write through a raw
  // pointer without checks; the surplus is cut off at the end.
  out.resize(room);
  char16_t* const base = reinterpret_cast<char16_t*>(out.data());
  char16_t* d = base + at;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const e = s + text.size();
  const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  // Qt drops a byte order mark that opens a text: such a text is left to
  // Qt's own decoding below.
  const bool opensWithMark = e - s >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF;
  while (s < e && !opensWithMark) {
    const unsigned c = *s;
    if (c < 0x80) {
      *d++ = char16_t(c);
      ++s;
      continue;
    }
    if (c >= 0xE0 && c <= 0xEF && e - s >= 3 && cont(s[1]) && cont(s[2])) {
      const unsigned cp = ((c & 0x0F) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
      // Rejects overlong forms and encoded surrogates. The other branches do likewise: lead bytes
      // start at 0xC2 for two bytes, and four-byte values must lie within 0x10000 to 0x10FFFF.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
        *d++ = char16_t(cp);
        s += 3;
        continue;
      }
    } else if (c >= 0xC2 && c <= 0xDF && e - s >= 2 && cont(s[1])) {
      *d++ = char16_t(((c & 0x1F) << 6) | (s[1] & 0x3Fu));
      s += 2;
      continue;
    } else if (c >= 0xF0 && c <= 0xF4 && e - s >= 4 && cont(s[1]) && cont(s[2]) && cont(s[3])) {
      const char32_t cp = ((c & 0x07) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        *d++ = QChar::highSurrogate(cp);
        *d++ = QChar::lowSurrogate(cp);
        s += 4;
        continue;
      }
    }
    break;
  }
  if (s < e) {
    // Bytes that are not UTF-8 (the line framer lets none through, but the
    // reader may be handed any text): Qt's own decoding, replacements and all.
    out.resize(at);
    // Decodes the whole piece again from its start, after the resize above has dropped the units
    // already written.
    out += QString::fromUtf8(text.data(), qsizetype(text.size()));
    return;
  }
  // Three bytes for one Chinese character leave one unit, so the length falls back to what was
  // written.
  out.resize(d - base);
}

// Gives a key storage of its own. Each string sits behind a unique_ptr, so earlier views stay
// valid when the vector grows and moves its elements.
std::string_view Scanner::keepKey(std::string_view key) {
  keptKeys_.push_back(std::make_unique<std::string>(key));
  return *keptKeys_.back();
}

bool Scanner::appendString(QString& out) {
  std::string_view v;
  if (!string(v)) return false;
  appendUtf8(out, v);
  return true;
}

// A failed read and an empty string both give an empty result, so the return value alone does not
// show an error.
QString Scanner::qstring() {
  std::string_view v;
  if (!string(v)) return {};
  return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// Checks the JSON grammar by hand before converting: "-", "1." and "1e" fail. After a leading zero
// it stops, so "01" reads as 0 and leaves the 1 for the caller. A fraction or exponent clears
// isInteger even for a whole value: 1e3 gives value 1000, integer 1000 and isInteger false.
bool Scanner::number(double& value, bool& isInteger, int64_t& integer) {
  ws();
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ >= end_) return fail();
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  } else {
    return fail();
  }
  isInteger = true;
  if (p_ < end_ && *p_ == '.') {
    isInteger = false;
    ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return fail();
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    isInteger = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return fail();
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (isInteger) {
    const auto r = std::from_chars(start, p_, integer);
    if (r.ec != std::errc()) isInteger = false;  // too large: keep it as a real
    value = double(integer);
  }
  if (!isInteger) {
    const auto r = std::from_chars(start, p_, value);
    if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return fail();
    integer = int64_t(value);
  }
  return true;
}

// Children are skipped at depth + 1, so deeply nested input fails at kMaxDepth instead of
// exhausting the stack.
bool Scanner::skipAny(int depth) {
  if (depth > kMaxDepth) return fail();
  switch (peek()) {
    case Kind::object: return object([&](std::string_view) { return skipValue(depth + 1); }, depth);
    case Kind::array: return array([&](int) { return skipValue(depth + 1); }, depth);
    case Kind::string: {
      std::string_view v;
      return string(v);
    }
    case Kind::number: return skipNumber();
    case Kind::boolean: return *p_ == 't' ? literal("true", 4) : literal("false", 5);
    case Kind::null: return literal("null", 4);
    case Kind::none: break;
  }
  return fail();
}

// Yields the value's exact bytes without decoding them. The view points into the input, so it
// lives only as long as that buffer.
bool Scanner::rawValue(QByteArrayView& raw) {
  ws();
  const char* start = p_;
  if (!skipValue()) return false;
  raw = QByteArrayView(start, p_ - start);
  return true;
}

}  // namespace pnd::json_scan
