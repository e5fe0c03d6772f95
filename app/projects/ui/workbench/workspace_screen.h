#pragma once

#include "projects/ui/workbench/chapter_editor_view.h"

// The whole content of the main window: rail, title bar, the page of the
// rail destination (library, workbench, simulator), the settings frame over
// the main column, and in the workbench the side bar, the document column
// and the right-hand panel, laid out by the window width.

#include "core/core_enums.h"
#include "shell/shell_enums.h"
#include "projects/store/project.h"
#include "projects/store/project_document.h"
#include "projects/workspace/document_tabs.h"
#include "projects/workspace/draft_review.h"
#include "shell/workspace/screen_scope.h"
#include "shell/workspace/workspace_layout.h"
#include "projects/workspace/workspace_file_drops.h"
#include "shell/ui/wallpaper_backdrop.h"
#include "projects/ui/workbench/missing_document_dialog.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QStackedWidget;
class QLabel;

namespace pnd {

class AppRail;
class AppThemeController;
class AssetDocumentWriter;
class AtomicFileStore;
class CommandBus;
class DocumentService;
class PendingEditsStore;
class ProjectRepository;
class ProjectTabs;
class SettingsService;
class SnackBar;
class WorkbenchArea;
class WindowFrame;
class WorkspaceController;
class WorkspaceScreen;
class WorkspaceTabBar;

struct WorkspaceServices {
  SettingsService* settings = nullptr;  // none after a failed start-up
  WorkspaceController* workspace = nullptr;
  ProjectTabs* projectTabs = nullptr;
  DocumentService* documents = nullptr;
  ProjectRepository* repository = nullptr;
  PendingEditsStore* pendingEdits = nullptr;
  AppThemeController* theme = nullptr;
  // The works folder, asked when used (the library, and where the folder
  // picker starts); it may move while the program runs.
  std::function<QString()> worksRoot;
  // The last novel is coming back: until endRestore() the workbench shows a
  // blank frame of its layout, never the "no novel open" page.
  bool restoring = false;
  // The page the screen opens on; only what it shows is built for the
  // first frame.
  AppRailDestination firstDestination = AppRailDestination::workbench;
};

// A view of another subsystem, built on demand; it reads and calls back
// through the screen (currentProject, openDocument, setPanel, showNotice …).
using HostedViewFactory = std::function<QWidget*(WorkspaceScreen& screen, QWidget* parent)>;
using HostedAction = std::function<void(WorkspaceScreen& screen)>;

// Empty factories show a placeholder page with the view's name.
struct WorkspaceHostedViews {
  HostedViewFactory sidebar;        // the file tree panel and account card
  HostedViewFactory settingsFrame;  // reads settingsSection(), calls closeSettings()
  HostedViewFactory library;
  HostedViewFactory simulator;
  HostedViewFactory assistantPanel;
  HostedViewFactory worldPanel;
  HostedViewFactory overview;
  HostedViewFactory memo;
  HostedViewFactory publish;
  HostedAction openNotices;
  // Adds what the bell shows over its icon (the unread dot).
  std::function<void(QWidget* bell)> decorateBell;
  HostedAction openCommunity;
  HostedAction openTutorial;
  HostedAction startNewNovel;
  // Opens a novel folder in the workbench for the shelf, the switcher and the
  // folder picker (a copy of a registered novel is asked about first).
  // Empty: the folder is loaded as it is.
  std::function<QCoro::Task<void>(WorkspaceScreen& screen, QString folder)> openNovel;
  // Imports one outside file into the open novel as a new document; none
  // when the writer cancelled. Empty: importing is not available.
  std::function<QCoro::Task<std::optional<ProjectDocument>>(WorkspaceScreen& screen, QString path)> importDocument;
  // The page of a document tab. Empty: the writing area's placeholder.
  ChapterEditorFactory chapterEditor;
  // The strip between the tab strip and the document area while an AI draft
  // waits for the writer: it shows draftReview(), follows
  // draftReviewChanged() and ends the review through finishDraftReview().
  // Empty: no strip.
  HostedViewFactory draftPreview;
  // The world rules document's writer: its versions and the way back to
  // one. Empty: the strip's "历史版本" is disabled with its reason.
  std::shared_ptr<const AssetDocumentWriter> worldRules;
  // After the world rules document went back to a version: its entry in the
  // novel's asset registry is marked as edited by AI (never fails).
  std::function<QCoro::Task<void>(QString projectId)> refreshWorldRulesAsset;
};

class WorkspaceScreen : public QWidget {
  Q_OBJECT
 public:
  WorkspaceScreen(WorkspaceServices services, WorkspaceHostedViews views, QWidget* parent = nullptr);
  ~WorkspaceScreen() override;

