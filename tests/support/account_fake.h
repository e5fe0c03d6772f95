#pragma once

// A loopback fake of the maker's API for the account and service tests: the envelope
// {ok, data, message, code}, every request recorded (method, path, headers,
// body), answers scripted per path, delays and counts. Handlers run on the
// server's thread; everything they share is behind the mutex.

#include "http_fake.h"

#include "core/json.h"
#include "platform/plugins.h"
#include "core/server_api.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace pnd::test {

// A file's bytes; nothing when it cannot be read.
inline QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline std::string isoIn(int seconds) {
  return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODateWithMs).toStdString();
}

inline Json sessionJson(const std::string& user, const std::string& access, const std::string& refresh,
                        int accessSeconds = 3600, int refreshSeconds = 86400) {
  Json s = Json::object();
  s["userId"] = "u-" + user;
  s["username"] = user;
  s["deviceId"] = "d-1";
  s["accessToken"] = access;
  s["refreshToken"] = refresh;
  s["accessExpiresAt"] = isoIn(accessSeconds);
  s["refreshExpiresAt"] = isoIn(refreshSeconds);
  return s;
}

inline std::string envelopeOk(const Json& data) {
  Json e = Json::object();
  e["ok"] = true;
  e["data"] = data;
  return e.dump();
}

inline std::string envelopeFail(const std::string& message, const Json& code) {
  Json e = Json::object();
  e["ok"] = false;
  e["message"] = message;
  e["code"] = code;
  return e.dump();
}

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};
};

class AccountFake {
 public:
  AccountFake() {
    auto route = [this](const char* method, const char* path) {
      // Scripts and defaults go by the pattern; POST /me/invite is told
      // from GET /me/invite by the key "POST /me/invite".
      std::string key = std::string(path);
      if (std::string(method) == "POST" && key == "/me/invite") key = "POST /me/invite";
      if (std::string(method) == "DELETE") key = "DELETE /me/devices";
      auto handler = [this, key](const HttpRequest& req, HttpResponse& res) { answer(key, req, res); };
      if (std::string(method) == "GET") http_.onGet(path, handler);
      else if (std::string(method) == "DELETE") http_.onDelete(path, handler);
      else http_.onPost(path, handler);
    };
    route("POST", "/auth/signup");
    route("POST", "/auth/login");
    route("POST", "/auth/refresh");
    route("GET", "/me");
    route("GET", "/agreements/latest");
    route("POST", "/me/agreements/confirm");
    route("POST", "/me/consents");
    route("GET", "/community/groups");
    route("GET", "/client/config");
    route("GET", "/me/devices");
    route("DELETE", "/me/devices/.+");
    route("GET", "/me/invite");
    route("POST", "/me/invite");
    route("POST", "/me/nickname");
    route("POST", "/me/password");
    route("POST", "/me/deletion");
    route("POST", "/me/phone");
    route("GET", "/client/version");
    route("GET", "/client/download");
    route("GET", "/client/notices");
    route("GET", "/support/info");
    route("GET", "/support/qr");
    route("POST", "/telemetry/daily");
    // A second name of the same routes: the form of a base ending in /api/v1.
    route("GET", "/api/v1/support/info");
    route("GET", "/api/v1/support/qr");
    route("GET", "/files/.+");
    // The world simulation: its card list and its relay (answered by the
    // test's own handler, see handle()).
    route("GET", "/api/v1/world/cards");
    route("POST", "/api/v1/world/[^/]+/v1/relay/v1/chat/completions");
    // The online skill library. Scripts and answers go by "<METHOD> <route>"
    // (":id" for the entry segment); the more particular routes first.
    auto library = [this](const std::string& method, const char* pattern, const std::string& route) {
      const std::string key = method + " " + route;
      auto handler = [this, key](const HttpRequest& req, HttpResponse& res) { answer(key, req, res); };
      if (method == "GET") http_.onGet(pattern, handler);
      else if (method == "POST") http_.onPost(pattern, handler);
      else if (method == "PUT") http_.onPut(pattern, handler);
      else http_.onDelete(pattern, handler);
    };
    library("GET", "/skills/plaza/tags", "/skills/plaza/tags");
    library("GET", "/skills/plaza/mine", "/skills/plaza/mine");
    library("GET", "/skills/plaza/.+/download", "/skills/plaza/:id/download");
    library("POST", "/skills/plaza/.+/feedback", "/skills/plaza/:id/feedback");
    library("GET", "/skills/plaza/.+", "/skills/plaza/:id");
    library("DELETE", "/skills/plaza/.+", "/skills/plaza/:id");
    library("GET", "/skills/plaza", "/skills/plaza");
    library("POST", "/skills/plaza", "/skills/plaza");
    library("PUT", "/skills/plaza", "/skills/plaza");
    started_ = http_.start();
  }

