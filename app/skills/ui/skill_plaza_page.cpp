/*
 * Builds a five-tab page over an online skill library and runs browsing, feedback and downloads as
 * coroutines. initialLoad fetches the limits and tags first, then the first browse tab, the local
 * skills and the user's submissions, one after another; the other browse tabs load when first
 * opened. State sits in tabs_ and a few page-wide flags. A step changes that state and then calls
 * a refresh method, which adjusts existing widgets, or a rebuild method, which replaces them. The
 * widgets must therefore be built before the first refresh, and flags must be set before the call
 * that reads them.
 */
#include "skills/ui/skill_plaza_page.h"

#include "core/error_hooks.h"
#include "core/text.h"
#include "core/ui/clamped_label.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/workspace/window_frame.h"
#include "skills/ui/plaza_attempt.h"
#include "skills/ui/plaza_widgets.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

constexpr int kBodyWidth = 720;
constexpr int kBodyHeight = 520;
constexpr int kPlazaNoticeMs = 4000;
constexpr int kSearchChars = 64;

// Both the network flag and the exact message must match. Any other failure leaves noServer_
// false, so the tabs stay usable and can try again.
bool isUnconfigured(const ApiError& e) { return e.network && e.message == kNoServerConfigured; }

}  // namespace

// Trims before cutting, so leading spaces do not use up the 64 units. A tab whose search box is
// not built yet yields an empty query.
QString PlazaBrowseTab::queryText() const {
  const QString typed = search ? search->text() : QString();
  return cutUtf16(trimmed(typed), kSearchChars);
}

// The sentence about recent days fits only a tab with a day window and no filter of its own. The
// week tab with an empty box and no tag says 7 days; once a word is typed or a tag chosen it gives
// the general text, as the first tab does in every case.
QString PlazaBrowseTab::emptyText() const {
  if (!days || !queryText().isEmpty() || tag) return QStringLiteral("没有匹配的技能（换个词或换个标签试试）");
  return QStringLiteral("最近 %1 天没有新投稿或更新的技能").arg(*days);
}