  // ---- state read by hosted views and tests ----
  const WorkspaceServices& services() const { return s_; }
  bool novelOpen() const { return novelOpen_; }
  const std::optional<Project>& currentProject() const { return currentProject_; }
  const std::optional<ProjectDocument>& currentDocument() const { return currentDocument_; }
  ProjectTab currentTab() const { return currentTab_; }
  AppRailDestination destination() const { return destination_; }
  bool simulatorActive() const { return simulatorActive_; }
  bool workbenchShown() const { return workbenchShown_; }
  bool settingsOpen() const { return settingsOpen_; }
  bool restoring() const { return restoring_; }
  int settingsSection() const { return settingsSection_; }
  bool sidebarVisible() const { return sidebarVisible_; }
  bool aiPanelVisible() const { return aiPanelVisible_; }
  AppRightPanelMode rightPanelMode() const { return rightPanelMode_; }
  // How often the writer was brought to the world panel.
  int worldEntryCount() const { return worldPanelRequests_; }
  WorkspaceLayout layoutNow() const { return layout_; }
  DocumentTabs& documentTabs() { return documentTabs_; }
  CommandBus* commandBus() const { return bus_; }
  ChapterEditorView* editorFor(const QString& documentId) const;
  WindowFrame* windowFrame() const { return frame_; }
  AppRail* rail() const { return rail_; }
  WorkspaceTabBar* tabBar() const { return tabBar_; }
  const QStringList& noticesShown() const { return notices_; }
  const WallpaperBackdrop& wallpaper() const { return backdrop_; }
  // Each hosted view built so far with the time its factory took ("AI 助手
  // 84.0 ms"), in order: the start-up trace's part of the workspace.
  const QStringList& hostedBuildTimes() const { return hostedBuildTimes_; }

  // ---- actions ----
  void goToDestination(AppRailDestination destination);
  void setPanel(int section);
  void openSettings() { setPanel(settingsSection_); }
  void closeSettings();
  void toggleAiPanel();
  void toggleSidebar();
  void selectSection(ProjectTab section);
  void selectRightPanelMode(AppRightPanelMode mode);
  // The right-hand panel's view of a mode, built now when the panel has not
  // shown it yet (a hand-off to the assistant while the panel is hidden).
  QWidget* rightPanelPage(AppRightPanelMode mode);
  // The world simulation's entries: the workbench comes forward with its
  // right panel on the world (remembered), and the world view goes back to
  // its lobby.
  void showWorldPanel();
  void runCommand(AppCommand command);
  void closeAllNovels();
  void showNotice(const QString& message);
  // A notice the writer must not miss (what the start finished or took
  // back): it stays until clicked or replaced, and waits for the screen to
  // show when it is not on screen yet.
  void showLastingNotice(const QString& message);
  void openTutorial();
  // The start-up's restore of the last novel ended (shown, failed or none).
  void endRestore();
  // Builds the right-hand panel the window will show, now rather than on
  // the turn after it first shows: a start that keeps the window off screen
  // until its chapter is in place builds it in that wait, so the first frame
  // shows it laid out.
  void buildShownPanel();