  bool started() const { return started_; }
  QString base() const { return http_.baseUrl().toString(); }
  std::vector<RecordedRequest> requests() const { return http_.requests(); }
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& r : http_.requests())
      if (r.path == path) ++n;
    return n;
  }

  // Answers a path with a handler of its own (redirects, streamed or
  // stalling bodies), before the scripts and the defaults.
  void handle(const std::string& path, HttpHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
  }

  // The next answers for a path, used before the default behaviour.
  void script(const std::string& path, ScriptedAnswer a) {
    std::lock_guard lock(mutex_);
    scripts_[path].push_back(std::move(a));
  }
  void setRefreshDelay(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    refreshDelay_ = d;
  }
  void setAgreement(const std::string& type, Json doc) {
    std::lock_guard lock(mutex_);
    docs_[type] = std::move(doc);
  }
  // How long the access tokens the fake hands out from now on last.
  void setIssuedAccessSeconds(int seconds) {
    std::lock_guard lock(mutex_);
    accessSeconds_ = seconds;
  }
  // The body of the last request to `path` ("{}" when none).
  Json lastBody(const std::string& path) const {
    const auto all = http_.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->path == path) return Json::parse(it->body, nullptr, false);
    return Json::object();
  }
  // The data a library route answers with (ok envelope) while the bearer
  // is the current access token; key as for script().
  void setLibrary(const std::string& key, Json data) {
    std::lock_guard lock(mutex_);
    library_[key] = std::move(data);
  }
  // The requests to the library, in order.
  std::vector<RecordedRequest> libraryRequests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : http_.requests())
      if (r.path.rfind("/skills/plaza", 0) == 0) out.push_back(r);
    return out;
  }
  // The account the fake's /me describes and the later calls change.
  void setProfile(Json profile) {
    std::lock_guard lock(mutex_);
    profile_ = std::move(profile);
  }
  Json profile() const {
    std::lock_guard lock(mutex_);
    return profile_;
  }
  // The last DELETE of a device as sent, percent-encoding included.
  std::string lastDeleteTarget() const {
    std::lock_guard lock(mutex_);
    return lastDeleteTarget_;
  }
  void setDevices(Json devicesData) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devicesData);
  }
  void setInvite(Json invite) {
    std::lock_guard lock(mutex_);
    invite_ = std::move(invite);
  }
  void setNeedsConfirmation(bool v) {
    std::lock_guard lock(mutex_);
    needsConfirmation_ = v;
  }
  std::string currentAccess() const {
    std::lock_guard lock(mutex_);
    return access_;
  }
  // The access token the fake hands out next (and accepts from then on).
  void rotate(const std::string& access) {
    std::lock_guard lock(mutex_);
    access_ = access;
  }

 private:
  void answer(const std::string& path, const HttpRequest& req, HttpResponse& res) {
    HttpHandler own;
    {
      std::lock_guard lock(mutex_);
      if (auto it = handlers_.find(path); it != handlers_.end()) own = it->second;
    }
    if (own) {
      own(req, res);
      return;
    }
    ScriptedAnswer a;
    bool scripted = false;
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      auto it = scripts_.find(path);
      if (it != scripts_.end() && !it->second.empty()) {
        a = it->second.front();
        it->second.pop_front();
        scripted = true;
      }
      if (!scripted) a = defaultAnswer(path, req);
      if (path == "/auth/refresh") delay = refreshDelay_;
    }
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    res.status = a.status;
    res.setContent(a.body, a.contentType);
  }

  // Under the mutex.
  ScriptedAnswer defaultAnswer(const std::string& path, const HttpRequest& req) {
    const std::string bearer = req.header("authorization");
    const bool authorised = bearer == "Bearer " + access_;
    if (path == "/auth/signup" || path == "/auth/login") {
      Json body = Json::parse(req.body, nullptr, false);
      std::string user = body.is_object() && body.contains("username") && body["username"].is_string()
                             ? body["username"].get<std::string>()
                             : std::string("user_phone");
      Json data = sessionJson(user, access_, "refresh-" + std::to_string(++serial_), accessSeconds_);
      return {200, envelopeOk(data)};
    }
    if (path == "/auth/refresh") {
      access_ = "access-r" + std::to_string(++serial_);
      return {200, envelopeOk(sessionJson("user_fake", access_, "refresh-" + std::to_string(serial_), accessSeconds_))};
    }
    if (!authorised && path.rfind("/me", 0) == 0) return {401, envelopeFail("登录已过期", 40101)};
    if (path.find(" /skills/plaza") != std::string::npos) {
      if (!authorised) return {401, envelopeFail("登录已过期", 40101)};
      if (auto it = library_.find(path); it != library_.end()) return {200, envelopeOk(it->second)};
      return {404, envelopeFail("没有这个 skill", "40400")};
    }
    if (path == "/me") {
      Json data = Json::object();
      data["userId"] = "u-1";
      Json agreement = Json::object();
      agreement["needsConfirmation"] = needsConfirmation_;
      if (docs_.count("")) agreement["latest"] = docs_[""];
      data["agreement"] = agreement;
      data["profile"] = profile_;
      return {200, envelopeOk(data)};
    }
    if (path == "/me/devices") return {200, envelopeOk(devices_)};
    if (path == "DELETE /me/devices") {
      lastDeleteTarget_ = req.target;
      const std::string id = req.path.substr(std::string("/me/devices/").size());
      if (devices_.contains("devices") && devices_["devices"].is_array()) {
        Json kept = Json::array();
        for (const Json& d : devices_["devices"])
          if (!(d.is_object() && d.value("id", "") == id)) kept.push_back(d);
        devices_["devices"] = kept;
        if (devices_.contains("used")) devices_["used"] = int(kept.size());
      }
      return {200, envelopeOk(Json::object())};
    }
    if (path == "/me/invite") return {200, envelopeOk(invite_)};
    if (path == "POST /me/invite") {
      if (!invite_.contains("code") || !invite_["code"].is_string() || invite_["code"] == "") invite_["code"] = "K7Q2MX";
      return {200, envelopeOk(invite_)};
    }
    if (path == "/me/nickname") {
      Json body = Json::parse(req.body, nullptr, false);
      profile_["nickname"] = body.is_object() ? body.value("nickname", "") : "";
      profile_["nextNicknameChangeAt"] = isoIn(15 * 86400);
      return {200, envelopeOk(profile_)};
    }
    if (path == "/me/password") {
      Json data = Json::object();
      data["firstTime"] = !profile_.value("passwordSet", false);
      data["revokedSessions"] = 0;
      profile_["passwordSet"] = true;
      return {200, envelopeOk(data)};
    }
    if (path == "/me/deletion") {
      Json body = Json::parse(req.body, nullptr, false);
      if (!body.is_object() || body.value("confirmUsername", "") != profile_.value("username", ""))
        return {400, envelopeFail("用户名不对", "40001")};
      Json data = Json::object();
      data["username"] = profile_.value("username", "");
      data["deletedAt"] = "2026-03-07T16:30:00Z";
      return {200, envelopeOk(data)};
    }
    if (path == "/me/phone") {
      Json body = Json::parse(req.body, nullptr, false);
      profile_["phone"] = body.is_object() ? body.value("phone", "") : "";
      return {200, envelopeOk(Json::object())};
    }
    if (path == "/agreements/latest") {
      const std::string type = req.hasParam("docType") ? req.param("docType") : "";
      if (!docs_.count(type)) return {404, envelopeFail("没有这份协议", "40400")};
      return {200, envelopeOk(docs_[type])};
    }
    if (path == "/me/agreements/confirm") {
      needsConfirmation_ = false;
      Json data = Json::object();
      data["confirmedAt"] = "2026-03-07T01:05:00Z";
      return {200, envelopeOk(data)};
    }
    if (path == "/me/consents") return {200, envelopeOk(Json::object())};
    if (path == "/community/groups") {
      Json data = Json::object();
      data["groups"] = Json::array();
      return {200, envelopeOk(data)};
    }
    return {404, envelopeFail("没有这个接口", "40400")};
  }

  HttpFake http_;
  bool started_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
  std::map<std::string, HttpHandler> handlers_;
  std::map<std::string, Json> docs_;
  std::map<std::string, Json> library_;
  std::chrono::milliseconds refreshDelay_{0};
  bool needsConfirmation_ = false;
  Json profile_ = Json{{"username", "user_fake"}, {"nickname", ""}};
  Json devices_ = Json{{"used", 0}, {"devices", Json::array()}};
  Json invite_ = Json{{"invitedCount", 0}};
  std::string lastDeleteTarget_;
  std::string access_ = "access-0";
  int serial_ = 0;
  int accessSeconds_ = 3600;
};

