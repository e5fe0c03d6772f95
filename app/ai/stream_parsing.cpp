#include "ai/stream_parsing.h"

#include "ai/ai_exception.h"
#include "ai/failure_mapping.h"
#include "ai/json_scanner.h"

#include <QUtf8StringView>
#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pnd {
namespace {

// Stream lines are parsed into the unordered form: they are only read.
using LineJson = nlohmann::json;

QByteArrayView trimAscii(QByteArrayView v) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  qsizetype b = 0, e = v.size();
  while (b < e && isSpace(v[b])) ++b;
  while (e > b && isSpace(v[e - 1])) --e;
  return v.sliced(b, e - b);
}

QString qstr(const LineJson& v) {
  const auto& s = v.get_ref<const std::string&>();
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A text field: absent or null gives an empty text; another kind is a
// wrong-kind failure of the whole line.
struct WrongKind {};

QString textField(const LineJson& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) throw WrongKind{};
  return qstr(*it);
}

std::optional<QString> optTextField(const LineJson& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw WrongKind{};
  return qstr(*it);
}

// Lenient forms: a wrong kind counts as absent.
QString looseText(const LineJson& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return qstr(*it);
}

std::optional<TokenUsage> usageOf(const LineJson& obj, bool anthropic) {
  return anthropic ? usage_detail::fromAnthropic(obj) : usage_detail::fromOpenAi(obj);
}

Json toOrdered(const LineJson& v) {
  Json out = Json::parse(v.dump(), nullptr, false);
  return out.is_discarded() ? Json() : out;
}

enum class Payload { none, done, json };

// "data: " with the space (OpenAI-compatible) or "data:" with an optional
// space (Anthropic, after trimming the line).
Payload payloadOf(QByteArrayView line, bool anthropic, LineJson& out) {
  QByteArrayView rest;
  if (anthropic) {
    line = trimAscii(line);
    if (!line.startsWith("data:")) return Payload::none;
    rest = line.sliced(5);
  } else {
    if (!line.startsWith("data: ")) return Payload::none;
    rest = line.sliced(6);
  }
  rest = trimAscii(rest);
  if (rest.isEmpty()) return Payload::none;
  if (rest == "[DONE]") return Payload::done;
  out = LineJson::parse(rest.begin(), rest.end(), nullptr, false);
  if (out.is_discarded() || !out.is_object()) return Payload::none;
  return Payload::json;
}

bool isErrorObject(const LineJson& obj) {
  auto e = obj.find("error");
  if (e == obj.end() || e->is_null()) return false;
  auto c = obj.find("choices");
  return c == obj.end() || c->is_null() || (c->is_array() && c->empty());
}

// The strict reading of one OpenAI-compatible object; WrongKind on a value of
// the wrong kind anywhere.
CompletionDelta deltaOf(const LineJson& obj) {
  CompletionDelta d;
  if (auto u = obj.find("usage"); u != obj.end() && u->is_object()) d.usage = usageOf(*u, false);
  auto choices = obj.find("choices");
  if (choices == obj.end() || choices->is_null()) return d;
  if (!choices->is_array()) throw WrongKind{};
  if (choices->empty()) return d;
  const LineJson& first = (*choices)[0];
  if (!first.is_object()) throw WrongKind{};
  d.finishReason = optTextField(first, "finish_reason");
  auto delta = first.find("delta");
  if (delta == first.end() || delta->is_null()) return d;
  if (!delta->is_object()) throw WrongKind{};
  auto r = delta->find("reasoning");
  if (r != delta->end() && !r->is_null()) {
    if (!r->is_string()) throw WrongKind{};
    d.reasoning = qstr(*r);
  } else {
    d.reasoning = textField(*delta, "reasoning_content");
  }
  d.content = textField(*delta, "content");
  auto calls = delta->find("tool_calls");
  if (calls != delta->end() && !calls->is_null()) {
    if (!calls->is_array()) throw WrongKind{};
    for (const LineJson& c : *calls) {
      if (!c.is_object()) continue;
      ToolCallDelta t;
      auto idx = c.find("index");
      if (idx != c.end() && !idx->is_null()) {
        if (!idx->is_number()) throw WrongKind{};
        t.index = idx->is_number_integer() ? static_cast<int>(idx->get<int64_t>()) : static_cast<int>(idx->get<double>());
      }
      t.id = textField(c, "id");
      auto fn = c.find("function");
      if (fn != c.end() && !fn->is_null()) {
        if (!fn->is_object()) throw WrongKind{};
        t.name = textField(*fn, "name");
        t.argumentsFragment = textField(*fn, "arguments");
      }
      d.toolCalls.append(std::move(t));
    }
  }
  return d;
}


// ---- the scanner-based readers of the hot path ----

