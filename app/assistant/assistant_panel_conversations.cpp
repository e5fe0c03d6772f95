// The panel's conversations: loading and saving the shared list, and the
// list operations (switch, new, copy, pin, rename, remove).
#include "assistant/assistant_panel_controller.h"

#include "core/log.h"

#include <QSet>

#include <algorithm>

namespace pnd {

// The list never comes out of a load empty: a store that holds nothing yields one fresh
// conversation, which is also made active. Both signatures are then taken from the messages just
// read, so saveIfChanged has nothing to write until the thread changes.
void AssistantPanelController::loadConversations() {
  if (!in_.conversationList || !in_.conversationStore) return;
  LoadedConversations loaded = in_.conversationStore->load();
  if (loaded.conversations.isEmpty()) {
    const AiConversation fresh = freshConversation();
    loaded.conversations = {fresh};
    loaded.activeId = fresh.id;
  }
  auto it = std::find_if(loaded.conversations.begin(), loaded.conversations.end(),
                         [&](const AiConversation& c) { return c.id == loaded.activeId; });
  // An active id that matches no stored conversation falls back to the first entry, which exists
  // because an empty result was filled above.
  if (it == loaded.conversations.end()) it = loaded.conversations.begin();
  thread_->activeConversationId = it->id;
  thread_->messages = threadMessagesOf(it->messages);
  in_.conversationList->conversations = loaded.conversations;
  in_.conversationList->loaded = true;
  thread_->savedSignature = conversationSignature(thread_->messages);
  thread_->autosaveSignature = thread_->savedSignature;
  Q_EMIT changed();
  scheduleQueuedPrompt();
}

// Unsaved work is recognised by comparing the live messages with savedSignature, so that signature
// has to describe the last stored or loaded state whenever this is called.
void AssistantPanelController::openActiveConversation() {
  const QList<AiConversation>& all = in_.conversationList->conversations;
  if (all.isEmpty()) return;
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const AiConversation& c) { return c.id == thread_->activeConversationId; });
  if (it == all.end()) it = all.begin();
  thread_->activeConversationId = it->id;
  // Live work of this thread that is not saved yet stays as it is.
  if (!thread_->messages.isEmpty() && conversationSignature(thread_->messages) != thread_->savedSignature) return;
  thread_->messages = threadMessagesOf(it->messages);
  Q_EMIT scrollToLatestRequested(true);
  Q_EMIT changed();
}

// Copies the live thread into its list entry and queues the whole list for writing. A conversation
// that is no longer in the list is not saved and not added again.
void AssistantPanelController::saveActiveConversation() {
  if (!in_.conversationList || !in_.conversationStore) return;
  auto& list = in_.conversationList->conversations;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const AiConversation& c) { return c.id == thread_->activeConversationId; });
  if (it == list.end()) return;
  it->messages = storedMessagesOf(thread_->messages);
  it->updatedAt = MicroTime::now();
  // The title is derived only while it is empty or still the default one, from the first user
  // message that is not blank. A title the writer chose is therefore kept.
  if (it->title.isEmpty() || it->title == QStringLiteral("新对话"))
    for (const ThreadMessage& m : thread_->messages)
      if (m.isUser && !m.content.trimmed().isEmpty()) {
        it->title = conversationTitleFrom(m.content);
        break;
      }
  // Sorting moves the entries, so `it` may point at another conversation from here on and must not
  // be used again.
  sortConversations(list);
  in_.conversationStore->enqueueSave(thread_->activeConversationId, list);
  // Set when the save is queued, without waiting for the write to finish.
  thread_->savedSignature = conversationSignature(thread_->messages);
}

// Called on a timer and before the active conversation changes, so an unchanged thread costs one
// signature and no write. autosaveSignature remembers the state last handed to a save.
void AssistantPanelController::saveIfChanged() {
  const QString signature = conversationSignature(thread_->messages);
  if (signature == thread_->autosaveSignature) return;
  thread_->autosaveSignature = signature;
  saveActiveConversation();
}


// Null when the panel has no shared list; the operations below test it before they touch anything.
QList<AiConversation>* AssistantPanelController::list() const {
  return in_.conversationList ? &in_.conversationList->conversations : nullptr;
}

// The static empty list keeps the returned reference valid when there is no shared list.
const QList<AiConversation>& AssistantPanelController::conversations() const {
  static const QList<AiConversation> none;
  return in_.conversationList ? in_.conversationList->conversations : none;
}

// Writes the list as it stands and does not copy the live messages into it. Callers that leave a
// thread run saveIfChanged first for that.
void AssistantPanelController::saveConversationList() {
  if (!in_.conversationList || !in_.conversationStore) return;
  in_.conversationStore->enqueueSave(thread_->activeConversationId, in_.conversationList->conversations);
}

