#pragma once

// The live state of one novel's assistant: its messages, statistics, the
// running turn and its review queue, and the writer's choices for the next
// turn. It belongs to the novel's session, so it outlives every panel that
// shows it.

#include "agent/agent_runner.h"
#include "agent/chat_turn_support.h"
#include "assistant/run_statistics.h"
#include "assistant/thread_message.h"
#include "projects/workspace/pending_edit.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace pnd {

// What the composer and its chips set up for the next turn: attached
// project files (relative paths) and skills apply to one turn; the web
// switch stays; the draft pick replaces the turn by three plain lanes; with
// autoApply the agent writes files without a review.
struct TurnChoices {
  QString composerText;
  QStringList attachedFiles;
  QStringList selectedSkills;
  bool webSearch = false;
  bool draftPick = false;
  bool autoApply = false;
};

struct AssistantThread {
  QList<ThreadMessage> messages;
  RunStatistics statistics;
  std::optional<QString> activeConversationId;
  QString autosaveSignature;
  QString savedSignature;
  std::shared_ptr<AgentRunner> runner;
  bool running = false;
  std::shared_ptr<AnswerSlot> questionSlot;
  std::optional<int> questionIndex;
  PendingReviewQueue<PendingEdit> reviewQueue;
  // A blocked review is being waited out (one wait per thread).
  bool reviewWaiting = false;
  // The "无记忆" switch: no earlier message goes to the model.
  bool memoryless = false;
  // The token estimate of the current turn's system prompt and tools.
  int64_t requestTokenEstimate = 0;
  // Grows with every turn; with the conversation id it tags the turn.
  uint64_t turnSerial = 0;
  TurnChoices choices;
};

}  // namespace pnd
