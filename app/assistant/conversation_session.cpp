/*
 * Connects one assistant thread to the shared conversation list and the store. Loading or opening
 * puts a conversation's stored messages into the thread; saving goes the other way: it finds the
 * active conversation in the list by its id, writes the thread's messages into that entry and
 * hands the whole list to the store. Signatures of the messages, kept in the thread, tell whether
 * it changed, so an unchanged thread is not saved again. The list operations change the shared
 * list in place, emit changed() and pass the list on to the store.
 */
#include "assistant/conversation_session.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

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
  QString base = QString(title).remove(trailingNumber).trimmed();
  if (base.isEmpty()) base = QStringLiteral("新对话");
  const auto taken = [&](const QString& t) {
    return std::any_of(conversations.begin(), conversations.end(), [&](const AiConversation& c) { return c.title == t; });
  };
  // Ends after at most one try more than there are conversations. With "大纲" and "大纲(1)" in the
  // list, a copy of either has the base "大纲", finds n = 1 taken and returns "大纲(2)".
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
    for (qsizetype m = 0; !hit && m < c.messages.size(); ++m)
      hit = c.messages[m].content.contains(q, Qt::CaseInsensitive) ||
            c.messages[m].processContent.contains(q, Qt::CaseInsensitive);
    if (hit) out.append(i);
  }
  return out;
}

ConversationSession::ConversationSession(AiConversationStore* store, ConversationList* list, AssistantThread& thread,
                                         QObject* parent)
    : QObject(parent), store_(store), list_(list), thread_(thread) {}

void ConversationSession::loadConversations() {
  if (!list_ || !store_) return;
  takeLoaded(store_->load());
}

void ConversationSession::takeLoaded(LoadedConversations loaded) {
  if (!list_ || !store_) return;
  // An empty load still leaves one conversation in the list, so the fallback to begin() below has
  // an entry to point at.
  if (loaded.conversations.isEmpty()) {
    const AiConversation fresh = freshConversation();
    loaded.conversations = {fresh};
    loaded.activeId = fresh.id;
  }
  list_->conversations = loaded.conversations;
  list_->loaded = true;
  if (!thread_.messages.isEmpty() || thread_.running) {
    // A turn the writer began before the list arrived stays: it goes on in
    // a new conversation of its own.
    thread_.activeConversationId.reset();
    // The id is cleared first because joinLoadedList does nothing for a thread that already has
    // one; its other condition, the loaded flag, was set above.
    joinLoadedList();
  } else {
    auto it = std::find_if(loaded.conversations.begin(), loaded.conversations.end(),
                           [&](const AiConversation& c) { return c.id == loaded.activeId; });
    if (it == loaded.conversations.end()) it = loaded.conversations.begin();
    thread_.activeConversationId = it->id;
    thread_.messages = threadMessagesOf(store_->messagesOf(*it));
    // Both signatures start from the messages just loaded, so the next autosave sees no change and
    // doesn't write them straight back.
    thread_.savedSignature = conversationSignature(thread_.messages);
    thread_.autosaveSignature = thread_.savedSignature;
  }
  Q_EMIT changed();
  Q_EMIT conversationsLoaded();
}

void ConversationSession::openActiveConversation() {
  if (!list_) return;
  const QList<AiConversation>& all = list_->conversations;
  if (all.isEmpty()) return;
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const AiConversation& c) { return c.id == thread_.activeConversationId; });
  if (it == all.end()) it = all.begin();
  // Set even when the thread keeps its own unsaved messages, so that the next save finds a list
  // entry to put them in.
  thread_.activeConversationId = it->id;
  // Live work of this thread that is not saved yet stays as it is.
  if (!thread_.messages.isEmpty() && conversationSignature(thread_.messages) != thread_.savedSignature) return;
  thread_.messages = threadMessagesOf(messagesOf(*it));
  Q_EMIT scrollToLatestRequested(true);
  Q_EMIT changed();
}

