/*
 * Builds the message list for a reply without tools and streams the answer in two shapes: as typed
 * blocks through a ReplyNormalizer, or as bare text chunks whose failures are classified first.
 * Both streams resolve the active client when called and share one message builder, so the same
 * input gives the same prompt. A separate lookup reads a project record by its id.
 */
#include "agent/chat_turn_support.h"

#include "agent/agent_prompts.h"
#include "ai/failure_mapping.h"
#include "ai/llm_client_registry.h"
#include "core/error_hooks.h"
#include "projects/store/collection_store.h"

namespace pnd {

QList<ChatMessage> buildPlainChatMessages(const LlmClientRegistry& registry, const ExperienceStore* experience,
                                          const QString& message, const QList<ChatMessage>& history) {
  QList<ChatMessage> m{ChatMessage::system(assistantSystemPrompt(registry.projectContextText, experience, message))};
  m += history;
  m.append(ChatMessage::user(message));
  return m;
}

ReplyStream streamPlainChatReply(LlmClientRegistry& registry, const ExperienceStore* experience,
                                 const QString& message, int64_t maxOutputTokens,
                                 const QList<ChatMessage>& history, double temperature) {
  auto client = registry.resolveActiveClient();
  TextStream text = client->streamText(maxOutputTokens, buildPlainChatMessages(registry, experience, message, history),
                                       temperature);
  return guardReasoningOnlyOutput(std::make_shared<ReplyNormalizer>(false), std::move(text));
}

namespace {

// Takes its arguments by value because the coroutine outlives the call that starts it. A failure
// returns right after fail(), so a failed stream is not also finished.
QCoro::Task<void> forwardText(std::shared_ptr<TextStream> source, QString provider, StreamSink<QString> sink) {
  try {
    while (auto chunk = co_await source->next()) sink.push(*chunk);
  } catch (...) {
    sink.fail(std::make_exception_ptr(classifyAiError(std::current_exception(), false, provider)));
    co_return;
  }
  sink.finish();
}

}  // namespace

TextStream streamAssistantText(LlmClientRegistry& registry, const ExperienceStore* experience, const QString& message,
                               int64_t maxOutputTokens, double temperature, const QList<ChatMessage>& history) {
  auto client = registry.resolveActiveClient();
  auto source = std::make_shared<TextStream>(client->streamText(
      maxOutputTokens, buildPlainChatMessages(registry, experience, message, history), temperature));
  // Read now and copied into the lambda, which holds no reference to the registry.
  const QString provider = registry.activeProvider();
  return TextStream([source, provider](StreamSink<QString> sink) {
    // Cancelling the outer stream has to reach the source, or the model request would run on with
    // no reader.
    sink.token().onCancel([source] { source->cancel(); });
    spawnGuarded(forwardText(source, provider, sink), QStringLiteral("assistant text stream"));
  });
}

QCoro::Task<std::optional<Project>> findRegisteredProject(CollectionStore* collections, QString projectId) {
  const std::optional<Json> record = co_await collections->get(QStringLiteral("projects"), projectId);
  if (!record) co_return std::nullopt;
  auto project = Project::fromJson(*record);
  // A record that does not parse looks the same to the caller as a missing one.
  if (project.isFailure()) co_return std::nullopt;
  co_return project.takeValue();
}

}  // namespace pnd
