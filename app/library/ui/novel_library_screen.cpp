/*
 * Builds the library page and keeps it in step with the novels on disk. The constructor makes the
 * fixed widgets once and starts a reload, which lists the folders, sums the words and looks up the
 * covers into novels_, wordTotals_ and covers_, then starts a second pass for the slower figures.
 * Both passes redraw header, banner and shelf from those members only when something visible
 * changed, while sorting, searching and switching the view redraw the shelf without reading the
 * disk. The coroutines run on the screen's thread and hand file work to workers, so each must test
 * its QPointer after a co_await before it touches a member.
 */
#include "library/ui/novel_library_screen.h"

#include "library/ui/library_trend_strip.h"
#include "library/ui/shelf_tiles.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings_service.h"
#include "core/text.h"
#include "library/cover_upload.h"
#include "library/shelf_texts.h"
#include "library/ui/book_cover.h"
#include "library/ui/cover_picker.h"
#include "library/ui/elided_label.h"
#include "library/ui/shelf_dialogs.h"
#include "projects/store/document_service.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_directory.h"
#include "projects/store/project_paths.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/painters.h"
#include "shell/ui/workspace/window_frame.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace pnd {

namespace {
const QString kTag = QStringLiteral("[pendraleth] ");
}  // namespace

// ---- the menu ------------------------------------------------------------------------

bool sameNovelFolder(const QString& a, const QString& b) { return pathKey(a) == pathKey(b); }

// Builds the menu without running it. Each action carries its ProjectCardAction as an int in
// data(), so the choice can be read back without looking at the label.
QMenu* buildCardMenu(bool isCurrent, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("library-card-menu"));
  const QColor iconColour = qcolor(AppPalette::of(parent).textSecondary);
  const struct {
    Glyph glyph;
    const char16_t* label;
    const char16_t* key;
    ProjectCardAction action;
  } entries[] = {{Glyph::refresh, u"换封面", u"library-menu-change-cover", ProjectCardAction::changeCover},
                 {Glyph::note, u"重命名", u"library-menu-rename", ProjectCardAction::rename},
                 {Glyph::trash, u"移到回收站", u"library-menu-trash", ProjectCardAction::moveToTrash},
                 {Glyph::folder, u"在文件管理器中打开", u"library-menu-reveal", ProjectCardAction::revealInExplorer},
                 {Glyph::arrowUp, u"导出这本", u"library-menu-export", ProjectCardAction::export_}};
  for (const auto& e : entries) {
    const bool exportEntry = e.action == ProjectCardAction::export_;
    QString label = QString::fromUtf16(e.label);
    // The export entry stays visible for a novel that is not open, but disabled and with the
    // reason in its label.
    if (exportEntry && !isCurrent) label += QStringLiteral("  （先打开这本）");
    QAction* a = menu->addAction(glyphIcon(e.glyph, iconColour, 16), label);
    a->setObjectName(QString::fromUtf16(e.key));
    a->setData(int(e.action));
    if (exportEntry) a->setEnabled(isCurrent);
  }
  return menu;
}

// ---- the screen ----------------------------------------------------------------------

