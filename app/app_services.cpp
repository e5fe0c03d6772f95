#include "app_services.h"

#include "core/brand_migration.h"
#include "core/diagnostics_journal.h"
#include "core/endpoint_config.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/settings_access.h"
#include "core/settings_service.h"
#include "core/single_instance.h"
#include "core/storage_service.h"
#include "core/version.h"
#include "platform/plugins.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

namespace pnd {
namespace {

std::unique_ptr<AppServices>& containerSlot() {
  static std::unique_ptr<AppServices> c;
  return c;
}

struct StepFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The Documents folder must be a folder we can use; a file in its place or
// no home at all ends the start (the local-only mode then takes over).
QString lookUpDocuments() {
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) throw StepFailure("找不到文稿（Documents）文件夹");
  const QFileInfo info(docs);
  if (info.exists() && !info.isDir())
    throw StepFailure(QString(QStringLiteral("文稿（Documents）文件夹不可用：") + docs + QStringLiteral(" 不是文件夹")).toStdString());
  if (!QDir().mkpath(docs)) throw StepFailure(QString(QStringLiteral("无法创建文稿（Documents）文件夹：") + docs).toStdString());
  return docs;
}

QString lookUpSupport() {
  const auto support = appSupportFolderFromEnvironment();
  if (!support) throw StepFailure("找不到应用数据文件夹（HOME 未设置）");
  return *support;
}

}  // namespace

AppServices::AppServices() = default;
AppServices::~AppServices() = default;

AppServices* AppServices::instance() { return containerSlot().get(); }

void resetAppServicesForTest() { containerSlot().reset(); }

QCoro::Task<AppServices*> composeAppServices(ComposeOptions options) {
  containerSlot().reset(new AppServices);
  AppServices* s = containerSlot().get();
  int current = 0;
  // Every service is built in this one function, in this order; a service
  // of a module that joins later is one more step at its place.
  auto step = [&](int number, const char* name) {
    current = number;
    s->trace.append(QString::number(number) + u' ' + QString::fromLatin1(name));
    if (number == options.failAtStep) throw StepFailure(std::string("注入的启动故障：第 ") + std::to_string(number) + " 步");
  };
  try {
    step(1, "storageService");
    s->storageService.assign(std::make_unique<StorageService>());

    step(4, "knownFolders");
    s->supportFolder = lookUpSupport();
    s->documentsFolder = lookUpDocuments();

    step(5, "brandMigration");
    try {
      co_await migrateBrandFolders(s->documentsFolder, s->supportFolder);
    } catch (const std::exception& e) {
      logLine(QStringLiteral("[brand] "), QStringLiteral("迁移失败，继续启动："), QString::fromUtf8(e.what()));
    }

    step(16, "diagnosticsJournal");
    s->diagnosticsJournal.assign(std::make_unique<DiagnosticsJournal>(s->supportFolder));
    {
      DiagnosticsJournal* journal = s->diagnosticsJournal.get();
      spawnGuarded(DiagnosticsJournal::recordQuietly(
                       journal, DiagnosticEvent(QStringLiteral("app_start"),
                                                {{QStringLiteral("feature"), QStringLiteral("app_start")},
                                                 {QStringLiteral("app_version"), QString::fromLatin1(kAppVersion)},
                                                 {QStringLiteral("os"), QSysInfo::kernelType()},
                                                 {QStringLiteral("os_version"), QSysInfo::prettyProductName()}})),
                   QStringLiteral("app_start"));
      spawnGuarded(journal->cleanUpAtStart(), QStringLiteral("diagnostics cleanup"));
    }

    step(27, "endpointRegistry");
    s->endpointRegistry.assign(std::make_unique<EndpointList>());

    step(28, "settingsService");
    s->settingsService.assign(
        std::make_unique<SettingsService>(s->endpointRegistry.get(), platform::plugins().protectedStorage()));
    co_await s->settingsService->load();
    SettingsAccess::setServiceLookup([] {
      AppServices* c = AppServices::instance();
      return c ? c->settingsService.getIfAssigned() : nullptr;
    });

    step(61, "storageInit");
    if (const auto* error = s->storageService->init().errorOrNull()) throw StepFailure(error->message().toStdString());

    step(63, "done");
  } catch (const std::exception& e) {
    s->started = false;
    s->startError = QString::fromUtf8(e.what());
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("启动在第 %1 步失败，进入本地模式").arg(current),
            s->startError);
  } catch (...) {
    s->started = false;
    s->startError = QStringLiteral("未知错误（第 %1 步）").arg(current);
  }
  co_return s;
}

}  // namespace pnd
