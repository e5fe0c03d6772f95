/*
 * Gives the client tests a way to run a coroutine to its end and inspect what came out, plus a
 * fixture that points real clients at a fake server in the same process. The drain helpers pull a
 * stream until it ends or throws, and keep what arrived beside the failure, so a test can check
 * both. The fixture's endpoint builders use the fake server's address, and its client builders
 * share one access object, so a limit or hook changed there applies to the clients the test makes.
 */
#pragma once

#include "ai/ai_exception.h"
#include "ai/ai_context_prefs.h"
#include "ai/anthropic_client.h"
#include "ai/endpoint_security.h"
#include "ai/failure_mapping.h"
#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"
#include "core/log.h"
#include "fake_model_server.h"
#include "qt_wait.h"

#include <QNetworkAccessManager>
#include <QTimer>
#include <gtest/gtest.h>

namespace pnd::test {

struct StreamResult {
  QList<StreamChunk> chunks;
  std::optional<ChatCompletion> done;
  std::exception_ptr error;
  int eventsAfterDone = 0;

  QString answer() const {
    QString s;
    for (const auto& c : chunks)
      if (!c.isReasoning) s += c.text;
    return s;
  }
  QString reasoning() const {
    QString s;
    for (const auto& c : chunks)
      if (c.isReasoning) s += c.text;
    return s;
  }
  template <class E>
  std::optional<E> errorAs() const {
    // An empty result means either that nothing failed or that the failure has another type; the
    // catch-all below swallows the latter.
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const E& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
};

inline StreamResult drain(ChatStream stream) {
  StreamResult r;
  // The lambda stays a named local because the coroutine reaches its captures through the closure,
  // which must outlive it.
  auto body = [&]() -> QCoro::Task<void> {
    try {
      while (auto ev = co_await stream.next()) {
        // Tested before this event can set done, so the first StreamDone is not counted, while a
        // chunk or a second StreamDone after it is.
        if (r.done) ++r.eventsAfterDone;
        if (auto* c = std::get_if<StreamChunk>(&*ev)) r.chunks << *c;
        if (auto* d = std::get_if<StreamDone>(&*ev)) r.done = d->completion;
      }
    } catch (...) {
      r.error = std::current_exception();
    }
  };
  runTask(body());
  return r;
}

struct TextResult {
  QStringList pieces;
  std::exception_ptr error;
};

inline TextResult drainText(TextStream stream) {
  TextResult r;
  auto body = [&]() -> QCoro::Task<void> {
    try {
      while (auto p = co_await stream.next()) r.pieces << *p;
    } catch (...) {
      r.error = std::current_exception();
    }
  };
  runTask(body());
  return r;
}

// Runs a task that may throw; gives the value or the failure.
template <class T>
std::pair<std::optional<T>, std::exception_ptr> attempt(QCoro::Task<T> task) {
  // Held in an optional so that T needs no default constructor and a failed task leaves it empty.
  std::optional<T> value;
  std::exception_ptr error;
  auto body = [&]() -> QCoro::Task<void> {
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      error = std::current_exception();
    }
  };
  runTask(body());
  return {std::move(value), error};
}

// Needs a failure to be present, since rethrow_exception requires a non-null pointer. Another
// std::exception fails the test and yields a placeholder, so the caller's later checks still run.
inline AIException aiError(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const AIException& a) {
    return a;
  } catch (const std::exception& x) {
    ADD_FAILURE() << "not an AIException: " << x.what();
  }
  return AIException(AIExceptionType::unknown, QStringLiteral("?"), false);
}

// Clients of one test share its ModelAccess: short limits, the maker's
// relay on the loopback server, and the hooks a test installs.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    access->limits.head = std::chrono::milliseconds(400);
    access->limits.idle = std::chrono::milliseconds(400);
    access->limits.plain = std::chrono::milliseconds(3000);
    access->limits.cancel = std::chrono::milliseconds(300);
    // The fake server listens on loopback, so without this flag the channel() endpoints would be
    // refused before a request is made.
    access->credentials.loopbackMakerHostsAllowed = true;
    setLogSink([this](const QString& line) { logs << line; });
  }
  void TearDown() override {
    setAiProcessValues(AiProcessValues{});
    // The sink captures this fixture, so it has to go before the fixture is destroyed.
    setLogSink({});
  }

  EndpointConfig custom(Protocol protocol = Protocol::openai, const QString& model = QStringLiteral("test-model")) const {
    EndpointConfig c;
    c.id = QStringLiteral("custom-1");
    c.name = QStringLiteral("本地模型");
    c.baseUrl = server.baseUrl() + QStringLiteral("/v1");
    c.apiKey = QStringLiteral("sk-test-key-123");
    c.protocol = protocol;
    c.modelId = model;
    return c;
  }
  // Keeps the loopback address of custom(); only the identity and the credential change.
  EndpointConfig channel(const QString& id) const {
    EndpointConfig c = custom();
    c.id = id;
    c.name = QStringLiteral("官方模型");
    c.apiKey = QStringLiteral("old-token");
    return c;
  }
  std::shared_ptr<OpenAiCompatibleClient> openAi(const EndpointConfig& c) {
    return OpenAiCompatibleClient::create(c, access, &http);
  }
  std::shared_ptr<AnthropicClient> anthropic(const EndpointConfig& c) {
    return AnthropicClient::create(c, access, &http);
  }

  static QList<ChatMessage> hello() { return {ChatMessage::system(QStringLiteral("规则")), ChatMessage::user(QStringLiteral("你好"))}; }

  std::shared_ptr<ModelAccess> access = std::make_shared<ModelAccess>();
  FakeModelServer server;
  QNetworkAccessManager http;
  QStringList logs;
};

}  // namespace pnd::test

namespace pnd {
inline void PrintTo(const ToolCall& c, std::ostream* os) {
  *os << "ToolCall{" << c.id.toStdString() << ", " << c.name.toStdString() << ", " << c.arguments.toStdString() << "}";
}
}  // namespace pnd