void AssistantPanelController::openConversation(const AiConversation& conversation) {
  // Marked unsaved: the next autosave writes it (and moves it up the list).
  thread_->activeConversationId = conversation.id;
  thread_->messages = threadMessagesOf(conversation.messages);
  thread_->autosaveSignature.clear();
}

// saveIfChanged has to come first: it stores the live messages under the active id, which
// openConversation replaces. It may also sort the list, so the target is looked up only
// afterwards.
void AssistantPanelController::switchConversation(const QString& id) {
  if (!list() || id == thread_->activeConversationId) return;
  saveIfChanged();
  const QList<AiConversation>& all = *list();
  if (all.isEmpty()) return;
  auto it = std::find_if(all.begin(), all.end(), [&](const AiConversation& c) { return c.id == id; });
  // A copy, so the target does not depend on the list while the turn is being stopped. An unknown
  // id opens the first conversation: with A and B in the list, asking for C shows A.
  const AiConversation target = it != all.end() ? *it : all.first();
  // Stopped while its conversation is still the active one; after openConversation the turn's tag
  // no longer matches and its landings are dropped.
  stopGeneration();
  openConversation(target);
  Q_EMIT changed();
  Q_EMIT messageWindowReset();
  saveConversationList();
  Q_EMIT scrollToLatestRequested(true);
}

// The old thread is stored before the new entry becomes active. The entry is put at the front
// without sorting and keeps that place until the next sortConversations.
void AssistantPanelController::newConversation() {
  if (!list()) return;
  saveIfChanged();
  const AiConversation fresh = freshConversation();
  list()->prepend(fresh);
  openConversation(fresh);
  Q_EMIT changed();
  Q_EMIT messageWindowReset();
  saveConversationList();
}

// The copy is added to the list but not opened, so the thread on screen and its turn are
// untouched. Its messages are those of the conversation passed in, not the live thread.
void AssistantPanelController::copyConversation(const AiConversation& conversation) {
  if (!list()) return;
  AiConversation copy = freshConversation();
  // Worked out before the copy is inserted, so the list it is checked against holds only the
  // existing titles.
  copy.title = copyTitleFor(*list(), conversation.title);
  copy.messages = conversation.messages;
  auto it = std::find_if(list()->begin(), list()->end(), [&](const AiConversation& c) { return c.id == conversation.id; });
  // Placed right behind its source: a source at index 2 puts the copy at 3. A source that is not
  // in the list puts it at 0. The sort that follows has the last word on the order.
  list()->insert(it == list()->end() ? 0 : std::distance(list()->begin(), it) + 1, copy);
  sortConversations(*list());
  Q_EMIT changed();
  saveConversationList();
  Q_EMIT toast(QStringLiteral("已复制为「") + copy.title + QStringLiteral("」"));
}

// The entry is found by id and its own flag is flipped, so an outdated argument cannot set the
// wrong state.
void AssistantPanelController::togglePinned(const AiConversation& conversation) {
  if (!list()) return;
  for (AiConversation& c : *list())
    if (c.id == conversation.id) c.pinned = !c.pinned;
  sortConversations(*list());
  Q_EMIT changed();
  saveConversationList();
}

// Renaming the active conversation back to the default title makes it automatic again: its next
// save replaces it with one taken from the messages.
void AssistantPanelController::renameConversation(const QString& id, const QString& title) {
  const QString trimmed = title.trimmed();
  if (!list() || trimmed.isEmpty()) return;
  for (AiConversation& c : *list())
    if (c.id == id) c.title = trimmed;
  Q_EMIT changed();
  saveConversationList();
}

void AssistantPanelController::removeConversations(const QList<AiConversation>& conversations) {
  if (!list() || conversations.isEmpty()) return;
  // The ids are collected before the removal, so the argument is not read again once entries have
  // left the list.
  QSet<QString> ids;
  for (const AiConversation& c : conversations) ids.insert(c.id);
  list()->removeIf([&](const AiConversation& c) { return ids.contains(c.id); });
  if (thread_->activeConversationId && ids.contains(*thread_->activeConversationId)) {
    // The turn of a removed conversation has nowhere to land any more.
    if (thread_->running) stopGeneration();
    // The thread needs a conversation to show, so removing the last one leaves a fresh one in its
    // place.
    if (list()->isEmpty()) list()->append(freshConversation());
    openConversation(list()->first());
  }
  Q_EMIT changed();
  Q_EMIT messageWindowReset();
  saveConversationList();
}

}  // namespace pnd
