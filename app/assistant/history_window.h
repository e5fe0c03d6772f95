#pragma once

// The earlier messages of a conversation as the model gets them before a
// request: each thread message becomes a group of model messages (earlier
// thinking back inside think tags, earlier tool work either as the real tool
// calls and results or as one summary line), and only as many of the newest
// groups go out as fit a character budget taken from the writer's AI
// parameters (historyCharBudget of the agent runtime). Groups are taken
// whole, newest first, and the first one that does not fit ends the walk,
// so the model never sees a gap in the middle of the conversation.

#include "ai/chat_types.h"
#include "assistant/thread_message.h"

#include <QList>
#include <QString>

namespace pnd {

// Earlier messages as model messages, newest groups within the budget
// (characters, UTF-16 code units); the newest group is always taken.
QList<ChatMessage> selectHistoryWindow(const QList<ThreadMessage>& messages, int64_t budgetChars,
                                       bool includeToolExchanges = true);

// "（我这一轮实际调用的工具：…）" from the reply's timeline, else from its
// exchanges; empty when there is nothing to say.
QString toolSummaryLine(const ThreadMessage& message);

// The size of a model message as the budget counts it: its content plus,
// per tool call, the tool name and the arguments.
int64_t historyMessageSize(const ChatMessage& message);

}  // namespace pnd
