#pragma once

// Every conversation of the assistant panel in one file,
// "ai_conversations.json" in the application support folder, with a
// "<file>.bak" refreshed at most every 30 seconds. A damaged file is kept
// aside before anything is written over it, so a failed read never turns
// into lost conversations.

#include "assistant/thread_message.h"
#include "core/micro_time.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

struct StoredToolStep {
  QString kind = QStringLiteral("tool");
  QString text;
  std::optional<QString> toolName;
  bool operator==(const StoredToolStep&) const = default;
};

struct StoredMessage {
  QString content;
  bool isUser = false;
  QString processContent;
  int64_t contextTokens = 0;
  bool truncatedByLength = false;
  QList<StoredToolStep> toolSteps;
  QList<ToolExchange> toolExchanges;
  std::optional<RecoveryAction> failureAction;
  bool operator==(const StoredMessage&) const = default;
};

struct AiConversation {
  QString id;
  QString title = QStringLiteral("新对话");
  bool pinned = false;
  MicroTime createdAt = MicroTime::now();
  MicroTime updatedAt = MicroTime::now();
  QList<StoredMessage> messages;
  // The messages wait in the store's file, not read yet (`messages` is
  // empty): a conversation not opened in this run costs its title and
  // sizes only. AiConversationStore::messagesOf reads them.
  bool onDisk = false;
  qsizetype storedCount = 0;  // its messages
  qsizetype storedChars = 0;  // their texts and thinking
  qsizetype messageCount() const { return onDisk ? storedCount : messages.size(); }
};

// Where a conversation's messages array lies in the store's file.
struct MessagesPlace {
  int64_t offset = 0;
  int64_t length = 0;
};

struct LoadedConversations {
  std::optional<QString> activeId;
  QList<AiConversation> conversations;
};

class ConversationTextIndex;

class AiConversationStore {
 public:
  explicit AiConversationStore(QString path);
  ~AiConversationStore();

  const QString& path() const { return path_; }

  // Never fails: a missing file is an empty list; a damaged one is kept
  // aside and the backup is read instead. Only the active conversation's
  // messages are read into memory; the others stay in the file.
  LoadedConversations load();
  // The same, the file read and parsed on a thread of the store's own: a
  // file of many megabytes never holds the interface thread. What follows a
  // failed read (the backup) is done as load() does.
  QCoro::Task<LoadedConversations> loadInBackground();
  // The conversation's messages: those in memory, or those it has in the
  // file (none when the file no longer holds them, which is logged).
  QList<StoredMessage> messagesOf(const AiConversation& conversation);
  // Never fails; failures are logged and the next save writes everything again.
  // `flush` false: the file is replaced whole but not flushed to the disk
  // (the saves of a turn still streaming, which the typing must not wait
  // for); `flushWritten` or the next flushed save finishes the job. A crash
  // of the system in between can only cost the main file, and load() then
  // reads the backup.
  void save(const std::optional<QString>& activeId, const QList<AiConversation>& conversations, bool flush = true);
  // A save that is not flushed, flushed after: a file holding conversations
  // of many megabytes (a long reply) is encoded and written on a thread of
  // the store's own, so the end of a turn never holds the window for it;
  // a smaller one is written at once, as save() does. Every other use of
  // the store waits for such a write first; saves asked for meanwhile are
  // taken together into the next.
  void saveSoon(const std::optional<QString>& activeId, const QList<AiConversation>& conversations, bool flushAfter);
  // Waits for a save written in the background and takes its result.
  void settleWrites();
  // Flushes the saves made without it, on a thread of the store's own (a
  // flush can hold its caller for tens of milliseconds, and the end of a
  // turn is when the writer may be typing); nothing when there are none.
  // Flushes run in the order they were asked for.
  void flushWritten();
  // Waits until the flushes asked for are done (the store's end, tests).
  void waitForFlush();
  bool hasUnflushedWrite() const { return !unflushed_.isEmpty() || writing_ || queuedWrite_; }
  // Saves run in call order (all on the UI thread, each save completes
  // before the next begins).
  void enqueueSave(const std::optional<QString>& activeId, const QList<AiConversation>& conversations) {
    save(activeId, conversations);
  }
  // A save that holds no change of the writer's (which conversation is open)
  // waits for the next `writePendingSave`, so opening a long conversation
  // does not encode and write the whole file. Any save made in between
  // writes the newer state and drops it; reading the file drops it too.
  // The store writes it when it closes.
  void saveLater(const std::optional<QString>& activeId, const QList<AiConversation>& conversations) {
    pending_ = PendingSave{activeId, conversations};
  }
  bool hasPendingSave() const { return pending_.has_value(); }
  void writePendingSave();

  // The search texts kept beside the file ("<file>.search").
  ConversationTextIndex& textIndex();

  // Injectable clock for the backup interval.
  std::function<MicroTime()> clock = [] { return MicroTime::now(); };
  // Flushes the folder after a flushed save (tests). Empty: fsync(2).
  std::function<void(const QString& folder)> syncFolder;

 private:
  using Place = MessagesPlace;
  using Places = QHash<QString, MessagesPlace>;
  // Pure: it touches nothing of the store, so it may run on another thread.
  static std::optional<LoadedConversations> readFile(const QString& file, QString* error, Places* places);
  // The file the places point into, as it was when read or written.
  struct Source {
    QString file;
    int64_t size = -1;
    QDateTime modified;
    bool unchanged() const;
  };
  void takeSource(const QString& file, Places places);
  // Reads the places again when the file changed since.
  bool refreshPlaces();

  QString path_;
  std::unique_ptr<ConversationTextIndex> textIndex_;
  Places places_;
  Source source_;
  std::optional<MicroTime> lastBackup_;
  struct PendingSave {
    std::optional<QString> activeId;
    QList<AiConversation> conversations;
  };
  std::optional<PendingSave> pending_;
  // The main file failed to read and could not be kept aside: never write
  // over it.
  bool mainHeld_ = false;
  // The main file failed to read: its content must not replace the backup.
  bool skipNextBackup_ = false;
  // The files written since the last flush and not flushed to the disk.
  QStringList unflushed_;
  QThreadPool flusher_;
  QThreadPool reader_;
  QThreadPool writer_;
  struct Written {
    std::optional<QString> failure;
    Places placed;
    bool backupWritten = false;
  };
  void takeWritten(Written w);
  std::optional<QFuture<Written>> writing_;
  int writeSerial_ = 0;
  bool flushAfterWrite_ = false;
  MicroTime writingAt_;
  std::optional<PendingSave> queuedWrite_;
  std::unique_ptr<QObject> watchContext_;
  // A read in the background finds out whether the store is still there.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

QByteArray encodeConversations(const std::optional<QString>& activeId, const QList<AiConversation>& conversations);

// Pinned first, then the latest update first.
void sortConversations(QList<AiConversation>& conversations);
QString conversationTitleFrom(const QString& text);
QString newConversationId();

// The thread's messages as saved (finished question bubbles and empty
// placeholders are left out) and back.
QList<StoredMessage> storedMessagesOf(const QList<ThreadMessage>& messages);
QList<ThreadMessage> threadMessagesOf(const QList<StoredMessage>& messages);

}  // namespace pnd
