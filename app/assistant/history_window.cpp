/*
 * Turns a thread's stored messages into the model messages that go ahead of a new request. groupOf
 * maps one thread message to a group, with replyText building the closing text of a reply, and
 * selectHistoryWindow then walks the groups from the newest back while they fit the budget. Tool
 * work that goes out as real calls and results is left out of the closing text, so it is not sent
 * twice. No state is kept between calls.
 */
#include "assistant/history_window.h"


#include <QSet>
#include <algorithm>

namespace pnd {

namespace {

constexpr int kSummaryItems = 6;
constexpr qsizetype kSummaryArgumentChars = 80;

void addOnce(QStringList& items, QSet<QString>& seen, const QString& item) {
  if (item.isEmpty() || seen.contains(item)) return;
  seen.insert(item);
  items.append(item);
}

// Joins thinking, answer and tool summary in that order, with a blank line only between parts that
// exist. The summary is skipped when the exchanges themselves were sent.
QString replyText(const ThreadMessage& m, bool exchangesSent) {
  const QString thinking = m.processContent.trimmed();
  const QString answer = m.content.trimmed();
  const QString summary = exchangesSent ? QString() : toolSummaryLine(m);
  QString text;
  if (!thinking.isEmpty()) {
    text = QStringLiteral("<think>\n") + thinking + QStringLiteral("\n</think>\n");
    if (!answer.isEmpty() || !summary.isEmpty()) text += u'\n';
  }
  text += answer;
  if (!summary.isEmpty()) {
    if (!answer.isEmpty()) text += QStringLiteral("\n\n");
    text += summary;
  }
  return text.trimmed();
}

// Returns an empty group for a message with nothing to say, which the caller drops. A reply with
// exchanges but no text still yields its calls and results.
QList<ChatMessage> groupOf(const ThreadMessage& m, bool includeToolExchanges) {
  QList<ChatMessage> group;
  if (m.isUser) {
    const QString text = m.content.trimmed();
    if (!text.isEmpty()) group.append(ChatMessage::user(text));
    return group;
  }
  const bool exchangesSent = includeToolExchanges && !m.toolExchanges.isEmpty();
  if (exchangesSent) {
    // One assistant message lists the calls, then one tool message per exchange repeats its id in
    // the same order, so every result can be paired with its call.
    QList<ToolCall> calls;
    for (const ToolExchange& e : m.toolExchanges) calls.append(ToolCall{e.id, e.name, e.arguments});
    group.append(ChatMessage::assistant(QString(), calls));
    for (const ToolExchange& e : m.toolExchanges) group.append(ChatMessage::tool(e.id, e.name, e.result.trimmed()));
  }
  const QString text = replyText(m, exchangesSent);
  if (!text.isEmpty()) group.append(ChatMessage::assistant(text));
  return group;
}

}  // namespace

int64_t historyMessageSize(const ChatMessage& message) {
  int64_t size = message.content.size();
  if (message.toolCalls)
    for (const ToolCall& c : *message.toolCalls) size += c.name.size() + c.arguments.size();
  return size;
}

QList<ChatMessage> selectHistoryWindow(const QList<ThreadMessage>& messages, int64_t budgetChars,
                                       bool includeToolExchanges) {
  QList<QList<ChatMessage>> groups;
  for (const ThreadMessage& m : messages) {
    if (m.pending || m.isQuestion) continue;
    QList<ChatMessage> g = groupOf(m, includeToolExchanges);
    if (!g.isEmpty()) groups.append(std::move(g));
  }
  qsizetype first = groups.size();
  int64_t total = 0;
  for (qsizetype i = groups.size() - 1; i >= 0; --i) {
    int64_t size = 0;
    for (const ChatMessage& c : groups[i]) size += historyMessageSize(c);
    // The newest group skips this check. With a budget of 100 and sizes 30, 50, 60 from oldest to
    // newest, 60 is taken, 60 + 50 = 110 ends the walk, and the 30 is not tried.
    if (i != groups.size() - 1 && total + size > budgetChars) break;
    total += size;
    first = i;
  }
  QList<ChatMessage> out;
  for (qsizetype i = first; i < groups.size(); ++i) out += groups[i];
  return out;
}

QString toolSummaryLine(const ThreadMessage& message) {
  QStringList items;
  QSet<QString> seen;
  for (const TimelineStep& s : message.toolSteps)
    if (s.kind == u"tool" || s.kind == u"error" || s.kind == u"retry" || s.kind == u"fallback")
      addOnce(items, seen, s.text.trimmed());
  if (items.isEmpty())
    for (const ToolExchange& e : message.toolExchanges) {
      QString args = e.arguments.trimmed();
      if (args.size() > kSummaryArgumentChars) args = args.left(kSummaryArgumentChars) + u'…';
      addOnce(items, seen, e.name + QStringLiteral("（") + args + QStringLiteral("）"));
    }
  if (items.isEmpty()) return {};
  // Keeps the latest items: of 9, mid(3) leaves the last 6.
  if (items.size() > kSummaryItems) items = items.mid(items.size() - kSummaryItems);
  return QStringLiteral("（我这一轮实际调用的工具：") + items.join(u'；') + QStringLiteral("）");
}

}  // namespace pnd