NovelLibraryScreen::NovelLibraryScreen(LibraryInputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName(QStringLiteral("library-screen"));
  // From here on covers is never null; changeCover and reloadNow use it without a test.
  if (!in_.covers) in_.covers = std::make_shared<CoverStore>();
  // Read before the two segmented controls are made, as they take their first selection from sort_
  // and view_. Without settings the members keep their initial values, and setSort and setView
  // save nothing.
  if (in_.settings) {
    sort_ = in_.settings->appearance().librarySort();
    view_ = in_.settings->appearance().libraryView();
  }
  const int margin = int(styleGap(this, 20));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(margin, margin, margin, margin);
  col->setSpacing(int(styleGap(this, 8)));

  // Header: title and count at the left, search and buttons at the right.
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = plainText(QStringLiteral("我的作品"), this, nullptr, "24");
  title->setProperty("pndWeight", QStringLiteral("600"));
  titles->addWidget(title);
  count_ = plainText(QString(), this, "tertiary", "12");
  count_->setObjectName(QStringLiteral("library-count"));
  titles->addWidget(count_);
  header->addLayout(titles);
  header->addStretch(1);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("library-search"));
  search_->setPlaceholderText(QStringLiteral("搜索作品"));
  search_->setFixedWidth(220);
  search_->addAction(glyphIcon(Glyph::search, qcolor(AppPalette::of(this).textTertiary), 16), QLineEdit::LeadingPosition);
  // A child of the search field and in no layout, so setSearchText places it by hand.
  searchClear_ = shelfIconButton(Glyph::cross, QStringLiteral("清空搜索"), QStringLiteral("library-search-clear"), search_);
  searchClear_->hide();
  scope_.listen(search_, &QLineEdit::textChanged, this, [this](const QString& t) { setSearchText(t); });
  // Only empties the field; the textChanged connection above then does the rest through
  // setSearchText.
  scope_.listen(searchClear_, &QToolButton::clicked, this, [this] { search_->clear(); });
  header->addWidget(search_, 0, Qt::AlignVCenter);
  auto* import = new QPushButton(glyphIcon(Glyph::arrowDown, qcolor(AppPalette::of(this).textSecondary), 16),
                                 QStringLiteral("导入"), this);
  import->setObjectName(QStringLiteral("library-import"));
  if (in_.importPackage) scope_.listen(import, &QPushButton::clicked, this, [this] { in_.importPackage(); });
  else markNotReady(import, QStringLiteral("导入项目包还没有做好"));
  header->addWidget(import, 0, Qt::AlignVCenter);
  auto* create = new QPushButton(QStringLiteral("＋ 新建作品"), this);
  create->setObjectName(QStringLiteral("library-new"));
  create->setProperty("pndRole", QStringLiteral("primary"));
  if (in_.startNewNovel) scope_.listen(create, &QPushButton::clicked, this, [this] { in_.startNewNovel(); });
  else markNotReady(create, QStringLiteral("新建作品还没有做好"));
  header->addWidget(create, 0, Qt::AlignVCenter);
  col->addLayout(header);

  // The order in which pages are added fixes the indexes reloadNow uses: 0 for loading, 1 for the
  // empty library, 2 for the shelf.
  body_ = new QStackedWidget(this);
  auto* loadingPage = plainText(QStringLiteral("读取中…"), body_, "tertiary");
  loadingPage->setObjectName(QStringLiteral("library-loading"));
  loadingPage->setAlignment(Qt::AlignCenter);
  body_->addWidget(loadingPage);
  auto* empty = plainText(QStringLiteral("作品库还是空的\n点右上角「新建作品」开始写第一本"), body_, "secondary", "13");
  empty->setObjectName(QStringLiteral("library-empty"));
  empty->setAlignment(Qt::AlignCenter);
  body_->addWidget(empty);

  auto* scroll = new QScrollArea(body_);
  scroll->setObjectName(QStringLiteral("library-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("library-content"));
  content->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  auto* contentCol = new QVBoxLayout(content);
  contentCol->setContentsMargins(0, 0, 4, 0);
  contentCol->setSpacing(0);
  banner_ = new QFrame(content);
  banner_->setObjectName(QStringLiteral("library-resume-banner"));
  banner_->setProperty("pndRole", QStringLiteral("card"));
  // The layout installs itself on the banner and starts out empty; buildBanner fetches it again
  // through banner_->layout() and relies on its being a QHBoxLayout.
  new QHBoxLayout(banner_);
  contentCol->addWidget(banner_);
  contentCol->addSpacing(12);
  trend_ = new LibraryTrendStrip(in_.worksRoot, in_.clock, content);
  contentCol->addWidget(trend_);
  contentCol->addSpacing(12);
  auto* section = new QHBoxLayout;
  section->addWidget(plainText(QStringLiteral("全部作品"), content, nullptr, "14"));
  section->addStretch(1);
  sortControl_ = new SegmentedControl(QStringLiteral("library-sort"),
                                      {{QStringLiteral("recent"), QStringLiteral("最近")},
                                       {QStringLiteral("words"), QStringLiteral("字数")},
                                       {QStringLiteral("title"), QStringLiteral("书名")}},
                                      content);
  // Set before onChosen is assigned, so the first selection cannot reach setSort, which would need
  // shelfLayout_ before it exists. The keys given above have to match the names valueName and
  // enumFromNameOr use.
  sortControl_->setCurrent(valueName(sort_));
  sortControl_->onChosen = [this](const QString& key) {
    // A key that names no sort order falls back to recent.
    setSort(enumFromNameOr(key, ProjectLibrarySort::recent));
  };
  section->addWidget(sortControl_);
  section->addSpacing(12);
  viewControl_ = new SegmentedControl(QStringLiteral("library-view"),
                                      {{QStringLiteral("grid"), QStringLiteral("网格")}, {QStringLiteral("list"), QStringLiteral("列表")}},
                                      content);
  viewControl_->setCurrent(valueName(view_));
  viewControl_->onChosen = [this](const QString& key) { setView(enumFromNameOr(key, ProjectLibraryView::grid)); };
  section->addWidget(viewControl_);
  contentCol->addLayout(section);
  contentCol->addSpacing(8);
  shelfHost_ = new QWidget(content);
  shelfHost_->setObjectName(QStringLiteral("library-shelf"));
  shelfLayout_ = new QVBoxLayout(shelfHost_);
  shelfLayout_->setContentsMargins(0, 0, 0, 0);
  shelfLayout_->setSpacing(int(styleGap(this, 8)));
  contentCol->addWidget(shelfHost_);
  contentCol->addStretch(1);
  scroll->setWidget(content);
  body_->addWidget(scroll);
  col->addWidget(body_, 1);

  // This label and the message label sit below the stack instead of inside a page, so they can
  // show whichever page is up.
  unreadable_label_ = plainText(QString(), this, "alert");
  unreadable_label_->setObjectName(QStringLiteral("library-unreadable"));
  unreadable_label_->setWordWrap(true);
  unreadable_label_->hide();
  col->addWidget(unreadable_label_);

  message_label_ = plainText(QString(), this, "secondary");
  message_label_->setObjectName(QStringLiteral("library-message"));
  message_label_->setWordWrap(true);
  message_label_->hide();
  col->addWidget(message_label_);

  // Must come after all the widgets are made: QCoro tasks start at once, so reload() runs the
  // first stretch of reloadNow, which switches body_, before the constructor returns.
  updateHeader();
  reload();
}

NovelLibraryScreen::~NovelLibraryScreen() = default;

// The clock from the inputs, when there is one, decides what "now" means for the relative times on
// the cards.
QDateTime NovelLibraryScreen::now() const { return in_.clock ? in_.clock() : QDateTime::currentDateTime(); }

// A missing callback, no path and an empty path all mean that no novel is open. Paths are compared
// through pathKey, not as raw text.
bool NovelLibraryScreen::isCurrent(const Project& project) const {
  const auto current = in_.currentNovelPath ? in_.currentNovelPath() : std::nullopt;
  return current && !current->isEmpty() && sameNovelFolder(*current, project.directoryPath);
}

// Until a reload has filled covers_, or for a novel it has no entry for, the cover is derived from
// the name, so a card always has one to draw.
ProjectCover NovelLibraryScreen::coverOf(const Project& project) const {
  const auto it = covers_.find(project.id);
  return it != covers_.end() ? *it : automaticCover(project.name);
}

namespace {
// Stands in for readIndex in reloadNow: it has the same task type, so both can be assigned to
// `reading`, and it finishes at once with no rows.
QCoro::Task<JsonRecords> noRows() { co_return JsonRecords{}; }

// A card's line: its words and how long ago the novel changed.
QString metaLineOf(const Project& project, const QHash<QString, qint64>& totals, const QDateTime& now) {
  // A novel missing from the totals counts as 0 words. The stored milliseconds are read as UTC.
  return formatWordCount(totals.value(novelWordsKey(project), 0)) + QStringLiteral(" · ") +
         formatRelativeTime(QDateTime::fromMSecsSinceEpoch(project.updatedAt.at.millis(), Qt::UTC), now);
}

// What the word totals were summed for: each novel's key and id.
QStringList wordsKeysOf(const QList<Project>& projects) {
  // The list keeps the order of the projects, so the same novels in another order also count as a
  // change and have the index read again.
  QStringList out;
  out.reserve(projects.size());
  for (const Project& p : projects) out.append(novelWordsKey(p) + u'\n' + p.id);
  return out;
}
}  // namespace

// Each part of the condition guards the pointer the next one follows, so the order matters.
// reloadNow uses the path to stamp the index file.
QString NovelLibraryScreen::documentIndexPath() const {
  // An index not ready yet reads as empty: nothing to keep totals of.
  if (!in_.documents || !in_.documents->collections() || !in_.documents->collections()->isReady() ||
      !in_.documents->collections()->storage())
    return {};
  return in_.documents->collections()->storage()->collectionPath(QString::fromUtf16(kDocumentsCollection));
}

// Starts a reload without waiting for it. Code that has to act on the result, such as rename,
// awaits reloadNow instead.
void NovelLibraryScreen::reload() { spawnGuarded(reloadNow(), QStringLiteral("library reload")); }

// Starts its slow parts early and awaits them later, so that listing, index and covers overlap.
// The members the cards are drawn from are replaced together near the end, with no wait between
// them, so a redraw never sees new novels with old covers.
QCoro::Task<void> NovelLibraryScreen::reloadNow() {
  QPointer<NovelLibraryScreen> self(this);
  loading_ = true;
  // Only the first load shows the loading page; later ones leave the shelf visible while they
  // work.
  if (!everLoaded_) body_->setCurrentIndex(0);
  ProjectDirectory directory(in_.repository);
  // The folders are listed on workers while the document index is looked
  // at on another. Its rows (a megabyte for 500 novels, most of a warm
  // reload) are parsed again only when its file is not the one the last
  // totals came from, or the novels they were summed for changed. The look
  // goes first, before the listing takes the workers.
  const QString indexPath = documentIndexPath();
  // The worker gets a copy of the path and nothing of the screen, which may be gone before it
  // finishes.
  auto stamping = QtConcurrent::run([indexPath] { return FileStamp::of(indexPath); });
  auto listing = directory.listProjects(in_.worksFolder());
  const FileStamp stamp = co_await std::move(stamping);
  if (!self) co_return;
  // The cached totals count only if the index file exists and its stamp equals the one they were
  // summed under. With no file this is never true, and each reload sums afresh.
  bool indexKnown = stamp.exists && indexWords_.stamp == stamp;
  // Starts reading the index while the folders are still being listed, on the guess that the set
  // of novels will not have changed.
  auto reading = in_.documents && !indexKnown ? in_.documents->readIndex() : noRows();
  auto listed = co_await std::move(listing);
  if (!self) co_return;
  if (const auto* e = listed.errorOrNull()) {
    loading_ = false;
    // If nothing was ever loaded, the empty page replaces the loading one; otherwise the old shelf
    // stays up beside the error message.
    if (!everLoaded_) body_->setCurrentIndex(1);
    showMessage(QStringLiteral("读取小说目录失败：") + e->message());
    co_return;
  }
  QList<Project> projects = listed.value().novels;
  // The covers are looked up while the index is still being read.
  auto loadingCovers = in_.covers->loadAll(projects);
  showUnreadable(listed.value().unreadable);
  QStringList summedFor = wordsKeysOf(projects);
  // The file can be unchanged while the shelf is not: when a folder is copied in, the stamp still
  // matches but the list has one entry more, and the cached totals know nothing of that novel. The
  // index is then read after all.
  if (indexKnown && summedFor != indexWords_.novels) {
    indexKnown = false;
    reading = in_.documents ? in_.documents->readIndex() : noRows();
  }
  JsonRecords rows = co_await std::move(reading);
  if (!self) co_return;
  // When the cache still holds, `rows` is empty and must not be summed, or every novel would drop
  // to 0.
  if (!indexKnown) {
    indexWords_.totals = sumWordsByProject(rows, projects);
    indexWords_.novels = std::move(summedFor);
    // A stamp taken before the read: a file changed while it was read is
    // read again next time.
    indexWords_.stamp = stamp;
  }
  // A copy, so that the disk counts added next do not get into the cached totals, which hold what
  // the index says and nothing else.
  QHash<QString, qint64> totals = indexWords_.totals;
  applyDiskCounts(totals);
  // What the cards would say, worked out while the covers are looked up.
  QStringList shown = shownSignature(projects, totals);
  QMap<QString, ProjectCover> covers = co_await std::move(loadingCovers);
  if (!self) co_return;
  // Has to be worked out before the next lines overwrite the old values it compares with.
  const bool sameNovels = everLoaded_ && projects == novels_ && covers == covers_;
  novels_ = projects;
  wordTotals_ = totals;
  covers_ = covers;
  loading_ = false;
  everLoaded_ = true;
  body_->setCurrentIndex(novels_.isEmpty() ? 1 : 2);
  // A reload that finds what the cards already show keeps them: building
  // hundreds of cards again is most of a reload's time.
  if (!sameNovels || shown != shownSignature_) {
    // The header, banner and shelf read the members set above, so they are redrawn only after all
    // of them are in place.
    shownSignature_ = std::move(shown);
    updateHeader();
    buildBanner();
    buildShelf();
  }
  // Not awaited: the shelf is usable now, and `reloaded` is sent without waiting for the second
  // pass, which ends with its own sideLoadsFinished.
  spawnGuarded(loadSideFields(projects), QStringLiteral("library side loads"));
  ++trendRevision_;
  trend_->reload();
  Q_EMIT reloaded();
}

// The second pass of a reload: refreshes the open novel's count, counts novels the index has no
// words for, finds the last chapter and reads today's words. It redraws at most once, at the end,
// however many of these changed.
QCoro::Task<void> NovelLibraryScreen::loadSideFields(QList<Project> projects) {
  QPointer<NovelLibraryScreen> self(this);
  // Kept for the comparison at the end, because wordTotals_ and lastChapter_ are overwritten on
  // the way. todayWords_ needs no copy, as it is replaced only after it has been compared.
  const QHash<QString, qint64> totalsBefore = wordTotals_;
  const bool hadChapter = lastChapter_.has_value();
  const int chapterBefore = lastChapter_ ? lastChapter_->chapterNumber : 0;
  // The open novel's index is refreshed, so its total counts what is on disk.
  if (in_.documents) {
    for (const Project& p : projects) {
      if (!isCurrent(p)) continue;
      auto refreshing = in_.documents->refreshIndex(p.directoryPath, p.id);
      auto refreshed = co_await std::move(refreshing);
      if (!self) co_return;
      if (const auto* e = refreshed.errorOrNull()) {
        logLine(kTag, QStringLiteral("刷新作品索引失败："), e->message());
        // Leaves only the loop: a failed refresh is logged, and the other figures are still loaded
        // with the totals as they were.
        break;
      }
      auto reading = in_.documents->readIndex();
      const JsonRecords rows = co_await std::move(reading);
      if (!self) co_return;
      // Summed over novels_, not over `projects`, since another reload may have replaced the list
      // during the waits. indexWords_ is left alone; if the refresh changed the index file, the
      // stamp differs and the next reload reads it again.
      wordTotals_ = sumWordsByProject(rows, novels_);
      applyDiskCounts(wordTotals_);
      break;
    }
  }
  // A novel the index knows nothing of (copied in, from another machine)
  // is counted from its files, so its card does not say 0 字 until opened.
  {
    // Novels counted on disk before are taken again. Once such a count has been filled in, say
    // 1200, the total is no longer 0, and the zero test alone would never renew its entry in
    // countedOnDisk_.
    QList<QPair<QString, QString>> uncounted;  // (words key, folder)
    for (const Project& p : projects)
      if (wordTotals_.value(novelWordsKey(p), 0) == 0 || countedOnDisk_.contains(novelWordsKey(p)))
        uncounted.append({novelWordsKey(p), p.directoryPath});
    if (!uncounted.isEmpty()) {
      // Works on a copied list of keys and folders and returns its own map; countedOnDisk_ is
      // changed only back on the screen's thread. Folders without words are left out of the
      // result.
      auto counting = QtConcurrent::run([uncounted] {
        QHash<QString, qint64> out;
        for (const auto& [key, folder] : uncounted)
          if (const qint64 words = countChapterWordsOnDisk(folder); words > 0) out.insert(key, words);
        return out;
      });
      const QHash<QString, qint64> counted = co_await std::move(counting);
      if (!self) co_return;
      for (auto it = counted.cbegin(); it != counted.cend(); ++it) countedOnDisk_.insert(it.key(), it.value());
      applyDiskCounts(wordTotals_);
    }
  }
  if (const auto recent = findMostRecentProject(projects)) {
    const QString key = makeProjectStatsKey(*recent);
    // The chapter files are searched only when the most recent novel's key differs from the one
    // last looked up.
    if (key != lastChapterKey_) {
      const QString folder = recent->directoryPath;
      auto finding = QtConcurrent::run([folder] { return findLastChapter(folder); });
      std::optional<LastChapterRef> found = co_await std::move(finding);
      if (!self) co_return;
      // An empty result is stored too, together with the key, so a novel without chapters is not
      // searched again for the same key.
      lastChapter_ = found;
      lastChapterKey_ = key;
    }
  }
  const WritingStatsReader reader(in_.clock);
  // The reader and the list are copied into the worker, so nothing there refers to the screen.
  auto counting = QtConcurrent::run([reader, projects] { return reader.todayWordsPerProject(projects); });
  QMap<QString, qint64> today = co_await std::move(counting);
  if (!self) co_return;
  // Hundreds of cards are rebuilt only when what they show has changed.
  const bool changed = today != todayWords_ || wordTotals_ != totalsBefore || lastChapter_.has_value() != hadChapter ||
                       (lastChapter_ && lastChapter_->chapterNumber != chapterBefore);
  todayWords_ = today;
  if (changed) {
    updateHeader();
    buildBanner();
    buildShelf();
  }
  Q_EMIT sideLoadsFinished();
}

// The index has precedence: only entries that stand at 0 are filled, and keys missing from
// `totals` are not added. With totals a=0, b=500 and disk counts a=1200, b=90 the result is
// a=1200, b=500.
void NovelLibraryScreen::applyDiskCounts(QHash<QString, qint64>& totals) const {
  for (auto it = totals.begin(); it != totals.end(); ++it)
    if (it.value() == 0) it.value() = countedOnDisk_.value(it.key(), 0);
}

// Filters novels_ by the search text and sorts the matches. The text is trimmed and compared
// without regard to case, in the name or the premise; one of only spaces matches everything.
QList<Project> NovelLibraryScreen::shownNovels() const {
  const QString q = trimmed(searchText_).toLower();
  QList<Project> out;
  for (const Project& p : novels_)
    if (q.isEmpty() || p.name.toLower().contains(q) || p.premise.toLower().contains(q)) out.append(p);
  const auto words = [this](const Project& p) { return wordTotals_.value(novelWordsKey(p), 0); };
  // Every order has a second key, so equal novels do not change places at random. By words, B with
  // 3000, A with 5000 and C with 3000 come out as A, B, C: most words first, then by name.
  std::stable_sort(out.begin(), out.end(), [&](const Project& a, const Project& b) {
    switch (sort_) {
      case ProjectLibrarySort::words:
        if (words(a) != words(b)) return words(a) > words(b);
        return a.name < b.name;
      case ProjectLibrarySort::title:
        if (a.name != b.name) return a.name < b.name;
        return a.directoryPath < b.directoryPath;
      // Leaves the switch for the comparison below it: latest change first, then by name.
      case ProjectLibrarySort::recent: break;
    }
    if (a.updatedAt.at != b.updatedAt.at) return a.updatedAt.at > b.updatedAt.at;
    return a.name < b.name;
  });
  return out;
}

// The setting is written only when it differs, so choosing the same order again stores nothing.
// The novels themselves are unchanged, so buildShelf is told that it may keep the cards.
void NovelLibraryScreen::setSort(ProjectLibrarySort sort) {
  sort_ = sort;
  sortControl_->setCurrent(valueName(sort));
  if (in_.settings && in_.settings->appearance().librarySort() != sort) in_.settings->appearance().setLibrarySort(sort);
  buildShelf(false);
}

// Cards and rows are different widgets, so nothing of the old shelf can be reused and it is built
// anew.
void NovelLibraryScreen::setView(ProjectLibraryView view) {
  view_ = view;
  viewControl_->setCurrent(valueName(view));
  if (in_.settings && in_.settings->appearance().libraryView() != view) in_.settings->appearance().setLibraryView(view);
  buildShelf();
}

// Serves both typing and calls from code. When called from code, setText emits textChanged and
// this runs a second time; the texts are equal by then, so the comparison ends the loop.
void NovelLibraryScreen::setSearchText(const QString& text) {
  searchText_ = text;
  if (search_->text() != text) search_->setText(text);
  searchClear_->setVisible(!text.isEmpty());
  // Right-aligned with a gap of 2 and centred in height. In the 220 wide field, a button 24 wide
  // lands at x = 220 - 24 - 2 = 194.
  searchClear_->move(search_->width() - searchClear_->sizeHint().width() - 2,
                     (search_->height() - searchClear_->sizeHint().height()) / 2);
  buildShelf(false);
}

// Writes one line per folder that could not be read. Each successful listing calls this, also with
// an empty list, which hides the label once the problem is gone.
void NovelLibraryScreen::showUnreadable(const QList<UnreadableNovel>& unreadable) {
  QStringList lines;
  for (const UnreadableNovel& u : unreadable) {
    // The system's reason goes to the log; the writer reads what to check.
    logLine(kTag, QStringLiteral("读不出小说的项目文件：") + u.folder, u.error);
    lines << QStringLiteral("「") + QFileInfo(u.folder).fileName() +
                 QStringLiteral("」的项目文件（") + layout::projectRecordFile() +
                 QStringLiteral("）读不出来，这本暂时没有列出；书里的文件都还在，检查一下这个文件能否打开。");
  }
  unreadable_label_->setText(lines.join(u'\n'));
  unreadable_label_->setVisible(!lines.isEmpty());
}

// An empty text hides the label, so it takes up no room in the layout.
void NovelLibraryScreen::showMessage(const QString& message) {
  message_ = message;
  message_label_->setText(message);
  message_label_->setVisible(!message.isEmpty());
}

// Counts all the novels, not just those matching the search, so the figures stay the same while
// the writer types.
void NovelLibraryScreen::updateHeader() {
  qint64 total = 0;
  for (const Project& p : novels_) total += wordTotals_.value(novelWordsKey(p), 0);
  count_->setText(QString::number(novels_.size()) + QStringLiteral(" 部 · 共 ") + formatWordCount(total));
}

// Gives the text reloadNow compares to decide whether to redraw: the open novel's path first, then
// one line per novel, so 3 novels give 4 entries. The path is included because opening another
// novel changes the cards and the banner even when no words or dates did. A relative time that now
// reads differently also counts as a change.
QStringList NovelLibraryScreen::shownSignature(const QList<Project>& projects,
                                               const QHash<QString, qint64>& totals) const {
  QStringList out;
  out.reserve(projects.size() + 1);
  out.append(in_.currentNovelPath ? in_.currentNovelPath().value_or(QString()) : QString());
  // Read once, so all lines are measured against the same moment.
  const QDateTime at = now();
  for (const Project& p : projects) out.append(metaLineOf(p, totals, at));
  return out;
}

QString NovelLibraryScreen::metaLine(const Project& project) const { return metaLineOf(project, wordTotals_, now()); }

// Empties the banner and fills it again for the most recently worked-on novel; with no such novel
// it is hidden and stays empty.
void NovelLibraryScreen::buildBanner() {
  auto* layout = static_cast<QHBoxLayout*>(banner_->layout());
  clearLayout(layout);
  const auto recent = findMostRecentProject(novels_);
  banner_->setVisible(recent.has_value());
  if (!recent) return;
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);
  layout->addWidget(new BookCover(coverOf(*recent), QString(), 48, false, banner_));
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(plainText(QStringLiteral("继续写作"), banner_, "accent", "12"));
  auto* title = new ElidedLabel(recent->name, banner_);
  title->setProperty("pndWeight", QStringLiteral("600"));
  title->setProperty("pndSize", QStringLiteral("15"));
  text->addWidget(title);
  QString meta = metaLine(*recent);
  // lastChapter_ is filled by the second pass and may still belong to the novel that was most
  // recent before, so it is shown only if its key matches this one.
  if (lastChapter_ && lastChapterKey_ == makeProjectStatsKey(*recent))
    meta += QStringLiteral(" · 上次停在 第 ") + QString::number(lastChapter_->chapterNumber) + QStringLiteral(" 章");
  auto* metaLabel = new ElidedLabel(meta, banner_);
  metaLabel->setObjectName(QStringLiteral("library-resume-meta"));
  metaLabel->setProperty("pndTone", QStringLiteral("tertiary"));
  metaLabel->setProperty("pndSize", QStringLiteral("12"));
  text->addWidget(metaLabel);
  layout->addLayout(text, 1);
  const bool current = isCurrent(*recent);
  auto* open = new QPushButton(current ? QStringLiteral("回到写作") : QStringLiteral("进入写作"), banner_);
  open->setObjectName(QStringLiteral("library-resume-open"));
  open->setProperty("pndRole", QStringLiteral("primary"));
  // The click handler needs its own copy, since `recent` ends with this function.
  const Project project = *recent;
  QObject::connect(open, &QPushButton::clicked, this, [this, project] { spawnGuarded(openProject(project), QStringLiteral("library open")); });
  layout->addWidget(open);
  auto* exporting = new QPushButton(QStringLiteral("导出"), banner_);
  exporting->setObjectName(QStringLiteral("library-resume-export"));
  // Three cases: no export at all marks the button as not ready, a novel that is not open disables
  // it with a hint, and only the open one is connected, because exportCurrent works on whatever is
  // open.
  if (!in_.exportCurrent) markNotReady(exporting, QStringLiteral("导出项目包还没有做好"));
  else if (!current) {
    exporting->setEnabled(false);
    exporting->setToolTip(QStringLiteral("先打开这本"));
  } else {
    QObject::connect(exporting, &QPushButton::clicked, this, [this] { in_.exportCurrent(); });
  }
  layout->addWidget(exporting);
}

