/*
 * Produces the texts, hashes and ids the protocol compares and stores. One recursive encoder
 * writes JSON either with sorted keys (canonical) or in the value's own key order (compact), and
 * the canonical hash is taken over the sorted form, so two objects that differ only in key order
 * hash alike. The remaining hashes are SHA-256 over UTF-8 text. Changing a byte of the canonical
 * encoding, number format included, changes the hashes built on it.
 */
#include "writing/protocol/protocol_primitives.h"

#include "core/micro_time.h"

#include <QCryptographicHash>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <vector>

namespace pnd {

namespace {

void appendText(std::string& out, const std::string& s) {
  static const char* const kHex = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    // Bytes of multi-byte UTF-8 characters are 0x80 and above and would be negative where char is
    // signed; as unsigned they fail the control-character test below and are copied through
    // unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// The shortest decimal text that reads back to the same double, written as
// fixed notation between 1e-6 and 1e21 (with ".0" for whole values) and as
// exponent notation outside.
void appendDouble(std::string& out, double d) {
  // JSON has no NaN or infinity, so both are written as null and share its hash.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const double a = std::fabs(d);
  // Without a precision, to_chars gives the shortest digits that read back exactly. 1234.5 comes
  // out as 1.2345e+03, which leaves digits "12345" (k = 5), exponent 3 and n = 4, and is written
  // as 1234.5 by the second fixed branch.
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);
  const auto e = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  const int exponent = std::stoi(sci.substr(e + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // position of the decimal point
  // The sign was dropped by fabs and is restored here; signbit also catches negative zero, which
  // becomes "-0.0".
  if (std::signbit(d)) out.push_back('-');
  if (a == 0) {
    out += "0.0";
  } else if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out.push_back(n - 1 >= 0 ? '+' : '-');
    out += std::to_string(std::abs(n - 1));
  }
}

// U+FF01 sorts before U+1F600 by code point but after it here, because the latter starts with the
// surrogate 0xD83D.
bool utf16Less(const std::string& a, const std::string& b) {
  // UTF-8 byte order is code point order; UTF-16 order differs only where a
  // character of U+E000..U+FFFF meets one beyond the BMP, so compare as
  // UTF-16 whenever the texts hold such characters.
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())) <
         QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()));
}

// Appends v to out and passes sortKeys down, so nested objects follow the same order rule; arrays
// keep their order in both modes. Integers and doubles stay distinct: 1 is written "1" and 1.0 is
// written "1.0", so they hash differently.
void encode(std::string& out, const Json& v, bool sortKeys) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
    case Json::value_t::number_float: appendDouble(out, v.get<double>()); return;
    case Json::value_t::string: appendText(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& e : v) {
        if (!first) out.push_back(',');
        first = false;
        encode(out, e, sortKeys);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      if (sortKeys) {
        // Holds pointers into v rather than copies, which is sound because v is not changed while
        // it is being encoded.
        std::vector<std::pair<const std::string*, const Json*>> items;
        items.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& x, const auto& y) { return utf16Less(*x.first, *y.first); });
        bool first = true;
        for (const auto& [k, val] : items) {
          if (!first) out.push_back(',');
          first = false;
          appendText(out, *k);
          out.push_back(':');
          encode(out, *val, sortKeys);
        }
      } else {
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out.push_back(',');
          first = false;
          appendText(out, it.key());
          out.push_back(':');
          encode(out, it.value(), sortKeys);
        }
      }
      out.push_back('}');
      return;
    }
    default:
      // Binary values and the like: their text form, as a text.
      appendText(out, v.dump(-1, ' ', false, Json::error_handler_t::replace));
      return;
  }
}

}  // namespace

// The result is 64 lowercase hex digits.
QString sha256Hex(QByteArrayView bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::string canonicalJsonText(const Json& value) {
  std::string out;
  encode(out, value, true);
  return out;
}

std::string compactJsonText(const Json& value) {
  std::string out;
  encode(out, value, false);
  return out;
}

QString canonicalJsonEncode(const Json& value) { return fromStd(canonicalJsonText(value)); }

QString canonicalHash(const Json& value) {
  const std::string text = canonicalJsonText(value);
  return sha256Hex(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// CRLF is folded to LF before hashing, so a text hashes the same whichever of the two line endings
// it uses. A lone CR is kept and does count.
QString contentHash(const QString& text) {
  QByteArray bytes = text.toUtf8();
  bytes.replace("\r\n", "\n");
  return sha256Hex(bytes);
}

// The base revision is part of the input, so the same payload for the same target hashes
// differently once it is based on another revision.
QString actionHash(const QString& actionWireName, const QString& targetPath, const QString& payloadHash,
                   int64_t baseRevision) {
  const QString joined = actionWireName + u':' + targetPath + u':' + payloadHash + u':' + QString::number(baseRevision);
  return sha256Hex(joined.toUtf8());
}

QString receiptHash(const QString& candidateId, const QString& approvalId, const QString& idempotencyKey) {
  return contentHash(candidateId + u':' + approvalId + u':' + idempotencyKey);
}

// The counter separates ids made within the same microsecond, also across threads, since the
// increment is atomic. It restarts at 1 with each process, where the time part keeps ids from
// different runs apart.
QString newProtocolId(const QString& prefix) {
  static std::atomic<int64_t> counter{0};
  const int64_t n = ++counter;
  return prefix + u'-' + QString::number(MicroTime::now().micros()) + u'-' + QString::number(n);
}

}  // namespace pnd
