#pragma once

// What a turn of the assistant panel needs besides the agent run: the plain
// (tool-less) reply streams, the lookup of a registered project and the
// serial review of pending edits after a turn.

#include "agent/agent_enums.h"
#include "agent/reply_normalizer.h"
#include "ai/chat_types.h"
#include "ai/llm_client.h"
#include "projects/store/project.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pnd {

class CollectionStore;
class ExperienceStore;
class LlmClientRegistry;

// system (assistantSystemPrompt of the message), the history, the message.
QList<ChatMessage> buildPlainChatMessages(const LlmClientRegistry& registry, const ExperienceStore* experience,
                                          const QString& message, const QList<ChatMessage>& history);

// The plain reply as typed blocks (thinking split off, the reasoning-only
// warning, failures as an error event).
ReplyStream streamPlainChatReply(LlmClientRegistry& registry, const ExperienceStore* experience,
                                 const QString& message, int64_t maxOutputTokens,
                                 const QList<ChatMessage>& history, double temperature);

// The plain reply as text chunks; a failure ends the stream with the
// UserFacingError classifyAiError makes of it.
TextStream streamAssistantText(LlmClientRegistry& registry, const ExperienceStore* experience, const QString& message,
                               int64_t maxOutputTokens = 2048, double temperature = 0.7,
                               const QList<ChatMessage>& history = {});

// The "projects" record of that id, when there is one and it reads.
QCoro::Task<std::optional<Project>> findRegisteredProject(CollectionStore* collections, QString projectId);

// The document paths whose pending edits the writer reviews one at a time.
template <class Document>
class PendingReviewQueue {
 public:
  QStringList paths;
  std::function<QCoro::Task<std::optional<Document>>(QString path)> openDocument;
  std::function<QCoro::Task<ReviewOutcome>(Document document)> review;
  std::optional<QString> current;
  bool running = false;

  // Ignored when blank, already queued or being shown.
  void enqueue(const QString& path) {
    if (path.trimmed().isEmpty() || paths.contains(path) || current == path) return;
    paths.append(path);
  }

  // Reviews until the queue is empty or a review reports blocked (another
  // review is on screen), which keeps every path for a later drain.
  QCoro::Task<void> drain() {
    running = true;
    struct Reset {
      PendingReviewQueue* q;
      ~Reset() {
        q->running = false;
        q->current.reset();
      }
    } reset{this};
    while (!paths.isEmpty()) {
      if (!openDocument || !review) co_return;
      const QString path = paths.first();
      std::optional<Document> doc = co_await openDocument(path);
      if (!doc) {
        paths.removeFirst();
        continue;
      }
      current = path;
      const ReviewOutcome outcome = co_await review(std::move(*doc));
      current.reset();
      if (outcome == ReviewOutcome::blocked) co_return;
      paths.removeOne(path);
    }
  }
};

}  // namespace pnd
