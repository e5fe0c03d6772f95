#pragma once

// Switching the model the whole application talks to: the target endpoint
// with the chosen model is tested by one real "Hi", activated in the client
// registry, and the selection saved; when the test fails nothing changes,
// and when activation or the save fails the registry is put back as it was.
// One switch runs at a time.

#include "ai/provider_health.h"
#include "core/endpoint_config.h"
#include "core/mutation_result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pnd {

class EndpointSettings;
class LlmClient;
class LlmClientRegistry;

inline const QString kSwitchBusy = QStringLiteral("正在切换模型，请稍候");
inline const QString kSwitchNoProvider = QStringLiteral("未找到指定的 AI 服务商");
inline const QString kSwitchNoModel = QStringLiteral("模型 ID 不能为空");
inline const QString kSwitchDone = QStringLiteral("模型已切换");
inline const QString kSwitchNotSaved = QStringLiteral(
    "这次没切成功：模型设置没存下来，已经恢复成原来的设置。再点一次；要是还不行，去「设置 → AI 提供商」检查一下。");
inline const QString kSwitchThrew = QStringLiteral(
    "这次没切成功（已经恢复成原来的设置）。再点一次；要是还不行，去「设置 → AI 提供商」点一下「测试连接」看哪里不通。");
inline const QString kConnectTimeoutTitle = QStringLiteral("模型连接超时");
inline const QString kConnectTimeoutBody = QStringLiteral("该模型上游连接超时（等了 20 秒没有响应），请切换模型。");

struct ModelSwitchResult {
  bool success = false;
  QString message;
  bool timedOut = false;
  static ModelSwitchResult succeeded() { return {true, kSwitchDone, false}; }
  static ModelSwitchResult failure(QString message, bool timedOut = false) { return {false, std::move(message), timedOut}; }
};

class ModelSwitcher : public QObject {
  Q_OBJECT
 public:
  using Tester = std::function<QCoro::Task<ProbeOutcome>(EndpointConfig)>;
  using Saver = std::function<QCoro::Task<VoidResult>(QString providerId, QString modelId)>;
  using Listener = std::function<void(std::shared_ptr<LlmClient>)>;

  ModelSwitcher(LlmClientRegistry& registry, Tester tester, std::vector<Listener> listeners, Saver saver,
                QObject* parent = nullptr);

  QCoro::Task<ModelSwitchResult> switchTo(QString providerId, QString modelId);
  // Puts `endpoint` (or `providerEndpoint` when it is the same id) back and
  // selects `providerId`; the listeners hear of the active client.
  void select(const QString& providerId, const std::optional<EndpointConfig>& providerEndpoint,
              const EndpointConfig& endpoint);
  void notifyListeners(const std::shared_ptr<LlmClient>& client);
  bool switching() const { return switching_; }

 private:
  LlmClientRegistry& registry_;
  Tester tester_;
  std::vector<Listener> listeners_;
  Saver saver_;
  bool switching_ = false;
};

// The live test through the health registry when there is one (20 s limit,
// health recorded), else the bare chat probe.
ModelSwitcher::Tester testSwitchTarget(QPointer<ProviderHealthRegistry> health, ProbeContext direct);

// The settings a failed switch from the model menu puts back.
struct ProviderSwitchPlan {
  QString previousProviderId;
  QString previousModelId;
  QString targetProviderId;
  QString targetPreviousModelId;
  std::optional<EndpointConfig> targetEndpoint;

  static ProviderSwitchPlan create(const EndpointSettings& settings, const QString& targetProviderId);
  bool needsRestore(const EndpointSettings& settings) const;
  void restore(EndpointSettings& settings) const;
};

// (model id, provider id) of the current selection.
std::pair<QString, QString> resolveSelectedModel(const EndpointSettings* settings, LlmClientRegistry* registry);

}  // namespace pnd

namespace pnd {

struct ModelMenuEntry;

// Makes sure the endpoint behind a model row exists and, for the maker's
// channels, is issued and stored before the switch: an error text to show,
// or none when the endpoint is ready. `menuEndpoints` is the endpoint list
// the menu shows; `officialStatusBase` the base address of the official
// status the menu loaded (or ""). Server failures (ApiError) pass on.
QCoro::Task<std::optional<QString>> prepareChannelEndpoint(ChannelAccount account, EndpointSettings* settings,
                                                           ModelMenuEntry entry,
                                                           std::vector<EndpointConfig> menuEndpoints,
                                                           QString officialStatusBase);

}  // namespace pnd
