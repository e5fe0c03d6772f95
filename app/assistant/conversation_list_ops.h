#pragma once

// The process-wide list of saved conversations and the pure steps of its
// operations: a fresh conversation, the numbered title of a copy and the
// search the conversation list filters by.

#include "assistant/conversation_store.h"

#include <QList>
#include <QString>

namespace pnd {

struct ConversationList {
  QList<AiConversation> conversations;
  bool loaded = false;
};

// "新对话", a fresh id, no messages, not pinned, created and updated now.
AiConversation freshConversation();

// The title of a copy: the title without one trailing "(n)", "新对话" when
// nothing is left, then the first "(n)" from 1 that no conversation has.
QString copyTitleFor(const QList<AiConversation>& conversations, const QString& title);

// The indexes, in list order, of the conversations whose title, or one of
// whose messages' text or thinking, contains the trimmed query ignoring
// case. A blank query keeps every conversation.
QList<qsizetype> searchConversations(const QList<AiConversation>& conversations, const QString& query);

}  // namespace pnd
