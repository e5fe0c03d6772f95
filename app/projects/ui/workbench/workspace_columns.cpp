// The workbench's columns: the document column (tab bar, the empty state,
// the editor pages and the section pages) and the right-hand panel with its
// mode bar.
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
#include "shell/ui/theme_controller.h"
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
#include <QVBoxLayout>

namespace pnd {

// Fills the document column from top to bottom: tab bar, draft slot, then the stack of pages,
// which takes the remaining height. workbench_ must exist already, and views_ must be filled,
// since the factories are copied out of it here. Afterwards sectionPages_ has an entry for the
// writing area and for each of the four other sections.
void WorkspaceScreen::buildDocumentColumn() {
  documentColumn_ = new Surface(workbench_);
  documentColumn_->setObjectName(QStringLiteral("document-column"));
  documentColumn_->setAccessibleName(QStringLiteral("工作区"));
  auto* docCol = new QVBoxLayout(documentColumn_);
  docCol->setContentsMargins(0, 0, 0, 0);
  docCol->setSpacing(0);
  tabBar_ = new WorkspaceTabBar(documentColumn_);
  tabBar_->onSelectSection = [this](ProjectTab t) { selectSection(t); };
  // Activating and closing are coroutines. The tab bar's callbacks cannot await them, so they run
  // through spawnGuarded with a label; moving a tab is done at once.
  tabBar_->onActivateDocument = [this](int i) {
    spawnGuarded(activateDocumentTab(i), QStringLiteral("activate document tab"));
  };
  tabBar_->onCloseDocument = [this](int i) { spawnGuarded(closeDocumentTab(i), QStringLiteral("close document tab")); };
  tabBar_->onMoveDocument = [this](int from, int to) { moveDocumentTab(from, to); };
  docCol->addWidget(tabBar_);
  // The draft strip's place: empty and hidden until a draft waits.
  draftSlot_ = new QWidget(documentColumn_);
  draftSlot_->setObjectName(QStringLiteral("draft-strip-slot"));
  auto* slotLayout = new QVBoxLayout(draftSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  slotLayout->setSpacing(0);
  draftSlot_->setVisible(false);
  docCol->addWidget(draftSlot_);
  documentArea_ = new QStackedWidget(documentColumn_);
  docCol->addWidget(documentArea_, 1);

  // Must be set before sectionPage is used, which falls back to it for a tab that has no page.
  emptyState_ = buildEmptyState(documentArea_);
  documentArea_->addWidget(emptyState_);
  restoringPage_ = new QWidget(documentArea_);
  restoringPage_->setObjectName(QStringLiteral("workspace-restoring"));
  documentArea_->addWidget(restoringPage_);
  editors_ = new QStackedWidget(documentArea_);
  editors_->setObjectName(QStringLiteral("writing-area"));
  // The placeholder has to stay at index 0: syncEditors switches to that index when there is no
  // editor to show.
  editors_->addWidget(workbench::placeholderPage(QStringLiteral("写作区"), editors_));
  documentArea_->addWidget(editors_);
  // The writing section is the editor stack itself. It has no entry in unbuiltSections_, so
  // sectionPage returns it without building anything.
  sectionPages_.insert(ProjectTab::writing, editors_);
  // The overview, the memo board and the import page are built when their
  // tab is first shown: a start that comes back to a chapter builds none.
  for (const auto& [tab, factory, name] : {std::tuple{ProjectTab::overview, &views_.overview, QStringLiteral("总览")},
                                          std::tuple{ProjectTab::memo, &views_.memo, QStringLiteral("备忘录")},
                                          std::tuple{ProjectTab::publish, &views_.publish, QStringLiteral("导入导出")}}) {
    // An empty widget holds the section's place in the stack until sectionPage swaps in the real
    // page. The factory is copied next to it, so the later build does not read views_.
    sectionPages_.insert(tab, new QWidget(documentArea_));
    unbuiltSections_.insert(tab, {*factory, name});
  }
  {
    auto* retired = workbench::placeholderPage(QStringLiteral("这一栏的工具已下线"), documentArea_);
    retired->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively);
    // Only labels without an object name get the new sentence; named ones keep their text.
    for (auto* l : retired->findChildren<QLabel*>())
      if (l->objectName().isEmpty()) l->setText(QStringLiteral("原来的实验性工具已经下线，这里暂时空着。"));
    sectionPages_.insert(ProjectTab::toolbox, retired);
  }
  for (ProjectTab t : {ProjectTab::overview, ProjectTab::memo, ProjectTab::publish, ProjectTab::toolbox})
    documentArea_->addWidget(sectionPages_.value(t));

}

QWidget* WorkspaceScreen::sectionPage(ProjectTab tab) {
  const auto unbuilt = unbuiltSections_.constFind(tab);
  if (unbuilt == unbuiltSections_.cend()) return sectionPages_.value(tab, emptyState_);
  // A copy of the entry, needed because the next line removes it from the map. Removing it before
  // the build also means that a nested request for the same tab does not build a second page.
  const auto [factory, name] = *unbuilt;
  unbuiltSections_.remove(tab);
  QWidget* stand = sectionPages_.value(tab);
  QWidget* page = hosted(factory, name, documentArea_);
  documentArea_->insertWidget(documentArea_->indexOf(stand), page);
  documentArea_->removeWidget(stand);
  stand->deleteLater();
  sectionPages_.insert(tab, page);
  return page;
}

// Builds the page shown while no novel is open, with buttons to create or load one. Stretches
// above and below keep the box centred, and its width is capped at 420.
QWidget* WorkspaceScreen::buildEmptyState(QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("workspace-empty-state"));
  {
    auto* outer = new QVBoxLayout(page);
    outer->addStretch(1);
    auto* box = new QWidget(page);
    box->setMaximumWidth(420);
    auto* col = new QVBoxLayout(box);
    col->setSpacing(12);
    auto* icon = new QLabel(box);
    icon->setFixedSize(56, 56);
    {
      // 112 by 112 pixels at a ratio of 2 is drawn as 56 by 56, which keeps the glyph sharp on
      // high-density screens.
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
    // The flow for a new novel is supplied from outside. When it is absent the button is marked as
    // not ready, with a sentence saying so, and gets no click handler.
    if (views_.startNewNovel)
      scope_.listen(create, &QPushButton::clicked, this, [this] { views_.startNewNovel(*this); });
    else
      markNotReady(create, QStringLiteral("新建小说的流程还没有做好"));
    // Loading goes through the command, not through a direct call of its own.
    scope_.listen(load, &QPushButton::clicked, this, [this] { runCommand(AppCommand::openProject); });
    outer->addWidget(box, 0, Qt::AlignHCenter);
    outer->addStretch(1);
  }
  return page;
}

// Builds the resize handle and the right-hand panel: a mode bar on top and a stack with one place
// per mode below. No mode's panel is created here; rightPanelPage does that on request.
void WorkspaceScreen::buildRightPanel() {
  panelHandle_ = new ResizeHandle(QStringLiteral("resize-ai-panel"), [this](double dx) {
    const StyleMetrics& m = AppPalette::of(this).metrics();
    // The dragged width is kept as an override and the layout is run again, so the drag does not
    // resize the panel directly.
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
    // The bar's 40 less margins of 4 above and below leaves exactly the track's 32; the track's
    // own margins of 2 leave 28 for a segment.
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
      segment->setObjectName(QStringLiteral("right-panel-mode-") +
                             (mode == AppRightPanelMode::assistant ? QStringLiteral("assistant") : QStringLiteral("world")));
      segment->setCheckable(true);
      segment->setFlat(true);
      segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      scope_.listen(segment, &QPushButton::clicked, this, [this, mode] { selectRightPanelMode(mode); });
      // Equal stretch gives both segments the same share of the track, whatever the length of
      // their text.
      trackRow->addWidget(segment, 1);
    }
    barRow->addWidget(caption);
    barRow->addWidget(track, 1);
    col->addWidget(modeBar);
    rightStack_ = new QStackedWidget(rightPanel_);
    rightStack_->setObjectName(QStringLiteral("right-panel-stack"));
    // Each mode's panel is built when the right-hand panel first shows it
    // (or a hand-off needs it): a start on the shelf builds neither, and
    // the window maps without them.
    for (const auto& [mode, factory, name] :
         {std::tuple{AppRightPanelMode::assistant, &views_.assistantPanel, QStringLiteral("AI 助手")},
          std::tuple{AppRightPanelMode::world, &views_.worldPanel, QStringLiteral("AI世界模拟")}}) {
      // The order fixes the indexes, assistant 0 and world 1. rightPanelPage and
      // followChatTextScale rely on these numbers, so the list must not be reordered alone.
      rightStack_->addWidget(new QWidget(rightStack_));
      unbuiltPanels_.insert(mode, {*factory, name});
    }
    col->addWidget(rightStack_, 1);
  }
}

// Gives the panel page of a mode, building it on the first call in the same way as sectionPage,
// but with the stack's current page kept as it was.
QWidget* WorkspaceScreen::rightPanelPage(AppRightPanelMode mode) {
  const int index = mode == AppRightPanelMode::world ? 1 : 0;
  const auto unbuilt = unbuiltPanels_.constFind(mode);
  if (unbuilt == unbuiltPanels_.cend()) return rightStack_->widget(index);
  const auto [factory, name] = *unbuilt;
  // Must come before followChatTextScale below, which does nothing while the assistant is still
  // listed as unbuilt.
  unbuiltPanels_.remove(mode);
  QWidget* stand = rightStack_->widget(index);
  // Read before the swap, since inserting and removing pages can move the stack's current index.
  const bool current = rightStack_->currentIndex() == index;
  QWidget* page = hosted(factory, name, rightStack_);
  rightStack_->insertWidget(index, page);
  rightStack_->removeWidget(stand);
  stand->deleteLater();
  if (current) rightStack_->setCurrentIndex(index);
  if (mode == AppRightPanelMode::assistant) followChatTextScale();
  // Takes the last recorded build time, so it has to follow the hosted call, and the list must not
  // be empty here.
  logLine(workbench::kLogPrefix, QStringLiteral("右侧面板建好了：") + hostedBuildTimes_.constLast());
  return page;
}

// The assistant panel shows its text at the writer's chat size, and follows
// a change on the appearance page while it is shown.
void WorkspaceScreen::followChatTextScale() {
  // Nothing is lost by returning while the panel is unbuilt: rightPanelPage calls this again once
  // the assistant exists.
  if (!s_.settings || unbuiltPanels_.contains(AppRightPanelMode::assistant)) return;
  if (QWidget* page = rightStack_->widget(0)) setChatTextScale(page, chatTextScale(s_.settings->appearance()));
}

}  // namespace pnd
