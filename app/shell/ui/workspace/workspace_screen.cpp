/*
 * Assembles the novel-writing workspace (rail, window frame, page stack, side bar, document area,
 * right panel, settings layer) and keeps it in step with the screen's state. Handlers for the
 * rail, tabs and shortcuts change member fields and then call rebuild(), which brings the widgets
 * in line and ends in relayout() for the geometry. Opening a folder, restoring a session and
 * clicking a novel's tab all meet in activateProjectTab(), which refills documentTabs_ and hands
 * over to onDocumentTabsChanged() to show and record the result. Coroutines hold a QPointer to the
 * screen, because it may be gone when they resume.
 */
#include "shell/ui/workspace/workspace_screen.h"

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
#include "shell/ui/workspace/missing_document_dialog.h"
#include "shell/ui/workspace/resize_handle.h"
#include "shell/ui/workspace/surface.h"
#include "shell/ui/workspace/window_frame.h"
#include "shell/ui/workspace/workbench_area.h"
#include "shell/ui/workspace/workspace_tab_bar.h"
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
#include <QVBoxLayout>

namespace pnd {

namespace {

const QString kPrefix = QStringLiteral("[pendraleth] ");
// A notice floats for two seconds, lifted above the editor's save status.
constexpr int kNoticeMs = 2000;
constexpr int kNoticeFooter = 40;

// Fills the place of a view that no factory supplied. The title gets an object name, which lets
// the toolbox page tell it from labels without one when it rewords them.
QWidget* placeholderPage(const QString& name, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("placeholder-page"));
  auto* col = new QVBoxLayout(page);
  col->addStretch(1);
  auto* label = new QLabel(name, page);
  label->setAlignment(Qt::AlignCenter);
  label->setObjectName(QStringLiteral("placeholder-title"));
  QFont f = label->font();
  f.setPixelSize(18);
  label->setFont(f);
  col->addWidget(label);
  QLabel* hint = underConstructionHint(page);
  hint->setAlignment(Qt::AlignCenter);
  col->addWidget(hint);
  col->addStretch(1);
  return page;
}

}  // namespace

