#include "app_entry.h"

#include "app_services.h"
#include "core/error_hooks.h"
#include "core/host_platform.h"
#include "core/log.h"
#include "core/settings_service.h"
#include "core/single_instance.h"
#include "core/storage_service.h"
#include "core/version.h"
#include "shell/completion_sound.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/local_mode_screen.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/startup_gate_host.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace pnd {
namespace {

// The home of a successful start until the workspace exists: the product's
// page with the start-up gates over it.
QWidget* makeAppRoot() {
  auto* root = new QWidget;
  root->setObjectName(QStringLiteral("root-view"));
  auto* stack = new QStackedLayout(root);
  stack->setStackingMode(QStackedLayout::StackAll);
  auto* page = new QWidget(root);
  auto* layout = new QVBoxLayout(page);
  auto* title = new QLabel(QStringLiteral("Pendraleth"), page);
  title->setObjectName(QStringLiteral("root-title"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  QFont f = title->font();
  f.setPointSize(28);
  title->setFont(f);
  auto* version = new QLabel(QStringLiteral("AI 写作助手 · ") + QString::fromLatin1(kAppVersion), page);
  version->setObjectName(QStringLiteral("root-version"));
  version->setTextFormat(Qt::PlainText);
  version->setAlignment(Qt::AlignCenter);
  layout->addStretch();
  layout->addWidget(title);
  layout->addWidget(version);
  layout->addStretch();
  // The update flow of the About page arrives with that page.
  auto* gates = new StartupGateHost({minimumVersionGate({})}, root);
  stack->addWidget(page);
  stack->addWidget(gates);
  if (gates->currentGate().isEmpty()) stack->setCurrentWidget(page);
  return root;
}

QCoro::Task<void> runStartUp(AppHost* host) {
  QWidget* root = nullptr;
  try {
    auto composing = composeAppServices();
    AppServices* services = co_await std::move(composing);
    for (const QString& line : services->trace) logLine(QStringLiteral("[pendraleth] "), QStringLiteral("启动步骤 ") + line);
    // The look follows the settings; after a failed start the dark
    // black-gold fallback.
    SettingsService* settings = services->started ? services->settingsService.getIfAssigned() : nullptr;
    auto* theme = new AppThemeController(settings, qApp);
    theme->refresh();
    AppDialog::setSettings(settings);
    completionSoundConfig().systemBeep = [] { QApplication::beep(); };
    root = services->started ? makeAppRoot() : new LocalModeScreen(services->startError);
  } catch (const std::exception& e) {
    recordCurrentException(QStringLiteral("zone"), QStringLiteral("start-up"));
    root = new LocalModeScreen(QString::fromUtf8(e.what()));
  }
  host->mountRootView(root);
}

// Asked when the window is closed: whatever is still waiting to be written
// lands first.
QCoro::Task<void> answerExitRequest(std::function<void()> exitNow) {
  try {
    if (AppServices* s = AppServices::instance()) {
      if (SettingsService* settings = s->settingsService.getIfAssigned()) co_await settings->flush();
      if (StorageService* storage = s->storageService.getIfAssigned()) co_await storage->drain();
    }
  } catch (...) {
    recordCurrentException(QStringLiteral("zone"), QStringLiteral("exit"));
  }
  exitNow();
}

}  // namespace

StartOutcome appMain(const QStringList& /*args*/, AppHost& host) {
  // The hooks come before the single-instance check, so a failure there is
  // recorded too.
  installErrorHooks();
  // One instance per user: a newcomer wakes the running window and ends
  // before it touches any data folder.
  if (kHostPlatform.singleInstanceLock()) {
    if (!acquireSingleInstanceLock() && wakeRunningInstance()) return StartOutcome{0};
  }
  host.setExitRequestHandler([](std::function<void()> exitNow) {
    spawnGuarded(answerExitRequest(std::move(exitNow)), QStringLiteral("exit"));
  });
  spawnGuarded(runStartUp(&host), QStringLiteral("start-up"));
  return {};
}

}  // namespace pnd
