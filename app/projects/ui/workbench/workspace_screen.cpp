// The workspace screen's parts put together, its shortcuts, the first
// set-up and the painting of the wallpaper behind it.
#include "projects/ui/workbench/workspace_screen.h"

#include <utility>

#include "projects/ui/workbench/workspace_screen_parts.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/plugins.h"
#include "core/settings_service.h"
#include "projects/store/document_service.h"
#include "projects/workspace/pending_edits_store.h"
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
#include "projects/ui/workbench/novel_tab_strip.h"
#include "shell/ui/workspace/resize_handle.h"
#include "shell/ui/workspace/surface.h"
#include "shell/ui/workspace/window_frame.h"
#include "shell/ui/workspace/workbench_area.h"
#include "projects/ui/workbench/workspace_tab_bar.h"
#include "shell/workspace/app_commands.h"
#include "shell/startup_trace.h"

#include <QDragEnterEvent>
#include <QElapsedTimer>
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

QWidget* workbench::placeholderPage(const QString& name, QWidget* parent) {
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

QWidget* WorkspaceScreen::makeNovelTabStrip(QWidget* parent) {
  return new NovelTabStrip(s_.projectTabs, [this](int i) { openProjectTabAt(i); }, [this](int i) { closeProjectTabAt(i); },
                           parent);
}

WorkspaceScreen::WorkspaceScreen(WorkspaceServices services, WorkspaceHostedViews views, QWidget* parent)
    : QWidget(parent), s_(std::move(services)), views_(std::move(views)) {
  setObjectName(QStringLiteral("workspace-screen"));
  setAccessibleName(QStringLiteral("Pendraleth 主工作区"));
  setFocusPolicy(Qt::StrongFocus);
  bus_ = new CommandBus(this);
  restoring_ = s_.restoring;
  destination_ = s_.firstDestination == AppRailDestination::skills ? AppRailDestination::workbench : s_.firstDestination;
  libraryVisited_ = destination_ == AppRailDestination::library;
  simulatorVisited_ = simulatorActive_ = destination_ == AppRailDestination::simulator;
  if (s_.settings) rightPanelMode_ = s_.settings->rightPanelMode();

  rail_ = new AppRail(this);
  mainColumn_ = new Surface(this);
  auto* mainCol = new QVBoxLayout(mainColumn_);
  mainCol->setContentsMargins(0, 0, 0, 0);
  mainCol->setSpacing(0);
  WindowFrameInputs fi;
  fi.tabStrip = [this](QWidget* parent) -> QWidget* { return makeNovelTabStrip(parent); };
  fi.toggleAiPanel = [this] { toggleAiPanel(); };
  fi.toggleSidebar = [this] { toggleSidebar(); };
  // The toggles show what the writer sees: a column folded for want of
  // room shows as off, and turning it on brings it in.
  fi.aiPanelVisible = [this] { return aiPanelShownNow(); };
  fi.sidebarVisible = [this] { return sidebarShownNow(); };
  if (views_.openNotices) fi.openNotices = [this] { views_.openNotices(*this); };
  fi.decorateBell = views_.decorateBell;
  frame_ = new WindowFrame(fi, mainColumn_);
  mainCol->addWidget(frame_);
  pages_ = new QStackedWidget(mainColumn_);
  mainCol->addWidget(pages_, 1);

  libraryPage_ = new QWidget(pages_);  // an empty box until the first visit
  pages_->addWidget(libraryPage_);
  workbench_ = new WorkbenchArea([this] { return WorkbenchPlacement{layout_, aiPanelVisible_}; }, pages_);
  pages_->addWidget(workbench_);
  simulatorPage_ = new QWidget(pages_);
  pages_->addWidget(simulatorPage_);
  pages_->setCurrentIndex(1);

  // The side bar (the file tree, the account card) is built when the
  // workbench is first shown: a start on the shelf does without it.
  sidebarBuilt_ = destination_ == AppRailDestination::workbench;
  sidebar_ = sidebarBuilt_ ? hosted(views_.sidebar, QStringLiteral("文件栏"), workbench_) : new QWidget(workbench_);
  sidebarHandle_ = new ResizeHandle(QStringLiteral("resize-sidebar"), [this](double dx) {
    const StyleMetrics& m = AppPalette::of(this).metrics();
    sidebarWidthOverride_ = draggedSidebarWidth(layoutInput(), m, dx);
    relayout();
  }, workbench_);

  buildDocumentColumn();
  buildRightPanel();
  workbench_->setRegions({sidebar_, sidebarHandle_, documentColumn_, panelHandle_, rightPanel_});

  setUpFileDrops();
  snack_ = new SnackBar(this);
  // Over the page the writer looks at, never over the rail, the side bar
  // with its account card, or the editor's save status along the bottom.
  snack_->setArea([this] {
    QWidget* content = settingsLayer_                                ? settingsLayer_
                       : pages_->currentWidget() == workbench_ ? static_cast<QWidget*>(documentArea_)
                                                               : pages_->currentWidget();
    return QRect(content->mapTo(this, QPoint(0, 0)), content->size()).adjusted(0, 0, 0, -workbench::kNoticeFooter);
  });
  installShortcuts();
  setUp();
}

WorkspaceScreen::~WorkspaceScreen() {
  scope_.release();
  // Editors flush through the registry on their own; here they only leave.
  // They go with the screen's children, after this body: what a page tells
  // on its way out (the rescue copy it left) goes to the log, since the
  // screen that would show it is already being taken apart.
  // (The page interface has no meta-object of its own: a cast through it
  // would take every widget for a page.)
  for (QWidget* child : editors_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* page = dynamic_cast<ChapterEditorView*>(child)) {
      page->setNoticeSink({});
      page->setIsCurrent([] { return false; });
    }
  }
}