// Builds the whole widget tree before setUp() runs, because setUp() ends in rebuild(), which uses
// the rail, page stack, tab bar, overlay and snack bar without null checks. Services may be null
// and are tested where they are used.
WorkspaceScreen::WorkspaceScreen(WorkspaceServices services, WorkspaceHostedViews views, QWidget* parent)
    : QWidget(parent), s_(std::move(services)), views_(std::move(views)) {
  setObjectName(QStringLiteral("workspace-screen"));
  setAccessibleName(QStringLiteral("Pendraleth Windows 主工作区"));
  setFocusPolicy(Qt::StrongFocus);
  bus_ = new CommandBus(this);
  // Read before the first rebuild(), so the panel opens in the stored mode. Without a settings
  // service the field keeps its initial value.
  if (s_.settings) rightPanelMode_ = s_.settings->rightPanelMode();

  rail_ = new AppRail(this);
  mainColumn_ = new Surface(this);
  auto* mainCol = new QVBoxLayout(mainColumn_);
  mainCol->setContentsMargins(0, 0, 0, 0);
  mainCol->setSpacing(0);
  WindowFrameInputs fi;
  fi.projectTabs = s_.projectTabs;
  fi.openProjectTabAt = [this](int i) { openProjectTabAt(i); };
  fi.closeProjectTabAt = [this](int i) { closeProjectTabAt(i); };
  fi.toggleAiPanel = [this] { toggleAiPanel(); };
  fi.toggleSidebar = [this] { toggleSidebar(); };
  // The two visibility callbacks read the fields when called, so refreshToggles() in rebuild()
  // gets the current state and not a copy from construction time.
  fi.aiPanelVisible = [this] { return aiPanelVisible_; };
  fi.sidebarVisible = [this] { return sidebarVisible_; };
  // Set only when the host has a notices view. Otherwise the frame would hold a callback that
  // calls an empty function.
  if (views_.openNotices) fi.openNotices = [this] { views_.openNotices(*this); };
  frame_ = new WindowFrame(fi, mainColumn_);
  mainCol->addWidget(frame_);
  pages_ = new QStackedWidget(mainColumn_);
  mainCol->addWidget(pages_, 1);

  libraryPage_ = new QWidget(pages_);  // an empty box until the first visit
  pages_->addWidget(libraryPage_);
  // The callback reads layout_ at the time place() asks for it, so relayout() must compute layout_
  // before it places the workbench.
  workbench_ = new WorkbenchArea([this] { return WorkbenchPlacement{layout_, aiPanelVisible_}; }, pages_);
  pages_->addWidget(workbench_);
  simulatorPage_ = new QWidget(pages_);
  pages_->addWidget(simulatorPage_);
  // Page positions are fixed: 0 library, 1 workbench, 2 simulator. rebuild() selects pages by
  // these numbers and keeps them when it swaps in the real library and simulator.
  pages_->setCurrentIndex(1);

  sidebar_ = hosted(views_.sidebar, QStringLiteral("文件栏"), workbench_);
  sidebarHandle_ = new ResizeHandle(QStringLiteral("resize-sidebar"), [this](double dx) {
    const StyleMetrics& m = AppPalette::of(this).metrics();
    // The drag is worked out from the same input relayout() uses, then stored as an override that
    // later layouts read. Only geometry changes, so relayout() is enough and no rebuild() is
    // needed.
    sidebarWidthOverride_ = draggedSidebarWidth(layoutInput(), m, dx);
    relayout();
  }, workbench_);

  documentColumn_ = new Surface(workbench_);
  documentColumn_->setObjectName(QStringLiteral("document-column"));
  documentColumn_->setAccessibleName(QStringLiteral("工作区"));
  auto* docCol = new QVBoxLayout(documentColumn_);
  docCol->setContentsMargins(0, 0, 0, 0);
  docCol->setSpacing(0);
  tabBar_ = new WorkspaceTabBar(documentColumn_);
  tabBar_->onSelectSection = [this](ProjectTab t) { selectSection(t); };
  tabBar_->onActivateDocument = [this](int i) {
    // The tab bar's callback cannot await, so the coroutine is spawned with a label that says what
    // it was doing.
    spawnGuarded(activateDocumentTab(i), QStringLiteral("activate document tab"));
  };
  tabBar_->onCloseDocument = [this](int i) { spawnGuarded(closeDocumentTab(i), QStringLiteral("close document tab")); };
  tabBar_->onMoveDocument = [this](int from, int to) { moveDocumentTab(from, to); };
  docCol->addWidget(tabBar_);
  documentArea_ = new QStackedWidget(documentColumn_);
  docCol->addWidget(documentArea_, 1);

  // Empty state.
  emptyState_ = new QWidget(documentArea_);
  emptyState_->setObjectName(QStringLiteral("workspace-empty-state"));
  {
    auto* outer = new QVBoxLayout(emptyState_);
    outer->addStretch(1);
    auto* box = new QWidget(emptyState_);
    box->setMaximumWidth(420);
    auto* col = new QVBoxLayout(box);
    col->setSpacing(12);
    auto* icon = new QLabel(box);
    icon->setFixedSize(56, 56);
    {
      // The pixmap has 112 by 112 device pixels at ratio 2, so the painter still works in 56 by 56
      // logical units while the icon stays sharp on a dense display.
      QPixmap pm(56 * 2, 56 * 2);
      pm.setDevicePixelRatio(2);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      paintGlyph(p, QRectF(0, 0, 56, 56), Glyph::book, qcolor(AppPalette::of(this).accent));
      icon->setPixmap(pm);
    }
    col->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("还没有打开小说"), box);
    QFont f = title->font();
    f.setPixelSize(20);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    auto* line = new QLabel(QStringLiteral("创建一本新小说，或加载电脑上已经写好的一本。"), box);
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignCenter);
    col->addWidget(line);
    auto* create = new QPushButton(QStringLiteral("创建新小说"), box);
    create->setObjectName(QStringLiteral("ai-create-novel-btn-home"));
    create->setDefault(true);
    auto* load = new QPushButton(QStringLiteral("加载已创建小说"), box);
    load->setObjectName(QStringLiteral("load-novel-btn"));
    col->addWidget(create);
    col->addWidget(load);
    if (views_.startNewNovel)
      scope_.listen(create, &QPushButton::clicked, this, [this] { views_.startNewNovel(*this); });
    else
      markNotReady(create, QStringLiteral("新建小说的流程还没有做好"));
    // Goes through runCommand(), so this button and Ctrl+O take the same path.
    scope_.listen(load, &QPushButton::clicked, this, [this] { runCommand(AppCommand::openProject); });
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(1);
  }
  documentArea_->addWidget(emptyState_);
  editors_ = new QStackedWidget(documentArea_);
  editors_->setObjectName(QStringLiteral("writing-area"));
  // The placeholder is the first page of the editor stack, so the writing section has something to
  // show before an editor is added.
  editors_->addWidget(placeholderPage(QStringLiteral("写作区"), editors_));
  documentArea_->addWidget(editors_);
  // rebuild() looks up the page for currentTab_ in this map. Each page in it must also be in
  // documentArea_, or setCurrentWidget() cannot switch to it.
  sectionPages_.insert(ProjectTab::writing, editors_);
  sectionPages_.insert(ProjectTab::overview, hosted(views_.overview, QStringLiteral("总览"), documentArea_));
  sectionPages_.insert(ProjectTab::memo, hosted(views_.memo, QStringLiteral("备忘录"), documentArea_));
  sectionPages_.insert(ProjectTab::publish, hosted(views_.publish, QStringLiteral("导入导出"), documentArea_));
  {
    auto* retired = placeholderPage(QStringLiteral("这一栏的工具已下线"), documentArea_);
    retired->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively);
    // Only labels without an object name are reworded. The title was named in placeholderPage()
    // and keeps its text.
    for (auto* l : retired->findChildren<QLabel*>())
      if (l->objectName().isEmpty()) l->setText(QStringLiteral("原来的实验性工具已经下线，这里暂时空着。"));
    sectionPages_.insert(ProjectTab::toolbox, retired);
  }
  // The writing section is left out because editors_ was added to the document area above.
  for (ProjectTab t : {ProjectTab::overview, ProjectTab::memo, ProjectTab::publish, ProjectTab::toolbox})
    documentArea_->addWidget(sectionPages_.value(t));

  panelHandle_ = new ResizeHandle(QStringLiteral("resize-ai-panel"), [this](double dx) {
    const StyleMetrics& m = AppPalette::of(this).metrics();
    aiPanelWidthOverride_ = draggedAiPanelWidth(layoutInput(), m, width(), dx);
    relayout();
  }, workbench_);
  rightPanel_ = new Surface(workbench_);
  rightPanel_->setObjectName(QStringLiteral("right-panel"));
  {
    auto* col = new QVBoxLayout(rightPanel_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The mode bar: "AI 模式" and a track of two segments, assistant first.
    auto* modeBar = new QWidget(rightPanel_);
    modeBar->setObjectName(QStringLiteral("right-panel-mode-bar"));
    modeBar->setFixedHeight(40);
    auto* barRow = new QHBoxLayout(modeBar);
    barRow->setContentsMargins(10, 4, 10, 4);
    auto* caption = new QLabel(QStringLiteral("AI 模式"), modeBar);
    caption->setObjectName(QStringLiteral("right-panel-mode-caption"));
    caption->setTextFormat(Qt::PlainText);
    auto* track = new QWidget(modeBar);
    track->setObjectName(QStringLiteral("right-panel-mode-track"));
    track->setFixedHeight(32);
    auto* trackRow = new QHBoxLayout(track);
    trackRow->setContentsMargins(2, 2, 2, 2);
    trackRow->setSpacing(2);
    for (AppRightPanelMode mode : {AppRightPanelMode::assistant, AppRightPanelMode::world}) {
      auto* segment = new QPushButton(mode == AppRightPanelMode::assistant ? QStringLiteral("AI 助手")
                                                                           : QStringLiteral("AI世界模拟"),
                                      track);
      // syncRightPanelMode() finds the selected segment by comparing these names, so a renamed
      // segment must be renamed there too.
      segment->setObjectName(QStringLiteral("right-panel-mode-") +
                             (mode == AppRightPanelMode::assistant ? QStringLiteral("assistant") : QStringLiteral("world")));
      segment->setCheckable(true);
      segment->setFlat(true);
      segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      scope_.listen(segment, &QPushButton::clicked, this, [this, mode] { selectRightPanelMode(mode); });
      trackRow->addWidget(segment, 1);
    }
    barRow->addWidget(caption);
    barRow->addWidget(track, 1);
    col->addWidget(modeBar);
    auto* stack = new QStackedWidget(rightPanel_);
    stack->setObjectName(QStringLiteral("right-panel-stack"));
    // The order matters: syncRightPanelMode() picks index 0 for the assistant and 1 for the world
    // panel.
    stack->addWidget(hosted(views_.assistantPanel, QStringLiteral("AI 助手"), stack));
    stack->addWidget(hosted(views_.worldPanel, QStringLiteral("AI世界模拟"), stack));
    col->addWidget(stack, 1);
  }
  // The initialiser follows the field order of WorkbenchRegions, left to right. It has to come
  // after all five widgets exist and before the first relayout(), which places them.
  workbench_->setRegions({sidebar_, sidebarHandle_, documentColumn_, panelHandle_, rightPanel_});

  dropOverlay_ = new DropOverlay(this);
  setAcceptDrops(true);
  WorkspaceFileDropInputs drops;
  drops.acceptsFileDrops = [this] { return acceptsFileDrops(); };
  drops.isTopPage = [this] {
    // A dialog over the window takes the page's place on top.
    for (const AppDialog* d : window()->findChildren<AppDialog*>())
      if (d->isVisible()) return false;
    return true;
  };
  drops.setDropHover = [this](bool h) { setDropHover(h); };
  drops.showNotice = [this](const QString& m) { showNotice(m); };
  drops.importFile = [this](QString path) { return importFile(std::move(path)); };
  drops_ = std::make_unique<WorkspaceFileDrops>(std::move(drops));
  snack_ = new SnackBar(this);
  // Over the page the writer looks at, never over the rail, the side bar
  // with its account card, or the editor's save status along the bottom.
  snack_->setArea([this] {
    // The settings layer comes first because it covers the pages while the stack below still has
    // its own current page. On the workbench only the document area counts, not the whole row.
    QWidget* content = settingsLayer_                                ? settingsLayer_
                       : pages_->currentWidget() == workbench_ ? static_cast<QWidget*>(documentArea_)
                                                               : pages_->currentWidget();
    // mapTo() turns the content's origin into this widget's coordinates. The bottom 40 pixels are
    // then cut off, so content 700 high leaves an area 660 high for the notice.
    return QRect(content->mapTo(this, QPoint(0, 0)), content->size()).adjusted(0, 0, 0, -kNoticeFooter);
  });
  installShortcuts();
  setUp();
}

