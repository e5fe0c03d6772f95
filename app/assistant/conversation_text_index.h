#pragma once

// The search texts of the conversations, kept in a file beside the
// conversation file ("ai_conversations.json.search"), so that the first
// search of a run reads one file instead of the messages of every
// conversation not opened yet. An entry counts only while it matches its
// conversation (id, update time, message count and text size); one that
// does not is made again from the messages, and the file is written anew.
// The file is only ever a copy: losing it costs one slower search.

#include "assistant/conversation_store.h"

#include <QHash>
#include <QString>
#include <functional>

namespace pnd {

class ConversationTextIndex {
 public:
  explicit ConversationTextIndex(QString path) : path_(std::move(path)) {}
  // A write still running lands before the index goes: its folder may be
  // removed, or the program end, right after.
  ~ConversationTextIndex() { waitForWrites(); }
  ConversationTextIndex(const ConversationTextIndex&) = delete;
  ConversationTextIndex& operator=(const ConversationTextIndex&) = delete;
  const QString& path() const { return path_; }

  // What a query is matched against: the title, then every message's
  // content and thinking, lower-cased, each ended by a NUL (which no query
  // holds, so no match spans two texts).
  static QString searchTextOf(const QString& title, const QList<StoredMessage>& messages);
  // The texts' size a conversation's entry is checked by.
  static qsizetype textSizeOf(const AiConversation& conversation);

  // The search text of `conversation`: from the file when its entry
  // matches, else made from its messages (`read` gives those a conversation
  // keeps in its file) and noted for the next write.
  QString textOf(const AiConversation& conversation,
                 const std::function<QList<StoredMessage>(const AiConversation&)>& read);
  // Writes the file when an entry was made since the last write, holding the
  // entries of `conversations` only. The write runs on a thread of its own
  // (a failure is logged); waitForWrites waits for it.
  void saveIfChanged(const QList<AiConversation>& conversations);
  static void waitForWrites();

  // How many entries came from the file and how many were made (tests).
  int takenFromFile() const { return taken_; }
  int made() const { return made_; }

 private:
  struct Entry {
    int64_t updatedAt = 0;
    qsizetype messages = 0;
    qsizetype chars = 0;
    QString title;
    QString text;
  };
  void loadOnce();

  QString path_;
  bool loaded_ = false;
  bool dirty_ = false;
  QHash<QString, Entry> entries_;
  int taken_ = 0;
  int made_ = 0;
};

}  // namespace pnd
