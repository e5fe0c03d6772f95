/*
 * Keeps one replaceable function per kind of event and passes reports on to it. The two error
 * reports are logged first, so the line is written even if the hook is absent or throws.
 */
#include "core/process_hooks.h"

#include "core/log.h"

namespace pnd {
namespace {

SecurityNoticeHook& securityHook() {
  static SecurityNoticeHook h;
  return h;
}
SystemErrorHook& systemErrorHook() {
  static SystemErrorHook h;
  return h;
}
ProviderReachableHook& reachableHook() {
  static ProviderReachableHook h;
  return h;
}

}  // namespace

// The hook slots have no lock, so install hooks before other threads start reporting.
void setSecurityNoticeHook(SecurityNoticeHook hook) { securityHook() = std::move(hook); }

void reportSecurityNotice(const QString& line) {
  logLine(QString(), line);
  if (!securityHook()) return;
  // Whatever the hook throws is dropped here, so a failing journal cannot break the step that
  // reported.
  try {
    securityHook()(line);
  } catch (...) {
  }
}

void setSystemErrorHook(SystemErrorHook hook) { systemErrorHook() = std::move(hook); }

void reportSystemError(const QString& prefix, const QString& feature, const QString& sentence,
                       const QString& systemText) {
  logLine(prefix, sentence, systemText);
  if (!systemErrorHook()) return;
  try {
    systemErrorHook()(feature, systemText);
  } catch (...) {
  }
}

void setProviderReachableHook(ProviderReachableHook hook) { reachableHook() = std::move(hook); }

void reportProviderReachable(const QString& providerId) {
  // Without a hook this report leaves no trace, as it is not logged.
  if (!reachableHook()) return;
  try {
    reachableHook()(providerId);
  } catch (...) {
  }
}

}  // namespace pnd
