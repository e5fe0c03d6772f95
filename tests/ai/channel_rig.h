#pragma once

// What the channel tests share: a loopback model server that speaks the
// OpenAI-compatible and Anthropic protocols with scripted statuses and a
// hang, and a settings service over a temporary home feeding a real client
// registry.

#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "core/settings_service.h"
#include "http_fake.h"
#include "temp_home.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace pnd::platform {
class ProtectedStoragePlugin;
}

namespace pnd::test {

// Paths: "/s<status>/..." answers that status; "/keyed/..." answers 401 to a
// request without a key; "/hang/..." answers only once the server is
// released (or stopped); anything else succeeds. GET .../v1/models lists
// "m1"; POST .../chat/completions and .../v1/messages answer "Hi".
class LoopbackModelServer {
 public:
  explicit LoopbackModelServer(int latencyMs = 0);
  ~LoopbackModelServer();
  // Lets every hanging request (and any later one) answer.
  void releaseHangs();
  QString base(const QString& prefix = {}) const { return http_.baseUrl().toString() + prefix; }
  std::vector<RecordedRequest> requests() const { return http_.requests(); }

 private:
  struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
  };
  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
  HttpFake http_;
};

EndpointConfig customEndpoint(const QString& id, const QString& base, const QString& model,
                              std::optional<QString> key = QStringLiteral("sk-loop-1234567890"),
                              Protocol protocol = Protocol::openai);

class SettingsRig {
 public:
  explicit SettingsRig(platform::ProtectedStoragePlugin* secure = nullptr);
  ~SettingsRig();
  // A new registry and settings service over the same home (a restart).
  SettingsService& start();
  void flush();
  // Every later save of the settings fails (a file stands where their
  // folder was).
  void breakSettingsWrites();
  QString settingsFile() const;
  // Files below the home whose bytes contain `text`.
  QStringList filesContaining(const QString& text) const;

  TempHome home;
  platform::ProtectedStoragePlugin* secure = nullptr;
  std::unique_ptr<LlmClientRegistry> registry;
  std::unique_ptr<SettingsService> settings;
};

}  // namespace pnd::test
