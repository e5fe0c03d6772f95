/*
 * Keeps one assistant session per project alive independently of the panels that show it, with all
 * sessions sharing one conversation list and store. A session ties a turn runner and a
 * conversation part to one thread, passes their signals on to its views and drives the autosave
 * and refresh timers. sessionFor either hands an existing session the callbacks of the new view or
 * builds one, joins it to the list and then initializes it, in that order. The list is read at
 * once or by restore() in the background; a prompt queued for automatic sending waits until it is
 * loaded.
 */
#include "assistant/assistant_sessions.h"

#include "core/error_hooks.h"
#include <QCoro/QCoroTimer>
#include "core/log.h"
#include "projects/workspace/pending_edits_store.h"

namespace pnd {

// Members are initialized in the order the class declares them, so in_ and thread_ must be
// declared before the two parts built from them, and conversations_ before turns_.
AssistantSession::AssistantSession(AssistantSessionInputs inputs, QObject* parent)
    : QObject(parent),
      in_(std::move(inputs)),
      conversations_(in_.conversationStore, in_.conversationList, thread_),
      turns_(in_, thread_, conversations_) {
  // conversations_ is built before turns_, so its way to stop a turn is set here instead of being
  // passed to its constructor.
  conversations_.stopTurn = [this] { turns_.stopGeneration(); };
  connect(&turns_, &TurnRunner::changed, this, &AssistantSession::changed);
  connect(&turns_, &TurnRunner::toast, this, &AssistantSession::toast);
  connect(&turns_, &TurnRunner::projectFilesChanged, this, &AssistantSession::projectFilesChanged);
  connect(&turns_, &TurnRunner::scrollToLatestRequested, this, &AssistantSession::scrollToLatestRequested);
  connect(&conversations_, &ConversationSession::changed, this, &AssistantSession::changed);
  connect(&conversations_, &ConversationSession::toast, this, &AssistantSession::toast);
  connect(&conversations_, &ConversationSession::scrollToLatestRequested, this,
          &AssistantSession::scrollToLatestRequested);
  connect(&conversations_, &ConversationSession::messageWindowReset, this, &AssistantSession::messageWindowReset);
  // A prompt queued before the list was there gets its chance to go out now.
  connect(&conversations_, &ConversationSession::conversationsLoaded, this, [this] { scheduleQueuedPrompt(); });
  autosave_.setInterval(2000);
  connect(&autosave_, &QTimer::timeout, this, [this] { conversations_.autosave(); });
  // The elapsed times of running steps advance once a second.
  refresh_.setInterval(1000);
  connect(&refresh_, &QTimer::timeout, this, [this] {
    if (thread_.running) Q_EMIT changed();
  });
}

// The save comes last, so it writes the thread as it is after the turn has been frozen and
// stopped.
AssistantSession::~AssistantSession() {
  if (!thread_.running) return;
  turns_.freezeReply();
  turns_.stopGeneration();
  conversations_.saveIfChanged();
}

void AssistantSession::initialize() {
  if (!in_.projectId.isEmpty()) turns_.setProjectHeader();
  if (in_.pendingEdits) connect(in_.pendingEdits, &PendingEditsStore::changed, this, [this] { Q_EMIT changed(); });
  // Queued before the conversations are opened: scheduleQueuedPrompt returns at once when it finds
  // no prompt.
  if (!in_.autoSendPrompt.trimmed().isEmpty()) queuedPrompt_ = in_.autoSendPrompt;
  // Three cases: a loaded list is opened now, an unloaded one is read now, and one that arrives
  // later is left to restore(), which hands it over.
  if (conversations_.listLoaded()) {
    thread_.autosaveSignature.clear();
    conversations_.openActiveConversation();
    scheduleQueuedPrompt();
  } else if (!in_.listArrivesLater) {
    conversations_.loadConversations();
  }
  autosave_.start();
  refresh_.start();
  // Deferred to the event loop because sessionFor calls initialize() before it returns the
  // session; a view can connect to composerTextReplaced only after that.
  if (!in_.prefillText.trimmed().isEmpty()) QTimer::singleShot(0, this, [this] { applyPrefill(); });
}

void AssistantSession::applyInputChanges(const AssistantSessionInputs& next) {
  // The old inputs are copied first, since the comparisons below need them after in_ has been
  // overwritten.
  const AssistantSessionInputs previous = in_;
  in_.projectName = next.projectName;
  in_.prefillText = next.prefillText;
  in_.clearPrefill = next.clearPrefill;
  in_.autoSendPrompt = next.autoSendPrompt;
  in_.clearAutoSend = next.clearAutoSend;
  if (next.projectId == previous.projectId && next.projectName != previous.projectName) turns_.setProjectHeader();
  // Only a changed text is applied, so views passing the same inputs again do not overwrite the
  // composer. Passing "A" twice applies it once; "A", then an empty text, then "A" applies it
  // twice.
  if (!next.prefillText.isEmpty() && next.prefillText != previous.prefillText)
    QTimer::singleShot(0, this, [this] { applyPrefill(); });
  if (!next.autoSendPrompt.trimmed().isEmpty() && next.autoSendPrompt != previous.autoSendPrompt) {
    // Replaces a prompt still waiting. A send already scheduled picks up this newer one, because
    // it reads queuedPrompt_ only when it fires.
    queuedPrompt_ = next.autoSendPrompt;
    scheduleQueuedPrompt();
  }
}

// The dialogs and pages belong to the view now in front, so they are replaced even by empty
// callbacks. The completion sound is kept when the new view brings none.
void AssistantSession::takeViewCallbacks(const AssistantSessionInputs& from) {
  in_.showReviewDialog = from.showReviewDialog;
  in_.openReviewDialogs = from.openReviewDialogs;
  in_.openDocument = from.openDocument;
  in_.confirmTrash = from.confirmTrash;
  in_.openPages = from.openPages;
  in_.showDraftPick = from.showDraftPick;
  if (from.playCompletionSound) in_.playCompletionSound = from.playCompletionSound;
  if (!from.projectRoot.isEmpty()) in_.projectRoot = from.projectRoot;
  turns_.setProjectRoot(from.projectRoot);
  // The registry's header names the novel in front.
  if (!in_.projectId.isEmpty()) turns_.setProjectHeader();
}

// Both signatures are set to those of the empty thread, so it does not count as unsaved work. The
// active id stays, which lets a later openActiveConversation find the same conversation again.
void AssistantSession::dropConversation() {
  turns_.stopGeneration();
  thread_.messages.clear();
  thread_.savedSignature = conversationSignature(thread_.messages);
  thread_.autosaveSignature = thread_.savedSignature;
}

// Views are counted, and only the step from none to one switches the reviews on. With two views
// attached, the first detach changes nothing and the second switches them off.
void AssistantSession::attachView() {
  if (views_++ == 0) turns_.setReviewsShown(true);
}

// A panel showing the session is released (the panel's teardown is the one
// caller). The turn runs on without it; the line says so, since its reply
// then lands where nobody is looking.
void AssistantSession::detachView() {
  logLine(QStringLiteral("[ai] "), QStringLiteral("面板销毁（项目 ") + in_.projectId + QStringLiteral("）") +
                                       (thread_.running ? QStringLiteral(" —— 注意：这一轮还在生成中") : QString()));
  // The test against zero keeps an extra detach from driving the count negative.
  if (views_ > 0 && --views_ == 0) turns_.setReviewsShown(false);
}

void AssistantSession::applyPrefill() {
  // Checked again because this runs from a timer, and the inputs may have changed since it was
  // set.
  if (in_.prefillText.trimmed().isEmpty()) return;
  // Copied before clearPrefill runs, as that callback may lead back into applyInputChanges and
  // replace the text.
  const QString text = in_.prefillText;
  if (in_.clearPrefill) in_.clearPrefill();
  thread_.choices.composerText = text;
  Q_EMIT composerTextReplaced();
  Q_EMIT changed();
}

// May be called at any time and repeatedly: sendScheduled_ allows one pending send, and before the
// list is loaded the prompt simply stays queued.
void AssistantSession::scheduleQueuedPrompt() {
  if (!queuedPrompt_ || sendScheduled_ || !conversations_.listLoaded()) return;
  sendScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    sendScheduled_ = false;
    // Taken out of the queue before it is sent, so one prompt starts at most one turn.
    const std::optional<QString> prompt = std::exchange(queuedPrompt_, std::nullopt);
    if (!prompt || prompt->trimmed().isEmpty()) return;
    if (in_.clearAutoSend) in_.clearAutoSend();
    spawnGuarded(turns_.sendMessage(*prompt), QStringLiteral("assistant queued prompt"));
  });
}

