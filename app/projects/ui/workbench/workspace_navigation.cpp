// Where the workspace is: the rail destination, the settings frame, the
// side panels and the right-hand panel's mode, the layout by the window
// width and the commands of the palette and the shortcuts.
#include "projects/ui/workbench/workspace_screen.h"

#include "projects/ui/workbench/workspace_screen_parts.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/plugins.h"
#include "core/settings_service.h"
#include "projects/store/document_service.h"
#include "projects/workspace/project_tabs.h"
#include "projects/workspace/workspace_controller.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/file_pickers.h"
#include "shell/ui/workspace/app_rail.h"
#include "shell/ui/workspace/command_palette.h"
#include "shell/ui/workspace/drop_overlay.h"
#include "projects/ui/workbench/missing_document_dialog.h"
#include "shell/ui/workspace/resize_handle.h"
#include "shell/ui/workspace/surface.h"
#include "shell/ui/workspace/window_frame.h"
#include "shell/ui/workspace/workbench_area.h"
#include "projects/ui/workbench/workspace_tab_bar.h"
#include "shell/workspace/app_commands.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {

WorkspaceLayoutInput WorkspaceScreen::layoutInput() const {
  WorkspaceLayoutInput in;
  in.sidebarVisible = sidebarVisible_;
  in.aiPanelVisible = aiPanelVisible_;
  in.rightPanelMode = rightPanelMode_;
  in.sidebarWidthOverride = sidebarWidthOverride_;
  in.aiPanelWidthOverride = aiPanelWidthOverride_;
  in.lastShown = lastShown_;
  return in;
}

AppRailSelection WorkspaceScreen::railSelection() const {
  if (settingsOpen_) return AppRailSelection::settings;
  switch (destination_) {
    case AppRailDestination::library: return AppRailSelection::library;
    case AppRailDestination::simulator: return AppRailSelection::simulator;
    default: return AppRailSelection::workbench;
  }
}