WorkspaceScreen::~WorkspaceScreen() {
  // Done while the members still exist. The child widgets are deleted later by QWidget's
  // destructor, when this class's own members are already gone, and a listener still connected
  // then could reach into them.
  scope_.release();
  // Editors flush through the registry on their own; here they only leave.
}

// An empty factory and a factory that returns null both end in a placeholder, so callers always
// get a widget. The final setParent() holds even if the factory ignored the parent it was given.
QWidget* WorkspaceScreen::hosted(const HostedViewFactory& f, const QString& name, QWidget* parent) {
  QWidget* w = f ? f(*this, parent) : nullptr;
  if (!w) w = placeholderPage(name, parent);
  w->setParent(parent);
  return w;
}

// Connects the listeners before it starts restoreSession(), because a QCoro task runs at once up
// to its first suspension and may change the novel tabs on the way. The closing rebuild() gives
// the first full picture even when there is no session to restore.
void WorkspaceScreen::setUp() {
  if (s_.settings) scope_.listen(s_.settings, &SettingsService::changed, this, [this] { refreshWallpaper(); });
  refreshWallpaper();
  // Files dropped on the window from the system's file manager.
  if (auto* plugin = platform::plugins().fileDrop()) {
    drops_->attach(*plugin);
    // The plugin is not owned by the screen, while the handlers lead into drops_, which dies with
    // it. They are emptied on release so that a later drop cannot call into a destroyed object.
    scope_.onRelease([plugin] {
      plugin->setDropHandler({});
      plugin->setHoverHandler({});
    });
  }
  if (s_.projectTabs)
    scope_.listen(s_.projectTabs, &ProjectTabs::changed, this, [this] { onProjectTabsChanged(); });
  scope_.listen(&documentTabs_, &DocumentTabs::changed, this, [this] { onDocumentTabsChanged(); });
  scope_.listen(this, &WorkspaceScreen::destinationChanged, this, [this] { updateWorkbenchShown(); });
  scope_.listen(rail_, &AppRail::destinationChosen, this, [this](AppRailDestination d) { goToDestination(d); });
  scope_.listen(rail_, &AppRail::settingsChosen, this, [this] { openSettings(); });
  if (views_.openCommunity)
    scope_.listen(rail_, &AppRail::communityChosen, this, [this] { views_.openCommunity(*this); });
  else
    rail_->setItemNotReady(QStringLiteral("rail-community"), QStringLiteral("QQ群的面板还没有做好"));
  if (!views_.openTutorial) rail_->setItemNotReady(QStringLiteral("rail-tutorial"), QStringLiteral("教程还没有做好"));
  // Connected even when the host has no tutorial view, since openTutorial() then shows a notice
  // instead.
  scope_.listen(rail_, &AppRail::tutorialChosen, this, [this] { openTutorial(); });
  spawnGuarded(restoreSession(), QStringLiteral("restore session"));
  rebuild();
}