// Has a quick way and a full one. When only order or search changed and a grid is up, the existing
// cards are shown in the new order; in all other cases the shelf is emptied and built again. Pass
// false only if nothing a card displays has changed, as kept cards are not refreshed.
void NovelLibraryScreen::buildShelf(bool dataChanged) {
  if (!dataChanged && grid_ && view_ == ProjectLibraryView::grid) {
    QList<ShelfTile*> tiles;
    bool complete = true;
    for (const Project& p : shownNovels()) {
      ShelfTile* card = static_cast<ShelfTile*>(cards_.value(novelWordsKey(p)));
      if (!card) complete = false;
      tiles.append(card);
    }
    // A missing card or an empty result goes on to the full build; the empty one needs it for the
    // "no match" message.
    if (complete && tiles.size() > 0) {
      tiles.append(static_cast<ShelfTile*>(newTile_));
      grid_->showOnly(tiles);
      return;
    }
  }
  // Cleared before the layout is emptied, so none of these keeps pointing at a removed widget. If
  // the function then returns early or builds a list, grid_ stays null and the next call takes the
  // full way.
  grid_ = nullptr;
  newTile_ = nullptr;
  cards_.clear();
  clearLayout(shelfLayout_);
  // With no novels at all, reloadNow shows the empty page in place of the shelf.
  if (novels_.isEmpty()) return;
  const QList<Project> shown = shownNovels();
  if (shown.isEmpty()) {
    auto* noHit = plainText(QStringLiteral("没有找到叫「") + searchText_ + QStringLiteral("」的作品"), shelfHost_, "secondary");
    noHit->setObjectName(QStringLiteral("library-no-hit"));
    noHit->setAlignment(Qt::AlignCenter);
    shelfLayout_->addWidget(noHit);
    auto* clear = new QPushButton(QStringLiteral("清空搜索"), shelfHost_);
    clear->setObjectName(QStringLiteral("library-no-hit-clear"));
    QObject::connect(clear, &QPushButton::clicked, this, [this] { search_->clear(); });
    shelfLayout_->addWidget(clear, 0, Qt::AlignHCenter);
    return;
  }
  if (view_ == ProjectLibraryView::grid) {
    auto* grid = new ShelfGrid(shelfHost_);
    // Makes a hidden card for every novel, also those the search leaves out, so that a later
    // search or sort finds them all in cards_ and can take the quick way.
    for (const Project& p : novels_) {
      auto* card = static_cast<ShelfTile*>(makeCard(p, 156, grid));
      card->hide();
      // By folder: a copied novel carries its original's id, and both show.
      cards_.insert(novelWordsKey(p), card);
    }
    QList<ShelfTile*> tiles;
    for (const Project& p : shown) tiles.append(static_cast<ShelfTile*>(cards_.value(novelWordsKey(p))));
    // The tile for a new novel is appended after sorting, which keeps it last in any order.
    auto* tile = makeNewProjectTile(in_.startNewNovel, grid);
    tiles.append(tile);
    for (ShelfTile* t : tiles) grid->addTile(t);
    grid->showOnly(tiles);
    grid_ = grid;
    newTile_ = tile;
    shelfLayout_->addWidget(grid);
    return;
  }
  // Rows are not kept anywhere, so only the matching novels get one, and each sort or search in
  // the list view builds them again.
  for (const Project& p : shown) shelfLayout_->addWidget(makeRow(p, shelfHost_));
  auto* newRow = new QPushButton(QStringLiteral("＋ 新建作品"), shelfHost_);
  newRow->setObjectName(QStringLiteral("library-new-row"));
  if (in_.startNewNovel) QObject::connect(newRow, &QPushButton::clicked, this, [this] { in_.startNewNovel(); });
  else markNotReady(newRow, QStringLiteral("新建作品还没有做好"));
  shelfLayout_->addWidget(newRow, 0, Qt::AlignLeft);
}

// Gathers what a card and a row both need, so the two views show the same figures and act alike.
// The values are a snapshot: later changes reach the card only when the shelf is rebuilt.
NovelSurfaceInputs NovelLibraryScreen::surfaceOf(const Project& project) {
  QPointer<NovelLibraryScreen> self(this);
  NovelSurfaceInputs in{project, coverOf(project), metaLine(project), todayWords_.value(project.directoryPath, 0),
                        isCurrent(project), {}, {}};
  // The callbacks hold a QPointer and their own copy of the project, so they do nothing once the
  // screen is gone and never refer to an entry of novels_ that a reload has replaced.
  in.onOpen = [self, project] {
    if (self) spawnGuarded(self->openProject(project), QStringLiteral("library open"));
  };
  in.onAction = [self, project](ProjectCardAction a) {
    if (self) spawnGuarded(self->runAction(project, a), QStringLiteral("library card action"));
  };
  return in;
}

QWidget* NovelLibraryScreen::makeCard(const Project& project, int, QWidget* parent) {
  return makeProjectCard(surfaceOf(project), parent);
}

QWidget* NovelLibraryScreen::makeRow(const Project& project, QWidget* parent) {
  return makeNovelRow(surfaceOf(project), parent);
}

}  // namespace pnd
