// The service-information flows the other views start: the update check
// (the About page, the account card's menu, the lowest-build dialog).
#include "host_views.h"

#include "app_services.h"
#include "core/diagnostics_journal.h"
#include "core/error_hooks.h"
#include "service_info/ui/update_flow.h"

namespace pnd {

UpdateCheckRunner updateCheckRunner(AppServices* s) {
  ServerApi* server = s ? s->serverApi : nullptr;
  const QString support = s ? s->supportFolder : QString();
  DiagnosticsJournal* journal = s ? s->diagnosticsJournal.getIfAssigned() : nullptr;
  return [server, support, journal](QWidget* screen, std::function<void(const QString&)> notify) {
    UpdateFlowDeps deps;
    deps.makeUpdater = [server, support, journal] {
      UpdaterConfig config;
      config.server = server;
      config.supportFolder = support;
      config.journal = journal;
      return std::make_unique<Updater>(std::move(config));
    };
    spawnGuarded(runUpdateCheck(UpdateScreen{QPointer<QWidget>(screen), std::move(notify)}, std::move(deps)),
                 QStringLiteral("update check"));
  };
}

}  // namespace pnd