// Binds key chords to commands for the whole window, whichever child has the focus. Escape is set
// up apart from the table because it must be switched on and off.
void WorkspaceScreen::installShortcuts() {
  struct Chord {
    QKeySequence keys;
    AppCommand command;
  };
  const Chord chords[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_N), AppCommand::newProject},
      {QKeySequence(Qt::CTRL | Qt::Key_O), AppCommand::openProject},
      {QKeySequence(Qt::CTRL | Qt::Key_K), AppCommand::commandPalette},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), AppCommand::toggleAi},
      {QKeySequence(Qt::CTRL | Qt::Key_Comma), AppCommand::settings},
      {QKeySequence(Qt::CTRL | Qt::Key_S), AppCommand::save},
  };
  for (const Chord& c : chords) {
    auto* sc = new QShortcut(c.keys, this);
    sc->setContext(Qt::WindowShortcut);
    sc->setAutoRepeat(true);
    // Copied out of the table so the lambda holds its own value. The array and the loop variable
    // are gone by the time a key is pressed.
    const AppCommand cmd = c.command;
    scope_.listen(sc, &QShortcut::activated, this, [this, cmd] { runCommand(cmd); });
  }
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // rebuild() finds the shortcut by this name and enables it only while the settings are open. At
  // other times Escape stays free for whatever widget has the focus.
  esc->setObjectName(QStringLiteral("shortcut-dismiss"));
  esc->setContext(Qt::WindowShortcut);
  esc->setEnabled(false);
  scope_.listen(esc, &QShortcut::activated, this, [this] { runCommand(AppCommand::dismiss); });
}

// Gathers the fields that decide the layout in one place, so that relayout() and both drag
// handlers work from the same values.
WorkspaceLayoutInput WorkspaceScreen::layoutInput() const {
  WorkspaceLayoutInput in;
  in.sidebarVisible = sidebarVisible_;
  in.aiPanelVisible = aiPanelVisible_;
  in.rightPanelMode = rightPanelMode_;
  in.sidebarWidthOverride = sidebarWidthOverride_;
  in.aiPanelWidthOverride = aiPanelWidthOverride_;
  return in;
}