// Whether `n` bytes (a constant) are the same: as words, the first and the
// last overlapping, so the comparison is a few loads the compiler makes in
// place rather than a call into the C library.
template <size_t n>
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b) {
  const auto same = [&]<class Word>(size_t at, Word) {
    Word x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if constexpr (n == 0) {
    return true;
  } else if constexpr (n == 1) {
    return a[0] == b[0];
  } else if constexpr (n < 4) {
    return same(0, uint16_t()) && same(n - 2, uint16_t());
  } else if constexpr (n < 8) {
    return same(0, uint32_t()) && same(n - 4, uint32_t());
  } else {
    for (size_t at = 0; at + 8 < n; at += 8)
      if (!same(at, uint64_t())) return false;
    return same(n - 8, uint64_t());
  }
}

// A member's key against a name: sizes first, then bytes the compiler
// compares in place (the keys are read for every line).
template <size_t N>
inline bool is(std::string_view key, const char (&name)[N]) {
  return key.size() == N - 1 && sameBytes<N - 1>(key.data(), name);
}

using json_scan::Kind;
using json_scan::Scanner;

// Whether `v` begins with the literal: a comparison of constant length the
// compiler makes in place (asked of every line).
template <size_t N>
inline bool beginsWith(QByteArrayView v, const char (&literal)[N]) {
  return v.size() >= qsizetype(N - 1) && sameBytes<N - 1>(v.data(), literal);
}

QByteArrayView payloadView(QByteArrayView line, bool anthropic, bool& done) {
  done = false;
  QByteArrayView rest;
  if (anthropic) {
    line = trimAscii(line);
    if (!beginsWith(line, "data:")) return {};
    rest = line.sliced(5);
  } else {
    if (!beginsWith(line, "data: ")) return {};
    rest = line.sliced(6);
  }
  rest = trimAscii(rest);
  if (rest.size() == 6 && beginsWith(rest, "[DONE]")) {
    done = true;
    return {};
  }
  return rest;
}

// A number member, leniently: another kind counts as absent.
bool looseCount(Scanner& s, int64_t& out, bool& present) {
  if (s.peek() != Kind::number) return s.skipValue();
  double d;
  bool isInt;
  if (!s.number(d, isInt, out)) return false;
  present = true;
  return true;
}

bool looseString(Scanner& s, QString& out) {
  if (s.peek() != Kind::string) return s.skipValue();
  out = s.qstring();
  return s.ok();
}

bool readUsage(Scanner& s, bool anthropic, std::optional<TokenUsage>& out) {
  int64_t prompt = 0, completion = 0, total = 0, hit = 0, cached = 0, cacheRead = 0;
  bool pp = false, cp = false, tp = false, hp = false, cachedP = false, crp = false;
  const bool ok = s.object([&](std::string_view key) {
    if (anthropic) {
      if (is(key, "input_tokens")) return looseCount(s, prompt, pp);
      if (is(key, "output_tokens")) return looseCount(s, completion, cp);
      if (is(key, "cache_read_input_tokens")) return looseCount(s, cacheRead, crp);
      return s.skipValue();
    }
    if (is(key, "prompt_tokens")) return looseCount(s, prompt, pp);
    if (is(key, "completion_tokens")) return looseCount(s, completion, cp);
    if (is(key, "total_tokens")) return looseCount(s, total, tp);
    if (is(key, "prompt_cache_hit_tokens")) return looseCount(s, hit, hp);
    if (is(key, "prompt_tokens_details")) {
      if (s.peek() != Kind::object) return s.skipValue();
      return s.object([&](std::string_view k) {
        if (is(k, "cached_tokens")) return looseCount(s, cached, cachedP);
        return s.skipValue();
      });
    }
    return s.skipValue();
  });
  if (!ok) return false;
  out.reset();
  if (prompt == 0 && completion == 0) return true;
  TokenUsage u;
  u.promptTokens = prompt;
  u.completionTokens = completion;
  if (anthropic) {
    u.cacheHitPromptTokens = cacheRead;
  } else {
    if (tp) u.totalTokens = total;
    u.cacheHitPromptTokens = hp ? hit : cached;
  }
  out = u;
  return true;
}

// A text member of the strict reading: null gives empty, another kind is wrong.
bool strictText(Scanner& s, QString& out, bool& wrong, bool* present = nullptr) {
  const Kind k = s.peek();
  if (k == Kind::null) return s.skipValue();
  if (k != Kind::string) {
    wrong = true;
    return s.skipValue();
  }
  if (present) *present = true;
  out = s.qstring();
  return s.ok();
}

bool readToolCall(Scanner& s, ToolCallDelta& t, bool& wrong) {
  return s.object([&](std::string_view key) {
    if (is(key, "index")) {
      const Kind k = s.peek();
      if (k == Kind::null) return s.skipValue();
      if (k != Kind::number) {
        wrong = true;
        return s.skipValue();
      }
      double d;
      bool isInt;
      int64_t n;
      if (!s.number(d, isInt, n)) return false;
      t.index = isInt ? int(n) : int(d);
      return true;
    }
    if (is(key, "id")) return strictText(s, t.id, wrong);
    if (is(key, "function")) {
      const Kind k = s.peek();
      if (k == Kind::null) return s.skipValue();
      if (k != Kind::object) {
        wrong = true;
        return s.skipValue();
      }
      return s.object([&](std::string_view f) {
        if (is(f, "name")) return strictText(s, t.name, wrong);
        if (is(f, "arguments")) return strictText(s, t.argumentsFragment, wrong);
        return s.skipValue();
      });
    }
    return s.skipValue();
  });
}

}  // namespace

