#pragma once

#include "core/server_api.h"
#include "http_fake.h"
#include "qt_wait.h"
#include "web/web_http.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace pnd::test {

// The exception a task ends with (none when it completes); runTask itself
// cannot carry one out. A task that has not ended in time is no success:
// the wait fails as runTask's does.
template <typename T>
std::exception_ptr taskError(QCoro::Task<T> task) {
  std::exception_ptr error;
  bool done = false;
  auto runner = [&]() -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  auto t = runner();
  detail::awaitDone(done, kPatienceMs);
  return error;
}

template <typename E, typename T>
bool failsWith(QCoro::Task<T> task) {
  const auto error = taskError(std::move(task));
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A client whose guard lets exactly these loopback fakes through.
inline std::shared_ptr<WebHttp> httpReaching(std::initializer_list<const HttpFake*> fakes) {
  AddressGuard guard;
  for (const HttpFake* f : fakes) guard.allowForTests(QHostAddress(QHostAddress::LocalHost), f->port());
  return std::make_shared<WebHttp>(std::move(guard));
}

// Raw request targets (path and query) as the fake saw them.
class TargetLog {
 public:
  void add(const std::string& target) {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

// The maker's server as the account module will reach it, reduced to the
// envelope: "ok" true gives "data", otherwise the message or the status.
class EnvelopeServerApi : public ServerApi {
 public:
  explicit EnvelopeServerApi(QUrl base) : base_(std::move(base)) {}
  bool configured() const override { return true; }
  QCoro::Task<Json> request(ServerRequest request) override {
    ++calls;
    QNetworkRequest r(QUrl(base_.toString() + request.path));
    r.setRawHeader("accept", "application/json");
    QNetworkReply* reply = manager_.get(r);
    co_await reply;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) throw ApiError(QStringLiteral("连不上服务器：") + reply->errorString(), {}, {}, true);
    const auto envelope = parseJson(reply->readAll());
    if (!envelope) throw ApiError(QStringLiteral("服务器返回了无法解析的内容（HTTP %1）").arg(status));
    if (!envelope->is_object()) throw ApiError(QStringLiteral("服务器返回的信封不是对象（HTTP %1）").arg(status));
    if (envelope->value("ok", Json()) == Json(true)) co_return envelope->value("data", Json::object());
    const QString message = jsonString(*envelope, {"message"}).trimmed();
    throw ApiError(message.isEmpty() ? QStringLiteral("请求失败（HTTP %1）").arg(status) : message);
  }
  QCoro::Task<Json> requestWithToken(ServerRequest request) override { return this->request(std::move(request)); }
  QCoro::Task<std::optional<QString>> accessTokenOrNull() override { co_return std::nullopt; }
  QCoro::Task<Json> withToken(std::function<QCoro::Task<Json>(QString)> action) override {
    co_return co_await action(QString());
  }

  int calls = 0;

 private:
  QUrl base_;
  QNetworkAccessManager manager_;
};

}  // namespace pnd::test
