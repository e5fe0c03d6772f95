#pragma once

// The messages of an assistant conversation and the pure steps over them:
// the live timeline merge, the capture of tool exchanges, the freezing of
// steps a reply left running, the split of think tags and the change
// signature that decides whether a conversation needs saving.
//
// Messages are values: a change replaces the element of the list by a new
// message; no function here changes a list it is given.

#include "agent/agent_runner.h"
#include "ai/ai_enums.h"
#include "core/micro_time.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace pnd {

// One entry of a reply's timeline. The kind is text because the panel adds
// a kind of its own ("waiting") to the runtime's kinds.
struct TimelineStep {
  QString kind;
  QString text;
  std::optional<QString> toolName;
  std::optional<MicroTime> startedAt;
  std::optional<QString> toolCallId;
  std::optional<QString> arguments;
  std::optional<QString> result;

  bool operator==(const TimelineStep&) const = default;
};

// The runtime's event as a timeline entry (blank names and ids are absent).
TimelineStep timelineStepFrom(const AgentStatusEvent& event);

struct ToolExchange {
  QString id;
  QString name;
  QString arguments = QStringLiteral("{}");
  QString result;

  bool operator==(const ToolExchange&) const = default;
};

// The one-shot answer of a question to the writer; shared between the
// question bubble and the tool that waits.
class AnswerSlot {
 public:
  bool completed() const { return answer_.has_value(); }
  // Completes once; later calls change nothing.
  void complete(const QString& answer);
  const std::optional<QString>& answer() const { return answer_; }
  // Called once when the slot completes.
  std::function<void(const QString&)> onComplete;

 private:
  std::optional<QString> answer_;
};

struct ThreadMessage {
  QString content;
  bool isUser = false;
  bool pending = false;
  QString processContent;
  bool working = false;
  QList<TimelineStep> toolSteps;
  QList<ToolExchange> toolExchanges;
  bool isQuestion = false;
  QString question;
  QStringList options;
  std::shared_ptr<AnswerSlot> answerSlot;
  bool answered = false;
  int64_t contextTokens = 0;
  bool truncatedByLength = false;
  // What the writer can do about the failure the reply ended with, kept
  // from its classification; absent in replies that did not fail and in
  // older stored ones (their card falls back to a plain retry).
  std::optional<RecoveryAction> failureAction;
  // The writer stopped the turn of this reply: it says so ("已停止").
  bool stopped = false;

  static ThreadMessage user(QString text) {
    ThreadMessage m;
    m.content = std::move(text);
    m.isUser = true;
    return m;
  }
};

struct ParsedReply {
  QString answer;
  QString thinking;
};

QList<TimelineStep> mergeStatusEvent(const QList<TimelineStep>& timeline, const TimelineStep& event);
QList<ToolExchange> captureToolExchange(const QList<ToolExchange>& exchanges, const TimelineStep& event);
// Steps still running when a reply ended early become errors (a question:
// "waiting"); model calls that were under way are dropped.
QList<TimelineStep> freezeStatusEvents(const QList<TimelineStep>& timeline, MicroTime now = MicroTime::now());
ParsedReply parseReplyThinking(const QString& reply);
QString liveReplyText(const ThreadMessage& message);
QString appendAfterDivider(const QString& newText, const QString& earlierText);
QString conversationSignature(const QList<ThreadMessage>& messages);
int64_t messageTextLength(const QList<ThreadMessage>& messages, int index);

}  // namespace pnd