  QCoro::Task<void> loadNovel(QString folder);
  // The writer's open of a folder: through the hosted opener when there is one.
  QCoro::Task<void> openNovelFolder(QString folder);
  QCoro::Task<void> openDocument(ProjectDocument document);
  QCoro::Task<void> activateProjectTab(int index);
  void openProjectTabAt(int index);
  void closeProjectTabAt(int index);
  void closeAllDocuments();
  QCoro::Task<void> activateDocumentTab(int index);
  QCoro::Task<void> closeDocumentTab(int index);
  void moveDocumentTab(int from, int to) { documentTabs_.move(from, to); }
  QList<ProjectDocument> checkMissingTabFiles();
  // An entry of the open novel was moved from `from` to `to` (full paths):
  // open tabs of files at or below it follow to the moved files, their
  // editors with them. `documents` is the novel's index after the move.
  void followMovedEntry(const QString& from, const QString& to, const QList<ProjectDocument>& documents);
  // The tabs of the file at `path`, or of the files under the folder, close.
  void closeTabsUnder(const QString& path);

  // ---- the draft review ----
  const DraftReviewState& draftReview() const { return draftReview_; }
  // Shows an AI draft of a project document in the strip; `decision` hears
  // once whether the writer saves it (true) or cancels (false). The
  // producer writes the draft only on true.
  void presentDraft(PreviewDraft draft, std::function<void(bool adopt)> decision);
  // The world-rules generation the strip follows (none: it ended).
  void setDraftRun(std::optional<DraftRunView> run);
  // The strip's "确认并保存" (true) and "取消修改" (false).
  void finishDraftReview(bool adopt);
  // The strip's "历史版本": the world rules document of the open novel back
  // to a version the writer picks, its current text kept as a version first.
  QCoro::Task<void> rollbackToVersion();
  // Raised when the world rules document changed under the overview; the
  // overview tab is built anew.
  int overviewRevision() const { return overviewRevision_; }
  QWidget* draftStrip() const { return draftStrip_; }
  // Whether the world rules document can be taken back to a version here.
  bool worldRulesVersionsAvailable() const { return static_cast<bool>(views_.worldRules); }

  // ---- file drops ----
  // False while the settings frame is open, and on the publish tab of an
  // open novel (it has a drop zone of its own).
  bool acceptsFileDrops() const;
  bool dropHover() const { return dropHover_; }
  void setDropHover(bool hovering);
  // Whether the "松开导入文件" layer covers the window.
  bool dropOverlayShown() const;
  WorkspaceFileDrops& fileDrops() { return *drops_; }
  // Imports the first importable of the dropped paths, with its notices.
  void importDroppedFiles(const QStringList& paths) { drops_->importDroppedFiles(paths); }
  QCoro::Task<void> importFile(QString path);
  // Restores the controller's current novel and its tabs (set-up).
  QCoro::Task<void> restoreSession();

  // Tests: answers in place of the missing-file dialog.
  std::function<QCoro::Task<std::optional<MissingDocumentAnswer>>(const ProjectDocument&,
                                                                  const std::optional<ProjectDocument>&)>
      missingDocumentAnswer;

 Q_SIGNALS:
  void currentProjectChanged();
  void currentDocumentChanged();
  void destinationChanged(AppRailDestination destination);
  void rebuilt();
  void draftReviewChanged();

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  void setUp();
  // The parts the constructor puts together.
  void buildDocumentColumn();
  QWidget* buildEmptyState(QWidget* parent);
  // The page of a section tab, built on its first showing.
  QWidget* sectionPage(ProjectTab tab);
  void buildRightPanel();
  void setUpFileDrops();
  QWidget* makeNovelTabStrip(QWidget* parent);
  void rebuild();
  void relayout();
  void syncRightPanelMode();
  void updateWorkbenchShown();
  void onProjectTabsChanged();
  void onDocumentTabsChanged(std::optional<ProjectDocument> fallback = std::nullopt);
  void syncEditors();
  void installShortcuts();
  void refreshWallpaper();
  QWidget* hosted(const HostedViewFactory& f, const QString& name, QWidget* parent);
  QCoro::Task<std::optional<ProjectDocument>> findFollowCandidate(ProjectDocument missing);
  QCoro::Task<void> openProjectFolder();
  AppRailSelection railSelection() const;
  WorkspaceLayoutInput layoutInput() const;
  void followChatTextScale();
  // Shows or hides the draft strip as the review state says (built on its
  // first showing).
  void syncDraftStrip();
  void bumpOverviewRevision();

