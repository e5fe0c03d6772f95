// The model button in the panel's header: the borderless (compact) chip on
// a pill of the header's own, over real settings and a real registry; with
// pictures at the two window widths, light and dark.
#include "ai/llm_client_registry.h"
#include "ui_shots.h"
#include "ai/model_channels.h"
#include "core/settings_service.h"
#include "model_settings/ui/model_menu.h"
#include "panel_rig.h"
#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>

using namespace pnd;
using namespace pnd::test;

TEST(AssistantPanel, TheModelChipSitsCompactOnThePillOfTheHeader) {
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots/models2");
  QDir().mkpath(dir);
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      SCOPED_TRACE(std::to_string(width) + (dark ? " dark" : " light"));
      QTemporaryDir home;
      LlmClientRegistry registry;
      SettingsService settings(&registry, nullptr);
      runTask(settings.load(home.path() + QStringLiteral("/settings.json")));
      settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      ModelChannels channels(settings, registry);
      // The window before the rig: the rig deletes its panel first, so the
      // window never deletes it a second time.
      QWidget window;
      PanelRig rig({true, false, {}, &channels});
      AppThemeController theme(&settings);
      theme.setSystemDarkProvider([] { return false; });
      theme.setTarget(&window);
      theme.refresh();
      auto* row = new QHBoxLayout(&window);
      row->setContentsMargins(0, 0, 0, 0);
      row->addWidget(new QLabel(QStringLiteral("（章节编辑区）"), &window), 1);
      rig.panel->setParent(&window);
      rig.panel->setFixedWidth(width == 1024 ? 420 : 560);
      row->addWidget(rig.panel);
      window.resize(width, width == 1024 ? 700 : 900);
      window.show();
      rig.settle();

      QWidget* pill = rig.panel->findChild<QWidget*>(QStringLiteral("ai-action-model"));
      ASSERT_TRUE(pill);
      auto* chip = pill->findChild<ModelSelectorChip*>();
      ASSERT_TRUE(chip);
      EXPECT_TRUE(chip->compact());
      EXPECT_EQ(chip->frameShape(), QFrame::NoFrame);
      EXPECT_TRUE(chip->isVisible());
      // The pill is the header's: its outline is drawn around the chip.
      const QImage shot = pill->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      const QColor outline = qcolor(AppPalette::of(pill).border);
      auto near = [&](QRgb p) {
        return std::abs(qRed(p) - outline.red()) < 20 && std::abs(qGreen(p) - outline.green()) < 20 &&
               std::abs(qBlue(p) - outline.blue()) < 20;
      };
      int edge = 0;
      for (int x = shot.width() / 4; x < shot.width() * 3 / 4; ++x) edge += near(shot.pixel(x, 0)) ? 1 : 0;
      EXPECT_GT(edge, shot.width() / 4) << "no outline along the pill's top";
      const QRect chipArea(chip->mapTo(pill, QPoint(0, 0)), chip->size());
      EXPECT_TRUE(QRect(QPoint(0, 0), pill->size()).contains(chipArea));

      const QString suffix = QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light");
      EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/panel-header-chip") + suffix));
      QWidget* header = rig.panel->findChild<QWidget*>(QStringLiteral("ai-panel-header"));
      ASSERT_TRUE(header);
      const QRect area(header->mapTo(&window, QPoint(0, 0)), header->size());
      EXPECT_TRUE(window.grab(area).scaled(area.width() * 2, area.height() * 2).save(
          dir + QStringLiteral("/panel-header-chip-zoom") + suffix));
      rig.panel->setParent(nullptr);
    }
  }
}
