/*
 * Builds and reads the value types of an assistant conversation. A runtime event becomes a
 * TimelineStep through timelineStepFrom; mergeStatusEvent then folds that step into the reply's
 * timeline, and captureToolExchange keeps its result if it carries one. When a reply ends,
 * freezeStatusEvents settles the steps still running and parseReplyThinking parts the thinking
 * from the answer. The list functions return new lists and leave their arguments alone, so a
 * caller has to store what it gets back.
 */
#include "assistant/thread_message.h"

#include <QRegularExpression>

namespace pnd {

namespace {

// Absent and empty mean the same to the merge rules, so an empty text becomes nullopt here and
// later checks can test presence alone.
std::optional<QString> presentText(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  return s;
}

bool isStreamKind(const QString& kind) {
  return kind == QLatin1String("stream") || kind == QLatin1String("stream_thinking");
}

// A running step without a tool name stands for the model call itself, not for a tool.
bool isModelCallRunning(const TimelineStep& s) {
  return s.kind == QLatin1String("running") && (!s.toolName || s.toolName->isEmpty());
}

// A merged entry keeps the start time of the entry it replaces.
TimelineStep mergedEntry(const TimelineStep& last, const TimelineStep& event, std::optional<QString> toolName) {
  TimelineStep merged;
  merged.kind = event.kind;
  merged.text = event.text;
  merged.toolName = std::move(toolName);
  merged.startedAt = last.startedAt ? last.startedAt : event.startedAt;
  return merged;
}

}  // namespace

TimelineStep timelineStepFrom(const AgentStatusEvent& e) {
  TimelineStep s;
  s.kind = valueName(e.kind);
  s.text = e.text;
  s.toolName = presentText(e.toolName);
  s.startedAt = e.startedAt;
  s.toolCallId = presentText(e.toolCallId);
  s.arguments = presentText(e.arguments);
  // A tool may answer with an empty text; that is still its result.
  if (!e.toolCallId.isEmpty() && !e.result.isNull()) s.result = e.result;
  return s;
}

void AnswerSlot::complete(const QString& answer) {
  // The first answer wins. It is stored before the callback runs, so a callback that calls
  // complete again returns here.
  if (answer_) return;
  answer_ = answer;
  if (auto done = std::move(onComplete)) done(answer);
}

// Decides whether an event replaces the last entry or is appended. Only the last entry is
// compared, except for "final", which goes through the whole timeline.
QList<TimelineStep> mergeStatusEvent(const QList<TimelineStep>& timeline, const TimelineStep& event) {
  if (timeline.isEmpty()) return {event};
  QList<TimelineStep> out = timeline;
  const TimelineStep& last = timeline.last();
  if (isStreamKind(event.kind)) {
    // The first streamed text takes the place of the bare running entry of its model call; later
    // pieces of the same kind replace each other and keep the first start time.
    if (last.kind == QLatin1String("running") && !last.toolName) {
      out.last() = event;
    } else if (last.kind == event.kind) {
      out.last() = mergedEntry(last, event, std::nullopt);
    } else {
      out.append(event);
    }
    return out;
  }
  if (event.kind == QLatin1String("final")) {
    // The final event closes the reply, so streamed text and model calls under way are removed,
    // while finished tool steps and running tools stay.
    QList<TimelineStep> kept;
    for (const TimelineStep& s : timeline)
      if (!isStreamKind(s.kind) && !isModelCallRunning(s)) kept.append(s);
    kept.append(event);
    return kept;
  }
  // An event that repeats the streamed text replaces it, so the same words do not appear twice in
  // the timeline.
  if (isStreamKind(last.kind) && last.text.trimmed() == event.text.trimmed()) {
    out.last() = event;
  } else if (event.kind == QLatin1String("running")) {
    if (last.kind == QLatin1String("running") && last.toolName == event.toolName) {
      out.last() = mergedEntry(last, event, event.toolName);
    } else {
      out.append(event);
    }
  } else if (last.kind == QLatin1String("running") && last.toolName == event.toolName) {
    // The outcome of a tool takes the place of its running entry. The names must be equal;
    // otherwise the event is appended.
    out.last() = event;
  } else {
    out.append(event);
  }
  return out;
}

QList<ToolExchange> captureToolExchange(const QList<ToolExchange>& exchanges, const TimelineStep& event) {
  // Only an event with both a call id and a result is an exchange. An empty result text still
  // counts, since presence is tested and not content.
  if (!event.result || !event.toolCallId) return exchanges;
  QList<ToolExchange> out = exchanges;
  out.append(ToolExchange{*event.toolCallId, event.toolName.value_or(QString()),
                          event.arguments.value_or(QStringLiteral("{}")), *event.result});
  return out;
}

QList<TimelineStep> freezeStatusEvents(const QList<TimelineStep>& timeline, MicroTime now) {
  const bool anyRunning = std::any_of(timeline.begin(), timeline.end(),
                                      [](const TimelineStep& s) { return s.kind == QLatin1String("running"); });
  if (!anyRunning) return timeline;
  QList<TimelineStep> out;
  for (const TimelineStep& s : timeline) {
    if (s.kind != QLatin1String("running")) {
      out.append(s);
      continue;
    }
    if (isModelCallRunning(s)) continue;
    // A step without a start time has waited for an unknown while.
    const bool timed = s.startedAt.has_value();
    // Whole seconds, cut and not rounded: 2.9 s shows as 2.
    const int64_t seconds = timed ? (now.micros() - s.startedAt->micros()) / 1000000 : 0;
    TimelineStep frozen;
    frozen.toolName = s.toolName;
    if (s.toolName == QStringLiteral("question")) {
      frozen.kind = QStringLiteral("waiting");
      frozen.text = QStringLiteral("已向你提问，等你回答");
      if (timed && seconds >= 1) frozen.text += QStringLiteral("（已等 %1 秒）").arg(seconds);
    } else {
      frozen.kind = QStringLiteral("error");
      frozen.text = s.text + (timed ? QStringLiteral("（已 %1 秒，未完成）").arg(seconds) : QStringLiteral("（未完成）"));
    }
    out.append(frozen);
  }
  return out;
}

// Closed think blocks are taken out first, then one tag without a partner is handled. Blocks with
// only blanks inside are removed without adding to the thinking.
ParsedReply parseReplyThinking(const QString& reply) {
  static const QRegularExpression block(QStringLiteral("<think(?:ing)?>([\\s\\S]*?)</think(?:ing)?>"));
  static const QRegularExpression open(QStringLiteral("<think(?:ing)?>[\\s\\S]*$"));
  static const QRegularExpression close(QStringLiteral("</think(?:ing)?>"));
  QString thinking;
  QString text;
  bool foundBlock = false;
  qsizetype at = 0;
  for (auto it = block.globalMatch(reply); it.hasNext();) {
    const auto m = it.next();
    foundBlock = true;
    const QString inner = m.captured(1).trimmed();
    if (!inner.isEmpty()) thinking += inner + u'\n';
    text += reply.mid(at, m.capturedStart() - at);
    at = m.capturedEnd();
  }
  text += reply.mid(at);
  // An opening tag left over here has no end, as in a reply cut off while thinking: everything
  // after it is thinking and the answer stops before it.
  if (const auto m = open.match(text); m.hasMatch()) {
    const QString tail = m.captured(0);
    const QString after = tail.mid(tail.indexOf(u'>') + 1).trimmed();
    if (!after.isEmpty()) thinking += after + u'\n';
    text.truncate(m.capturedStart());
  } else if (const auto c = close.match(text); !foundBlock && c.hasMatch()) {
    // A closing tag alone means the opening one was not sent: "plan</think>done" gives the
    // thinking "plan" and the answer "done". It applies only if no whole block was found.
    const QString before = text.left(c.capturedStart()).trimmed();
    if (!before.isEmpty()) thinking += before + u'\n';
    text = text.mid(c.capturedEnd());
  }
  return ParsedReply{text.trimmed(), thinking.trimmed()};
}

QString liveReplyText(const ThreadMessage& message) {
  if (message.isUser) return {};
  if (!message.content.isEmpty()) return message.content;
  // Walks from the end, so the newest streamed text stands in while content is still empty.
  for (auto it = message.toolSteps.crbegin(); it != message.toolSteps.crend(); ++it)
    if (it->kind == QLatin1String("stream")) return it->text;
  return {};
}

QString appendAfterDivider(const QString& newText, const QString& earlierText) {
  if (earlierText.isEmpty()) return newText;
  return earlierText + QStringLiteral("\n\n---\n\n") + newText;
}

// Made of the message count and summed lengths: two messages of 3 and 4 characters give "2:7".
QString conversationSignature(const QList<ThreadMessage>& messages) {
  int64_t sum = 0;
  for (const ThreadMessage& m : messages) {
    sum += m.content.size() + m.processContent.size() + (m.truncatedByLength ? 1 : 0) +
           (m.failureAction ? 2 + enumIndex(*m.failureAction) : 0);
    for (const TimelineStep& s : m.toolSteps) sum += s.text.size();
    for (const ToolExchange& e : m.toolExchanges) sum += e.result.size();
  }
  return QString::number(messages.size()) + u':' + QString::number(sum);
}

int64_t messageTextLength(const QList<ThreadMessage>& messages, int index) {
  // An index outside the list counts as no text, so callers need not check it first.
  if (index < 0 || index >= messages.size()) return 0;
  const ThreadMessage& m = messages[index];
  int64_t n = m.content.size() + m.processContent.size();
  for (const TimelineStep& s : m.toolSteps) n += s.text.size();
  return n;
}

}  // namespace pnd