// Where the reading of one OpenAI-compatible line goes. The answer and
// reasoning texts are decoded once, straight onto the ends of `content` and
// `reasoning` (the assembler's own buffers), from the sizes they had when
// the line began; the caller cuts them back when the line proves unusable.
// Everything else a line may carry is made only when it does.
struct LineReading {
  QString& content;
  QString& reasoning;
  const qsizetype contentMark;
  const qsizetype reasoningMark;
  std::optional<QString> finishReason;
  std::optional<TokenUsage> usage;
  QList<ToolCallDelta> toolCalls;
  QByteArrayView errorRaw;
  bool wrong = false;
  bool choicesPresent = false;
  bool hasError = false;
  bool freeReset = false;
  // The texts read onto the answer or the reasoning: how many, and where
  // the last one's string lies in the payload (without its quotes).
  int textsRead = 0;
  bool lastTextIsReasoning = false;
  qsizetype lastTextFrom = -1;
  qsizetype lastTextTo = -1;

  LineReading(QString& c, QString& r) : content(c), reasoning(r), contentMark(c.size()), reasoningMark(r.size()) {}
  bool isError() const { return hasError && !choicesPresent; }
  void cutBack() {
    if (content.size() != contentMark) content.truncate(contentMark);
    if (reasoning.size() != reasoningMark) reasoning.truncate(reasoningMark);
  }
};

namespace {


// A text member of the strict reading put in place of what the line gave
// before (a later duplicate wins, as in a tree): null leaves it, another
// kind is wrong.
bool strictTextAt(Scanner& s, QString& buffer, qsizetype mark, bool& wrong, bool* present = nullptr) {
  const Kind k = s.peek();
  if (k == Kind::null) return s.skipValue();
  if (k != Kind::string) {
    wrong = true;
    return s.skipValue();
  }
  if (present) *present = true;
  if (buffer.size() != mark) buffer.truncate(mark);
  return s.appendString(buffer);
}

bool readDelta(Scanner& s, LineReading& r) {
  // "reasoning" (not null) wins over "reasoning_content" wherever each
  // stands; each delta object gives the line's reasoning afresh.
  bool reasoningPresent = false, rcWrong = false;
  if (r.reasoning.size() != r.reasoningMark) r.reasoning.truncate(r.reasoningMark);
  // A text read onto a buffer is noted with where its string lies.
  const auto noted = [&](bool reasoning, QString& buffer, qsizetype mark, bool& wrong, bool* present) {
    const bool string = s.peek() == Kind::string;
    const qsizetype from = s.offset() + 1;
    if (!strictTextAt(s, buffer, mark, wrong, present)) return false;
    if (string) {
      ++r.textsRead;
      r.lastTextIsReasoning = reasoning;
      r.lastTextFrom = from;
      r.lastTextTo = s.offset() - 1;
    }
    return true;
  };
  const bool ok = s.object([&](std::string_view key) {
    if (is(key, "content")) return noted(false, r.content, r.contentMark, r.wrong, nullptr);
    if (is(key, "reasoning")) return noted(true, r.reasoning, r.reasoningMark, r.wrong, &reasoningPresent);
    if (is(key, "reasoning_content")) {
      if (!reasoningPresent) return noted(true, r.reasoning, r.reasoningMark, rcWrong, nullptr);
      if (s.peek() != Kind::string && s.peek() != Kind::null) rcWrong = true;
      return s.skipValue();
    }
    if (is(key, "tool_calls")) {
      const Kind k = s.peek();
      if (k == Kind::null) return s.skipValue();
      if (k != Kind::array) {
        r.wrong = true;
        return s.skipValue();
      }
      return s.array([&](int) {
        if (s.peek() != Kind::object) return s.skipValue();
        ToolCallDelta t;
        if (!readToolCall(s, t, r.wrong)) return false;
        r.toolCalls.append(std::move(t));
        return true;
      });
    }
    return s.skipValue();
  });
  if (!reasoningPresent && rcWrong) r.wrong = true;
  return ok;
}

bool readChoice(Scanner& s, LineReading& r) {
  return s.object([&](std::string_view key) {
    if (is(key, "finish_reason")) {
      const Kind k = s.peek();
      if (k == Kind::null) return s.skipValue();
      if (k != Kind::string) {
        r.wrong = true;
        return s.skipValue();
      }
      r.finishReason = s.qstring();
      return s.ok();
    }
    if (is(key, "delta")) {
      const Kind k = s.peek();
      if (k == Kind::null) return s.skipValue();
      if (k != Kind::object) {
        r.wrong = true;
        return s.skipValue();
      }
      return readDelta(s, r);
    }
    return s.skipValue();
  });
}

// The bytes a stream's lines open with before their first member that
// counts: a provider repeats the same `id`, `object`, `created` and `model`
// on every line, which the reading throws away. A line that opens with the
// very bytes of the last such run read cleanly is read from the member
// after it: the same bytes read the same way and had no effect.
constexpr qsizetype kOpeningWorthKeeping = 16;

// Reads the line's JSON object; false when it is not one, well formed.
bool readOpenAiPayload(QByteArrayView payload, LineReading& r, QByteArray* opening = nullptr) {
  Scanner s(payload);
  if (s.peek() != Kind::object) return false;
  qsizetype plainUntil = -1;  // the offset of the first member that counts
  const auto onMember = [&](std::string_view key) {
    const bool counts = is(key, "choices") || is(key, "usage") || is(key, "error") || is(key, "pendraleth_free_reset");
    if (counts && plainUntil < 0) plainUntil = s.keyOffset();
    if (!counts) return s.skipValue();
    if (is(key, "choices")) {
      const Kind k = s.peek();
      if (k == Kind::null) return s.skipValue();
      if (k != Kind::array) {
        r.wrong = true;
        r.choicesPresent = true;
        return s.skipValue();
      }
      return s.array([&](int index) {
        r.choicesPresent = true;
        if (index > 0) return s.skipValue();
        if (s.peek() != Kind::object) {
          r.wrong = true;
          return s.skipValue();
        }
        return readChoice(s, r);
      });
    }
    if (is(key, "usage")) {
      if (s.peek() != Kind::object) return s.skipValue();
      return readUsage(s, false, r.usage);
    }
    if (is(key, "error")) {
      if (s.peek() == Kind::null) return s.skipValue();
      r.hasError = true;
      return s.rawValue(r.errorRaw);
    }
    if (is(key, "pendraleth_free_reset")) {
      r.freeReset = true;
      return s.skipValue();
    }
    return s.skipValue();
  };
  const qsizetype known = opening ? opening->size() : 0;
  const bool resumed = known > 0 && payload.size() > known && std::memcmp(payload.data(), opening->constData(), size_t(known)) == 0;
  const bool ok = resumed ? s.membersFrom(known, onMember) : s.object(onMember);
  if (opening && !resumed && plainUntil >= kOpeningWorthKeeping)
    *opening = payload.first(plainUntil).toByteArray();
  return ok && s.finishedCleanly();
}

}  // namespace

