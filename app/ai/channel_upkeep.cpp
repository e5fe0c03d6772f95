/*
 * Fills in the two channel endpoints through two independent objects, each acting on start and
 * again on an account change. FreeChannelBootstrap fetches a token, then a grant, and stores the
 * grant through EndpointSettings as the active endpoint; overlapping triggers join one SharedRun.
 * RelayKeySync fetches the token and writes it into the registry entries whose key differs. Either
 * object may be destroyed while it waits for the server, so both hold a QPointer and check it
 * after each wait before touching members.
 */
#include "ai/channel_upkeep.h"

#include "ai/endpoint_settings.h"
#include "ai/llm_client_registry.h"
#include "core/error_hooks.h"
#include "core/log.h"

namespace pnd {

namespace {

QString upkeepErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    return e.message;
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("未知错误");
  }
}

}  // namespace

QString freeTierName(const QString& tier) {
  if (tier == QLatin1String("free")) return QStringLiteral("普通公益模型");
  if (tier == kFreeProTier) return QStringLiteral("高级公益模型");
  return tier;
}

// ---- free channel bootstrap -------------------------------------------------------

FreeChannelBootstrap::FreeChannelBootstrap(ChannelAccount account, EndpointSettings& settings, QObject* parent)
    : QObject(parent), account_(account), settings_(settings) {}

void FreeChannelBootstrap::start() {
  if (started_) return;
  started_ = true;
  accountChanged();
}

void FreeChannelBootstrap::accountChanged() { spawnGuarded(runOnce(), QStringLiteral("FreeChannelBootstrap")); }

QCoro::Task<void> FreeChannelBootstrap::runOnce() {
  // A run still in progress is joined, so two quick account changes cause one connect request. A
  // finished run is replaced, which lets a later sign-in try again.
  if (!running_ || running_->isDone()) {
    QPointer<FreeChannelBootstrap> self(this);
    running_ = SharedRun<void>::start([self]() -> QCoro::Task<void> {
      if (!self) co_return;
      try {
        auto running = self->run();
        co_await std::move(running);
      } catch (...) {
        logLine(QStringLiteral("[free-bootstrap]"), QStringLiteral("默认公益模型没配上（不影响使用）："),
                upkeepErrorText(std::current_exception()));
      }
    });
  }
  auto waiting = SharedRun<void>::wait(running_);
  co_await std::move(waiting);
}

// A selected provider counts only when an endpoint with that id exists: a selection "x" with no
// stored "x" still reads as having no model.
bool FreeChannelBootstrap::writerHasModel() const {
  const auto all = settings_.allEndpoints();
  const auto has = [&](const QString& id) {
    return std::any_of(all.begin(), all.end(), [&](const EndpointConfig& e) { return e.id == id; });
  };
  if (has(kFreeChannelId)) return true;
  const QString selected = settings_.selectedProvider();
  return !selected.isEmpty() && selected != kFreeChannelId && has(selected);
}

QCoro::Task<void> FreeChannelBootstrap::run() {
  QPointer<FreeChannelBootstrap> self(this);
  if (writerHasModel() || !account_.exists()) co_return;
  const ChannelAccount account = account_;
  auto tokenCall = account.require().accessTokenOrNull();
  const std::optional<QString> token = co_await std::move(tokenCall);
  // The token itself is not used further here; a missing or empty one means nobody is signed in,
  // and no grant is requested.
  if (!self || !token || token->isEmpty()) co_return;
  auto connecting = connectFreeModel(account, kFreeProTier);
  const FreeChannelGrant grant = co_await std::move(connecting);
  // Checked a second time because the writer may have set up a model while the requests were
  // running, and that choice must not be replaced.
  if (!self || !grant.isUsable() || self->writerHasModel()) co_return;
  const QString model = grant.modelId.isEmpty() ? kFreeProTier : grant.modelId;
  EndpointConfig e;
  e.id = kFreeChannelId;
  e.name = QStringLiteral("公益 · ") + freeTierName(kFreeProTier);
  e.baseUrl = grant.baseUrl;
  e.apiKey = grant.key;
  e.protocol = Protocol::openai;
  e.modelId = model;
  e.deviceId = account.currentDeviceId();
  // The endpoint is stored before it is selected, so the active provider does not name an id
  // without an entry.
  self->settings_.upsertChannelEndpoint(e);
  self->settings_.setActiveProvider(kFreeChannelId);
  self->settings_.setModelFor(kFreeChannelId, model);
}

// ---- relay key sync ---------------------------------------------------------------

RelayKeySync::RelayKeySync(ChannelAccount account, LlmClientRegistry& registry, QObject* parent)
    : QObject(parent), account_(account), registry_(registry) {}

void RelayKeySync::start() {
  if (started_) return;
  started_ = true;
  accountChanged();
}

void RelayKeySync::accountChanged() { spawnGuarded(run(), QStringLiteral("RelayKeySync")); }

QCoro::Task<void> RelayKeySync::run() {
  QPointer<RelayKeySync> self(this);
  try {
    if (!account_.exists()) co_return;
    auto tokenCall = account_.require().accessTokenOrNull();
    const std::optional<QString> token = co_await std::move(tokenCall);
    // The token handled last ends the run early, so repeated notifications cost no registry
    // writes.
    if (!self || !token || token->isEmpty() || token == self->lastToken_) co_return;
    bool changedAny = false;
    for (const QString& id : {kOfficialChannelId, kFreeChannelId}) {
      const auto endpoint = self->registry_.endpointById(id);
      if (!endpoint || endpoint->apiKey == token) continue;
      self->registry_.setProviderKey(id, *token);
      changedAny = true;
    }
    // Remembered only after a key was written. With no channel endpoint present, the same token is
    // tried again on the next account change and reaches an endpoint added meanwhile.
    if (changedAny) self->lastToken_ = token;
  } catch (...) {
    logLine(QStringLiteral("[relay-key]"), QStringLiteral("平台渠道 Key 同步失败（不影响任何事）："),
            upkeepErrorText(std::current_exception()));
  }
}

}  // namespace pnd