  WorkspaceServices s_;
  WorkspaceHostedViews views_;
  ScreenScope scope_;

  bool sidebarVisible_ = true;
  bool aiPanelVisible_ = true;
  // The side column the writer turned on last: it stays when only one fits
  // beside a readable chapter.
  std::optional<WorkspaceColumn> lastShown_;
  bool sidebarShownNow() const { return layout_.sidebarShown; }
  bool aiPanelShownNow() const { return aiPanelVisible_ && !layout_.aiPanelFolded; }
  bool novelOpen_ = false;
  bool restoring_ = false;
  bool settingsOpen_ = false;
  AppRailDestination destination_ = AppRailDestination::workbench;
  bool simulatorActive_ = false;
  bool workbenchShown_ = true;
  bool libraryVisited_ = false;
  bool simulatorVisited_ = false;
  int settingsSection_ = 0;
  std::optional<double> sidebarWidthOverride_;
  std::optional<double> aiPanelWidthOverride_;
  AppRightPanelMode rightPanelMode_ = AppRightPanelMode::assistant;
  int worldPanelRequests_ = 0;
  ProjectTab currentTab_ = ProjectTab::overview;
  std::optional<Project> currentProject_;
  std::optional<ProjectDocument> currentDocument_;
  DocumentTabs documentTabs_;
  CommandBus* bus_;
  WorkspaceLayout layout_;
  QStringList notices_;
  QString waitingNotice_;
  QStringList hostedBuildTimes_;

  AppRail* rail_;
  QWidget* mainColumn_;
  WindowFrame* frame_;
  QStackedWidget* pages_;
  QWidget* libraryPage_ = nullptr;
  QWidget* simulatorPage_ = nullptr;
  WorkbenchArea* workbench_;
  QWidget* sidebar_;
  QWidget* sidebarHandle_;
  QWidget* documentColumn_;
  WorkspaceTabBar* tabBar_;
  QStackedWidget* documentArea_;
  QWidget* emptyState_;
  QWidget* restoringPage_;
  QStackedWidget* editors_;
  QHash<ProjectTab, QWidget*> sectionPages_;
  QHash<ProjectTab, std::pair<HostedViewFactory, QString>> unbuiltSections_;
  QWidget* panelHandle_;
  QWidget* rightPanel_;
  QStackedWidget* rightStack_;
  QHash<AppRightPanelMode, std::pair<HostedViewFactory, QString>> unbuiltPanels_;
  bool panelBuildQueued_ = false;
  bool sidebarBuilt_ = false;
  QWidget* settingsLayer_ = nullptr;
  WindowFrame* settingsFrameBar_ = nullptr;
  SnackBar* snack_;
  std::tuple<bool, int, int, bool> shownPage_{};
  QHash<QString, ChapterEditorView*> editorById_;
  WallpaperBackdrop backdrop_;
  std::unique_ptr<WorkspaceFileDrops> drops_;
  QWidget* dropOverlay_ = nullptr;
  bool dropHover_ = false;
  bool inAppDragOver_ = false;
  DraftReviewState draftReview_;
  QWidget* draftSlot_ = nullptr;
  QWidget* draftStrip_ = nullptr;
  int overviewRevision_ = 0;
};

// The root view the composition root mounts after a successful start-up.
WorkspaceScreen* makeWorkspaceRoot(const WorkspaceServices& services, WorkspaceHostedViews views,
                                   QWidget* parent = nullptr);

}  // namespace pnd