AppRailSelection WorkspaceScreen::railSelection() const {
  // Open settings win over the destination, which keeps its value underneath and is marked again
  // once they close.
  if (settingsOpen_) return AppRailSelection::settings;
  switch (destination_) {
    case AppRailDestination::library: return AppRailSelection::library;
    case AppRailDestination::simulator: return AppRailSelection::simulator;
    // The skills entry has no mark of its own here: goToDestination() opens the settings for it
    // and does not store it as a destination.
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
  // An empty object name marks the box that stands in until the first visit. The real page is
  // always left with a name, so this branch runs once and the view is not built again on later
  // rebuilds.
  if (libraryVisited_ && pages_->widget(0) == libraryPage_ && libraryPage_->objectName().isEmpty()) {
    QWidget* lib = hosted(views_.library, QStringLiteral("项目库"), pages_);
    lib->setObjectName(lib->objectName().isEmpty() ? QStringLiteral("library-page") : lib->objectName());
    // Inserting first gives library, box, workbench, simulator. Removing the box then puts the
    // workbench back at 1 and the simulator at 2, as the index below expects.
    pages_->insertWidget(0, lib);
    pages_->removeWidget(libraryPage_);
    libraryPage_->deleteLater();
    libraryPage_ = lib;
  }
  if (simulatorVisited_ && simulatorPage_->objectName().isEmpty()) {
    QWidget* sim = hosted(views_.simulator, QStringLiteral("模拟器"), pages_);
    sim->setObjectName(sim->objectName().isEmpty() ? QStringLiteral("simulator-page") : sim->objectName());
    // The new page goes in at 2 and pushes the box to 3, so taking the box out leaves the
    // simulator at 2.
    pages_->insertWidget(2, sim);
    pages_->removeWidget(simulatorPage_);
    // removeWidget() only takes the box out of the stack. It stays a child of pages_ until it is
    // deleted.
    simulatorPage_->deleteLater();
    simulatorPage_ = sim;
  }
  // Set after the swaps, because inserting and removing pages can shift the stack's current index.
  pages_->setCurrentIndex(index);
  frame_->refreshToggles();

  // Document area.
  if (novelOpen_ && currentProject_) {
    // A section without a page in the map falls back to the empty state instead of passing null to
    // the stack.
    documentArea_->setCurrentWidget(sectionPages_.value(currentTab_, emptyState_));
  } else {
    documentArea_->setCurrentWidget(emptyState_);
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
      // The layer passes its own x and the screen's full width, so the picture lines up with what
      // paintEvent() draws beside it. With a rail 60 wide, the layer shows the slice that begins
      // 60 pixels in.
      backdrop_.paint(p, layer->rect(), layer->x(), width(), AppPalette::of(layer));
    });
    settingsLayer_->setObjectName(QStringLiteral("settings-layer"));
    auto* col = new QVBoxLayout(settingsLayer_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    WindowFrameInputs fi;
    fi.projectTabs = s_.projectTabs;
    fi.openProjectTabAt = [this](int i) { openProjectTabAt(i); };
    fi.closeProjectTabAt = [this](int i) { closeProjectTabAt(i); };
    if (views_.openNotices) fi.openNotices = [this] { views_.openNotices(*this); };
    settingsFrameBar_ = new WindowFrame(fi, settingsLayer_);
    // This frame is given no callbacks for the side bar and the AI panel, so it does not offer
    // their toggles.
    settingsFrameBar_->setTogglesVisible(false);
    col->addWidget(settingsFrameBar_);
    col->addWidget(hosted(views_.settingsFrame, QStringLiteral("设置"), settingsLayer_), 1);
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    settingsLayer_->show();
  } else if (!settingsOpen_ && settingsLayer_) {
    // Hidden at once: the deletion waits for the event loop, and until then
    // the layer would still cover the workbench.
    settingsLayer_->hide();
    settingsLayer_->deleteLater();
    // Null means closed: relayout() and the notice area skip the layer, and the next opening
    // builds a new one through the factory.
    settingsLayer_ = nullptr;
    settingsFrameBar_ = nullptr;
  }
  if (auto* esc = findChild<QShortcut*>(QStringLiteral("shortcut-dismiss"))) esc->setEnabled(settingsOpen_);
  // Comes after the settings layer is made, since a new layer gets its geometry and its place in
  // the stacking order here.
  relayout();
  Q_EMIT rebuilt();
}

// The mode bar and the panel it selects follow the window's height as well
// as the mode, so a resize shows or hides the bar at once.
void WorkspaceScreen::syncRightPanelMode() {
  // A height of 559 is compact and 560 is not. A height of 0 is not treated as compact.
  const bool compact = height() > 0 && height() < 560;
  if (auto* stack = rightPanel_->findChild<QStackedWidget*>(QStringLiteral("right-panel-stack")))
    stack->setCurrentIndex(!compact && rightPanelMode_ == AppRightPanelMode::world ? 1 : 0);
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

// Sets geometry and stacking only, from the current fields and size. With a window 1200 wide and a
// rail of 60, the main column starts at 60 and is 1140 wide; without the rail it starts at 0 and
// takes the full width.
void WorkspaceScreen::relayout() {
  const StyleMetrics& m = AppPalette::of(this).metrics();
  layout_ = computeWorkspaceLayout(layoutInput(), m, width());
  int x = 0;
  rail_->setVisible(layout_.railShown);
  if (layout_.railShown) {
    rail_->setGeometry(0, 0, int(layout_.railWidth), height());
    // Uses the same truncated value as the rail's geometry, so a fractional width leaves neither a
    // gap nor an overlap.
    x = int(layout_.railWidth);
  }
  mainColumn_->setGeometry(x, 0, width() - x, height());
  if (settingsLayer_) {
    settingsLayer_->setGeometry(mainColumn_->geometry());
    settingsLayer_->raise();
  }
  // Called directly because a drag on a handle, or a panel toggle, can change the layout while the
  // workbench keeps its size, and then no resize event arrives. It must follow the assignment to
  // layout_.
  workbench_->place();
  dropOverlay_->setGeometry(rect());
  // The order of the raise() calls sets the stacking: settings layer, then drop overlay, then
  // notices on top.
  dropOverlay_->raise();
  snack_->raise();
  syncRightPanelMode();
}

void WorkspaceScreen::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayout();
}