void ConversationSession::joinLoadedList() {
  if (!listLoaded() || thread_.activeConversationId) return;
  const AiConversation fresh = freshConversation();
  // Only the list in memory gets the entry here; the file learns of it with a later save. A second
  // call adds nothing, since the id is set by then.
  list_->conversations.prepend(fresh);
  thread_.activeConversationId = fresh.id;
}

void ConversationSession::saveActiveConversation(bool flush, bool soon) {
  if (!list_ || !store_) return;
  auto& all = list_->conversations;
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const AiConversation& c) { return c.id == thread_.activeConversationId; });
  // No entry has this id, or the thread has no id at all: the messages have no place in the list,
  // so nothing is written.
  if (it == all.end()) return;
  it->messages = storedMessagesOf(thread_.messages);
  // The entry now holds the newest messages itself. Were the flag still set, the encoder would
  // ignore them and copy the old text from the file.
  it->onDisk = false;
  it->updatedAt = MicroTime::now();
  // Only an empty or default title is replaced, by one made from the first user message that isn't
  // blank; a title the writer gave stays.
  if (it->title.isEmpty() || it->title == QStringLiteral("新对话"))
    for (const ThreadMessage& m : thread_.messages)
      if (m.isUser && !m.content.trimmed().isEmpty()) {
        it->title = conversationTitleFrom(m.content);
        break;
      }
  // The new time moves the entry up among those with the same pin state. `it` may point at another
  // conversation after this, so it isn't used again.
  sortConversations(all);
  // Replaced whole now, flushed to the disk off the interface thread: a save
  // comes at each turn's end, when the writer may be typing.
  if (soon) {
    store_->saveSoon(thread_.activeConversationId, all, flush);
  } else {
    store_->save(thread_.activeConversationId, all, false);
    if (flush) store_->flushWritten();
  }
  // openActiveConversation compares with this to tell live work not saved yet from messages it may
  // replace.
  thread_.savedSignature = conversationSignature(thread_.messages);
}

void ConversationSession::autosave() {
  const bool live = thread_.running;
  // A turn still streaming is saved without holding the window for it.
  if (live) saveAndFlushLater(false);
  else saveIfChanged(true);
  if (!store_) return;
  // A save above has already dropped the held-back one as older, so this writes only what was
  // still waiting when the thread itself hadn't changed.
  store_->writePendingSave();
  if (!live) store_->flushWritten();
}

void ConversationSession::saveAndFlushLater(bool flush) {
  const QString signature = conversationSignature(thread_.messages);
  if (signature == thread_.autosaveSignature) return;
  thread_.autosaveSignature = signature;
  saveActiveConversation(flush, true);
}

void ConversationSession::saveIfChanged(bool flush) {
  const QString signature = conversationSignature(thread_.messages);
  if (signature == thread_.autosaveSignature) return;
  thread_.autosaveSignature = signature;
  saveActiveConversation(flush);
}

ConversationTextIndex* ConversationSession::textIndex() const { return store_ ? &store_->textIndex() : nullptr; }

QList<StoredMessage> ConversationSession::messagesOf(const AiConversation& conversation) const {
  return store_ ? store_->messagesOf(conversation) : conversation.messages;
}

const QList<AiConversation>& ConversationSession::conversations() const {
  // The function returns a reference, so the empty list for a session without a shared one has to
  // outlive the call.
  static const QList<AiConversation> none;
  return list_ ? list_->conversations : none;
}

void ConversationSession::saveConversationList() {
  if (!list_ || !store_) return;
  store_->enqueueSave(thread_.activeConversationId, list_->conversations);
}

void ConversationSession::openConversation(const AiConversation& conversation) {
  // What it shows is what the list holds: only a change of the writer's
  // makes the autosave write it (opening alone never rewrites the file).
  thread_.activeConversationId = conversation.id;
  thread_.messages = threadMessagesOf(messagesOf(conversation));
  thread_.savedSignature = conversationSignature(thread_.messages);
  thread_.autosaveSignature = thread_.savedSignature;
}

