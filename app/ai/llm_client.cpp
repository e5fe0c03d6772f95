/*
 * Holds what the model clients share: the tag a request carries, the choice of network manager,
 * the key check and the starting of streams. streamChat and streamText only wrap their arguments
 * in a stream; the work is a produce coroutine supplied by the subclass, counted as running and
 * holding its client until it ends. NoModelClient, at the end, fails chat and text requests alike.
 */
#include "ai/llm_client.h"

#include "ai/ai_exception.h"
#include "ai/model_access_hooks.h"
#include "core/error_hooks.h"

#include <QNetworkAccessManager>

namespace pnd {

// A null `access` becomes a default ModelAccess, so access_ is never null and access() can
// dereference it unchecked.
LlmClient::LlmClient(EndpointConfig config, std::shared_ptr<const ModelAccess> access, QNetworkAccessManager* http)
    : config_(std::move(config)),
      access_(access ? std::move(access) : std::make_shared<const ModelAccess>()),
      givenHttp_(http) {}

LlmClient::~LlmClient() = default;

void LlmClient::setPurpose(const QString& purpose) {
  basePurpose_ = purpose;
  // An open scope keeps its own tag; the new base shows once the last scope has ended.
  if (purposeScopes_.isEmpty()) purpose_ = purpose;
}

quint64 LlmClient::beginPurpose(const QString& purpose) {
  purposeScopes_.append({++purposeSerial_, purpose});
  purpose_ = purpose;
  return purposeSerial_;
}

// Removes by token, not from the top, as scopes may end in any order. With scopes 1 and 2 open,
// ending 1 leaves 2's purpose in force, and ending 2 then brings back the base. An unknown token
// removes nothing.
void LlmClient::endPurpose(quint64 token) {
  for (qsizetype i = 0; i < purposeScopes_.size(); ++i)
    if (purposeScopes_[i].first == token) {
      purposeScopes_.removeAt(i);
      break;
    }
  purpose_ = purposeScopes_.isEmpty() ? basePurpose_ : purposeScopes_.last().second;
}

// The manager given at construction wins, then the shared one, then one of its own, made at first
// need. The shared one is looked up on each call, so it takes over from an own one if it appears
// later.
QNetworkAccessManager* LlmClient::http() const {
  if (givenHttp_) return givenHttp_;
  if (auto* shared = access_->http.data()) return shared;
  if (!ownHttp_) ownHttp_ = std::make_unique<QNetworkAccessManager>();
  return ownHttp_.get();
}

namespace {
// Counts one running stream for as long as its coroutine frame lives, also
// when the work ends in a failure.
struct RunningStream {
  explicit RunningStream(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) {
    if (count) ++*count;
  }
  ~RunningStream() {
    if (count) --*count;
  }
  // A copy would count down twice for one count up.
  RunningStream(const RunningStream&) = delete;
  RunningStream& operator=(const RunningStream&) = delete;
  std::shared_ptr<std::atomic<int>> count;
};

// The parameters live in the coroutine frame, so `client` outlasts `work`, which runs on that
// object's members.
QCoro::Task<void> keptUntilDone(std::shared_ptr<LlmClient> client, std::shared_ptr<std::atomic<int>> running,
                                QCoro::Task<void> work) {
  const RunningStream counted(std::move(running));
  co_await std::move(work);
}
}  // namespace

ChatStream LlmClient::streamChat(int64_t maxTokens, QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                 double temperature) {
  // The captured pointer keeps the client alive even before the stream is listened to.
  // shared_from_this() throws unless a shared_ptr already owns the client.
  return ChatStream([me = shared_from_this(), maxTokens, messages = std::move(messages), tools = std::move(tools),
                     temperature](StreamSink<ChatStreamEvent> sink) {
    spawnGuarded(keptUntilDone(me, me->access().streamsRunning,
                               me->produceChat(sink, maxTokens, messages, tools, temperature)),
                 QStringLiteral("model chat stream"));
  });
}

TextStream LlmClient::streamText(int64_t maxTokens, QList<ChatMessage> messages, double temperature) {
  return TextStream([me = shared_from_this(), maxTokens, messages = std::move(messages),
                     temperature](StreamSink<QString> sink) {
    spawnGuarded(keptUntilDone(me, me->access().streamsRunning, me->produceText(sink, maxTokens, messages, temperature)),
                 QStringLiteral("model text stream"));
  });
}

bool LlmClient::hasApiKey() const { return config_.apiKey && !config_.apiKey->isEmpty(); }

// Asks the virtual hasApiKey(), so a subclass can decide what counts as having a key.
void LlmClient::requireKey() const {
  if (hasApiKey()) return;
  throw AIException(AIExceptionType::noApiKey,
                    QStringLiteral("还没有填 ") + config_.name + QStringLiteral(" 的 API Key。到「设置 → AI 提供商 → ") +
                        config_.name + QStringLiteral("」粘贴一把就能用。"),
                    false);
}

// ---- no model ----

// Names the place where a model is added: a writer who chose none has no
// key to check either.
QString NoModelClient::noModelMessage() {
  return QStringLiteral("还没有选择模型：到「设置 → AI 提供商 → 自定义接入」添加并选中一个模型再用。");
}

NoModelClient::NoModelClient() : LlmClient(EndpointConfig{}, nullptr, nullptr) {}

// The constructor is private, out of make_shared's reach, hence the plain new.
std::shared_ptr<NoModelClient> NoModelClient::create() { return std::shared_ptr<NoModelClient>(new NoModelClient()); }

std::shared_ptr<NoModelClient> NoModelClient::shared() {
  static const std::shared_ptr<NoModelClient> instance = create();
  return instance;
}

namespace {
std::exception_ptr noModelError() {
  return std::make_exception_ptr(AIException(AIExceptionType::noApiKey, NoModelClient::noModelMessage(), false));
}
std::exception_ptr noToolsError() {
  return std::make_exception_ptr(UnsupportedOperationError(QStringLiteral("none 不支持 function-calling")));
}
}  // namespace

QCoro::Task<void> NoModelClient::produceChat(StreamSink<ChatStreamEvent> sink, int64_t, QList<ChatMessage>,
                                             QList<ToolDefinition>, double) {
  sink.fail(noToolsError());
  co_return;
}

QCoro::Task<ChatCompletion> NoModelClient::chat(int64_t, QList<ChatMessage>, QList<ToolDefinition>, double,
                                                CancelToken) {
  std::rethrow_exception(noToolsError());
  // Never reached, but a co_return makes this a coroutine: the error is then stored in the task
  // and thrown at co_await, not out of the call itself.
  co_return ChatCompletion{};
}

QCoro::Task<void> NoModelClient::produceText(StreamSink<QString> sink, int64_t, QList<ChatMessage>, double) {
  sink.fail(noModelError());
  co_return;
}

QCoro::Task<QString> NoModelClient::text(int64_t, QList<ChatMessage>, double, CancelToken) {
  std::rethrow_exception(noModelError());
  co_return QString();
}

// No request ever starts here, so there is nothing to stop.
QCoro::Task<void> NoModelClient::cancel(int64_t) { co_return; }

}  // namespace pnd