inline Json agreementDoc(const std::string& version, const std::string& title, const std::string& content) {
  Json d = Json::object();
  d["version"] = version;
  d["title"] = title;
  d["content"] = content;
  d["publishedAt"] = "2026-03-06T20:00:00Z";
  return d;
}

// Protected storage in memory; `refuse` makes every write fail.
class MemoryStorage : public platform::ProtectedStoragePlugin {
 public:
  QMap<QString, QString> entries;
  bool refuse = false;

  QCoro::Task<platform::ProtectedRead> read(QString key) override {
    platform::ProtectedRead r;
    if (entries.contains(key)) {
      r.status = platform::ProtectedRead::Status::found;
      r.value = entries.value(key);
    }
    co_return r;
  }
  QCoro::Task<std::optional<QString>> write(QString key, QString value) override {
    if (refuse) co_return QStringLiteral("storage refused");
    entries.insert(key, value);
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> remove(QString key) override {
    entries.remove(key);
    co_return std::nullopt;
  }
};

}  // namespace pnd::test

#include "qt_wait.h"

namespace pnd::test {

// Runs a task that may fail: the ApiError it ended with, or none when it
// succeeded. (runTask waits only for tasks that succeed.)
template <typename T>
std::optional<ApiError> apiFailureOf(QCoro::Task<T> task) {
  auto wrapped = [](QCoro::Task<T> t) -> QCoro::Task<std::optional<ApiError>> {
    try {
      co_await std::move(t);
    } catch (const ApiError& e) {
      co_return e;
    }
    co_return std::nullopt;
  };
  return runTask(wrapped(std::move(task)));
}

}  // namespace pnd::test