// client_ reads deps_.server, not the parameter, which has already been moved from. This relies on
// deps_ being declared before client_ in the class, because members are initialised in declaration
// order.
SkillPlazaPage::SkillPlazaPage(SkillPlazaDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), client_(deps_.server) {
  setObjectName(QStringLiteral("skill-plaza-dialog"));
  // The keys must be set before buildBrowseTab runs, since it puts them into object names. The
  // first tab leaves days unset, so its queries carry no time window.
  tabs_[0].key = QStringLiteral("browse");
  tabs_[0].label = QStringLiteral("全部");
  tabs_[1].key = QStringLiteral("week");
  tabs_[1].label = QStringLiteral("近 7 天");
  tabs_[1].days = 7;
  tabs_[2].key = QStringLiteral("month");
  tabs_[2].label = QStringLiteral("近 30 天");
  tabs_[2].days = 30;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 14);
  outer->setSpacing(10);
  auto* titleRow = new QHBoxLayout;
  auto* title = plainLabel(QStringLiteral("🏪  skill技能库"), this);
  title->setObjectName(QStringLiteral("plaza-title"));
  title->setProperty("pndSize", QStringLiteral("17"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  titleRow->addWidget(title);
  titleRow->addStretch(1);
  busyRing_ = new QProgressBar(this);
  busyRing_->setObjectName(QStringLiteral("plaza-busy"));
  // A range of 0 to 0 makes QProgressBar run as a busy indicator with no percentage.
  busyRing_->setRange(0, 0);
  busyRing_->setTextVisible(false);
  busyRing_->setFixedSize(64, 6);
  titleRow->addWidget(busyRing_);
  outer->addLayout(titleRow);

  auto* body = new QWidget(this);
  body->setObjectName(QStringLiteral("plaza-body"));
  body->setFixedSize(kBodyWidth, kBodyHeight);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  auto* tabRow = new QHBoxLayout;
  tabRow->setSpacing(0);
  tabGroup_ = new QButtonGroup(this);
  tabGroup_->setExclusive(true);
  // The position in this list becomes the button id, and selectTab uses that id as the page index.
  // The order must match the pages added to pages_ below and the constants kUploadTab (3) and
  // kManageTab (4).
  const QList<QPair<QString, QString>> tabKeys{{QStringLiteral("plaza-tab-browse"), tabs_[0].label},
                                               {QStringLiteral("plaza-tab-week"), tabs_[1].label},
                                               {QStringLiteral("plaza-tab-month"), tabs_[2].label},
                                               {QStringLiteral("plaza-tab-upload"), QStringLiteral("投稿")},
                                               {QStringLiteral("plaza-tab-manage"), QStringLiteral("投稿管理")}};
  for (int i = 0; i < tabKeys.size(); ++i) {
    auto* b = new QPushButton(tabKeys[i].second, body);
    b->setObjectName(tabKeys[i].first);
    b->setCheckable(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setProperty("pndSegment", i == 0 ? QStringLiteral("first") : i == tabKeys.size() - 1 ? QStringLiteral("last") : QStringLiteral("middle"));
    tabGroup_->addButton(b, i);
    tabRow->addWidget(b);
  }
  auto* tabHolder = new QWidget(body);
  tabHolder->setProperty("pndRole", QStringLiteral("segments"));
  tabHolder->setLayout(tabRow);
  col->addWidget(tabHolder, 0, Qt::AlignLeft);
  pageErrorLine_ = plazaErrorLabel(QStringLiteral("plaza-page-error"), body);
  col->addWidget(pageErrorLine_);
  pages_ = new QStackedWidget(body);
  for (int i = 0; i < kBrowseTabs; ++i) pages_->addWidget(buildBrowseTab(i));
  pages_->addWidget(buildUploadTab());
  pages_->addWidget(buildManageTab());
  col->addWidget(pages_, 1);
  outer->addWidget(body);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("plaza-close"));
  // onClose is read at the click, so the owner may set it after construction; while it is unset
  // the button does nothing.
  connect(close, &QPushButton::clicked, this, [this] {
    if (onClose) onClose();
  });
  actions->addWidget(close);
  outer->addLayout(actions);
  snack_ = new SnackBar(this);

  // Checking a button from code does not emit idClicked, so this selects the first tab without
  // starting a load. initialLoad does that once the limits are known.
  tabGroup_->button(0)->setChecked(true);
  // The tab listener goes with the page's scope, before the first load.
  scope_.listen(tabGroup_, &QButtonGroup::idClicked, this, [this](int id) { selectTab(id); });
  refreshFrame();
  for (int i = 0; i < kBrowseTabs; ++i) refreshBrowse(i);
  refreshUpload();
  // The detail and the submissions bake the palette into their badges and
  // icons: after a theme switch they are built again in the new one.
  followTheme(this, [this] {
    const AppPalette now = AppPalette::of(this);
    // The first run only records the palette, and a run with an equal palette stops here. Widgets
    // are rebuilt only when the colours they were painted with have changed.
    if (builtPalette_ && *builtPalette_ == now) return;
    const bool first = !builtPalette_;
    builtPalette_ = now;
    if (first) return;
    for (int i = 0; i < kBrowseTabs; ++i) rebuildDetail(i);
    rebuildSubmissions();
  });
}

// Runs while the child objects still exist, since ~QWidget deletes them later. tabGroup_ is
// therefore still alive when the scope lets go of its listener.
SkillPlazaPage::~SkillPlazaPage() { scope_.release(); }

// The text is also kept in notices_, because the snack bar shows it for only four seconds.
void SkillPlazaPage::showNotice(const QString& text) {
  notices_ << text;
  snack_->show(text, kPlazaNoticeMs);
}

void SkillPlazaPage::refreshFrame() {
  // The bounds test must come first: current_ can be 3 or 4, while tabs_ has three entries. A load
  // on a browse tab that is not in front does not show the ring by itself.
  const bool tabLoading = current_ < kBrowseTabs && tabs_[current_].loading;
  busyRing_->setVisible(busy_ || tabLoading);
  setPlazaError(pageErrorLine_, pageError_);
  // Brings the buttons into line when selectTab was called from code and not by a click.
  // setChecked does not emit idClicked, so this cannot call back into selectTab.
  if (auto* b = tabGroup_->button(current_); b && !b->isChecked()) b->setChecked(true);
}

void SkillPlazaPage::selectTab(int index) {
  if (index < 0 || index >= pages_->count()) return;
  // current_ has to change before refreshFrame, which reads it to choose the checked button and
  // the busy ring.
  current_ = index;
  pages_->setCurrentIndex(index);
  refreshFrame();
  if (index < kBrowseTabs) {
    const PlazaBrowseTab& t = tabs_[index];
    // started stays true after a failed load, so returning to the tab does not send the request
    // again; a new search does. Without a server loadTab returns before setting it.
    if (!t.started && !t.loading) spawnGuarded(loadTab(index, false), QStringLiteral("plaza tab"));
  } else if (index == kUploadTab) {
    refreshUpload();
  }
}

// ---- the first load ----------------------------------------------------------------------------

QCoro::Task<void> SkillPlazaPage::initialLoad() {
  // The QPointer turns null when the page is destroyed. It has to be tested after each co_await,
  // before any member is used.
  QPointer<SkillPlazaPage> self(this);
  busy_ = true;
  refreshFrame();
  refreshUpload();
  auto fetching = attemptPlaza(client_.fetchTags());
  const PlazaAttempt<PlazaLimits> tags = co_await std::move(fetching);
  if (!self) co_return;
  if (tags.error) {
    pageError_ = tags.error->message;
    // Without a server every tab would fail the same way at once: the line
    // at the top says it once, and nothing below repeats it or offers a
    // search that cannot run.
    if (isUnconfigured(*tags.error)) {
      // Set before the loop because rebuildResults reads it: with the flag set it leaves the list
      // area blank and adds no "no match" text.
      noServer_ = true;
      for (int i = 0; i < kBrowseTabs; ++i) {
        for (QWidget* control : tabs_[i].serverControls) markNotReady(control, kNoServerConfigured);
        rebuildResults(i);
        refreshBrowse(i);
      }
      rebuildUploadSkills();
    }
  } else if (tags.value) {
    // Has to be stored before rebuildTags, which makes no chips while limits_ is empty. The
    // summary line in refreshBrowse waits for it too.
    limits_ = *tags.value;
    for (int i = 0; i < kBrowseTabs; ++i) rebuildTags(i);
    rebuildUploadTags();
    auto loading = loadTab(0, false);
    co_await std::move(loading);
    if (!self) co_return;
    auto listing = refreshLocalSkills();
    co_await std::move(listing);
    if (!self) co_return;
    auto mine = reloadSubmissions();
    co_await std::move(mine);
    if (!self) co_return;
  }
  // Cleared before the refreshes, so that they draw the idle state.
  busy_ = false;
  refreshFrame();
  refreshUpload();
  rebuildSubmissions();
  // An unexpected exception is held back until here, so the busy mark is cleared before it reaches
  // spawnGuarded.
  tags.rethrowUnexpected();
}

// Loads one page of results into a tab. With append the new items go after those already held;
// without it they replace them. Calls for one tab may overlap, and the serial number then decides
// which answer is used.
QCoro::Task<void> SkillPlazaPage::loadTab(int index, bool append) {
  if (noServer_) co_return;
  QPointer<SkillPlazaPage> self(this);
  PlazaBrowseTab& t = tabs_[index];
  t.started = true;
  t.loading = true;
  t.error.reset();
  // Suppose load 4 is waiting when a search starts load 5. When answer 4 arrives, the tab's serial
  // is 5, so it is dropped and load 5 alone clears the loading mark.
  const int serial = ++t.serial;
  refreshBrowse(index);
  refreshFrame();
  // The filters are copied when the request is sent, so later edits to the box do not affect it.
  // The number of items held serves as the offset: with 20 shown, "load more" asks from 20, and a
  // new search asks from 0.
  PlazaQuery q{t.queryText(), t.by, t.tag, t.sort, append ? int(t.items.size()) : 0, t.days};
  auto fetching = attemptPlaza(client_.fetchPage(std::move(q)));
  const PlazaAttempt<PlazaPage> page = co_await std::move(fetching);
  if (!self) co_return;
  PlazaBrowseTab& now = tabs_[index];
  // A newer load of this tab owns the list and the loading mark.
  if (now.serial != serial) co_return;
  if (page.value) {
    if (append) now.items.append(page.value->items);
    else now.items = page.value->items;
    now.total = page.value->total;
  } else if (page.error) {
    // Items and total keep their old values on failure, so the earlier list stays visible under
    // the error line and "load more" can be pressed again.
    now.error = page.error->message;
  }
  // Cleared before rebuildResults, which otherwise would show "正在检索…" for an empty answer. This
  // also runs when there is neither a value nor an error, so the tab does not stay locked before
  // the rethrow below.
  now.loading = false;
  rebuildResults(index);
  refreshBrowse(index);
  refreshFrame();
  page.rethrowUnexpected();
}

QCoro::Task<void> SkillPlazaPage::refreshLocalSkills() {
  QPointer<SkillPlazaPage> self(this);
  // The store is held weakly as well, since it may go away during the wait just as the page may.
  QPointer<SkillStore> store = deps_.store;
  if (!store) {
    localSkills_.clear();
    rebuildUploadSkills();
    co_return;
  }
  auto initialising = store->initialize();
  const VoidResult ready = co_await std::move(initialising);
  // A store that fails to initialise leaves the previous list as it was; only a missing store,
  // handled above, empties it.
  if (!self || !store || ready.isFailure()) co_return;
  auto listing = store->listStoreSkills();
  const QList<SkillMarketEntry> all = co_await std::move(listing);
  if (!self) co_return;
  localSkills_.clear();
  // Built-in skills are left out, so they are not offered for publishing.
  for (const SkillMarketEntry& e : all)
    if (!e.builtIn) localSkills_.append(e);
  rebuildUploadSkills();
}

QCoro::Task<void> SkillPlazaPage::reloadSubmissions() {
  QPointer<SkillPlazaPage> self(this);
  auto fetching = attemptPlaza(client_.fetchMine());
  const PlazaAttempt<QList<PlazaSkill>> mine = co_await std::move(fetching);
  if (!self) co_return;
  // On failure the earlier submissions remain, and the message goes to the line at the top of the
  // page.
  if (mine.value) mySubmissions_ = *mine.value;
  else if (mine.error) pageError_ = mine.error->message;
  refreshFrame();
  rebuildSubmissions();
  mine.rethrowUnexpected();
}

// The arguments are taken by value so that the coroutine's own frame holds them across the wait,
// even if the caller's copies are gone by then.
QCoro::Task<void> SkillPlazaPage::recordSync(QPointer<SkillStore> store, QString folderName, PlazaSkill entry) {
  if (!store) co_return;
  // What lets a later update find a folder whose name differs from the
  // submission's identifier; a failed write changes nothing else.
  auto writing = store->writePlazaSync(entry.id, folderName, entry.version);
  co_await std::move(writing);
}

// ---- the browse tabs ---------------------------------------------------------------------------

QWidget* SkillPlazaPage::buildBrowseTab(int index) {
  // Fills the widget pointers of tabs_[index]. refreshBrowse uses them without null checks, so
  // this must have run for a tab before its first refresh.
  PlazaBrowseTab& t = tabs_[index];
  // Created without a parent: adding it to pages_ gives the stacked widget ownership.
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("plaza-browse-") + t.key);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 4, 0, 0);
  col->setSpacing(8);
  t.errorLine = plazaErrorLabel(QStringLiteral("plaza-error-") + t.key, w);
  col->addWidget(t.errorLine);

  auto* searchRow = new QHBoxLayout;
  t.search = new QLineEdit(w);
  // The three browse tabs use the same names for their inner widgets, so a lookup by name has to
  // start from the tab's own widget, whose name contains the key.
  t.search->setObjectName(QStringLiteral("plaza-search"));
  t.search->setMaxLength(kSearchChars);
  t.search->setClearButtonEnabled(true);
  // The kit's painted magnifier: the text face has no "⌕" and a fallback
  // drew it as a dot.
  t.search->addAction(glyphIcon(Glyph::search, qcolor(AppPalette::of(w).textTertiary), 16, w->devicePixelRatioF()),
                      QLineEdit::LeadingPosition);
  t.search->setPlaceholderText(QStringLiteral("按名称搜…"));
  searchRow->addWidget(t.search, 1);
  t.searchBy = new SegmentedControl(QStringLiteral("plaza-search-by"),
                                    {{QStringLiteral("name"), QStringLiteral("名称")}, {QStringLiteral("summary"), QStringLiteral("简介")}}, w);
  t.searchBy->setCurrent(t.by);
  searchRow->addWidget(t.searchBy);
  auto* go = new QPushButton(QStringLiteral("检索"), w);
  go->setObjectName(QStringLiteral("plaza-search-go"));
  searchRow->addWidget(go);
  t.serverControls = {t.search, t.searchBy, go};
  col->addLayout(searchRow);

  auto* sortRow = new QHBoxLayout;
  sortRow->addWidget(plainLabel(QStringLiteral("排序"), w));
  t.sortChoice = new SegmentedControl(QStringLiteral("plaza-sort"),
                                      {{QStringLiteral("useful"), QStringLiteral("最好用")},
                                       {QStringLiteral("new"), QStringLiteral("最新")},
                                       {QStringLiteral("hot"), QStringLiteral("最热")}},
                                      w);
  t.sortChoice->setCurrent(t.sort);
  sortRow->addWidget(t.sortChoice);
  sortRow->addStretch(1);
  t.summary = plazaMutedLabel(QString(), QStringLiteral("plaza-summary"), w);
  sortRow->addWidget(t.summary);
  col->addLayout(sortRow);

  t.tagRow = new QWidget(w);
  t.tagRow->setObjectName(QStringLiteral("plaza-tags"));
  // The kit's checked look belongs to a row of segments: a chosen tag shows.
  t.tagRow->setProperty("pndRole", QStringLiteral("segments"));
  // Passing tagRow as the parent installs the layout on it. rebuildTags casts it back to
  // QGridLayout unchecked, so the type must stay the same; the QVBoxLayout of detailHost has the
  // same tie to rebuildDetail.
  new QGridLayout(t.tagRow);
  t.tagRow->layout()->setContentsMargins(0, 0, 0, 0);
  col->addWidget(t.tagRow);

  t.stack = new QStackedWidget(w);
  auto* listScroll = new QScrollArea(t.stack);
  listScroll->setWidgetResizable(true);
  listScroll->setFrameShape(QFrame::NoFrame);
  auto* listContent = new QWidget;
  listContent->setObjectName(QStringLiteral("plaza-results"));
  auto* listCol = new QVBoxLayout(listContent);
  listCol->setContentsMargins(0, 0, 6, 0);
  listCol->setSpacing(8);
  // The cards get a layout of their own, so clearing it leaves the "load more" button and the
  // stretch below untouched. It is added to listCol before rebuildResults runs, which takes the
  // parent of the empty text from it.
  t.results = new QVBoxLayout;
  t.results->setSpacing(8);
  listCol->addLayout(t.results);
  t.loadMore = new QPushButton(listContent);
  t.loadMore->setObjectName(QStringLiteral("plaza-load-more"));
  listCol->addWidget(t.loadMore, 0, Qt::AlignHCenter);
  listCol->addStretch(1);
  listScroll->setWidget(listContent);
  // Page 0 of the stack is the list and page 1 the detail; refreshBrowse switches by these
  // positions.
  t.stack->addWidget(listScroll);
  auto* detailScroll = new QScrollArea(t.stack);
  detailScroll->setWidgetResizable(true);
  detailScroll->setFrameShape(QFrame::NoFrame);
  t.detailHost = new QWidget;
  t.detailHost->setObjectName(QStringLiteral("plaza-detail"));
  new QVBoxLayout(t.detailHost);
  detailScroll->setWidget(t.detailHost);
  t.stack->addWidget(detailScroll);
  col->addWidget(t.stack, 1);

  connect(t.search, &QLineEdit::returnPressed, this, [this, index] { newSearch(index); });
  connect(go, &QPushButton::clicked, this, [this, index] { newSearch(index); });
  // Changing the field alone sends nothing; the hint follows it.
  t.searchBy->onChosen = [this, index](const QString& key) {
    tabs_[index].by = key;
    refreshBrowse(index);
  };
  // A new order makes the offsets of the pages already held meaningless, so the list starts again
  // from the first page.
  t.sortChoice->onChosen = [this, index](const QString& key) {
    tabs_[index].sort = key;
    newSearch(index);
  };
  connect(t.loadMore, &QPushButton::clicked, this, [this, index] {
    // Two appends at once would ask for the same offset and bring the same items twice, so a click
    // during a load is ignored.
    if (!tabs_[index].loading) spawnGuarded(loadTab(index, true), QStringLiteral("plaza load more"));
  });
  rebuildResults(index);
  return w;
}

