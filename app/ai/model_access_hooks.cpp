#include "ai/model_access_hooks.h"

namespace pnd {

QCoro::Task<std::optional<QString>> ModelAccess::fetchAccountAccessToken() const {
  // A copy, so the hook's state lives as long as this call even when the
  // hook is replaced meanwhile.
  const std::optional<AccountTokenHook> hook = accountToken;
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

void ModelAccess::reportClientUsed(const QString& endpointId) const {
  const ClientUsedHook hook = clientUsed;
  if (!hook) return;
  try {
    hook(endpointId);
  } catch (...) {
  }
}

}  // namespace pnd
