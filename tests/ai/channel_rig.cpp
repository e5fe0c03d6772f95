#include "channel_rig.h"

#include "qt_wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <chrono>
#include <regex>
#include <thread>

namespace pnd::test {

namespace {

int scriptedStatus(const std::string& path) {
  static const std::regex re("^/s([0-9]{3})/");
  std::smatch m;
  return std::regex_search(path, m, re) ? std::stoi(m[1]) : 200;
}

}  // namespace

LoopbackModelServer::LoopbackModelServer(int latencyMs) {
  auto answer = [latencyMs, hold = hold_](const HttpRequest& req, HttpResponse& res, const std::string& okBody) {
    if (latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
    if (req.path.rfind("/hang/", 0) == 0) {
      std::unique_lock lock(hold->mutex);
      hold->released.wait(lock, [&] { return hold->open; });
    }
    // "/keyed/...": a service that refuses a request without a key.
    const bool keyless = req.header("Authorization").empty() && req.header("x-api-key").empty();
    const int status = req.path.rfind("/keyed/", 0) == 0 && keyless ? 401 : scriptedStatus(req.path);
    res.status = status;
    if (status == 200)
      res.setContent(okBody, "application/json");
    else
      res.setContent(R"({"error":{"message":"scripted failure sk-loop-1234567890"}})", "application/json");
  };
  http_.onGet(".*", [answer](const HttpRequest& req, HttpResponse& res) {
    answer(req, res, R"({"object":"list","data":[{"id":"m1"}]})");
  });
  http_.onPost(".*", [answer](const HttpRequest& req, HttpResponse& res) {
    if (req.path.find("/messages") != std::string::npos)
      answer(req, res,
             R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"Hi"}],"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})");
    else
      answer(req, res,
             R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"Hi"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})");
  });
  http_.start();
}

LoopbackModelServer::~LoopbackModelServer() {
  releaseHangs();
  http_.stop();
}

void LoopbackModelServer::releaseHangs() {
  {
    std::lock_guard lock(hold_->mutex);
    hold_->open = true;
  }
  hold_->released.notify_all();
}

EndpointConfig customEndpoint(const QString& id, const QString& base, const QString& model, std::optional<QString> key,
                              Protocol protocol) {
  EndpointConfig e;
  e.id = id;
  e.name = QStringLiteral("本机模型");
  e.baseUrl = base;
  e.apiKey = std::move(key);
  e.protocol = protocol;
  e.modelId = model;
  return e;
}

SettingsRig::SettingsRig(platform::ProtectedStoragePlugin* s) : secure(s) {}

SettingsRig::~SettingsRig() {
  if (settings) flush();
}

SettingsService& SettingsRig::start() {
  if (settings) flush();
  settings.reset();
  auto access = std::make_shared<ModelAccess>();
  access->credentials.loopbackMakerHostsAllowed = true;
  registry = std::make_unique<LlmClientRegistry>(access);
  settings = std::make_unique<SettingsService>(registry.get(), secure);
  settings->setEnvReader([](const char*) { return QString(); });
  runTask(settings->load(settingsFile()));
  return *settings;
}

void SettingsRig::flush() { runTask(settings->flush()); }

void SettingsRig::breakSettingsWrites() {
  flush();
  const QString folder = QFileInfo(settingsFile()).absolutePath();
  QDir(folder).removeRecursively();
  QFile blocker(folder);
  blocker.open(QIODevice::WriteOnly);
  blocker.write("a file where the folder was");
}

QString SettingsRig::settingsFile() const { return home.documents() + QStringLiteral("/pendraleth_data/settings.json"); }

QStringList SettingsRig::filesContaining(const QString& text) const {
  QStringList out;
  QDirIterator it(home.root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8())) out << path;
  }
  return out;
}

}  // namespace pnd::test
