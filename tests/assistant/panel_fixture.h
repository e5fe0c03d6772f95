/*
 * Sets up everything an assistant session needs and leaves the network, the waiting and the review
 * dialog under a test's control. The fixture points the endpoint at its scripted server, and
 * inputs() wires a session to the fixture's members. makePanel then starts the session, whose
 * toasts, waits and reviewed edits collect in lists the test can read. Sessions built from the
 * same inputs share one conversation list and one store. A test has to queue a reply or set a
 * handler before it sends a message that reaches the model.
 */
#pragma once

// A novel's assistant session, as an open panel sees it, over a real novel
// in a temporary home: the real model client (and a registry holding the
// same endpoint) against the scripted loopback model server, the real
// pending-edit store, version history and conversation file.

#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"
#include "assistant/assistant_sessions.h"
#include "fake_model_server.h"
#include "projects/store/version_history_store.h"
#include "manuscript_rig.h"
#include "store_world.h"

#include <QCoro/QCoroTimer>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace pnd::test {

// An answer whose first piece comes at once and the rest only when the test
// releases the server, so a test can act while the turn is under way.
inline FakeReply slowAnswerReply(const QString& first, const QString& rest = {}) {
  FakeReply r;
  r.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  // Everything after the hold waits for the test to release the server, including the finish
  // reason and the end marker. The turn therefore stays open even when there is no second piece.
  r.chunk(contentDelta(first)).hold();
  if (!rest.isEmpty()) r.chunk(contentDelta(rest));
  r.chunk(dataLine(choiceDelta(Json::object(), "stop"))).chunk("data: [DONE]\n\n").endChunks();
  return r;
}
// The messages of a model request as "role:content" lines.
inline QStringList requestMessages(const FakeRequest& request) {
  QStringList out;
  const Json body = request.json();
  for (const auto& m : body["messages"]) {
    QString line = fromStd(m["role"].get<std::string>()) + u':';
    // Content may be absent or null, for example on a message that just carries calls. Such a
    // message gives "assistant:[calls]" here instead of an exception from reading a non-string.
    if (m.contains("content") && m["content"].is_string()) line += fromStd(m["content"].get<std::string>());
    if (m.contains("tool_calls")) line += QStringLiteral("[calls]");
    out << line;
  }
  return out;
}

// A real client whose channel runs no tools: without a novel the panel then
// chats plainly, with one the chapter writer answers.
class ToolessClient : public LlmClient {
 public:
  // The base class gets the configuration and two null pointers, because the real requests go
  // through the inner client. The inner client must not be null, since its configuration is read
  // here.
  explicit ToolessClient(std::shared_ptr<LlmClient> inner) : LlmClient(inner->config(), nullptr, nullptr), inner_(inner) {}
  QCoro::Task<ChatCompletion> chat(int64_t maxTokens, QList<ChatMessage> messages, QList<ToolDefinition> tools,
                                   double temperature, CancelToken cancel = {}) override {
    co_return co_await inner_->chat(maxTokens, messages, tools, temperature, cancel);
  }
  QCoro::Task<QString> text(int64_t maxTokens, QList<ChatMessage> messages, double temperature = 0.7,
                            CancelToken cancel = {}) override {
    co_return co_await inner_->text(maxTokens, messages, temperature, cancel);
  }
  QCoro::Task<void> cancel(int64_t outputChars) override { co_await inner_->cancel(outputChars); }
  bool supportsTools() const override { return false; }

 protected:
  QCoro::Task<void> produceChat(StreamSink<ChatStreamEvent> sink, int64_t, QList<ChatMessage>, QList<ToolDefinition>,
                                double) override {
    // A stream with tools has no meaning on this channel, so the error goes to the reader through
    // the sink. A test that takes this path by mistake fails visibly.
    sink.fail(std::make_exception_ptr(std::runtime_error("no tools here")));
    co_return;
  }
  QCoro::Task<void> produceText(StreamSink<QString> sink, int64_t maxTokens, QList<ChatMessage> messages,
                                double temperature) override {
    TextStream source = inner_->streamText(maxTokens, messages, temperature);
    try {
      while (auto piece = co_await source.next()) sink.push(*piece);
    } catch (...) {
      // An error of the inner stream is handed on to this stream's reader. The usage and the
      // finish reason below are then left as they were.
      sink.fail(std::current_exception());
      co_return;
    }
    // The inner client knows these once its stream has ended. They are copied before finish(), so
    // a reader that asks this client after the last piece finds them in place.
    lastUsage_ = inner_->lastUsage();
    lastFinishReason_ = inner_->lastFinishReason();
    sink.finish();
  }

 private:
  std::shared_ptr<LlmClient> inner_;
};

inline const QString kChapter = QStringLiteral("章节内容/第1章.md");

