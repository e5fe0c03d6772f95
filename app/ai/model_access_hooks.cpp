#include "ai/model_access_hooks.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace pnd {
namespace {

std::optional<AccountTokenHook>& accountSlot() {
  static std::optional<AccountTokenHook> h;
  return h;
}
ChannelResolver& resolverSlot() {
  static ChannelResolver r;
  return r;
}
ClientUsedHook& usedSlot() {
  static ClientUsedHook h;
  return h;
}
QPointer<QNetworkAccessManager>& httpSlot() {
  static QPointer<QNetworkAccessManager> m;
  return m;
}
ModelTimeouts& timeoutSlot() {
  static ModelTimeouts t;
  return t;
}

}  // namespace

void setAccountTokenHook(std::optional<AccountTokenHook> hook) { accountSlot() = std::move(hook); }

QCoro::Task<std::optional<QString>> fetchAccountAccessToken() {
  // A copy, so the hook's state lives as long as this call even when the
  // hook is replaced meanwhile.
  const std::optional<AccountTokenHook> hook = accountSlot();
  if (!hook || !hook->refreshAccessToken) co_return std::nullopt;
  try {
    if (hook->hasSavedLogin && !hook->hasSavedLogin()) co_return std::nullopt;
    std::optional<QString> token = co_await hook->refreshAccessToken();
    if (token && token->isEmpty()) token.reset();
    co_return token;
  } catch (...) {
    co_return std::nullopt;
  }
}

void setChannelResolver(ChannelResolver resolver) { resolverSlot() = std::move(resolver); }
const ChannelResolver& channelResolver() { return resolverSlot(); }

void setClientUsedHook(ClientUsedHook hook) { usedSlot() = std::move(hook); }

void reportClientUsed(const QString& endpointId) {
  const ClientUsedHook hook = usedSlot();
  if (!hook) return;
  try {
    hook(endpointId);
  } catch (...) {
  }
}

void setHttpClientOverride(QNetworkAccessManager* manager) { httpSlot() = manager; }
QNetworkAccessManager* httpClientOverride() { return httpSlot().data(); }

const ModelTimeouts& modelTimeouts() { return timeoutSlot(); }
void setModelTimeouts(const ModelTimeouts& timeouts) { timeoutSlot() = timeouts; }

}  // namespace pnd