AssistantSession& AssistantSessions::sessionFor(const QString& projectId, AssistantSessionInputs inputs) {
  // Creates an empty slot for an unknown project, which is filled below before the function
  // returns.
  std::unique_ptr<AssistantSession>& slot = sessions_[projectId];
  if (slot) {
    slot->takeViewCallbacks(inputs);
    slot->applyInputChanges(inputs);
    return *slot;
  }
  inputs.projectId = projectId;
  inputs.conversationStore = &store_;
  inputs.conversationList = &list_;
  const bool later = restoreInBackground_ && !list_.loaded;
  inputs.listArrivesLater = later;
  slot = std::make_unique<AssistantSession>(std::move(inputs));
  slot->conversations().joinLoadedList();
  slot->initialize();
  // Only the first session created before the list is loaded starts the reading; later ones see
  // `loading` and wait for the same result. The flag is set before the spawn so that it already
  // holds when the coroutine starts.
  if (later && !list_.loading) {
    list_.loading = true;
    restoring_ = projectId;
    spawnGuarded(restore(), QStringLiteral("assistant restore"));
  }
  return *slot;
}

QCoro::Task<void> AssistantSessions::restore() {
  // The object may be destroyed while the coroutine is suspended, so `alive` is tested after each
  // wait before any member is touched.
  const std::weak_ptr<int> alive = life_;
  // After the window's first frame: nothing the file holds comes before it.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (alive.expired()) co_return;
  auto reading = store_.loadInBackground();
  LoadedConversations loaded = co_await std::move(reading);
  if (alive.expired()) co_return;
  list_.loading = false;
  // Read again meanwhile (a restore of the settings): that list stands.
  if (list_.loaded) co_return;
  // The session the restore began for takes the last conversation; those
  // made meanwhile each begin a new one, as they would have after a read.
  AssistantSession* first = find(restoring_);
  if (first) first->conversations().takeLoaded(std::move(loaded));
  for (auto& entry : sessions_) {
    if (entry.second.get() == first) continue;
    // Reached only when the session the restore began for is gone. The first one in the map takes
    // the result instead, so `loaded` is moved from just once.
    if (!first) {
      first = entry.second.get();
      first->conversations().takeLoaded(std::move(loaded));
      continue;
    }
    entry.second->conversations().joinLoadedList();
    entry.second->notifyChanged();
    // Lets the session send a prompt that was queued while the list was being read.
    Q_EMIT entry.second->conversations().conversationsLoaded();
  }
}

// Looks up without creating; the index operator would leave an empty slot that the loops over
// sessions_ would then dereference.
AssistantSession* AssistantSessions::find(const QString& projectId) const {
  const auto it = sessions_.find(projectId);
  return it == sessions_.end() ? nullptr : it->second.get();
}

// Every session is stopped and emptied before the shared list is cleared, so no thread carries old
// messages into the new list. Without any session the list stays unloaded, and the next sessionFor
// has it read.
void AssistantSessions::reloadFromDisk() {
  for (auto& entry : sessions_) entry.second->dropConversation();
  list_.conversations.clear();
  list_.loaded = false;
  bool first = true;
  for (auto& entry : sessions_) {
    ConversationSession& c = entry.second->conversations();
    // The first reads the file into the shared list; the others find their
    // conversation in it, or the first one.
    if (first) {
      c.loadConversations();
    } else {
      c.openActiveConversation();
      // What it shows now is what the file holds: nothing to autosave.
      AssistantThread& t = entry.second->thread();
      t.savedSignature = conversationSignature(t.messages);
      t.autosaveSignature = t.savedSignature;
    }
    first = false;
    entry.second->notifyChanged();
  }
}

}  // namespace pnd