// Does not wait for a running load: the new one takes a higher serial, and the older answer is
// then dropped.
void SkillPlazaPage::newSearch(int index) { spawnGuarded(loadTab(index, false), QStringLiteral("plaza search")); }

// Brings the tab's widgets in line with its state and sends no request, so it may be called after
// any change. A list that has items keeps its cards; whoever changes the items must call
// rebuildResults.
void SkillPlazaPage::refreshBrowse(int index) {
  PlazaBrowseTab& t = tabs_[index];
  setPlazaError(t.errorLine, t.error);
  t.search->setPlaceholderText(t.by == u"summary" ? QStringLiteral("按简介搜…") : QStringLiteral("按名称搜…"));
  if (limits_) {
    t.summary->setText(QStringLiteral("共 %1 条 · 单个文件上限 %2 · 每天可下 %3 个")
                           .arg(t.total)
                           .arg(plazaSizeText(limits_->fileBytes))
                           .arg(limits_->downloadPerDay));
  }
  t.summary->setVisible(limits_.has_value());
  // With a total of 45 and 20 items held, rest is 25 and the button offers 25 more. At 0 or below
  // it is hidden, as it is while no items are held.
  const qint64 rest = t.total - t.items.size();
  t.loadMore->setVisible(rest > 0 && !t.items.isEmpty());
  t.loadMore->setText(QStringLiteral("加载更多（还有 %1 条）").arg(rest));
  t.loadMore->setEnabled(!t.loading);
  t.stack->setCurrentIndex(t.detail ? 1 : 0);
  // The placeholder's wording depends on loading and the filters, so an empty list is drawn anew
  // each time.
  if (t.items.isEmpty()) rebuildResults(index);
  if (t.detail) {
    // Only the enabled state changes here, so the open detail is not rebuilt for it. An install
    // started on any tab blocks the button, because installing_ belongs to the whole page.
    if (auto* b = t.detailHost->findChild<QPushButton*>(QStringLiteral("plaza-download")))
      b->setEnabled(!t.loading && !installing_);
  }
}