void ConversationSession::switchConversation(const QString& id) {
  if (!list() || id == thread_.activeConversationId) return;
  // Saved while the thread still holds the old messages and id. Saving may also reorder the shared
  // list, so the lookup comes after it.
  saveIfChanged();
  const QList<AiConversation>& all = *list();
  if (all.isEmpty()) return;
  auto it = std::find_if(all.begin(), all.end(), [&](const AiConversation& c) { return c.id == id; });
  // An unknown id opens the first conversation. The target is a copy, so whatever the stop
  // callback does to the shared list can't move it away before it is opened.
  const AiConversation target = it != all.end() ? *it : all.first();
  stop();
  openConversation(target);
  Q_EMIT changed();
  Q_EMIT messageWindowReset();
  // Only which conversation is open changed: the file learns it at the next
  // autosave (or when the store closes), not while the thread is built.
  if (store_) store_->saveLater(thread_.activeConversationId, list_->conversations);
  Q_EMIT scrollToLatestRequested(true);
}

void ConversationSession::newConversation() {
  if (!list()) return;
  // Has to come before openConversation, which replaces both the messages and the id they are
  // saved under.
  saveIfChanged();
  const AiConversation fresh = freshConversation();
  list()->prepend(fresh);
  openConversation(fresh);
  Q_EMIT changed();
  Q_EMIT messageWindowReset();
  saveConversationList();
}

void ConversationSession::copyConversation(const AiConversation& conversation) {
  if (!list()) return;
  AiConversation copy = freshConversation();
  copy.title = copyTitleFor(*list(), conversation.title);
  // Read in full: places in the file are looked up by id, and the copy's new id has none there. It
  // carries its messages in memory until a save writes them.
  copy.messages = messagesOf(conversation);
  auto it = std::find_if(list()->begin(), list()->end(), [&](const AiConversation& c) { return c.id == conversation.id; });
  // Goes right after the original, or to the front when that is gone. The sort below orders by pin
  // and time, so this position decides only between unpinned entries of equal time.
  list()->insert(it == list()->end() ? 0 : std::distance(list()->begin(), it) + 1, copy);
  sortConversations(*list());
  Q_EMIT changed();
  saveConversationList();
  Q_EMIT toast(QStringLiteral("已复制为「") + copy.title + QStringLiteral("」"));
}

void ConversationSession::togglePinned(const AiConversation& conversation) {
  if (!list()) return;
  // The argument serves only for its id; what flips is the pin of the entry in the shared list.
  for (AiConversation& c : *list())
    if (c.id == conversation.id) c.pinned = !c.pinned;
  sortConversations(*list());
  Q_EMIT changed();
  saveConversationList();
}

void ConversationSession::renameConversation(const QString& id, const QString& title) {
  const QString trimmed = title.trimmed();
  if (!list() || trimmed.isEmpty()) return;
  // updatedAt stays as it was, so a rename doesn't change the order and no sort is needed.
  for (AiConversation& c : *list())
    if (c.id == id) c.title = trimmed;
  Q_EMIT changed();
  saveConversationList();
}

void ConversationSession::removeConversations(const QList<AiConversation>& conversations) {
  if (!list() || conversations.isEmpty()) return;
  QSet<QString> ids;
  // The ids are gathered before anything is removed, because the caller may pass the very list
  // that conversations() returns.
  for (const AiConversation& c : conversations) ids.insert(c.id);
  list()->removeIf([&](const AiConversation& c) { return ids.contains(c.id); });
  // The entry has left the list by now, so a save made while the turn stops finds no entry and
  // can't bring the conversation back.
  if (thread_.activeConversationId && ids.contains(*thread_.activeConversationId)) {
    // The turn of a removed conversation has nowhere to land any more.
    if (thread_.running) stop();
    // When the active conversation was the last one, a fresh one takes its place, so first() below
    // has an entry.
    if (list()->isEmpty()) list()->append(freshConversation());
    openConversation(list()->first());
  }
  Q_EMIT changed();
  Q_EMIT messageWindowReset();
  saveConversationList();
}

}  // namespace pnd
