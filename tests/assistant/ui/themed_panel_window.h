#pragma once
// The rig's panel in a window of its own beside a stand-in chapter page,
// under the application's theme, as the pictures show it. The panel goes
// back to the rig when the window goes, since the rig deletes it.

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "panel_rig.h"
#include "shell/ui/theme_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSize>
#include <QWidget>
#include <optional>

namespace pnd::test {

struct ThemedPanelWindow {
  // `panelWidth` 0 leaves the panel's width to the layout.
  ThemedPanelWindow(PanelRig& rig, ThemeMode mode, QSize size, int panelWidth = 0) : rig_(rig) {
    runTask(settings.load(rig.world.home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(mode);
    theme.emplace(&settings);
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(&window);
    theme->refresh();
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* page = new QLabel(QStringLiteral("（章节编辑区）"), &window);
    page->setAlignment(Qt::AlignCenter);
    row->addWidget(page, 1);
    rig.panel->setParent(&window);
    if (panelWidth > 0) rig.panel->setFixedWidth(panelWidth);
    row->addWidget(rig.panel);
    window.resize(size);
  }
  ~ThemedPanelWindow() {
    if (rig_.panel) rig_.panel->setParent(&rig_.host);
  }
  ThemedPanelWindow(const ThemedPanelWindow&) = delete;
  ThemedPanelWindow& operator=(const ThemedPanelWindow&) = delete;

  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  QWidget window;
  std::optional<AppThemeController> theme;

 private:
  PanelRig& rig_;
};

}  // namespace pnd::test
