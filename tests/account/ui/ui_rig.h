#pragma once

// What the account's screen tests share: a temporary home, the loopback
// fake, the consent records loaded from the home, an account service over
// memory storage, a shown window, and screenshots into the build folder.

#include "account/account_service.h"
#include "account/consent_stores.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

#include "account_fake.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QDir>
#include <QPalette>
#include <QTest>
#include <QWidget>
#include <memory>

namespace pnd::test {

// Pictures of `target` (the window when null) into screenshots/account at
// both widths, light then dark, one theme controller switched live while
// the screen is shown, as the program switches it. `settingsFile` is the
// temporary home's settings file.
inline void shootThemed(QWidget& window, const QString& settingsFile, const QString& name, QWidget* target = nullptr) {
  QWidget* w = target ? target : &window;
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  runTask(settings.load(settingsFile));
  AppThemeController theme(&settings);
  theme.setSystemDarkProvider([] { return false; });
  theme.setTarget(&window);
  // The window paints the theme's background, as the application's frame
  // does: the pages' translucent cards are drawn over it.
  window.setAutoFillBackground(true);
  for (bool dark : {false, true}) {
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme.refresh();
    QPalette background = window.palette();
    background.setColor(QPalette::Window, qcolor(AppPalette::of(&window).surface));
    window.setPalette(background);
    for (int width : {1024, 1440}) {
      window.resize(width, 820);
      QTest::qWait(40);
      w->grab().save(screenshotFolder(QStringLiteral("account")) +
                     QStringLiteral("/%1-%2-%3.png").arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light")).arg(width));
    }
  }
}

struct AccountScreenRig {
  TempHome home;
  AccountFake fake;
  MemoryStorage storage;
  QString folder = home.appSupport();
  std::unique_ptr<AccountService> service;
  QWidget window;

  AccountScreenRig() {
    runTask(AgeConfirmationStore::load(folder + QStringLiteral("/age_confirmation.json")));
    runTask(PrivacyConsentStore::load(folder + QStringLiteral("/privacy_policy_consent.json")));
    AccountService::Options o;
    o.secure = &storage;
    const QString base = fake.base();
    o.api.base = [base] { return base; };
    service = std::make_unique<AccountService>(std::move(o));
    window.resize(1024, 720);
    window.show();
  }
  ~AccountScreenRig() {
    AgeConfirmationStore::resetForTest();
    PrivacyConsentStore::resetForTest();
  }
  void shoot(const QString& name) {
    const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots/account");
    QDir().mkpath(dir);
    for (int width : {1024, 1440}) {
      window.resize(width, 820);
      QTest::qWait(30);
      window.grab().save(dir + QStringLiteral("/%1-%2.png").arg(name).arg(width));
    }
  }
};

}  // namespace pnd::test