void WorkspaceScreen::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  setFocus();
  // The rebuild during construction may have run with a size the window no longer has, so the
  // layout is worked out again when the screen appears.
  relayout();
}

void WorkspaceScreen::paintEvent(QPaintEvent*) {
  // The rail's slice (offset 0) and the main region's (offset the rail's
  // width) of a picture spread over the whole width: one paint covers both.
  QPainter p(this);
  backdrop_.paint(p, rect(), 0, width(), AppPalette::of(this));
}

void WorkspaceScreen::refreshWallpaper() {
  // Without settings the path stays empty and the glass value 0, which are also the values handed
  // to the backdrop then.
  QString path;
  double glass = 0;
  if (s_.settings) {
    const AppearanceSettings& a = s_.settings->appearance();
    path = a.wallpaperPath.value_or(QString());
    glass = a.wallpaperGlass;
  }
  backdrop_.set(path, glass);
  update();
  // The settings layer paints the backdrop itself, so it is asked to repaint as well.
  if (settingsLayer_) settingsLayer_->update();
}

// ---- destinations and panels --------------------------------------------------

void WorkspaceScreen::updateWorkbenchShown() {
  workbenchShown_ = !settingsOpen_ && destination_ == AppRailDestination::workbench;
  frame_->setTogglesVisible(workbenchShown_);
}

// The fields are set before rebuild(), which reads them, and destinationChanged goes out after it,
// so listeners find the new page already in place. Skills is not a page: it opens section 2 of the
// settings and leaves destination_ as it was, so closing them returns to the earlier page.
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
      // On the first visit rebuild() has just created the page, so only later visits ask for a
      // reload. The call goes by name and is queued: it runs after this handler, and a page
      // without such a method, like the placeholder, does nothing beyond a Qt warning.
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
  // Stored before rebuild(), because the settings view's factory may run inside it and is given
  // this screen.
  settingsSection_ = section;
  settingsOpen_ = true;
  rebuild();
}

void WorkspaceScreen::closeSettings() {
  if (!settingsOpen_) return;
  settingsOpen_ = false;
  rebuild();
}

void WorkspaceScreen::toggleAiPanel() {
  aiPanelVisible_ = !aiPanelVisible_;
  rebuild();
}

void WorkspaceScreen::toggleSidebar() {
  sidebarVisible_ = !sidebarVisible_;
  rebuild();
}

void WorkspaceScreen::selectRightPanelMode(AppRightPanelMode mode) {
  if (mode == rightPanelMode_) return;
  if (s_.settings) s_.settings->setRightPanelMode(mode);
  rightPanelMode_ = mode;
  rebuild();
}

