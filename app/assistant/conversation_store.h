#pragma once

// Every conversation of the assistant panel in one file,
// "ai_conversations.json" in the application support folder, with a
// "<file>.bak" refreshed at most every 30 seconds. A damaged file is kept
// aside before anything is written over it, so a failed read never turns
// into lost conversations.

#include "assistant/thread_message.h"
#include "core/micro_time.h"

#include <QList>
#include <QString>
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
  bool operator==(const StoredMessage&) const = default;
};

struct AiConversation {
  QString id;
  QString title = QStringLiteral("新对话");
  bool pinned = false;
  MicroTime createdAt = MicroTime::now();
  MicroTime updatedAt = MicroTime::now();
  QList<StoredMessage> messages;
};

struct LoadedConversations {
  std::optional<QString> activeId;
  QList<AiConversation> conversations;
};

class AiConversationStore {
 public:
  explicit AiConversationStore(QString path);

  const QString& path() const { return path_; }

  // Never fails: a missing file is an empty list; a damaged one is kept
  // aside and the backup is read instead.
  LoadedConversations load();
  // Never fails; failures are logged and the next save writes everything again.
  void save(const std::optional<QString>& activeId, const QList<AiConversation>& conversations);
  // Saves run in call order (all on the UI thread, each save completes
  // before the next begins).
  void enqueueSave(const std::optional<QString>& activeId, const QList<AiConversation>& conversations) {
    save(activeId, conversations);
  }

  // Injectable clock for the backup interval.
  std::function<MicroTime()> clock = [] { return MicroTime::now(); };

 private:
  std::optional<LoadedConversations> readFile(const QString& file, QString* error) const;

  QString path_;
  std::optional<MicroTime> lastBackup_;
  // The main file failed to read and could not be kept aside: never write
  // over it.
  bool mainHeld_ = false;
  // The main file failed to read: its content must not replace the backup.
  bool skipNextBackup_ = false;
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
