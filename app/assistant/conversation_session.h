#pragma once

// The saved conversations as one novel's session sees them: the
// process-wide list every session shares, the thread's conversation in it,
// loading, saving when the thread changed, and the list operations (switch,
// new, copy, pin, rename, remove). The pure steps of those operations are
// free functions, so the list screens and tests use them alone.

#include "assistant/assistant_thread.h"
#include "assistant/conversation_store.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace pnd {

struct ConversationList {
  QList<AiConversation> conversations;
  bool loaded = false;
  // The file is being read in the background (the start's restore).
  bool loading = false;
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

class ConversationSession : public QObject {
  Q_OBJECT
 public:
  // None of the store and list: nothing is loaded or saved.
  ConversationSession(AiConversationStore* store, ConversationList* list, AssistantThread& thread,
                      QObject* parent = nullptr);

  // Stops the thread's turn before another conversation takes its place.
  std::function<void()> stopTurn;

  bool listLoaded() const { return list_ && list_->loaded; }
  void loadConversations();
  // What loadConversations does with the list read from the file.
  void takeLoaded(LoadedConversations loaded);
  // The list is loaded already (another session loaded it): the thread's
  // conversation, or the first one; unsaved live work stays.
  void openActiveConversation();
  // A thread new to a loaded list gets a conversation of its own, so that
  // its turns are saved apart from the other novels'.
  void joinLoadedList();
  // `flush` false: see AiConversationStore::save.
  // soon: through AiConversationStore::saveSoon (flush: flushed after).
  void saveActiveConversation(bool flush = true, bool soon = false);
  void saveIfChanged(bool flush = true);
  // saveIfChanged without the flush, which follows on the store's thread.
  void saveAndFlushLater(bool flush = true);
  // The 2-second tick: saveIfChanged, then the save the store holds back.
  // While a turn runs its saves are not flushed to the disk (the typing
  // would wait for it); the first tick after the turn flushes.
  void autosave();

  // The conversation list (shared by every session of the process).
  const QList<AiConversation>& conversations() const;
  // A conversation's messages, read from the file when they wait there.
  QList<StoredMessage> messagesOf(const AiConversation& conversation) const;
  // The search texts kept beside the conversation file; none without a store.
  ConversationTextIndex* textIndex() const;
  const std::optional<QString>& activeConversationId() const { return thread_.activeConversationId; }
  void switchConversation(const QString& id);
  void newConversation();
  void copyConversation(const AiConversation& conversation);
  void togglePinned(const AiConversation& conversation);
  // The rename dialog's answer; an empty title changes nothing.
  void renameConversation(const QString& id, const QString& title);
  // After the delete dialog said yes.
  void removeConversations(const QList<AiConversation>& conversations);
  void saveConversationList();

 Q_SIGNALS:
  void changed();
  void toast(const QString& text);
  // The list finished loading (the queued prompt may go).
  void conversationsLoaded();
  void scrollToLatestRequested(bool force);
  // Another conversation is shown: back to the newest messages.
  void messageWindowReset();

 private:
  void openConversation(const AiConversation& conversation);
  void stop() {
    if (stopTurn) stopTurn();
  }
  QList<AiConversation>* list() const { return list_ ? &list_->conversations : nullptr; }

  AiConversationStore* store_;
  ConversationList* list_;
  AssistantThread& thread_;
};

}  // namespace pnd
