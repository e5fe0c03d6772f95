// The skills page of the settings ("skill技能管理", also the rail's "技能库"
// and the assistant's skill picker link) over the started skill services.
#include "host_views.h"

#include "app_services.h"
#include "account/account_service.h"
#include "account/ui/account_dialogs.h"
#include "core/error_hooks.h"
#include "shell/ui/file_pickers.h"
#include "skills/local_skill_loader.h"
#include "skills/skill_registry.h"
#include "skills/skill_store.h"
#include "skills/ui/skill_management_page.h"
#include "skills/ui/skill_plaza_page.h"

#include <QPointer>

namespace pnd {

namespace {
// "skill技能管理", the third section of the settings frame.
constexpr int kSkillsSettingsSection = 2;

// The phone the library asks for before it takes a submission; false when
// the account has gone meanwhile.
QCoro::Task<bool> publishingPhone(QPointer<AccountService> account, bool force, QPointer<QWidget> context) {
  if (!account) co_return false;
  auto asking = ensurePublishingPhone(*account, context.data(), force);
  co_return co_await std::move(asking);
}
}  // namespace

std::function<QWidget*(int index, QWidget* parent)> skillsSettingsPage(const HostContext& c) {
  AppServices* s = c.s;
  return [s](int index, QWidget* parent) -> QWidget* {
    if (index != kSkillsSettingsSection) return nullptr;
    SkillPageDeps deps;
    deps.registry = s->skillRegistry.getIfAssigned();
    deps.store = s->skillStore.getIfAssigned();
    deps.loader = s->localSkillLoader.getIfAssigned();
    deps.ready = deps.store && deps.loader;
    // The account service is the one way to the maker's server; unset
    // without one, and unconfigured when the build names no server.
    deps.server = s->accountService.getIfAssigned();
    deps.pickFolder = [](const QString& title, PickerPurpose purpose, QWidget* context) {
      return pickFolder({purpose, title, std::nullopt, {}}, context);
    };
    // "打开 skill技能库": the library dialog over the same account and store.
    SkillPlazaDeps plaza;
    plaza.server = deps.server;
    plaza.store = deps.store;
    QPointer<AccountService> account = s->accountService.getIfAssigned();
    plaza.ensurePhone = [account](bool force, QWidget* context) { return publishingPhone(account, force, context); };
    deps.openLibrary = [plaza](QWidget* page) { spawnGuarded(showSkillPlazaDialog(plaza, page), QStringLiteral("skill plaza")); };
    return new SkillManagementPage(std::move(deps), parent);
  };
}

}  // namespace pnd
