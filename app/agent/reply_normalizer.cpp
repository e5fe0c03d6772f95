/*
 * Splits a reply stream into typed blocks with a small state machine over one buffer. The
 * coroutine normalize appends each chunk, lets drain send what is certain, and calls finish once
 * for the rest. Blocks sent out are also kept in blocks_, from which isReasoningOnly judges the
 * whole reply at the end. A normalizer serves one stream at a time, since each start resets it.
 */
#include "agent/reply_normalizer.h"

#include "ai/failure_mapping.h"
#include "core/error_hooks.h"
#include "core/text.h"

namespace pnd {

namespace {

const QString kThink = QStringLiteral("<think>");
const QString kThinkEnd = QStringLiteral("</think>");
const QString kAnalysis = QStringLiteral("<analysis>");
const QString kAnalysisEnd = QStringLiteral("</analysis>");

// Answers how much thinking text can go out now. A tail that begins the closing tag is held from
// its "<": "plan</thi" gives 4. Without such a tail the last four characters wait anyway, so
// "abcdefgh" also gives 4.
qsizetype thinkingSafeLength(const QString& s, const QString& close) {
  const qsizetype p = s.lastIndexOf(u'<');
  if (p >= 0 && p > s.size() - close.size() - 2 && close.startsWith(s.mid(p))) return p;
  return s.size() <= 4 ? 0 : s.size() - 4;
}

qsizetype answerSafeLength(const QString& s) {
  const qsizetype p = s.lastIndexOf(u'<');
  // The longest unfinished opening tag is "<analysis" with nine characters, so a "<" further back
  // cannot be one. "Hi <thi" gives 3, while "a < b" goes out whole.
  if (p >= 0 && p > s.size() - 10) {
    const QString rest = s.mid(p);
    if (kThink.startsWith(rest) || kAnalysis.startsWith(rest)) return p;
  }
  return s.size();
}

}  // namespace

QString reasoningOnlyWarning() {
  return QStringLiteral("当前模型疑似为推理模型：全部输出都在思考过程中，可见正文为空。建议在设置中切换为非推理模型（如 deepseek-v4-flash）后重试。");
}

void ReplyNormalizer::reset() {
  inThink_ = inAnalysis_ = false;
  buffer_.clear();
  blocks_.clear();
}

NormalizedBlockType ReplyNormalizer::currentBlockType() const {
  if (inThink_ || inAnalysis_) return NormalizedBlockType::process;
  return candidateMode_ ? NormalizedBlockType::candidate : NormalizedBlockType::answer;
}

bool ReplyNormalizer::isReasoningOnly() const {
  bool process = false, visible = false;
  for (const auto& b : blocks_) {
    // Blank blocks count for neither side, so a line break after the closing tag does not pass as
    // an answer.
    if (trimmed(b.text).isEmpty()) continue;
    if (b.type == NormalizedBlockType::process) process = true;
    if (b.type == NormalizedBlockType::answer || b.type == NormalizedBlockType::candidate) visible = true;
  }
  return process && !visible;
}

void ReplyNormalizer::emitBlock(NormalizedBlockType type, const QString& text, QList<ReplyBlockEvent>* out) {
  NormalizedBlock b{type, text, false};
  blocks_.append(b);
  out->append(ReplyBlockEvent{b});
}

// Loops until no complete tag is left. "a<think>b</think>c" gives the answer "a", the thinking "b"
// and the answer "c". Each block is emitted before the flags change, because its type follows from
// them.
QList<ReplyBlockEvent> ReplyNormalizer::drain() {
  QList<ReplyBlockEvent> out;
  QString s = buffer_;
  while (true) {
    if (inThink_ || inAnalysis_) {
      // Only the tag that matches the open one ends the thinking; other tags inside it stay plain
      // text.
      const QString& close = inThink_ ? kThinkEnd : kAnalysisEnd;
      const qsizetype i = s.indexOf(close);
      if (i < 0) {
        const qsizetype k = thinkingSafeLength(s, close);
        if (k >= 1) {
          emitBlock(NormalizedBlockType::process, s.left(k), &out);
          s = s.mid(k);
        }
        break;
      }
      if (i > 0) emitBlock(NormalizedBlockType::process, s.left(i), &out);
      s = s.mid(i + close.size());
      inThink_ = inAnalysis_ = false;
      continue;
    }
    const qsizetype t = s.indexOf(kThink);
    const qsizetype a = s.indexOf(kAnalysis);
    // The earlier opening tag wins. If no <analysis> is found inside this branch, there is no
    // <think> either.
    if (t < 0 || (a >= 0 && t >= a)) {
      if (a < 0) {
        const qsizetype k = answerSafeLength(s);
        if (k >= 1) {
          emitBlock(currentBlockType(), s.left(k), &out);
          s = s.mid(k);
        }
        break;
      }
      if (a > 0) emitBlock(currentBlockType(), s.left(a), &out);
      s = s.mid(a + kAnalysis.size());
      inAnalysis_ = true;
      continue;
    }
    if (t > 0) emitBlock(currentBlockType(), s.left(t), &out);
    s = s.mid(t + kThink.size());
    inThink_ = true;
  }
  // The held tail waits here for the next chunk to complete or disprove the tag.
  buffer_ = s;
  return out;
}

// Nothing can complete a held tail any more, so it goes out as text of the current type: a lone
// "<thi" becomes answer text, and unclosed thinking stays process. With an empty buffer no block
// is marked final.
std::optional<ReplyBlockEvent> ReplyNormalizer::finish() {
  if (buffer_.isEmpty()) return std::nullopt;
  NormalizedBlock b{currentBlockType(), buffer_, true};
  buffer_.clear();
  blocks_.append(b);
  return ReplyBlockEvent{b};
}

namespace {

QCoro::Task<void> normalize(std::shared_ptr<ReplyNormalizer> n, std::shared_ptr<TextStream> chunks,
                            StreamSink<ReplyStreamEvent> sink) {
  n->reset();
  try {
    while (auto chunk = co_await chunks->next()) {
      if (sink.cancelled()) co_return;
      if (!chunk->isEmpty()) n->append(*chunk);
      for (auto& e : n->drain()) sink.push(std::move(e));
    }
  } catch (...) {
    // After a failure the held tail is dropped and no done event follows; the error event is the
    // last one.
    const auto error = std::current_exception();
    sink.push(ReplyErrorEvent{describeAiError(error), error});
    sink.finish();
    co_return;
  }
  if (sink.cancelled()) co_return;
  if (auto last = n->finish()) sink.push(*last);
  // Has to come after finish, whose block may hold the only visible text.
  if (n->isReasoningOnly()) sink.push(ReplyBlockEvent{NormalizedBlock{NormalizedBlockType::warning, reasoningOnlyWarning(), true}});
  sink.push(ReplyDoneEvent{});
  sink.finish();
}

}  // namespace

ReplyStream guardReasoningOnlyOutput(std::shared_ptr<ReplyNormalizer> normalizer, TextStream chunks) {
  // Shared because both the cancel handler and the running coroutine need the source.
  auto source = std::make_shared<TextStream>(std::move(chunks));
  return ReplyStream([normalizer = std::move(normalizer), source](StreamSink<ReplyStreamEvent> sink) {
    // Stopping the reply stops reading the model.
    sink.token().onCancel([source] { source->cancel(); });
    spawnGuarded(normalize(normalizer, source, sink), QStringLiteral("reply normalizer"));
  });
}

}  // namespace pnd