void WorkspaceScreen::rebuild() {
  // A message spoke about the page it was shown on: another page ends it.
  const auto page = std::tuple{settingsOpen_, int(destination_), int(currentTab_), novelOpen_};
  if (page != shownPage_) snack_->dismiss();
  shownPage_ = page;
  rail_->setSelection(railSelection());
  int index = 1;
  if (destination_ == AppRailDestination::library) index = 0;
  if (destination_ == AppRailDestination::simulator) index = 2;
  if (libraryVisited_ && pages_->widget(0) == libraryPage_ && libraryPage_->objectName().isEmpty()) {
    QWidget* lib = hosted(views_.library, QStringLiteral("项目库"), pages_);
    lib->setObjectName(lib->objectName().isEmpty() ? QStringLiteral("library-page") : lib->objectName());
    pages_->insertWidget(0, lib);
    pages_->removeWidget(libraryPage_);
    libraryPage_->deleteLater();
    libraryPage_ = lib;
  }
  if (simulatorVisited_ && simulatorPage_->objectName().isEmpty()) {
    QWidget* sim = hosted(views_.simulator, QStringLiteral("模拟器"), pages_);
    sim->setObjectName(sim->objectName().isEmpty() ? QStringLiteral("simulator-page") : sim->objectName());
    pages_->insertWidget(2, sim);
    pages_->removeWidget(simulatorPage_);
    simulatorPage_->deleteLater();
    simulatorPage_ = sim;
  }
  if (index == 1 && !sidebarBuilt_) {
    sidebarBuilt_ = true;
    QWidget* stand = sidebar_;
    sidebar_ = hosted(views_.sidebar, QStringLiteral("文件栏"), workbench_);
    sidebar_->stackUnder(sidebarHandle_);  // where it would have been, under the later regions
    stand->hide();
    stand->deleteLater();
    workbench_->setRegions({sidebar_, sidebarHandle_, documentColumn_, panelHandle_, rightPanel_});
  }
  pages_->setCurrentIndex(index);
  frame_->refreshToggles();

  // Document area.
  // While a novel comes back its overview is only a step on the way to the
  // restored chapter: it is not built for a page nobody sees.
  if (novelOpen_ && currentProject_ && !(restoring_ && currentTab_ == ProjectTab::overview)) {
    documentArea_->setCurrentWidget(sectionPage(currentTab_));
  } else {
    documentArea_->setCurrentWidget(restoring_ ? restoringPage_ : emptyState_);
  }
  WorkspaceTabBarInputs ti;
  ti.currentTab = currentTab_;
  ti.documents = documentTabs_.documents();
  if (auto a = documentTabs_.activeDocument()) ti.activeDocumentId = a->id;
  ti.missingIds = documentTabs_.missingIds();
  tabBar_->setInputs(ti);
  syncEditors();

  // Settings frame over the main column.
  if (settingsOpen_ && !settingsLayer_) {
    settingsLayer_ = new Surface(this, [this](QPainter& p, QWidget* layer) {
      backdrop_.paint(p, layer->rect(), layer->x(), width(), AppPalette::of(layer));
    });
    settingsLayer_->setObjectName(QStringLiteral("settings-layer"));
    auto* col = new QVBoxLayout(settingsLayer_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    WindowFrameInputs fi;
    fi.tabStrip = [this](QWidget* parent) -> QWidget* { return makeNovelTabStrip(parent); };
    if (views_.openNotices) fi.openNotices = [this] { views_.openNotices(*this); };
    fi.decorateBell = views_.decorateBell;
    settingsFrameBar_ = new WindowFrame(fi, settingsLayer_);
    settingsFrameBar_->setTogglesVisible(false);
    col->addWidget(settingsFrameBar_);
    col->addWidget(hosted(views_.settingsFrame, QStringLiteral("设置"), settingsLayer_), 1);
    settingsLayer_->show();
  } else if (!settingsOpen_ && settingsLayer_) {
    // Hidden at once: the deletion waits for the event loop, and until then
    // the layer would still cover the workbench.
    settingsLayer_->hide();
    settingsLayer_->deleteLater();
    settingsLayer_ = nullptr;
    settingsFrameBar_ = nullptr;
  }
  if (auto* esc = findChild<QShortcut*>(QStringLiteral("shortcut-dismiss"))) esc->setEnabled(settingsOpen_);
  relayout();
  Q_EMIT rebuilt();
}

// The mode bar and the panel it selects follow the window's height as well
// as the mode, so a resize shows or hides the bar at once.
void WorkspaceScreen::syncRightPanelMode() {
  const bool compact = height() > 0 && height() < 560;
  const AppRightPanelMode shown = !compact && rightPanelMode_ == AppRightPanelMode::world ? AppRightPanelMode::world
                                                                                          : AppRightPanelMode::assistant;
  // The panel is built on its first showing, on the turn of the event loop
  // after it, so the window goes on screen (and a restored chapter is read)
  // without waiting for it.
  if (unbuiltPanels_.contains(shown) && !restoring_ && rightPanel_->isVisible() && !panelBuildQueued_) {
    panelBuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      panelBuildQueued_ = false;
      if (rightPanel_->isVisible())
        rightPanelPage(rightStack_->currentIndex() == 1 ? AppRightPanelMode::world : AppRightPanelMode::assistant);
    });
  }
  rightStack_->setCurrentIndex(shown == AppRightPanelMode::world ? 1 : 0);
  if (auto* bar = rightPanel_->findChild<QWidget*>(QStringLiteral("right-panel-mode-bar"))) {
    // Hidden on a low window, where the assistant shows whatever the mode.
    bar->setVisible(!compact);
    const QColor accent = QColor::fromRgba(AppPalette::of(this).accent);
    for (auto* segment : bar->findChildren<QPushButton*>()) {
      const bool selected = segment->objectName() == (rightPanelMode_ == AppRightPanelMode::assistant
                                                          ? QStringLiteral("right-panel-mode-assistant")
                                                          : QStringLiteral("right-panel-mode-world"));
      segment->setChecked(selected);
      // The segments are lower than an ordinary button: no vertical padding,
      // or the labels are clipped. Without a border rule the style paints a
      // checked button's own opaque panel over the tint, and the
      // accent-coloured label vanishes in it.
      const QString tint = QStringLiteral("rgba(%1, %2, %3, 51)").arg(accent.red()).arg(accent.green()).arg(accent.blue());
      const QString style =
          selected ? QStringLiteral("QPushButton { padding: 0 8px; min-height: 0; border: none; border-radius: 6px; "
                                    "background: %1; color: %2; font-weight: bold; }")
                         .arg(tint, accent.name(QColor::HexRgb))
                   : QStringLiteral("QPushButton { padding: 0 8px; min-height: 0; }");
      // Runs on every resize: restyle only what changed.
      if (segment->styleSheet() != style) segment->setStyleSheet(style);
    }
  }
}

void WorkspaceScreen::relayout() {
  const StyleMetrics& m = AppPalette::of(this).metrics();
  layout_ = computeWorkspaceLayout(layoutInput(), m, width());
  int x = 0;
  rail_->setVisible(layout_.railShown);
  if (layout_.railShown) {
    rail_->setGeometry(0, 0, int(layout_.railWidth), height());
    x = int(layout_.railWidth);
  }
  mainColumn_->setGeometry(x, 0, width() - x, height());
  if (settingsLayer_) {
    settingsLayer_->setGeometry(mainColumn_->geometry());
    settingsLayer_->raise();
  }
  workbench_->place();
  frame_->refreshToggles();
  dropOverlay_->setGeometry(rect());
  dropOverlay_->raise();
  snack_->raise();
  syncRightPanelMode();
}

void WorkspaceScreen::refreshWallpaper() {
  QString path;
  double glass = 0;
  if (s_.settings) {
    const AppearanceSettings& a = s_.settings->appearance();
    path = a.wallpaperPath.value_or(QString());
    glass = a.wallpaperGlass;
  }
  backdrop_.set(path, glass);
  update();
  if (settingsLayer_) settingsLayer_->update();
}

void WorkspaceScreen::updateWorkbenchShown() {
  workbenchShown_ = !settingsOpen_ && destination_ == AppRailDestination::workbench;
  frame_->setTogglesVisible(workbenchShown_);
}