// ---- framing ----

namespace {

constexpr qsizetype kKeptLineBuffer = 64 * 1024;

// The next "\n" from `p`, or null. On the way it notes the first and the last
// byte above 0x7f (`firstHigh` is left alone once set): only the stretch
// between them can break UTF-8, since every other byte is ASCII, so the
// search and the check of the text are one pass over the line's bytes and a
// second one only over those few. A stream line is a couple of hundred
// bytes, short enough that the search is best made in place, sixteen bytes
// at a time, rather than through the C library's.
[[gnu::always_inline]] inline const char* scanLine(const char* p, const char* end, const char*& firstHigh,
                                                   const char*& lastHigh) {
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  const auto note = [&](const char* at, unsigned high) {
    if (!firstHigh) firstHigh = at + std::countr_zero(high);
    lastHigh = at + (31 - std::countl_zero(high));
  };
  // Thirty-two bytes at a time, as two halves whose masks are joined.
  for (; end - p >= 32; p += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    unsigned high = unsigned(_mm_movemask_epi8(a)) | (unsigned(_mm_movemask_epi8(b)) << 16);
    const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, newline))) |
                          (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(b, newline))) << 16);
    if (mask) {
      const int at = std::countr_zero(mask);
      high &= at == 31 ? 0x7fffffffu : (1u << at) - 1;
      if (high) note(p, high);
      return p + at;
    }
    if (high) note(p, high);
  }
  for (; end - p >= 16; p += 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned high = unsigned(_mm_movemask_epi8(w));
    if (const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(w, newline)))) {
      const int at = std::countr_zero(mask);
      high &= (1u << at) - 1;
      if (high) note(p, high);
      return p + at;
    }
    if (high) note(p, high);
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n') return p;
    if (static_cast<unsigned char>(*p) >= 0x80) {
      if (!firstHigh) firstHigh = p;
      lastHigh = p;
    }
  }
  return nullptr;
}

