#include "ai/json_scanner.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace pnd::json_scan {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, uint32_t cp) {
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

bool Scanner::finishedCleanly() {
  ws();
  return ok_ && p_ == end_;
}

bool Scanner::literal(const char* word, size_t n) {
  if (size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return fail();
  p_ += n;
  return true;
}

// The bytes of `w` that end a string's plain run (a quote, a backslash, a
// control character) as high bits. The lowest one set is exact (a borrow
// only ever marks bytes above a real one), which is all the scan uses.
static uint64_t stopBytes(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highs = 0x8080808080808080ull;
  const auto zeroByte = [](uint64_t v) { return (v - ones) & ~v & highs; };
  const uint64_t below20 = (w - ones * 0x20) & ~w & highs;
  return zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\')) | below20;
}

bool Scanner::string(std::string_view& out) {
  ws();
  if (p_ >= end_ || *p_ != '"') return fail();
  const char* start = ++p_;
  // Fast path: eight bytes at a time up to the first byte that ends the
  // plain run, then byte by byte up to the closing quote.
  if constexpr (std::endian::native == std::endian::little) {
    while (end_ - p_ >= 8) {
      uint64_t w;
      std::memcpy(&w, p_, 8);
      if (const uint64_t stops = stopBytes(w)) {
        p_ += std::countr_zero(stops) / 8;
        break;
      }
      p_ += 8;
    }
  }
  while (p_ < end_) {
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out = std::string_view(start, size_t(p_ - start));
      ++p_;
      return true;
    }
    if (c == '\\') break;
    if (c < 0x20) return fail();
    ++p_;
  }
  if (p_ >= end_) return fail();
  scratch_.assign(start, size_t(p_ - start));
  while (p_ < end_) {
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      out = scratch_;
      return true;
    }
    if (c < 0x20) return fail();
    if (c != '\\') {
      scratch_ += char(c);
      ++p_;
      continue;
    }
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
        appendUtf8(scratch_, cp);
        break;
      }
      default: return fail();
    }
  }
  return fail();
}

QString Scanner::qstring() {
  std::string_view v;
  if (!string(v)) return {};
  return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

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

bool Scanner::skipNumber() {
  ws();
  const auto digits = [this] {
    const char* from = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > from;
  };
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

bool Scanner::rawValue(QByteArrayView& raw) {
  ws();
  const char* start = p_;
  if (!skipValue()) return false;
  raw = QByteArrayView(start, p_ - start);
  return true;
}

}  // namespace pnd::json_scan