void WorkspaceScreen::goToDestination(AppRailDestination d) {
  switch (d) {
    case AppRailDestination::library: {
      const bool visited = libraryVisited_;
      libraryVisited_ = true;
      settingsOpen_ = false;
      destination_ = d;
      simulatorActive_ = false;
      rebuild();
      Q_EMIT destinationChanged(d);
      if (visited && libraryPage_) QMetaObject::invokeMethod(libraryPage_, "reload", Qt::QueuedConnection);
      break;
    }
    case AppRailDestination::workbench:
      settingsOpen_ = false;
      destination_ = d;
      simulatorActive_ = false;
      rebuild();
      Q_EMIT destinationChanged(d);
      break;
    case AppRailDestination::simulator:
      simulatorVisited_ = true;
      settingsOpen_ = false;
      destination_ = d;
      simulatorActive_ = true;
      rebuild();
      Q_EMIT destinationChanged(d);
      break;
    case AppRailDestination::skills: setPanel(2); break;
  }
}

void WorkspaceScreen::setPanel(int section) {
  settingsSection_ = section;
  settingsOpen_ = true;
  rebuild();
}

void WorkspaceScreen::closeSettings() {
  if (!settingsOpen_) return;
  settingsOpen_ = false;
  rebuild();
}

// A toggle acts on what is shown: a column folded to leave the chapter
// readable comes in when its toggle is pressed, and the other gives way.
void WorkspaceScreen::toggleAiPanel() {
  if (aiPanelShownNow()) {
    aiPanelVisible_ = false;
  } else {
    aiPanelVisible_ = true;
    lastShown_ = WorkspaceColumn::aiPanel;
  }
  rebuild();
}

void WorkspaceScreen::toggleSidebar() {
  if (sidebarShownNow()) {
    sidebarVisible_ = false;
  } else {
    sidebarVisible_ = true;
    lastShown_ = WorkspaceColumn::sidebar;
  }
  rebuild();
}

void WorkspaceScreen::selectRightPanelMode(AppRightPanelMode mode) {
  if (mode == rightPanelMode_) return;
  if (s_.settings) s_.settings->setRightPanelMode(mode);
  rightPanelMode_ = mode;
  rebuild();
}

void WorkspaceScreen::showWorldPanel() {
  ++worldPanelRequests_;
  if (destination_ != AppRailDestination::workbench || settingsOpen_) goToDestination(AppRailDestination::workbench);
  aiPanelVisible_ = true;
  lastShown_ = WorkspaceColumn::aiPanel;
  if (rightPanelMode_ != AppRightPanelMode::world) {
    selectRightPanelMode(AppRightPanelMode::world);
  } else {
    rebuild();
  }
}

void WorkspaceScreen::selectSection(ProjectTab section) {
  if (!currentProject_) {
    if (section != currentTab_)
      showNotice(QStringLiteral("先打开或创建一本小说，才能用「") + projectTabLabel(section) + QStringLiteral("」。"));
    if (currentTab_ != ProjectTab::overview) {
      currentTab_ = ProjectTab::overview;
      rebuild();
    }
    return;
  }
  currentTab_ = section;
  rebuild();
}

void WorkspaceScreen::openTutorial() {
  if (views_.openTutorial) views_.openTutorial(*this);
  else showNotice(QStringLiteral("教程还在建设中。"));
}

void WorkspaceScreen::buildShownPanel() {
  if (restoring_ || !rightPanel_->isVisibleTo(window())) return;
  rightPanelPage(rightStack_->currentIndex() == 1 ? AppRightPanelMode::world : AppRightPanelMode::assistant);
}

void WorkspaceScreen::endRestore() {
  if (!restoring_) return;
  restoring_ = false;
  rebuild();
  Q_EMIT currentProjectChanged();
}

void WorkspaceScreen::showNotice(const QString& message) {
  logLine(workbench::kLogPrefix, message);
  notices_.append(message);
  if (isVisible()) snack_->show(message, workbench::kNoticeMs);
}

void WorkspaceScreen::showLastingNotice(const QString& message) {
  logLine(workbench::kLogPrefix, message);
  notices_.append(message);
  if (isVisible()) snack_->show(message, 0);
  else waitingNotice_ = message;
}

void WorkspaceScreen::runCommand(AppCommand command) {
  switch (command) {
    case AppCommand::newProject: closeAllNovels(); break;
    case AppCommand::openProject: spawnGuarded(openProjectFolder(), QStringLiteral("open project folder")); break;
    case AppCommand::commandPalette: {
      QPointer<WorkspaceScreen> self(this);
      spawnGuarded(openCommandPalette(this,
                                      [self](AppCommand c) {
                                        if (self) self->runCommand(c);
                                      }),
                   QStringLiteral("command palette"));
      break;
    }
    case AppCommand::toggleAi: toggleAiPanel(); break;
    case AppCommand::settings: openSettings(); break;
    case AppCommand::save: bus_->send(AppCommand::save); break;
    case AppCommand::dismiss:
      if (settingsOpen_) closeSettings();
      break;
  }
}

}  // namespace pnd