// Whether the bytes are UTF-8 as the toolkit's check has it (no overlong
// form, no surrogate, nothing above U+10FFFF): in place, since the stretch
// is a few characters of a line and a call per line would cost more.
bool validUtf8(const char* from, const char* to) {
  const auto* s = reinterpret_cast<const unsigned char*>(from);
  const auto* const e = reinterpret_cast<const unsigned char*>(to);
  const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (s < e) {
    const unsigned c = *s;
    if (c < 0x80) {
      ++s;
    } else if (c >= 0xE1 && c <= 0xEC && e - s >= 3 && cont(s[1]) && cont(s[2])) {
      s += 3;  // the CJK of a Chinese reply: the common case first
    } else if (c >= 0xC2 && c <= 0xDF && e - s >= 2 && cont(s[1])) {
      s += 2;
    } else if (c == 0xE0 && e - s >= 3 && s[1] >= 0xA0 && s[1] <= 0xBF && cont(s[2])) {
      s += 3;
    } else if (c == 0xED && e - s >= 3 && s[1] >= 0x80 && s[1] <= 0x9F && cont(s[2])) {
      s += 3;
    } else if ((c == 0xEE || c == 0xEF) && e - s >= 3 && cont(s[1]) && cont(s[2])) {
      s += 3;
    } else if (c == 0xF0 && e - s >= 4 && s[1] >= 0x90 && s[1] <= 0xBF && cont(s[2]) && cont(s[3])) {
      s += 4;
    } else if (c >= 0xF1 && c <= 0xF3 && e - s >= 4 && cont(s[1]) && cont(s[2]) && cont(s[3])) {
      s += 4;
    } else if (c == 0xF4 && e - s >= 4 && s[1] >= 0x80 && s[1] <= 0x8F && cont(s[2]) && cont(s[3])) {
      s += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

void SseLineFramer::feed(QByteArrayView bytes, const LineHandler& onLine) {
  qsizetype start = 0;
  const char* data = bytes.data();
  const qsizetype n = bytes.size();
  while (start < n) {
    const char* firstHigh = nullptr;
    const char* lastHigh = nullptr;
    const char* hit = scanLine(data + start, data + n, firstHigh, lastHigh);
    if (!hit) {
      // The rest waits for its "\n"; where its bytes above 0x7f lie is kept
      // with it, as offsets into the carried-over line.
      const qsizetype carried = qsizetype(buffer_.size());
      if (carried + (n - start) > maxLineBytes_) throw overlongLineError(maxLineBytes_);
      if (firstHigh) {
        if (bufferFirstHigh_ < 0) bufferFirstHigh_ = carried + (firstHigh - (data + start));
        bufferLastHigh_ = carried + (lastHigh - (data + start));
      }
      buffer_.append(data + start, size_t(n - start));
      return;
    }
    const qsizetype end = hit - data;
    if (qsizetype(buffer_.size()) + (end - start) > maxLineBytes_) throw overlongLineError(maxLineBytes_);
    QByteArrayView line;
    if (buffer_.empty()) {
      line = bytes.sliced(start, end - start);
      if (firstHigh && !validUtf8(firstHigh, lastHigh + 1)) throw std::runtime_error("malformed UTF-8 in the reply body");
    } else {
      const qsizetype carried = qsizetype(buffer_.size());
      buffer_.append(data + start, size_t(end - start));
      line = QByteArrayView(buffer_.data(), qsizetype(buffer_.size()));
      qsizetype from = bufferFirstHigh_, to = bufferLastHigh_;
      if (firstHigh) {
        if (from < 0) from = carried + (firstHigh - (data + start));
        to = carried + (lastHigh - (data + start));
      }
      bufferFirstHigh_ = bufferLastHigh_ = -1;
      if (from >= 0 && !validUtf8(line.data() + from, line.data() + to + 1))
        throw std::runtime_error("malformed UTF-8 in the reply body");
    }
    onLine(line);
    // Emptied without letting go of its memory (the next piece's last line
    // is carried over in it too), unless a long line made it large.
    if (qsizetype(buffer_.capacity()) > kKeptLineBuffer)
      std::string().swap(buffer_);
    else
      buffer_.clear();
    start = end + 1;
  }
}

void SseLineFramer::finish() {
  // An unfinished rest is not handled, but bytes that are not UTF-8 (a
  // character cut off by the end of the body included) still count as a
  // malformed body.
  const bool valid = QUtf8StringView(buffer_.data(), qsizetype(buffer_.size())).isValidUtf8();
  std::string().swap(buffer_);
  bufferFirstHigh_ = bufferLastHigh_ = -1;
  if (!valid) throw std::runtime_error("malformed UTF-8 at the end of the reply body");
}

// ---- OpenAI-compatible lines ----

DataLine parseDataLine(QByteArrayView line) {
  bool done = false;
  const QByteArrayView payload = payloadView(line, false, done);
  DataLine out;
  if (done) {
    out.kind = DataLine::Kind::done;
    return out;
  }
  if (payload.isEmpty()) return out;
  LineReading r(out.delta.content, out.delta.reasoning);
  if (!readOpenAiPayload(payload, r)) {
    r.cutBack();
    return out;
  }
  out.freeReset = r.freeReset;
  if (r.isError() || r.wrong) {
    r.cutBack();
    if (r.isError()) {
      out.kind = DataLine::Kind::error;
      out.error = parseJson(r.errorRaw).value_or(Json());
    }
    return out;
  }
  out.kind = DataLine::Kind::delta;
  out.delta.finishReason = std::move(r.finishReason);
  out.delta.usage = r.usage;
  out.delta.toolCalls = std::move(r.toolCalls);
  return out;
}

bool isFreeResetLine(QByteArrayView line) {
  // Asked of every line: the C library's search, with no table to build.
  static constexpr char kMarker[] = "pendraleth_free_reset";
  if (line.size() < qsizetype(sizeof kMarker - 1) ||
      !::memmem(line.data(), size_t(line.size()), kMarker, sizeof kMarker - 1))
    return false;
  LineJson obj;
  if (payloadOf(line, false, obj) != Payload::json) return false;
  return obj.contains("pendraleth_free_reset");
}

OpenAiStreamAssembler::OpenAiStreamAssembler(ChunkHandler onChunk, UsageHandler onUsage, QStringList knownSecrets)
    : onChunk_(std::move(onChunk)), onUsage_(std::move(onUsage)), secrets_(std::move(knownSecrets)) {}

void OpenAiStreamAssembler::handleLine(QByteArrayView line) {
  bool done = false;
  const QByteArrayView payload = payloadView(line, false, done);
  if (done) {
    sawDone_ = true;
    return;
  }
  if (payload.isEmpty()) return;
  if (readAsLastShape(payload)) return;
  // One reading of the line, its texts straight onto the reply's own; the
  // reset mark is one of its object's members.
  LineReading r(content_, reasoning_);
  if (!readOpenAiPayload(payload, r, &opening_)) {
    r.cutBack();
    return;
  }
  keepShape(payload, r);
  if (r.freeReset) {
    content_.clear();
    reasoning_.clear();
    if (onChunk_) {
      const QString marker = freeResetMarker();
      onChunk_(StreamChunkView{marker, false});
    }
    return;
  }
  if (r.isError() || r.wrong) {
    r.cutBack();
    if (r.isError()) throw streamErrorToAIException(parseJson(r.errorRaw).value_or(Json()), secrets_);
    return;
  }
  if (r.usage) {
    usage_ = r.usage;
    if (onUsage_) onUsage_(*r.usage);
  }
  if (r.finishReason && !r.finishReason->isEmpty()) finish_ = std::move(r.finishReason);
  // The new text is handed over as a view of the reply's own buffers: a
  // text made, copied and freed for every delta is the handler's choice.
  if (reasoning_.size() > r.reasoningMark && onChunk_)
    onChunk_(StreamChunkView{QStringView(reasoning_).sliced(r.reasoningMark), true});
  if (content_.size() > r.contentMark && onChunk_)
    onChunk_(StreamChunkView{QStringView(content_).sliced(r.contentMark), false});
  // Walking a list by mutable reference detaches it, which allocates even
  // for the empty list of a line without tool calls: asked first.
  if (r.toolCalls.isEmpty()) return;
  for (ToolCallDelta& t : r.toolCalls) {
    ToolCallAccumulator& acc = calls_[t.index];
    if (!t.id.isEmpty()) acc.id = std::move(t.id);
    if (!t.name.isEmpty()) acc.name = std::move(t.name);
    acc.arguments += t.argumentsFragment;
  }
}

// A provider's delta lines differ, line after line, only in the text of
// their one delta string. A line that read cleanly, whose only effect was
// one non-empty text onto the answer or the reasoning, is kept as the bytes
// around that string. A later line made of the very same bytes around a
// string without escapes or control characters reads the same way but for
// that text (the reading of the bytes around a string does not depend on
// what the string holds, and the framer has checked its UTF-8): it is added
// without reading the line again.
void OpenAiStreamAssembler::keepShape(QByteArrayView payload, const LineReading& r) {
  const bool onlyOneText = r.textsRead == 1 && !r.wrong && !r.hasError && !r.freeReset && !r.usage &&
                           !r.finishReason && r.toolCalls.isEmpty();
  const QString& text = r.lastTextIsReasoning ? reasoning_ : content_;
  const QString& other = r.lastTextIsReasoning ? content_ : reasoning_;
  const qsizetype textMark = r.lastTextIsReasoning ? r.reasoningMark : r.contentMark;
  const qsizetype otherMark = r.lastTextIsReasoning ? r.contentMark : r.reasoningMark;
  // The text must still be there, whole: a later member could have cut it.
  if (!onlyOneText || text.size() == textMark || other.size() != otherMark) {
    shape_.clear();
    return;
  }
  const qsizetype before = r.lastTextFrom, after = payload.size() - r.lastTextTo;
  if (shapeBefore_ == before && shape_.size() == before + after &&
      std::memcmp(shape_.constData(), payload.data(), size_t(before)) == 0 &&
      std::memcmp(shape_.constData() + before, payload.data() + r.lastTextTo, size_t(after)) == 0 &&
      shapeIsReasoning_ == r.lastTextIsReasoning)
    return;
  shape_.resize(0);
  shape_.append(payload.first(before));
  shape_.append(payload.sliced(r.lastTextTo));
  shapeBefore_ = before;
  shapeIsReasoning_ = r.lastTextIsReasoning;
}

bool OpenAiStreamAssembler::readAsLastShape(QByteArrayView payload) {
  const qsizetype before = shapeBefore_, after = shape_.size() - shapeBefore_;
  if (shape_.isEmpty() || payload.size() < before + after) return false;
  const char* text = payload.data() + before;
  const char* textEnd = payload.data() + payload.size() - after;
  if (std::memcmp(payload.data(), shape_.constData(), size_t(before)) != 0 ||
      std::memcmp(textEnd, shape_.constData() + before, size_t(after)) != 0)
    return false;
  // The string's plain run must end where the bytes after it begin, at its
  // closing quote.
  if (json_scan::plainRunEnd(text, payload.data() + payload.size()) != textEnd) return false;
  if (text == textEnd) return true;
  QString& buffer = shapeIsReasoning_ ? reasoning_ : content_;
  const qsizetype mark = buffer.size();
  json_scan::appendUtf8(buffer, std::string_view(text, size_t(textEnd - text)));
  if (buffer.size() > mark && onChunk_) onChunk_(StreamChunkView{QStringView(buffer).sliced(mark), shapeIsReasoning_});
  return true;
}

bool OpenAiStreamAssembler::isEmptyReply() const {
  return content_.isEmpty() && reasoning_.isEmpty() && calls_.empty() && finish_.value_or(QStringLiteral("stop")) == QLatin1String("stop");
}

ChatCompletion OpenAiStreamAssembler::completion() const {
  ChatCompletion c;
  for (const auto& [index, acc] : calls_)
    c.toolCalls.append(ToolCall{acc.id, acc.name, acc.arguments.isEmpty() ? QStringLiteral("{}") : acc.arguments});
  c.finishReason = finish_.value_or(QStringLiteral("stop"));
  if (!c.toolCalls.isEmpty() && c.finishReason == QLatin1String("stop")) c.finishReason = QStringLiteral("tool_calls");
  c.content = content_;
  c.reasoning = reasoning_;
  c.usage = usage_;
  return c;
}

OpenAiTextStreamAssembler::OpenAiTextStreamAssembler(PieceHandler onPiece, UsageHandler onUsage,
                                                     FinishHandler onFinish, QStringList knownSecrets)
    : onPiece_(std::move(onPiece)),
      onUsage_(std::move(onUsage)),
      onFinish_(std::move(onFinish)),
      secrets_(std::move(knownSecrets)) {}

namespace {

// The usage a line carries, when it names one.
std::optional<TokenUsage> recordUsageLine(QByteArrayView line, const LineJson& obj) {
  if (!line.contains(QByteArrayView("\"usage\""))) return std::nullopt;
  if (auto u = obj.find("usage"); u != obj.end() && u->is_object()) return usageOf(*u, false);
  return std::nullopt;
}

// One piece of a text stream: the first choice's delta, its reasoning before
// its content (a delta with both gives only the reasoning).
struct TextPiece {
  QString text;
  bool reasoning = false;
};
std::optional<TextPiece> textPiece(const LineJson& obj) {
  auto choices = obj.find("choices");
  if (choices == obj.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const LineJson& first = (*choices)[0];
  if (!first.is_object()) return std::nullopt;
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return std::nullopt;
  QString reasoning;
  auto r = delta->find("reasoning");
  if (r != delta->end() && !r->is_null())
    reasoning = looseText(*delta, "reasoning");
  else
    reasoning = looseText(*delta, "reasoning_content");
  if (!reasoning.isEmpty()) return TextPiece{reasoning, true};
  const QString content = looseText(*delta, "content");
  if (content.isEmpty()) return std::nullopt;
  return TextPiece{content, false};
}

}  // namespace

void OpenAiTextStreamAssembler::handleLine(QByteArrayView line) {
  if (isFreeResetLine(line)) {
    onPiece_(freeResetMarker());
    return;
  }
  LineJson obj;
  switch (payloadOf(line, false, obj)) {
    case Payload::none: return;
    case Payload::done: sawDone_ = true; return;
    case Payload::json: break;
  }
  if (isErrorObject(obj)) throw streamErrorToAIException(toOrdered(obj["error"]), secrets_);
  if (const auto usage = recordUsageLine(line, obj); usage && onUsage_) onUsage_(*usage);
  if (line.contains(QByteArrayView("\"finish_reason\""))) {
    try {
      const CompletionDelta d = deltaOf(obj);
      if (d.finishReason && !d.finishReason->isEmpty()) {
        sawFinish_ = true;
        if (onFinish_) onFinish_(*d.finishReason);
      }
    } catch (const WrongKind&) {
    } catch (const nlohmann::json::exception&) {
    }
  }
  const auto piece = textPiece(obj);
  if (!piece) return;
  if (piece->reasoning && !insideThink_) {
    onPiece_(QStringLiteral("<think>"));
    insideThink_ = true;
  } else if (!piece->reasoning && insideThink_) {
    onPiece_(QStringLiteral("</think>"));
    insideThink_ = false;
  }
  onPiece_(piece->text);
}

void OpenAiTextStreamAssembler::end() {
  if (insideThink_) {
    onPiece_(QStringLiteral("</think>"));
    insideThink_ = false;
  }
}

// ---- Anthropic events ----

namespace {

// The event and delta types an Anthropic stream uses, read from the line
// without making a text of them (two per line, every line).
enum class EventType { other, messageStart, blockStart, blockDelta, messageDelta, messageStop, error };
enum class DeltaType { other, text, thinking, inputJson };

EventType eventTypeOf(std::string_view t) {
  if (is(t, "content_block_delta")) return EventType::blockDelta;
  if (is(t, "content_block_start")) return EventType::blockStart;
  if (is(t, "message_start")) return EventType::messageStart;
  if (is(t, "message_delta")) return EventType::messageDelta;
  if (is(t, "message_stop")) return EventType::messageStop;
  if (is(t, "error")) return EventType::error;
  return EventType::other;
}

DeltaType deltaTypeOf(std::string_view t) {
  if (is(t, "text_delta")) return DeltaType::text;
  if (is(t, "thinking_delta")) return DeltaType::thinking;
  if (is(t, "input_json_delta")) return DeltaType::inputJson;
  return DeltaType::other;
}

// A string member read as a view, leniently (another kind counts as
// absent); `read` tells what to do with it while the view holds.
template <class F>
bool looseView(Scanner& s, F&& read) {
  if (s.peek() != Kind::string) return s.skipValue();
  std::string_view v;
  if (!s.string(v)) return false;
  read(v);
  return true;
}

}  // namespace

std::optional<StreamChunk> AnthropicStreamState::parseEvent(QByteArrayView line) {
  bool done = false;
  const QByteArrayView payload = payloadView(line, true, done);
  if (done || payload.isEmpty()) return std::nullopt;
  Scanner s(payload);
  if (s.peek() != Kind::object) return std::nullopt;
  QString blockId, blockName, partialJson, stopReason;
  // A delta's text and thinking go straight onto the reply's own, from
  // these sizes; whatever the event proves not to be is cut back.
  const qsizetype textMark = text.size(), thinkingMark = thinking.size();
  const auto keepOnly = [&](bool keepText, bool keepThinking) {
    if (!keepText && text.size() != textMark) text.truncate(textMark);
    if (!keepThinking && thinking.size() != thinkingMark) thinking.truncate(thinkingMark);
  };
  // A later duplicate wins; another kind than a string counts as absent.
  const auto looseTextAt = [&](QString& buffer, qsizetype mark) {
    if (s.peek() != Kind::string) return s.skipValue();
    if (buffer.size() != mark) buffer.truncate(mark);
    return s.appendString(buffer);
  };
  EventType type = EventType::other;
  DeltaType deltaType = DeltaType::other;
  bool hasType = false, hasIndex = false, blockIsObject = false, blockIsToolUse = false, deltaIsObject = false;
  bool hasStop = false, hasTopUsage = false, hasError = false;
  int64_t index = 0;
  std::optional<TokenUsage> messageUsage, topUsage;
  QByteArrayView errorRaw;
  const bool ok = s.object([&](std::string_view key) {
    if (is(key, "type")) {
      return looseView(s, [&](std::string_view v) {
        hasType = true;
        type = eventTypeOf(v);
      });
    }
    if (is(key, "index")) {
      bool present = false;
      if (!looseCount(s, index, present)) return false;
      hasIndex = hasIndex || present;
      return true;
    }
    if (is(key, "message")) {
      if (s.peek() != Kind::object) return s.skipValue();
      return s.object([&](std::string_view k) {
        if (is(k, "usage") && s.peek() == Kind::object) return readUsage(s, true, messageUsage);
        return s.skipValue();
      });
    }
    if (is(key, "content_block")) {
      if (s.peek() != Kind::object) return s.skipValue();
      blockIsObject = true;
      return s.object([&](std::string_view k) {
        if (is(k, "type")) return looseView(s, [&](std::string_view v) { blockIsToolUse = is(v, "tool_use"); });
        if (is(k, "id")) return looseString(s, blockId);
        if (is(k, "name")) return looseString(s, blockName);
        return s.skipValue();
      });
    }
    if (is(key, "delta")) {
      if (s.peek() != Kind::object) return s.skipValue();
      deltaIsObject = true;
      return s.object([&](std::string_view k) {
        if (is(k, "type")) return looseView(s, [&](std::string_view v) { deltaType = deltaTypeOf(v); });
        if (is(k, "text")) return looseTextAt(text, textMark);
        if (is(k, "thinking")) return looseTextAt(thinking, thinkingMark);
        if (is(k, "partial_json")) return looseString(s, partialJson);
        if (is(k, "stop_reason")) {
          if (s.peek() != Kind::string) return s.skipValue();
          hasStop = true;
          return looseString(s, stopReason);
        }
        return s.skipValue();
      });
    }
    if (is(key, "usage")) {
      if (s.peek() == Kind::null) return s.skipValue();
      hasTopUsage = true;
      if (s.peek() != Kind::object) return s.skipValue();
      return readUsage(s, true, topUsage);
    }
    if (is(key, "error")) {
      hasError = true;
      return s.rawValue(errorRaw);
    }
    return s.skipValue();
  });
  if (!ok || !s.finishedCleanly() || !hasType) {
    keepOnly(false, false);
    return std::nullopt;
  }
  const int idx = hasIndex ? int(index) : 0;
  const bool textDelta = type == EventType::blockDelta && deltaIsObject && deltaType == DeltaType::text;
  const bool thinkingDelta = type == EventType::blockDelta && deltaIsObject && deltaType == DeltaType::thinking;
  keepOnly(textDelta, thinkingDelta);
  switch (type) {
    case EventType::messageStart: usage = TokenUsage::merge(usage, messageUsage); break;
    case EventType::blockStart:
      if (blockIsObject && blockIsToolUse) blocks[idx] = ToolUseBlock{blockId, blockName, {}};
      break;
    case EventType::blockDelta:
      if (!deltaIsObject) return std::nullopt;
      if (textDelta) {
        if (text.size() == textMark) return std::nullopt;
        return StreamChunk{text.sliced(textMark), false};
      }
      if (thinkingDelta) {
        if (thinking.size() == thinkingMark) return std::nullopt;
        return StreamChunk{thinking.sliced(thinkingMark), true};
      }
      if (deltaType == DeltaType::inputJson) blocks[idx].json += partialJson;
      break;
    case EventType::messageDelta:
      if (deltaIsObject && hasStop)
        this->stopReason = stopReason == QLatin1String("tool_use") ? QStringLiteral("tool_calls") : stopReason;
      if (hasTopUsage) usage = TokenUsage::merge(usage, topUsage);
      break;
    case EventType::messageStop: sawStop_ = true; break;
    case EventType::error:
      throw streamErrorToAIException(hasError ? parseJson(errorRaw).value_or(Json()) : Json(), secrets_);
    case EventType::other: break;
  }
  return std::nullopt;
}

QList<ToolCall> toolCallsFromBlocks(const std::map<int, ToolUseBlock>& blocks) {
  QList<ToolCall> calls;
  for (const auto& [index, b] : blocks) {
    if (b.name.isEmpty()) continue;
    calls.append(ToolCall{b.id.isEmpty() ? QStringLiteral("tool_") + QString::number(index) : b.id, b.name,
                          b.json.isEmpty() ? QStringLiteral("{}") : b.json});
  }
  return calls;
}

ChatCompletion AnthropicStreamState::toCompletion() const {
  ChatCompletion c;
  c.toolCalls = toolCallsFromBlocks(blocks);
  c.finishReason = c.toolCalls.isEmpty() ? stopReason : QStringLiteral("tool_calls");
  c.content = text;
  c.reasoning = thinking;
  c.usage = usage;
  return c;
}

}  // namespace pnd