void SkillPlazaPage::rebuildTags(int index) {
  PlazaBrowseTab& t = tabs_[index];
  auto* grid = static_cast<QGridLayout*>(t.tagRow->layout());
  clearPlazaLayout(grid);
  if (!limits_) return;
  int i = 0;
  for (const QString& tag : limits_->tags) {
    auto* chip = plazaChip(tag, QStringLiteral("plaza-tag-") + tag, t.tagRow);
    chip->setChecked(t.tag == tag);
    // At most one tag is chosen per tab. Clicking the chosen chip unchecks it and removes the
    // filter; clicking another replaces the tag, and rebuildTags then redraws the chips so that
    // the old one loses its mark.
    connect(chip, &QPushButton::clicked, this, [this, index, tag](bool on) {
      PlazaBrowseTab& tab = tabs_[index];
      tab.tag = on ? std::optional<QString>(tag) : std::nullopt;
      rebuildTags(index);
      newSearch(index);
    });
    // Eight chips to a row: the chip with i = 10 lands in row 1, column 2.
    grid->addWidget(chip, i / 8, i % 8);
    ++i;
  }
  // Column 8 holds no chip. It takes the spare width, which keeps the others together on the left.
  grid->setColumnStretch(8, 1);
}

void SkillPlazaPage::rebuildResults(int index) {
  PlazaBrowseTab& t = tabs_[index];
  clearPlazaLayout(t.results);
  // No list to be empty: the page's line says why there is none.
  if (noServer_) return;
  if (t.items.isEmpty()) {
    auto* empty = plainLabel(t.loading ? QStringLiteral("正在检索…") : t.emptyText(), t.results->parentWidget());
    empty->setObjectName(QStringLiteral("plaza-empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setProperty("pndTone", QStringLiteral("tertiary"));
    empty->setMinimumHeight(120);
    t.results->addWidget(empty);
    return;
  }
  // The cards are rebuilt for the whole list, also after an append, so their order follows items.
  for (const PlazaSkill& s : t.items) t.results->addWidget(buildCard(index, s));
}

QWidget* SkillPlazaPage::buildCard(int index, const PlazaSkill& s) {
  auto* card = new PlazaCard(QStringLiteral("plaza-card-") + s.id);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(12, 10, 12, 10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* first = new QHBoxLayout;
  auto* name = new ClampedLabel(s.name, 1, card);
  name->setObjectName(QStringLiteral("plaza-card-name"));
  name->setProperty("pndWeight", QStringLiteral("600"));
  first->addWidget(name, 1);
  if (s.downloaded) first->addWidget(plazaMutedLabel(QStringLiteral("已下载"), QStringLiteral("plaza-card-downloaded"), card));
  first->addStretch(0);
  texts->addLayout(first);
  auto* summary = new ClampedLabel(s.summary, 2, card);
  summary->setProperty("pndTone", QStringLiteral("secondary"));
  texts->addWidget(summary);
  QString meta = QStringLiteral("官方发布 · 贡献者 ") + (s.contributor.isEmpty() ? QStringLiteral("匿名") : s.contributor) + QStringLiteral(" · ");
  // The separator is added together with the tags, so a skill without tags does not show two
  // separators in a row.
  if (!s.tags.isEmpty()) meta += s.tags.join(u'/') + QStringLiteral(" · ");
  meta += QStringLiteral("下载量 %1 · ").arg(s.downloads) + plazaCardFeedbackText(s) + QStringLiteral(" · ") + plazaSizeText(s.sizeBytes);
  texts->addWidget(plazaMutedLabel(meta, QStringLiteral("plaza-card-meta"), card));
  row->addLayout(texts, 1);
  row->addWidget(plazaMutedLabel(QStringLiteral("›"), {}, card));
  // The entry is captured by value, because a later load may replace the list this reference
  // points into.
  card->onClick = [this, index, s] { spawnGuarded(openDetail(index, s), QStringLiteral("plaza detail")); };
  return card;
}

// ---- the detail --------------------------------------------------------------------------------

QCoro::Task<void> SkillPlazaPage::openDetail(int index, PlazaSkill entry) {
  QPointer<SkillPlazaPage> self(this);
  // The list's entry is shown at once, so the reader need not wait for the full record. If the
  // fetch fails, this version stays on screen and a notice appears.
  tabs_[index].detail = entry;
  rebuildDetail(index);
  refreshBrowse(index);
  auto fetching = attemptPlaza(client_.fetchSkill(entry.id));
  const PlazaAttempt<PlazaSkill> full = co_await std::move(fetching);
  if (!self) co_return;
  PlazaBrowseTab& t = tabs_[index];
  if (full.value) {
    // During the wait the reader may have gone back or opened another skill. The answer is used
    // only if the same id is still open in this tab.
    if (t.detail && t.detail->id == entry.id) {
      t.detail = *full.value;
      rebuildDetail(index);
    }
  } else if (full.error) {
    showNotice(full.error->message);
  }
  full.rethrowUnexpected();
}

// A value of 1 means useful, -1 not useful, and 0 withdraws an earlier vote. The answer is merged
// into the entry and then copied to this tab's list and open detail, without a new page load.
QCoro::Task<void> SkillPlazaPage::sendFeedback(int index, PlazaSkill entry, int value) {
  QPointer<SkillPlazaPage> self(this);
  auto sending = attemptPlaza(client_.sendFeedback(entry.id, value));
  const PlazaAttempt<PlazaFeedbackResult> answer = co_await std::move(sending);
  if (!self) co_return;
  if (answer.error) {
    showNotice(answer.error->message);
    co_return;
  }
  // Must come before answer.value is read: with an error ruled out above and an exception thrown
  // here, the value is what remains.
  answer.rethrowUnexpected();
  const PlazaSkill marked = withFeedback(entry, *answer.value);
  PlazaBrowseTab& t = tabs_[index];
  for (PlazaSkill& s : t.items)
    if (s.id == entry.id) s = marked;
  if (t.detail && t.detail->id == entry.id) {
    t.detail = marked;
    rebuildDetail(index);
  }
  rebuildResults(index);
  showNotice(value == 1 ? QStringLiteral("已反馈：好用") : value == -1 ? QStringLiteral("已反馈：不好用") : QStringLiteral("已撤销反馈"));
}

QCoro::Task<void> SkillPlazaPage::download(int index, PlazaSkill entry) {
  // One install at a time, whatever the tabs do meanwhile: two would race
  // over one staging folder.
  if (installing_) co_return;
  QPointer<SkillPlazaPage> self(this);
  QPointer<SkillStore> store = deps_.store;
  installing_ = true;
  // Clears the flag on every way out, including the early returns and exceptions. Without it a
  // single failed step would block further downloads for the life of the page.
  struct InstallEnds {
    QPointer<SkillPlazaPage> page;
    ~InstallEnds() {
      if (page) page->installing_ = false;
    }
  } ends{self};
  // Borrows the tab's loading mark, which turns on the ring and disables its "load more" and
  // download buttons.
  tabs_[index].loading = true;
  refreshBrowse(index);
  refreshFrame();
  auto fetching = attemptPlaza(client_.download(entry.id));
  const PlazaAttempt<PlazaDownload> payload = co_await std::move(fetching);
  // Kept aside so that the flags and buttons can be reset before it is rethrown at the end.
  std::exception_ptr unexpected = payload.unexpected;
  if (self && payload.error) showNotice(payload.error->message);
  if (self && payload.value) {
    const PlazaFileMap files = payload.value->fileMap();
    // The slug in the download takes precedence; the list entry's slug is used when that one is
    // blank.
    QString wanted = trimmed(payload.value->slug);
    if (wanted.isEmpty()) wanted = trimmed(entry.slug);
    std::optional<QString> folder = wanted;
    if (store) {
      // The store picks the folder from the skill's id and the wanted name. An empty result means
      // no usable name was found, and nothing is installed.
      auto finding = store->findInstallFolderName(entry.id, wanted);
      folder = co_await std::move(finding);
    }
    // If the page has gone by this point, nothing is installed. Once the install has begun, the
    // sync record is still written before the page is checked again.
    if (!self) co_return;
    if (!folder) {
      showNotice(QStringLiteral("本地已经有「") + wanted + QStringLiteral("」，自动改名到 ") + wanted + QStringLiteral("-50 也都被占用 —— 先清理本地再下。"));
    } else {
      bool installed = false;
      // The store is tested again because it may have gone during the lookup. With no store,
      // installed stays false and the failure notice appears.
      if (store) {
        auto installing = store->installFromLibrary(*folder, files);
        installed = (co_await std::move(installing)).isSuccess();
      }
      // The record is written even when the page has gone meanwhile: without
      // it the next download would take the folder for someone else's.
      if (installed) {
        auto writing = recordSync(store, *folder, entry);
        co_await std::move(writing);
      }
      if (!self) co_return;
      const QString done = QStringLiteral("已下载到「自定义 skill」：") + payload.value->name + QStringLiteral("（%1 个文件）").arg(files.size());
      if (!installed) showNotice(QStringLiteral("下载成功但装不进去，请在「skill管理」里检查"));
      else if (*folder == wanted) showNotice(done);
      else
        showNotice(done + QStringLiteral("；本地已有「") + wanted + QStringLiteral("」（不是同一份），这份装成了「") + *folder + QStringLiteral("」"));
      auto listing = refreshLocalSkills();
      co_await std::move(listing);
      if (!self) co_return;
      tabs_[index].loading = false;
      // Fetches the first page again with the current filters, replacing any pages appended
      // earlier. An open detail is left in place.
      auto reloading = loadTab(index, false);
      co_await std::move(reloading);
      if (!self) co_return;
    }
  }
  if (!self) co_return;
  tabs_[index].loading = false;
  // The guard would clear this too, but only after the refreshes below, which read the flag for
  // the download buttons. All three tabs are refreshed because each may have a detail open.
  installing_ = false;
  for (int i = 0; i < kBrowseTabs; ++i) refreshBrowse(i);
  refreshFrame();
  if (unexpected) std::rethrow_exception(unexpected);
}

void SkillPlazaPage::rebuildDetail(int index) {
  PlazaBrowseTab& t = tabs_[index];
  auto* col = static_cast<QVBoxLayout*>(t.detailHost->layout());
  clearPlazaLayout(col);
  if (!t.detail) return;
  // A copy, because the button handlers below keep the entry while t.detail may be reset or
  // replaced.
  const PlazaSkill s = *t.detail;
  QWidget* host = t.detailHost;
  const AppPalette palette = AppPalette::of(host);
  auto* top = new QHBoxLayout;
  auto* back = new QPushButton(plazaGlyphIcon(u'←', palette.textSecondary), QStringLiteral("返回列表"), host);
  back->setObjectName(QStringLiteral("plaza-back"));
  top->addWidget(back);
  top->addStretch(1);
  auto* get = new QPushButton(plazaGlyphIcon(u'↓', palette.textPrimary), s.downloaded ? QStringLiteral("重新下载") : QStringLiteral("下载"), host);
  get->setObjectName(QStringLiteral("plaza-download"));
  get->setProperty("pndRole", QStringLiteral("primary"));
  // Set here as well as in refreshBrowse, so that a rebuild in the middle of a load or install
  // does not produce an enabled button.
  get->setEnabled(!t.loading && !installing_);
  top->addWidget(get);
  col->addLayout(top);
  auto* name = plainLabel(s.name, host);
  name->setObjectName(QStringLiteral("plaza-detail-name"));
  name->setWordWrap(true);
  name->setProperty("pndSize", QStringLiteral("20"));
  name->setProperty("pndWeight", QStringLiteral("700"));
  col->addWidget(name);
  auto* summary = plainLabel(s.summary, host);
  summary->setWordWrap(true);
  summary->setProperty("pndTone", QStringLiteral("secondary"));
  col->addWidget(summary);
  if (!s.tags.isEmpty()) {
    auto* tags = new QHBoxLayout;
    for (const QString& tag : s.tags) tags->addWidget(plazaTagBadge(tag, host));
    tags->addStretch(1);
    col->addLayout(tags);
  }
  QList<QPair<QString, QString>> rows{
      {QStringLiteral("来源"), QStringLiteral("Pendraleth 官方发布")},
      {QStringLiteral("贡献者"), s.contributor.isEmpty() ? QStringLiteral("匿名") : s.contributor},
      {QStringLiteral("下载量"), QString::number(s.downloads)},
      {QStringLiteral("反馈"), plazaFeedbackText(s)},
      {QStringLiteral("文件大小"), plazaSizeText(s.sizeBytes)}};
  // A count of 0 drops the row, so the table never reads "0 个".
  if (s.fileCount > 0) rows.append({QStringLiteral("文件数量"), QStringLiteral("%1 个").arg(s.fileCount)});
  rows.append({QStringLiteral("版本"), QStringLiteral("v%1").arg(s.version)});
  rows.append({QStringLiteral("运行环境"), s.desktopOnly ? QStringLiteral("仅限电脑端可用") : QStringLiteral("电脑端 · 安卓都能用")});
  // Ten characters are just the day when the text starts in the form YYYY-MM-DD; a shorter text is
  // kept whole.
  rows.append({QStringLiteral("最近更新"), s.updatedAt.isEmpty() ? QStringLiteral("—") : s.updatedAt.left(10)});
  col->addWidget(plazaTable(rows, QStringLiteral("plaza-detail-table"), host));

  auto* feedback = new QHBoxLayout;
  feedback->addWidget(plainLabel(QStringLiteral("反馈："), host));
  const QRgb mark = 0xFFC9A96E;
  // The user's own vote shows as a filled triangle in a fixed colour, the other as an outline in
  // the theme's tertiary text colour.
  auto* useful = new QPushButton(plazaGlyphIcon(s.myFeedback == 1 ? u'▲' : u'△', s.myFeedback == 1 ? mark : palette.textTertiary),
                                 QStringLiteral("好用"), host);
  useful->setObjectName(QStringLiteral("plaza-feedback-useful"));
  auto* notUseful = new QPushButton(plazaGlyphIcon(s.myFeedback == -1 ? u'▼' : u'▽', s.myFeedback == -1 ? mark : palette.textTertiary),
                                    QStringLiteral("不好用"), host);
  notUseful->setObjectName(QStringLiteral("plaza-feedback-not-useful"));
  feedback->addWidget(useful);
  feedback->addWidget(notUseful);
  // Withdrawing is offered only when there is a vote to withdraw.
  if (s.myFeedback != 0) {
    auto* undo = new QPushButton(QStringLiteral("撤销反馈"), host);
    undo->setObjectName(QStringLiteral("plaza-unfeedback"));
    feedback->addWidget(undo);
    connect(undo, &QPushButton::clicked, this, [this, index, s] { spawnGuarded(sendFeedback(index, s, 0), QStringLiteral("plaza feedback")); });
  }
  feedback->addWidget(plazaMutedLabel(plazaFeedbackText(s), QStringLiteral("plaza-detail-feedback"), host));
  feedback->addStretch(1);
  col->addLayout(feedback);
  col->addStretch(1);

  connect(back, &QPushButton::clicked, this, [this, index] {
    // With the detail reset, refreshBrowse switches the stack back to the list. An openDetail
    // still waiting then finds no open entry and does not bring the detail back.
    tabs_[index].detail.reset();
    refreshBrowse(index);
  });
  connect(get, &QPushButton::clicked, this, [this, index, s] {
    // The loading mark is checked at the click, since it may have changed after the button was
    // built; download checks installing_ itself.
    if (!tabs_[index].loading) spawnGuarded(download(index, s), QStringLiteral("plaza download"));
  });
  connect(useful, &QPushButton::clicked, this, [this, index, s] { spawnGuarded(sendFeedback(index, s, 1), QStringLiteral("plaza feedback")); });
  connect(notUseful, &QPushButton::clicked, this, [this, index, s] { spawnGuarded(sendFeedback(index, s, -1), QStringLiteral("plaza feedback")); });
}

// ---- the dialog --------------------------------------------------------------------------------

QCoro::Task<void> showSkillPlazaDialog(SkillPlazaDeps deps, QWidget* context) {
  // Captures deps by value, so the builder does not depend on this coroutine's parameter.
  auto builder = [deps](AppDialog& dialog) -> QWidget* {
    auto* page = new SkillPlazaPage(deps);
    // The handler holds the dialog weakly, so a late call to onClose does nothing once the dialog
    // is gone.
    QPointer<AppDialog> guard(&dialog);
    page->onClose = [guard] {
      if (guard) guard->close();
    };
    // Started without waiting, so the builder can return the page and the dialog can appear while
    // the first requests are still running.
    spawnGuarded(page->initialLoad(), QStringLiteral("skill plaza"));
    return page;
  };
  auto showing = showAppDialogValue(std::move(builder), context);
  co_await std::move(showing);
}

}  // namespace pnd
