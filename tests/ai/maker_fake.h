#pragma once

// The maker's API server on 127.0.0.1 (the shared HTTP fake, its own thread) with the
// envelope {ok, data, message, code}, and a ServerApi that really talks to
// it over HTTP: the seam the account module implements, small enough for
// tests. It reads `data` as the account client does (a bare list only with
// listAsItems, as {"items": [...]}). Replies are scripted per path; every call is counted.

#include "core/json.h"
#include "core/server_api.h"
#include "http_fake.h"
#include "qt_wait.h"

#include <QNetworkAccessManager>
#include <QString>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace pnd::test {

struct MakerReply {
  int status = 200;
  std::string body;        // sent as is
  int delayMs = 0;         // before answering
};

MakerReply okEnvelope(const Json& data);
MakerReply failEnvelope(int status, const std::string& message, const std::string& code);

class MakerFake {
 public:
  MakerFake();
  ~MakerFake();

  // Replaces what `path` answers (POST and GET alike).
  void set(const std::string& path, MakerReply reply);
  // Answers 401 with code 40101 to tokens other than `fresh`.
  void requireToken(const std::string& path, const std::string& fresh);
  int calls(const std::string& path) const;
  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  QString baseUrl() const { return http_.baseUrl().toString(); }

 private:
  HttpFake http_;
  mutable std::mutex mutex_;
  std::map<std::string, MakerReply> replies_;
  std::map<std::string, std::string> freshToken_;
  std::map<std::string, int> calls_;
};

// Sends JSON to a base address and reads the envelope. Tokens: `token` is
// sent as a bearer (withToken hands it to its action); on 40101 it calls
// refresh (which sets `token` to `refreshedToken`) once and repeats.
class LoopbackServerApi : public ServerApi {
 public:
  explicit LoopbackServerApi(QString base) : base_(std::move(base)) {}

  std::optional<QString> token;
  std::optional<QString> refreshedToken;
  int refreshes = 0;
  bool isConfigured = true;

  bool configured() const override { return isConfigured; }
  QCoro::Task<Json> request(ServerRequest request) override;
  QCoro::Task<Json> requestWithToken(ServerRequest request) override;
  QCoro::Task<std::optional<QString>> accessTokenOrNull() override;
  QCoro::Task<Json> withToken(std::function<QCoro::Task<Json>(QString token)> action) override;

 private:
  QCoro::Task<Json> send(ServerRequest request, std::optional<QString> bearer);
  QString base_;
  QNetworkAccessManager http_;
};

// Runs a task that is expected to fail and gives its failure (runTask would
// wait forever for a task that throws).
struct TaskFailure {
  std::exception_ptr error;
};

template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
  // QCoro keeps its own exception_ptr beside the value: wrap ours.
  return runTask([](QCoro::Task<T> t) -> QCoro::Task<TaskFailure> {
    try {
      co_await std::move(t);
    } catch (...) {
      co_return TaskFailure{std::current_exception()};
    }
    co_return TaskFailure{};
  }(std::move(task))).error;
}

template <typename E, typename T>
std::optional<E> failureAs(QCoro::Task<T> task) {
  const std::exception_ptr error = failureOf(std::move(task));
  try {
    if (error) std::rethrow_exception(error);
  } catch (const E& e) {
    return e;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace pnd::test
