#pragma once

// Whether each endpoint was last seen working, and the tests that find out:
// a read-only probe (GET <base>/v1/models, sends no AI request), the
// read-only check of a maker channel through the account, and a live chat
// of one "Hi" capped at five output tokens.
//
// Probes never throw: every failure comes back as a not-ok ProbeOutcome
// whose message has the endpoint's key and the account token masked.

#include "ai/ai_enums.h"
#include "ai/channel_server.h"
#include "ai/event_stream.h"
#include "ai/request_building.h"
#include "ai/shared_run.h"
#include "core/endpoint_config.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace pnd {

class LlmClient;

struct ModelAccess;

inline const QString kNoReadOnlyProbe = QStringLiteral("不支持只读探活");
inline const QString kUnknownFailure = QStringLiteral("没连上（原因没拿到）。点一次「测试连接」再看。");
// A refused key that is refused because it was never kept past the last run.
inline const QString kKeyNotSaved = QStringLiteral("密钥没有保存（本机没有系统钥匙串）");

struct ProbeOutcome {
  bool ok = false;
  qint64 latencyMs = 0;
  QString modelId;
  QString message;
  std::optional<QString> failureLabel;
  bool timedOut = false;
};

// <trimmed base without any "/v1">/v1/models, or none for a base that is
// empty or does not begin with "http".
std::optional<QString> probeUrl(const EndpointConfig& config);
HeaderList probeHeaders(const EndpointConfig& config);

QString probeStatusMessage(int status);
QString aiExceptionTypeLabel(const std::exception_ptr& error);
QString probeFailureText(const std::exception_ptr& error, bool channel);
QString connectivityErrorText(const std::exception_ptr& error);

// What the tests need: the account side for the maker's channels, the
// shared model access (HTTP client, credential policy), and the limits.
struct ProbeContext {
  ChannelAccount account;
  std::shared_ptr<ModelAccess> access;
  std::chrono::milliseconds probeLimit{10000};
  std::chrono::milliseconds chatLimit{20000};
  // Whether an endpoint's key outlives the run (a keyring, or the writer's
  // key file). Unset: every key does.
  std::function<bool(const QString& endpointId)> keyKept = {};
};

QCoro::Task<ProbeOutcome> probeEndpoint(ProbeContext context, EndpointConfig config);
QCoro::Task<ProbeOutcome> probeChannel(ProbeContext context, EndpointConfig config);
// The live test's request on `client`: the one message "Hi", five tokens,
// no tools; answers the reply text.
QCoro::Task<QString> sendHiProbe(LlmClient& client, CancelToken cancel);
// One "Hi", five tokens, purpose "connectivity_test", with no limit of its
// own (the registry's live test adds the 20 s limit).
QCoro::Task<ProbeOutcome> chatProbe(ProbeContext context, EndpointConfig config,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

class ProviderHealthRegistry : public QObject {
  Q_OBJECT
 public:
  explicit ProviderHealthRegistry(ProbeContext context, QObject* parent = nullptr);

  ProviderHealth healthOf(const QString& id) const;
  std::optional<QString> messageFor(const QString& id) const;
  void clear(const QString& id);
  void markTesting(const QString& id);
  ProviderHealth recordTestResult(const QString& id, bool ok, const QString& message = {});

  // The read-only test.
  QCoro::Task<ProviderHealth> test(EndpointConfig config);
  // The live test within the chat limit; the outcome says whether it timed out.
  QCoro::Task<ProbeOutcome> runChatTest(EndpointConfig config);
  QCoro::Task<ProviderHealth> testAndRead(EndpointConfig config);
  // Read-only tests of every endpoint, all in flight together, so the
  // start-up check takes as long as the slowest endpoint. Completes when
  // the last one has settled.
  QCoro::Task<void> seed(std::vector<EndpointConfig> endpoints);

  const ProbeContext& context() const { return context_; }

 Q_SIGNALS:
  void changed();

 private:
  void store(const QString& id, ProviderHealth health, const QString& message);
  // The outcome's failure text, or kKeyNotSaved when the endpoint was
  // refused for a key that the last run could not keep.
  QString failureText(const EndpointConfig& config, const ProbeOutcome& outcome) const;

  ProbeContext context_;
  QHash<QString, ProviderHealth> health_;
  QHash<QString, QString> messages_;
};

}  // namespace pnd