// Tests change the public settings or the inputs they get and then build panels of their own. The
// panel made in the setup stays available through thread().
class PanelWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    access->limits.head = std::chrono::milliseconds(5000);
    access->limits.idle = std::chrono::milliseconds(5000);
    access->credentials.loopbackMakerHostsAllowed = true;
    novel = world.makeNovel(QStringLiteral("雨夜"), QStringLiteral("p-1"), {QStringLiteral("第1章.md")});
    endpoint.id = QStringLiteral("custom-1");
    endpoint.name = QStringLiteral("本地模型");
    endpoint.baseUrl = server.baseUrl() + QStringLiteral("/v1");
    endpoint.apiKey = QStringLiteral("sk-test-key-123");
    endpoint.protocol = Protocol::openai;
    endpoint.modelId = QStringLiteral("test-model");
    // The endpoint must be complete by now, as the registry and the client made in inputs() are
    // both given it. Its address comes from the running fake server.
    registry.upsert(endpoint);
    registry.setActiveProvider(endpoint.id);
    panel = makePanel(inputs());
  }

  // Each call gives a separate set, so a test can alter its own without touching another's. The
  // pointers and the captured this refer to the fixture, so a session must not outlive it.
  AssistantSessionInputs inputs() {
    AssistantSessionInputs in;
    in.client = OpenAiCompatibleClient::create(endpoint, access, &http);
    in.registry = &registry;
    in.pendingEdits = &world.s().pendingEdits;
    in.files = world.s().files;
    in.land = manuscript.land();
    in.conversationStore = &store;
    in.conversationList = &list;
    in.projectId = QStringLiteral("p-1");
    in.projectName = QStringLiteral("雨夜");
    in.projectRoot = novel;
    in.openReviewDialogs = [this] { return openDialogs; };
    // Records the length asked for and returns after one turn of the event loop, so pauses cost no
    // real time. onWait runs before that turn, which lets a test change something in the middle of
    // a wait.
    in.wait = [this](std::chrono::milliseconds step) -> QCoro::Task<void> {
      waits << step;
      if (onWait) onWait();
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));  // one turn of the event loop
    };
    // Stands in for the writer's answer. While another dialog is open it returns no decision and
    // records nothing. Otherwise an accepted edit is written through the manuscript's landing and
    // taken out of the pending store, and the result says whether the write succeeded; a refused
    // edit stays pending.
    in.showReviewDialog = [this](PendingEdit edit, QString root) -> QCoro::Task<std::optional<bool>> {
      if (openDialogs > 0) co_return std::nullopt;
      reviewed << edit;
      if (acceptReviews) {
        const ProgramTextLanding land = manuscript.land();
        ProgramText write{root, edit.relativePath, edit.after, QStringLiteral("AI 改动确认前"), std::nullopt, std::nullopt};
        auto landing = land(std::move(write));
        auto written = co_await std::move(landing);
        co_await world.s().pendingEdits.remove(root, edit.relativePath);
        co_return written.isSuccess();
      }
      co_return false;
    };
    return in;
  }
  // A started session shown by a panel (its reviews may open).
  std::unique_ptr<AssistantSession> makePanel(AssistantSessionInputs in) {
    auto p = std::make_unique<AssistantSession>(std::move(in));
    // Connected before the session starts, so a toast shown during start-up is recorded too.
    QObject::connect(p.get(), &AssistantSession::toast, [this](const QString& text) { toasts << text; });
    p->attachView();
    p->initialize();
    return p;
  }
  AssistantThread& thread() { return panel->thread(); }
  QString chapterPath() const { return novel + u'/' + kChapter; }

  // The order of the members matters: the version store, the manuscript rig and the conversation
  // store are built from the world, and the registry from the access object. The panel comes after
  // the store and the list it points to, so it is destroyed before them.
  StoreWorld world;
  QString novel;
  std::shared_ptr<ModelAccess> access = std::make_shared<ModelAccess>();
  FakeModelServer server;
  QNetworkAccessManager http;
  EndpointConfig endpoint;
  LlmClientRegistry registry{access};
  VersionHistoryStore versions{world.s().files};
  ManuscriptRig manuscript{&world.s().documents, world.s().files};
  AiConversationStore store{world.home.appSupport() + QStringLiteral("/ai_conversations.json")};
  ConversationList list;
  std::unique_ptr<AssistantSession> panel;
  QList<PendingEdit> reviewed;
  bool acceptReviews = true;
  // Any value above zero plays the part of a dialog already on screen, both in the count the
  // session can ask for and in showReviewDialog.
  int openDialogs = 0;
  QList<std::chrono::milliseconds> waits;
  std::function<void()> onWait;
  QStringList toasts;
};

}  // namespace pnd::test
