#pragma once

#include <QString>
#include <functional>

namespace pnd {

// Process-wide hooks the composition root installs once the services behind
// them exist; code elsewhere calls a hook only when it is installed. (The
// account token and the channel endpoint hooks of the model clients live
// with them in ai/model_access_hooks.h.)

// A security-relevant fallback (whole log line): recorded in the
// diagnostics journal as a "security_notice" event. Never throws to callers.
using SecurityNoticeHook = std::function<void(const QString& line)>;
void setSecurityNoticeHook(SecurityNoticeHook hook);
// Logs the line, and records it when the hook is installed.
void reportSecurityNotice(const QString& line);

// A step failed in the system's words ("No space left on device"): the
// writer reads the cause in Chinese where it failed, the system's words go
// to the log and, once installed, to the diagnostics journal as a
// "system_error" event. Never throws to callers.
using SystemErrorHook = std::function<void(const QString& feature, const QString& systemText)>;
void setSystemErrorHook(SystemErrorHook hook);
// Logs "<prefix><sentence> — <systemText>", and records it when the hook
// is installed.
void reportSystemError(const QString& prefix, const QString& feature, const QString& sentence,
                       const QString& systemText);

// A provider answered: the health registry marks it reachable.
using ProviderReachableHook = std::function<void(const QString& providerId)>;
void setProviderReachableHook(ProviderReachableHook hook);
void reportProviderReachable(const QString& providerId);

}  // namespace pnd