void WorkspaceScreen::selectSection(ProjectTab section) {
  if (!currentProject_) {
    if (section != currentTab_)
      showNotice(QStringLiteral("先打开或创建一本小说，才能用「") + projectTabLabel(section) + QStringLiteral("」。"));
    // With no novel the tab goes back to the overview, though rebuild() shows the empty state
    // whichever tab is set.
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

void WorkspaceScreen::showNotice(const QString& message) {
  // Logged and kept in notices_ even when the screen is hidden. Only the floating message depends
  // on visibility.
  logLine(kPrefix, message);
  notices_.append(message);
  if (isVisible()) snack_->show(message, kNoticeMs);
}

// ---- commands --------------------------------------------------------------------

void WorkspaceScreen::runCommand(AppCommand command) {
  // The meeting point for shortcuts, the palette and the load button, so a command behaves the
  // same wherever it comes from.
  switch (command) {
    // Starting a new novel means closing the open ones, which brings the document area back to its
    // empty state with the create button.
    case AppCommand::newProject: closeAllNovels(); break;
    case AppCommand::openProject: spawnGuarded(openProjectFolder(), QStringLiteral("open project folder")); break;
    case AppCommand::commandPalette: {
      // The palette answers later, when the screen may already be gone, so the callback checks the
      // pointer before it runs the command.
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
    // The screen does not save anything itself; it passes the command on over the bus.
    case AppCommand::save: bus_->send(AppCommand::save); break;
    case AppCommand::dismiss:
      if (settingsOpen_) closeSettings();
      break;
  }
}

void WorkspaceScreen::closeAllNovels() {
  if (s_.projectTabs) {
    // Without the block, closing three tabs could run onProjectTabsChanged() for each one and make
    // the next novel current only to close it too. The blocker ends with this scope, so the single
    // changed() below gets through.
    const QSignalBlocker block(s_.projectTabs);
    while (!s_.projectTabs->tabs().isEmpty()) s_.projectTabs->closeAt(0);
  }
  if (s_.projectTabs) Q_EMIT s_.projectTabs->changed();
  if (s_.workspace) s_.workspace->closeAll();
  documentTabs_.clear();
  novelOpen_ = false;
  settingsOpen_ = false;
  // Reset here as well, because without a project tabs service no signal leads to
  // onProjectTabsChanged() to do it.
  currentProject_.reset();
  currentDocument_.reset();
  rebuild();
  Q_EMIT currentProjectChanged();
}

QCoro::Task<void> WorkspaceScreen::openProjectFolder() {
  QPointer<WorkspaceScreen> self(this);
  const std::optional<QString> picked =
      pickFolder({PickerPurpose::projectDirectory, QStringLiteral("选择项目目录"), s_.worksRoot, {}}, this);
  // The pointer is tested first, since the screen can be destroyed while the picker is open. A
  // cancelled picker returns nothing and changes nothing.
  if (!self || !picked) co_return;
  auto opening = openNovelFolder(*picked);
  co_await std::move(opening);
}

// A host with its own way of opening novels takes over completely. Otherwise the workbench is
// shown first, so the novel or the failure notice appears there. The folder is taken by value
// because a coroutine may outlive its caller's string.
QCoro::Task<void> WorkspaceScreen::openNovelFolder(QString folder) {
  if (views_.openNovel) {
    auto opening = views_.openNovel(*this, folder);
    co_await std::move(opening);
    co_return;
  }
  goToDestination(AppRailDestination::workbench);
  auto loading = loadNovel(folder);
  co_await std::move(loading);
}

// ---- novels and documents ---------------------------------------------------------

QCoro::Task<void> WorkspaceScreen::loadNovel(QString folder) {
  // Opens the project in the workspace, gives it a tab and then lets activateProjectTab() load its
  // documents. On failure it stops after the notice, before any tab is touched.
  QPointer<WorkspaceScreen> self(this);
  if (!s_.workspace || !s_.projectTabs) co_return;
  auto opening = s_.workspace->openProject(folder);
  auto opened = co_await std::move(opening);
  if (!self) co_return;
  if (const auto* e = opened.errorOrNull()) {
    showNotice(QStringLiteral("打开小说失败：") + e->message());
    co_return;
  }
  const Project project = opened.value().project;
  s_.projectTabs->activate(project);
  const auto tabs = s_.projectTabs->tabs();
  // The position is looked up by project id, because the novel may already have had a tab anywhere
  // in the list.
  for (int i = 0; i < tabs.size(); ++i)
    if (tabs[i].projectId == project.id) {
      auto activating = activateProjectTab(i);
      co_await std::move(activating);
      break;
    }
}

// Picks up the session the workspace already holds when the screen is created. The novel gets a
// tab if it has none, and activateProjectTab() then does the same work as a click on that tab.
QCoro::Task<void> WorkspaceScreen::restoreSession() {
  if (!s_.workspace || !s_.projectTabs) co_return;
  const auto session = s_.workspace->currentSession();
  if (!session) co_return;
  bool known = false;
  for (const auto& t : s_.projectTabs->tabs()) known = known || t.projectId == session->project.id;
  if (!known) s_.projectTabs->activate(session->project);
  const auto tabs = s_.projectTabs->tabs();
  for (int i = 0; i < tabs.size(); ++i)
    if (tabs[i].projectId == session->project.id) {
      auto activating = activateProjectTab(i);
      co_await std::move(activating);
      break;
    }
}

void WorkspaceScreen::onProjectTabsChanged() {
  const auto entry = s_.projectTabs->activeTab();
  // Switches the workspace first, so that currentSession() below is asked about the novel of the
  // active tab. Its selected document is taken only if the project ids match; otherwise the
  // current document is cleared.
  if (entry && s_.workspace) s_.workspace->activateProject(entry->projectId);
  currentProject_ = entry ? std::optional<Project>(entry->project) : std::nullopt;
  novelOpen_ = !s_.projectTabs->tabs().isEmpty();
  std::optional<ProjectDocument> selected;
  if (s_.workspace)
    if (const auto session = s_.workspace->currentSession();
        session && entry && session->project.id == entry->projectId)
      selected = session->selectedDocument;
  // A session of another novel never shows here.
  currentDocument_ = selected;
  rebuild();
  Q_EMIT currentProjectChanged();
}

// Shows the active document, or the fallback when no tab is active, and then records the state in
// the background. The section moves to writing only when there is a document, so a novel without
// one stays on its present tab.
void WorkspaceScreen::onDocumentTabsChanged(std::optional<ProjectDocument> fallback) {
  const std::optional<ProjectDocument> active = documentTabs_.activeDocument();
  const std::optional<ProjectDocument> doc = active ? active : fallback;
  currentDocument_ = doc;
  if (doc) currentTab_ = ProjectTab::writing;
  rebuild();
  Q_EMIT currentDocumentChanged();
  if (!s_.workspace) return;
  if (doc) {
    QPointer<WorkspaceScreen> self(this);
    // The lambda captures nothing and takes its data as parameters. Parameters are copied into the
    // coroutine's frame, while captures would die with the lambda object before the task resumes.
    auto selecting = [](WorkspaceController* ws, ProjectDocument d, QPointer<WorkspaceScreen> screen) -> QCoro::Task<void> {
      auto t = ws->selectDocument(d);
      const VoidResult r = co_await std::move(t);
      // A refusal (another novel's document) is reported, not thrown.
      if (const auto* e = r.errorOrNull())
        logLine(kPrefix, QStringLiteral("选中文档没记上：") + e->message());
    };
    spawnGuarded(selecting(s_.workspace, *doc, self), QStringLiteral("select document"));
  }
  std::optional<QString> activeId;
  // Taken from the active tab alone. With only a fallback, that document is shown and selected but
  // the list is recorded without an active id.
  if (active) activeId = active->id;
  spawnGuarded(s_.workspace->replaceDocuments(documentTabs_.documents(), activeId),
               QStringLiteral("record open documents"));
}

// Makes the novel at this position current and restores its open documents. An index out of range,
// such as one from a tab closed in the meantime, is ignored.
QCoro::Task<void> WorkspaceScreen::activateProjectTab(int index) {
  QPointer<WorkspaceScreen> self(this);
  if (!s_.projectTabs || !s_.workspace) co_return;
  const auto tabs = s_.projectTabs->tabs();
  if (index < 0 || index >= tabs.size()) co_return;
  const ProjectTabs::Tab entry = tabs[index];
  // Read before the calls below switch the workspace to the other novel.
  QList<ProjectDocument> restore = s_.workspace->listDocuments();
  std::optional<QString> activeId = s_.workspace->activeDocumentId();
  const bool ours = std::any_of(restore.begin(), restore.end(),
                                [&](const ProjectDocument& d) { return d.projectId == entry.projectId; });
  // When going from novel A to novel B, the list may still hold only A's documents. Then none
  // match B's project id, and B's own session file is read instead.
  if (restore.isEmpty() || !ours) {
    restore = ProjectSessionFile::readOpenDocuments(entry.project);
    activeId = ProjectSessionFile::readActiveDocumentId(entry.project);
  }
  // Drops documents of other novels from a mixed list, so they never become tabs of this one.
  restore.removeIf([&](const ProjectDocument& d) { return d.projectId != entry.projectId; });
  s_.projectTabs->activate(entry.project);
  s_.workspace->activateProject(entry.projectId);
  const auto session = s_.workspace->currentSession();
  if (!session || session->project.id != entry.projectId) {
    // A novel without a session of its own gets an empty one, never the
    // previous novel's.
    spawnGuarded(s_.workspace->replaceDocuments(restore, activeId), QStringLiteral("record open documents"));
    auto making = s_.workspace->setCurrentProject(restore, entry.project, std::nullopt);
    co_await std::move(making);
    // The screen may have been destroyed during the await, and everything below touches its
    // members.
    if (!self) co_return;
  }
  {
    // Opening tabs one by one would otherwise run onDocumentTabsChanged() along the way and record
    // half-filled lists. It is called once below, when the set is complete.
    const QSignalBlocker block(&documentTabs_);
    documentTabs_.clear();
    for (const ProjectDocument& d : restore) documentTabs_.openOrActivate(d);
    if (activeId) {
      const int at = documentTabs_.indexOf(*activeId);
      // An active id whose document is not among the restored tabs gives a negative index and is
      // passed over.
      if (at >= 0) documentTabs_.select(at);
    }
  }
  std::optional<ProjectDocument> fallback;
  if (const auto s = s_.workspace->currentSession(); s && s->selectedDocument &&
                                                    s->selectedDocument->projectId == entry.projectId)
    fallback = s->selectedDocument;
  // Both fields are set before onDocumentTabsChanged(), because the rebuild() inside it shows the
  // empty state unless a novel is open and current.
  novelOpen_ = true;
  currentProject_ = entry.project;
  // Without an active tab the novel's selected document shows; it must not
  // leave the writing area empty.
  onDocumentTabsChanged(fallback);
  Q_EMIT currentProjectChanged();
}

void WorkspaceScreen::openProjectTabAt(int index) {
  spawnGuarded(activateProjectTab(index), QStringLiteral("activate novel tab"));
}

// Closes one novel, drops its session from the workspace and then loads the documents of whichever
// novel is active next. When none is left, the open documents are closed instead.
void WorkspaceScreen::closeProjectTabAt(int index) {
  if (!s_.projectTabs) return;
  const auto tabs = s_.projectTabs->tabs();
  if (index < 0 || index >= tabs.size()) return;
  // Copied before closeAt(), because the project id is still needed once the tab is gone.
  const auto entry = tabs[index];
  s_.projectTabs->closeAt(index);
  if (s_.workspace) s_.workspace->forgetProject(entry.projectId);
  const auto tabsNow = s_.projectTabs->tabs();
  const auto next = s_.projectTabs->activeTab();
  if (!next) {
    closeAllDocuments();
    return;
  }
  // The index is searched afresh in the shortened list: after closing the first of three tabs, the
  // other two have each moved down by one.
  for (int i = 0; i < tabsNow.size(); ++i)
    if (tabsNow[i].projectId == next->projectId) openProjectTabAt(i);
}

}  // namespace pnd
