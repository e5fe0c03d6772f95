#pragma once

// "我的作品": every novel of the works root as cards or rows, with the
// search, the order and layout (kept in the settings), the continue-writing
// banner, the 30-day strip, the card actions and one message line.

#include "core/file_stamp.h"
#include "core/core_enums.h"
#include "projects/project_enums.h"
#include "library/novel_shelf.h"
#include "library/writing_stats.h"
#include "projects/store/cover_store.h"
#include "projects/store/project.h"
#include "shell/workspace/screen_scope.h"
#include "library/ui/library_trend_strip.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pnd {

struct UnreadableNovel;

class DocumentService;
class ProjectRepository;
class SegmentedControl;
class SettingsService;
class ShelfGrid;
struct NovelSurfaceInputs;

struct LibraryInputs {
  // The works folder, asked at each listing (it may have moved).
  std::function<QString()> worksRoot;
  QString worksFolder() const { return worksRoot ? worksRoot() : QString(); }
  // The folder of the novel open in the workbench, when one is.
  std::function<std::optional<QString>()> currentNovelPath;
  std::function<void(const QString& folder)> openNovel;
  // Brings the workbench of the open novel to the front. Empty: opening the
  // open novel only says that it is open.
  std::function<void()> showWorkbench;
  // Empty: the control is shown disabled with a tooltip.
  std::function<void()> startNewNovel;
  std::function<void()> importPackage;
  std::function<void()> exportCurrent;
  std::function<void()> afterCurrentNovelTrashed;
  // Lands every pending chapter save before the open novel's folder moves.
  std::function<QCoro::Task<void>()> flushOpenChapters;
  // Whether a novel tab of the workbench other than the current one holds
  // this folder, and the closing of that tab. Unset: no background tabs.
  std::function<bool(const QString& folder)> openInBackgroundTab;
  std::function<void(const QString& folder)> closeBackgroundTab;
  ProjectRepository* repository = nullptr;
  DocumentService* documents = nullptr;
  SettingsService* settings = nullptr;
  std::shared_ptr<const CoverStore> covers;
  PathRevealFunction reveal;
  // The image chosen for a cover upload; none when cancelled.
  std::function<std::optional<QString>(QWidget* context)> pickCoverImage;
  LocalClock clock;
  NovelShelf shelf;
};

// The library's key of a novel folder comparison.
bool sameNovelFolder(const QString& a, const QString& b);
// The card menu, entries keyed "library-menu-…"; export only for the open novel.
QMenu* buildCardMenu(bool isCurrent, QWidget* parent);

class NovelLibraryScreen : public QWidget {
  Q_OBJECT
 public:
  explicit NovelLibraryScreen(LibraryInputs inputs, QWidget* parent = nullptr);
  ~NovelLibraryScreen() override;

  // The workspace calls it each time it shows the library again.
  Q_INVOKABLE void reload();
  QCoro::Task<void> reloadNow();

  const QList<Project>& novels() const { return novels_; }
  QList<Project> shownNovels() const;
  const QHash<QString, qint64>& wordTotals() const { return wordTotals_; }
  const QMap<QString, qint64>& todayWords() const { return todayWords_; }
  const std::optional<LastChapterRef>& lastChapter() const { return lastChapter_; }
  ProjectLibrarySort sort() const { return sort_; }
  ProjectLibraryView view() const { return view_; }
  bool loading() const { return loading_; }
  QString message() const { return message_; }
  int trendRevision() const { return trendRevision_; }
  ProjectCover coverOf(const Project& project) const;
  bool isCurrent(const Project& project) const;
  bool inBackgroundTab(const Project& project) const;
  // What runs before a rename or a move to the bin: the open novel's saves,
  // or a background tab's saves and its closing; nothing otherwise.
  std::function<QCoro::Task<void>()> beforeMoving(const Project& project, bool current, bool inBackground) const;
  LibraryTrendStrip* trendStrip() const { return trend_; }

  void setSort(ProjectLibrarySort sort);
  void setView(ProjectLibraryView view);
  void setSearchText(const QString& text);
  void showMessage(const QString& message);
  void showUnreadable(const QList<UnreadableNovel>& unreadable);

  QCoro::Task<void> openProject(Project project);
  QCoro::Task<void> runAction(Project project, ProjectCardAction action);

 Q_SIGNALS:
  void reloaded();
  void sideLoadsFinished();

 private:
  // dataChanged false: only the search or the order changed, so the cards
  // already built are shown again in the new order.
  void buildShelf(bool dataChanged = true);
  void buildBanner();
  void updateHeader();
  QCoro::Task<void> loadSideFields(QList<Project> projects);
  void applyDiskCounts(QHash<QString, qint64>& totals) const;
  QCoro::Task<void> changeCover(Project project);
  QCoro::Task<void> rename(Project project);
  QCoro::Task<void> moveToTrash(Project project);
  void reveal(const Project& project);
  QWidget* makeCard(const Project& project, int cardWidth, QWidget* parent);
  QWidget* makeRow(const Project& project, QWidget* parent);
  NovelSurfaceInputs surfaceOf(const Project& project);
  QString metaLine(const Project& project) const;
  QString documentIndexPath() const;
  // The open novel and each card's line, for these novels and totals.
  QStringList shownSignature(const QList<Project>& projects, const QHash<QString, qint64>& totals) const;
  QDateTime now() const;

  LibraryInputs in_;
  ScreenScope scope_;
  QList<Project> novels_;
  QHash<QString, qint64> wordTotals_;
  // Chapter words counted from the files of novels the index holds nothing
  // of; an index total above 0 wins.
  QHash<QString, qint64> countedOnDisk_;
  // The index's word totals as last summed: for which file and which novels.
  struct IndexWords {
    FileStamp stamp;
    QStringList novels;
    QHash<QString, qint64> totals;
  } indexWords_;
  // What the cards were last built from beyond the novels and covers: the
  // open novel and each card's line (its words and how long ago it changed).
  QStringList shownSignature_;
  QMap<QString, ProjectCover> covers_;
  QMap<QString, qint64> todayWords_;
  std::optional<QString> lastChapterKey_;
  std::optional<LastChapterRef> lastChapter_;
  bool loading_ = true;
  bool everLoaded_ = false;
  QString message_;
  QString searchText_;
  ProjectLibrarySort sort_ = ProjectLibrarySort::recent;
  ProjectLibraryView view_ = ProjectLibraryView::grid;
  int trendRevision_ = 0;

  QLabel* count_;
  QLineEdit* search_;
  QToolButton* searchClear_;
  QStackedWidget* body_;
  QWidget* banner_;
  LibraryTrendStrip* trend_;
  SegmentedControl* sortControl_;
  SegmentedControl* viewControl_;
  QWidget* shelfHost_;
  ShelfGrid* grid_ = nullptr;
  QWidget* newTile_ = nullptr;
  QHash<QString, QWidget*> cards_;
  QVBoxLayout* shelfLayout_;
  QLabel* message_label_;
  // The novels whose record could not be read, one line each.
  QLabel* unreadable_label_;
};

}  // namespace pnd
