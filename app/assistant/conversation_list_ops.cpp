/*
 * Pure helpers over a list of saved conversations: they read what they are given and return a new
 * value, so inserting, sorting and saving are left to the caller.
 */
#include "assistant/conversation_list_ops.h"

#include <QRegularExpression>

namespace pnd {

AiConversation freshConversation() {
  AiConversation c;
  c.id = newConversationId();
  c.createdAt = MicroTime::now();
  c.updatedAt = c.createdAt;
  return c;
}

QString copyTitleFor(const QList<AiConversation>& conversations, const QString& title) {
  static const QRegularExpression trailingNumber(QStringLiteral("\\(\\d+\\)$"));
  // The pattern is anchored at the end, so one number goes at most: "A(1)(2)" becomes "A(1)", and
  // the first candidate is then "A(1)(1)".
  QString base = QString(title).remove(trailingNumber).trimmed();
  if (base.isEmpty()) base = QStringLiteral("新对话");
  const auto taken = [&](const QString& t) {
    return std::any_of(conversations.begin(), conversations.end(), [&](const AiConversation& c) { return c.title == t; });
  };
  for (int n = 1;; ++n) {
    const QString candidate = base + u'(' + QString::number(n) + u')';
    if (!taken(candidate)) return candidate;
  }
}

QList<qsizetype> searchConversations(const QList<AiConversation>& conversations, const QString& query) {
  const QString q = query.trimmed();
  QList<qsizetype> out;
  for (qsizetype i = 0; i < conversations.size(); ++i) {
    const AiConversation& c = conversations[i];
    bool hit = q.isEmpty() || c.title.contains(q, Qt::CaseInsensitive);
    // The loop ends at the first hit, so a blank query or a title match never looks into the
    // messages.
    for (qsizetype m = 0; !hit && m < c.messages.size(); ++m)
      hit = c.messages[m].content.contains(q, Qt::CaseInsensitive) ||
            c.messages[m].processContent.contains(q, Qt::CaseInsensitive);
    if (hit) out.append(i);
  }
  return out;
}

}  // namespace pnd
