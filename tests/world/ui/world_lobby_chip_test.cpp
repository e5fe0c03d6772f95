// The lobby's model chip beside its title, in the side panel of a 1024 and
// a 1440 window, light and dark: the model's name whole, or cut with the
// whole name in the chip's tooltip, never shrunk to a letter or two.
#include "ai/model_channels.h"
#include "model_settings/ui/model_menu.h"
#include "world_ui_rig.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

TEST(WorldLobbyChip, TheModelsNameShowsBesideTheTitle) {
  for (const bool dark : {false, true}) {
    // The side panel's width in a 1024 and in a 1440 window.
    for (const auto& [window, panel] : {std::pair{1024, 420}, std::pair{1440, 560}}) {
      SCOPED_TRACE(std::to_string(window) + (dark ? " dark" : " light"));
      WorldUiRig rig;
      ModelChannels channels(rig.settings, rig.registry);
      rig.channels = &channels;
      rig.show(WorldPanelPresentation::panel, panel, 760, dark);
      // The lobby is built again as the cards come: the chip is looked up
      // once they have.
      ModelSelectorChip* chip = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        chip = rig.key<ModelSelectorChip>(QStringLiteral("world-model-chip"));
        return chip && chip->isVisible() && rig.controller->cardsLoaded() && !rig.controller->cardsLoading();
      }));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      chip = rig.key<ModelSelectorChip>(QStringLiteral("world-model-chip"));
      ASSERT_NE(chip, nullptr);
      auto* title = rig.key<QLabel>(QStringLiteral("world-page-title"));
      ASSERT_NE(title, nullptr);
      auto* text = chip->findChild<QLabel*>(QStringLiteral("model-selector-label"));
      ASSERT_NE(text, nullptr);
      const QString name = chip->label();
      ASSERT_FALSE(name.isEmpty());
      const QString shown = text->text();
      // Never a letter or two of it.
      EXPECT_GE(shown.size(), std::min<qsizetype>(name.size(), 6)) << shown.toStdString();
      if (shown != name) {
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_GE(shown.size(), 4) << shown.toStdString();
        EXPECT_TRUE(chip->toolTip().contains(name)) << chip->toolTip().toStdString();
      }
      // Its text is not clipped by the chip, nor laid over the title.
      const QRect textIn(text->mapTo(chip, QPoint(0, 0)), text->size());
      EXPECT_TRUE(chip->rect().contains(textIn));
      EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(shown));
      const QRect chipInTop(chip->mapTo(rig.top, QPoint(0, 0)), chip->size());
      const QRect titleInTop(title->mapTo(rig.top, QPoint(0, 0)), title->size());
      EXPECT_FALSE(chipInTop.intersects(titleInTop));
      EXPECT_TRUE(rig.shoot(QStringLiteral("lobby-model-chip-%1-%2").arg(window).arg(dark ? "dark" : "light")));
    }
  }
}
