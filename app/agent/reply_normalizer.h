#pragma once

// Cuts a streamed plain reply, while it arrives, into thinking blocks
// (between <think> / <analysis> tags) and answer blocks, holding back any
// tag split across chunks so no half tag ever reaches the screen.

#include "agent/agent_enums.h"
#include "ai/llm_client.h"

#include <QList>
#include <QString>
#include <exception>
#include <variant>

namespace pnd {

struct NormalizedBlock {
  NormalizedBlockType type = NormalizedBlockType::answer;
  QString text;
  bool final = false;
};

struct ReplyBlockEvent {
  NormalizedBlock block;
};
struct ReplyDoneEvent {};
struct ReplyErrorEvent {
  QString message;
  std::exception_ptr error;
};
using ReplyStreamEvent = std::variant<ReplyBlockEvent, ReplyDoneEvent, ReplyErrorEvent>;
using ReplyStream = EventStream<ReplyStreamEvent>;

class ReplyNormalizer {
 public:
  explicit ReplyNormalizer(bool candidateMode = false) : candidateMode_(candidateMode) {}

  void reset();
  void append(const QString& chunk) { buffer_ += chunk; }
  QList<ReplyBlockEvent> drain();
  // The rest of the buffer as the closing block, when there is a rest.
  std::optional<ReplyBlockEvent> finish();
  NormalizedBlockType currentBlockType() const;
  bool isReasoningOnly() const;
  const QList<NormalizedBlock>& blocks() const { return blocks_; }
  const QString& buffer() const { return buffer_; }

 private:
  void emitBlock(NormalizedBlockType type, const QString& text, QList<ReplyBlockEvent>* out);

  bool candidateMode_;
  bool inThink_ = false;
  bool inAnalysis_ = false;
  QString buffer_;
  QList<NormalizedBlock> blocks_;
};

QString reasoningOnlyWarning();

// Text chunks → block events, then the reasoning-only warning when the
// model put everything into its thinking, then done; a failure of the
// chunks becomes an error event with its user-facing sentence.
ReplyStream guardReasoningOnlyOutput(std::shared_ptr<ReplyNormalizer> normalizer, TextStream chunks);

}  // namespace pnd
