#pragma once

// The skills page over the real skill services in a temporary home, in a
// themed top-level window, with the folder picker replaced by a queue of
// answers and pictures written to the build's screenshot folder.

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "skills/skill_services.h"
#include "skills/ui/skill_management_page.h"
#include "skills_fixture.h"
#include "ui_shots.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <deque>

namespace pnd::test {

class SkillPageTest : public SkillsTest {
 public:
  using SkillsTest::SetUp;
  using SkillsTest::TearDown;
  using SkillsTest::home;
  using SkillsTest::putSkill;
  void start(bool dark = false, int width = 1024) {
    skills = runTask(startSkillServices(std::nullopt, {lookup(), {}}));
    ASSERT_TRUE(skills.ready);
    runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&top);
    theme.refresh();
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    top.resize(width, width >= 1440 ? 900 : 720);
    page = new SkillManagementPage(deps(), &top);
    layout->addWidget(page);
    top.show();
    QCoreApplication::processEvents();
  }
  SkillPageDeps deps() {
    SkillPageDeps d;
    d.registry = skills.registry.get();
    d.store = skills.store.get();
    d.loader = skills.loader.get();
    d.server = server;
    d.pickFolder = [this](const QString& title, PickerPurpose, QWidget*) -> std::optional<QString> {
      pickerTitles << title;
      if (picks.empty()) return std::nullopt;
      auto answer = picks.front();
      picks.pop_front();
      return answer;
    };
    return d;
  }
  template <typename T = QWidget>
  T* key(const QString& k) const {
    return top.findChild<T*>(k);
  }
  QString lastNotice() const { return page && !page->notices().isEmpty() ? page->notices().last() : QString(); }
  bool shoot(const QString& name) {
    QCoreApplication::processEvents();
    return top.grab().save(screenshotFolder(QStringLiteral("skills")) + u'/' + name + QStringLiteral(".png"));
  }

  SkillServices skills;
  EndpointList endpoints;
  SettingsService settings{&endpoints, nullptr};
  AppThemeController theme{&settings};
  QWidget top;
  QPointer<SkillManagementPage> page;
  ServerApi* server = nullptr;  // set before start()
  std::deque<std::optional<QString>> picks;
  QStringList pickerTitles;
};

// One fresh page per picture set (a home, services and window each).
struct SkillPageShots : SkillPageTest {
  void TestBody() override {}
};

}  // namespace pnd::test
