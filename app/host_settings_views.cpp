// The settings frame with the pages other modules own, and the community
// and tutorial entries.
#include "host_views.h"

#include "app_services.h"
#include "core/error_hooks.h"
#include "ai/ai_context_prefs.h"
#include "core/diagnostics_journal.h"
#include "core/ui/storage_locations_panel.h"
#include "model_settings/ui/params_page.h"
#include "model_settings/ui/provider_page.h"
#include "service_info/support_qr.h"
#include "service_info/ui/about_page.h"
#include "service_info/ui/community_groups_dialog.h"
#include "service_info/ui/support_qr_dialog.h"
#include "service_info/ui/tutorial.h"
#include "shell/ui/file_pickers.h"
#include "shell/ui/settings/settings_frame.h"

namespace pnd {

namespace {

// The settings frame's last section, "关于本软件".
constexpr int kAboutSettingsSection = 7;
// "本地数据": where works and skills are kept.
constexpr int kLocalDataSettingsSection = 6;
// The sections "AI 提供商" and "参数".
constexpr int kProviderSettingsSection = 0;
constexpr int kParamsSettingsSection = 3;

}  // namespace

void hostSettingsViews(const HostContext& c, WorkspaceHostedViews& views) {
  AppServices* s = c.s;
  SettingsService* settings = c.settings;
  DiagnosticsJournal* journal = s->diagnosticsJournal.getIfAssigned();
  AiContextPrefs* aiPrefs = s->aiContextPrefs.getIfAssigned();
  views.settingsFrame = [settings, journal, aiPrefs](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    QPointer<WorkspaceScreen> guard(&screen);
    // The pages other modules own, by section index.
    auto pages = [journal, aiPrefs, settings](int index, QWidget* pageParent) -> QWidget* {
      if (index == kLocalDataSettingsSection) {
        StorageLocationsDeps storage;
        storage.pickFolder = [context = QPointer<QWidget>(pageParent)](const QString& title, const QString& start) {
          return pickFolder({PickerPurpose::storageLocation, title, start, {}}, context.data());
        };
        return makeLocalDataPage(settings, std::move(storage), pageParent);
      }
      // --- model settings screens: "AI 提供商" and "参数".
      if (index == kProviderSettingsSection) return new ProviderPage(modelChannelsOrNull(), pageParent);
      if (index == kParamsSettingsSection) return new ParamsPage(aiPrefs, pageParent);
      // --- end model settings screens
      if (index != kAboutSettingsSection) return nullptr;
      AboutPageDeps deps;
      deps.journal = journal;
      deps.support = &SupportQrService::shared();
      deps.openSupportQr = [](QWidget* page) {
        spawnGuarded(SupportQrDialog::open(SupportQrService::shared(), page), QStringLiteral("support qr"));
      };
      return new AboutPage(std::move(deps), pageParent);
    };
    SettingsFrameInputs in{[guard] {
                             if (guard) guard->closeSettings();
                           },
                           screen.settingsSection(), std::move(pages), settings};
    return new SettingsFrame(std::move(in), parent);
  };
}

void hostServiceInfoViews(const HostContext&, WorkspaceHostedViews& views) {
  views.openCommunity = [](WorkspaceScreen& screen) {
    spawnGuarded(showCommunityGroupsDialog({}, &screen), QStringLiteral("community groups"));
  };
  views.openTutorial = [](WorkspaceScreen& screen) {
    spawnGuarded(openTutorial(&screen), QStringLiteral("tutorial"));
  };
}

}  // namespace pnd
