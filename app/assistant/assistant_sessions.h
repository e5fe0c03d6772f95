#pragma once

// The assistant's state for the whole run of the program: the one
// conversation file, the one list of saved conversations every session
// shares, and one session per novel (and one for the panel without a
// novel). A session owns its thread, its turn runner with the review queue,
// its conversation and the autosave; a panel only shows it. Closing the
// panel or switching to another novel and back finds the same session, a
// running turn included: the turn goes on while no panel shows its novel.

#include "assistant/conversation_session.h"
#include "assistant/turn_runner.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <unordered_map>

namespace pnd {

class AssistantSession : public QObject {
  Q_OBJECT
 public:
  explicit AssistantSession(AssistantSessionInputs inputs, QObject* parent = nullptr);
  // The end of the program: a turn still running stops, its reply kept as
  // it stands, and the conversation is saved.
  ~AssistantSession() override;

  // Loads or opens the conversation, starts the 2-second autosave and the
  // 1-second refresh of running steps, queues the auto-send prompt.
  void initialize();
  // The workspace's inputs changed: a new book title, prefill text or
  // auto-send prompt is taken over (the rest stays as the session started).
  void applyInputChanges(const AssistantSessionInputs& next);
  // A view shows the session again: the callbacks into the screens are its
  // own (the dialogs over its window, the workspace it opens documents in).
  void takeViewCallbacks(const AssistantSessionInputs& from);

  // The views that show the session now; reviews wait while there is none.
  // The conversation file changed beneath the run (a restore wrote it, a
  // reset removed it): the turn stops and the thread lets go of its
  // messages unsaved, so no autosave writes the old conversation back.
  void dropConversation();

  void attachView();
  void detachView();
  bool shown() const { return views_ > 0; }

  AssistantThread& thread() { return thread_; }
  const AssistantThread& thread() const { return thread_; }
  TurnRunner& turns() { return turns_; }
  ConversationSession& conversations() { return conversations_; }
  const AssistantSessionInputs& inputs() const { return in_; }
  // The thread was changed from outside (a view's actions on messages).
  void notifyChanged() { Q_EMIT changed(); }
  void notifyProjectFilesChanged() { Q_EMIT projectFilesChanged(); }

 Q_SIGNALS:
  void changed();
  void toast(const QString& text);
  void projectFilesChanged();
  // Scroll to the newest message: forced, or only when the view follows.
  void scrollToLatestRequested(bool force);
  // Another conversation is shown: back to the newest messages.
  void messageWindowReset();
  // The composer's text was set from outside (prefill): show it with the
  // cursor after its last character.
  void composerTextReplaced();

 private:
  void scheduleQueuedPrompt();
  void applyPrefill();

  AssistantSessionInputs in_;
  AssistantThread thread_;
  ConversationSession conversations_;
  TurnRunner turns_;
  std::optional<QString> queuedPrompt_;
  bool sendScheduled_ = false;
  int views_ = 0;
  QTimer autosave_;
  QTimer refresh_;
};

class AssistantSessions {
 public:
  explicit AssistantSessions(const QString& conversationFile) : store_(conversationFile) {}

  AiConversationStore& store() { return store_; }
  ConversationList& conversations() { return list_; }
  // Made and started on the first request for the id, over this file and
  // list; an empty id is the panel without a novel. A later request hands
  // over its view's callbacks and changed inputs. The address stays valid
  // for the whole run.
  AssistantSession& sessionFor(const QString& projectId, AssistantSessionInputs inputs);
  // The session of the id when one was made.
  AssistantSession* find(const QString& projectId) const;
  // Every session reads the conversation file again (see dropConversation);
  // a missing file gives each a fresh, unsaved conversation.
  void reloadFromDisk();
  // The start's restore: the conversation file is read after the window
  // shows, on a thread of the store's own, and the sessions get what it
  // holds when it is read (an empty panel meanwhile).
  void setRestoreInBackground(bool on) { restoreInBackground_ = on; }
  bool restoring() const { return list_.loading; }

 private:
  QCoro::Task<void> restore();
  AiConversationStore store_;
  ConversationList list_;
  bool restoreInBackground_ = false;
  QString restoring_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::unordered_map<QString, std::unique_ptr<AssistantSession>> sessions_;
};

}  // namespace pnd