QWidget* WorkspaceScreen::hosted(const HostedViewFactory& f, const QString& name, QWidget* parent) {
  QElapsedTimer clock;
  clock.start();
  QWidget* w = f ? f(*this, parent) : nullptr;
  hostedBuildTimes_.append(name + u' ' + stepTimeText(clock.nsecsElapsed()));
  if (!w) w = workbench::placeholderPage(name, parent);
  // A view made inside its parent stays there: moving a built tree makes
  // the toolkit style every widget in it again.
  if (w->parentWidget() != parent) w->setParent(parent);
  return w;
}

void WorkspaceScreen::setUp() {
  if (s_.settings)
    scope_.listen(s_.settings, &SettingsService::changed, this, [this] {
      refreshWallpaper();
      followChatTextScale();
    });
  refreshWallpaper();
  // Files dropped on the window from the system's file manager.
  if (auto* plugin = platform::plugins().fileDrop()) {
    drops_->attach(*plugin);
    scope_.onRelease([plugin] {
      plugin->setDropHandler({});
      plugin->setHoverHandler({});
    });
  }
  if (s_.projectTabs)
    scope_.listen(s_.projectTabs, &ProjectTabs::changed, this, [this] { onProjectTabsChanged(); });
  scope_.listen(&documentTabs_, &DocumentTabs::changed, this, [this] { onDocumentTabsChanged(); });
  // A novel's pending edits that were refused on loading are named to the
  // writer once, with where the record was kept.
  if (s_.pendingEdits)
    scope_.listen(s_.pendingEdits, &PendingEditsStore::refused, this, [this] {
      for (const QString& line : s_.pendingEdits->takeRefusals()) showNotice(line);
    });
  scope_.listen(this, &WorkspaceScreen::destinationChanged, this, [this] { updateWorkbenchShown(); });
  scope_.listen(rail_, &AppRail::destinationChosen, this, [this](AppRailDestination d) { goToDestination(d); });
  scope_.listen(rail_, &AppRail::settingsChosen, this, [this] { openSettings(); });
  if (views_.openCommunity)
    scope_.listen(rail_, &AppRail::communityChosen, this, [this] { views_.openCommunity(*this); });
  else
    rail_->setItemNotReady(QStringLiteral("rail-community"), QStringLiteral("QQ群的面板还没有做好"));
  if (!views_.openTutorial) rail_->setItemNotReady(QStringLiteral("rail-tutorial"), QStringLiteral("教程还没有做好"));
  scope_.listen(rail_, &AppRail::tutorialChosen, this, [this] { openTutorial(); });
  spawnGuarded(restoreSession(), QStringLiteral("restore session"));
  updateWorkbenchShown();
  rebuild();
}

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
    const AppCommand cmd = c.command;
    scope_.listen(sc, &QShortcut::activated, this, [this, cmd] { runCommand(cmd); });
  }
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc->setObjectName(QStringLiteral("shortcut-dismiss"));
  esc->setContext(Qt::WindowShortcut);
  esc->setEnabled(false);
  scope_.listen(esc, &QShortcut::activated, this, [this] { runCommand(AppCommand::dismiss); });
}

void WorkspaceScreen::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayout();
}

void WorkspaceScreen::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  setFocus();
  relayout();
  if (!waitingNotice_.isEmpty()) snack_->show(std::exchange(waitingNotice_, QString()), 0);
}

void WorkspaceScreen::paintEvent(QPaintEvent*) {
  // The rail's slice (offset 0) and the main region's (offset the rail's
  // width) of a picture spread over the whole width: one paint covers both.
  QPainter p(this);
  backdrop_.paint(p, rect(), 0, width(), AppPalette::of(this));
}

// ---- destinations and panels --------------------------------------------------

// ---- commands --------------------------------------------------------------------

// ---- novels and documents ---------------------------------------------------------

}  // namespace pnd
