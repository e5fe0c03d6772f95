// The account's views: the card at the foot of the side bar, the start-up
// gates (the lowest supported build) and the overlays over the workspace
// (age gate, agreement update, first login).
#include "host_views.h"

#include "app_services.h"
#include "account/account_service.h"
#include "account/client_config_service.h"
#include "account/client_version_gate.h"
#include "account/ui/account_card.h"
#include "account/ui/consent_gates.h"
#include "account/ui/first_login_screen.h"
#include "account/ui/min_version_dialog.h"
#include "account/ui/sidebar_scope.h"
#include "shell/ui/startup_gate_host.h"
#include "shell/ui/controls.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <functional>
#include <memory>

namespace pnd {

namespace {

// The minimum build of the built-in client configuration: none.
constexpr char16_t kBuiltInMinimumBuild[] = u"";

// Runs `then` on the turn after `widget` is first painted, or after
// kLongest when no paint comes (a window kept off screen).
void afterFirstPaint(QWidget* widget, std::function<void()> then) {
  constexpr int kLongest = 2000;
  auto once = std::make_shared<std::function<void()>>(std::move(then));
  const auto fire = [once] {
    if (const auto run = std::exchange(*once, {})) run();
  };
  whenFirstPainted(widget, {}, [widget, fire] { QTimer::singleShot(0, widget, fire); });
  QTimer::singleShot(kLongest, widget, fire);
}

}  // namespace

void hostAccountCard(HostContext& c) {
  AccountService* account = c.s->accountService.getIfAssigned();
  SettingsService* settings = c.settings;
  c.accountCard = [account, settings, run = c.runUpdateCheck](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    QPointer<WorkspaceScreen> guard(&screen);
    QPointer<QWidget> context(parent);
    auto* card = new AccountCard(
        account, [guard] {
          if (guard) guard->openSettings();
        },
        [context] { return pickAvatarPicture(context); }, parent);
    card->setSidebarScope(makeSidebarScope(settings, [guard](int page) {
      if (guard) guard->setPanel(page);
    }));
    card->onOpenTutorial = [guard] {
      if (guard) guard->openTutorial();
    };
    card->onRunUpdateCheck = [guard, run] {
      if (guard && run) run(guard, [guard](const QString& text) {
        if (guard) guard->showNotice(text);
      });
    };
    return card;
  };
}

void hostAccountLayers(const HostContext& c, WorkspaceScreen* workspace, QStackedLayout* stack, QWidget* root) {
  AppServices* s = c.s;
  AccountService* account = s->accountService.getIfAssigned();
  // The lowest supported build comes only from a verified client
  // configuration (the service keeps nothing else); without one the
  // built-in configuration's value holds, which declares none.
  ClientVersionGate::instance().setMinimumProvider(
      [config = QPointer<ClientConfigService>(s->clientConfig.getIfAssigned())] {
        return config ? config->minimumBuild() : QString::fromUtf16(kBuiltInMinimumBuild);
      });
  QPointer<WorkspaceScreen> updateScreen(workspace);
  auto gateHost = std::make_shared<QPointer<StartupGateHost>>();
  auto* gates = new StartupGateHost({minimumVersionGate([updateScreen, run = c.runUpdateCheck] {
                                      if (updateScreen && run) run(updateScreen, [updateScreen](const QString& text) {
                                        if (updateScreen) updateScreen->showNotice(text);
                                      });
                                    }),
                                     noticeStartupGate(c, workspace, gateHost)},
                                    root);
  *gateHost = gates;
  stack->addWidget(workspace);
  stack->addWidget(gates);
  if (gates->currentGate().isEmpty()) stack->setCurrentWidget(workspace);

  // The account's overlays.
  // The age gate, the agreement update dialog and, over everything, the
  // first-login card; each shows itself only when due. The card and the
  // dialog need a server; the age gate does not.
  if (account) {
    auto* ageGate = new AgeGate(account, [account] {
      return account->configured() && account->hasSavedLogin() == false;
    }, root);
    (void)ageGate;
    QPointer<WorkspaceScreen> noticeTarget(workspace);
    QPointer<QWidget> over(root);
    const auto serverOverlays = [account, noticeTarget, over] {
      if (!over) return;
      new AgreementUpdateDialog(account, over);
      FirstLoginScreen::Deps firstLogin;
      firstLogin.account = account;
      firstLogin.exitApp = [] { QCoreApplication::exit(0); };
      firstLogin.showNotice = [noticeTarget](const QString& text, int) {
        if (noticeTarget) noticeTarget->showNotice(text);
      };
      new FirstLoginScreen(std::move(firstLogin), over);
    };
    // Without a server neither can be due at start: they are made once the
    // first frame is drawn, off the way to it.
    if (account->configured())
      serverOverlays();
    else
      afterFirstPaint(root, serverOverlays);
  }
}

}  // namespace pnd
