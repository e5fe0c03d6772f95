#pragma once

// Turns a maker channel endpoint without a key into a usable one just before
// a request: the official channel gets the account token and the base the
// verify reply names, the free channel the key, base and model of a fresh
// grant. Requests on one channel that arrive while its resolution runs
// share it (one server call). The credential only goes to an https address
// on the maker's API host or the signed allow-list: a reply naming any other
// address is refused.

#include "ai/channel_server.h"
#include "ai/endpoint_security.h"
#include "ai/shared_run.h"
#include "core/endpoint_config.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class ProviderHealthRegistry;

class ChannelEndpointResolver : public QObject {
  Q_OBJECT
 public:
  using StoreChannel = std::function<void(const EndpointConfig&)>;
  ChannelEndpointResolver(ChannelAccount account, ProviderHealthRegistry* health, StoreChannel store,
                          CredentialPolicy policy, QObject* parent = nullptr);

  // None: use the endpoint unchanged. Fails with an AIException.
  QCoro::Task<std::optional<EndpointConfig>> resolveOnce(EndpointConfig endpoint);
  QCoro::Task<std::optional<EndpointConfig>> resolve(EndpointConfig endpoint);

 private:
  QCoro::Task<EndpointConfig> resolveChannel(EndpointConfig endpoint);
  QCoro::Task<EndpointConfig> resolveOfficial(EndpointConfig endpoint);
  QCoro::Task<EndpointConfig> resolveFree(EndpointConfig endpoint);

  ChannelAccount account_;
  QPointer<ProviderHealthRegistry> health_;
  StoreChannel store_;
  CredentialPolicy policy_;
  QHash<QString, std::shared_ptr<SharedRun<std::optional<EndpointConfig>>>> running_;
};

}  // namespace pnd
