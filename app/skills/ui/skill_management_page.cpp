/*
 * Shows the registry's skills in a built-in and a custom list and runs the actions on them. Data
 * flows one way: rebuildRows turns registry entries into Row records, applyFilter marks those to
 * show, layOutGroups gives each a position, and placeRows makes widgets for rows near the
 * viewport. The actions are coroutines started through run; they hold a QPointer to the page and
 * check it after waiting, before they touch the page again. Edit, delete and update share busy_,
 * so one of them runs at a time, and outcomes are reported through the snack bar.
 */
#include "skills/ui/skill_management_page.h"

#include "core/error_hooks.h"
#include "core/text.h"
#include "core/ui/clamped_label.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "core/server_api.h"
#include "skills/local_skill_loader.h"
#include "skills/plaza_client.h"
#include "skills/skill_folder_transfer.h"
#include "skills/skill_registry.h"
#include "skills/skill_store.h"
#include "skills/ui/skill_editor_dialog.h"

#include <QCoro/QCoroFuture>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <limits>
#include <vector>

namespace pnd {

namespace {

const QString kSuperEngineName = QStringLiteral("Pendraleth 超级引擎");
const QString kSuperEngineDescription = QStringLiteral("把文件规矩、汇报口径、边界合成一条，关闭会全面降低 AI 执行质量");
constexpr int kNoticeMs = 3000;

// An empty key leaves the label without an object name, for lines nobody needs to look up.
QLabel* mutedLine(const QString& text, const QString& key, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  l->setWordWrap(true);
  if (!key.isEmpty()) l->setObjectName(key);
  l->setProperty("pndSize", QStringLiteral("12"));
  l->setProperty("pndTone", QStringLiteral("tertiary"));
  return l;
}

QLabel* groupTitle(const QString& text, QWidget* parent) {
  QLabel* l = plainLabel(text, parent);
  l->setProperty("pndWeight", QStringLiteral("600"));
  return l;
}

QPushButton* chip(const QString& text, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  b->setCheckable(true);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QToolButton* rowButton(const QString& text, const QString& key, const QString& tooltip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(key);
  b->setText(text);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QString errorText(const MutationError& e) { return e.message(); }

// A colour emoji is a PNG inside the font, decoded again each time a label
// measures it; a thousand rows measured it thousands of times. Drawn once per
// glyph, font and pixel ratio, every row shows the same picture.
// A glyph the font has no colour picture of is drawn in `ink`, the page's
// text colour, so it stays readable on a dark page.
QPixmap emojiPicture(const QString& glyph, const QFont& font, qreal ratio, const QColor& ink) {
  // Shared by every page for the life of the program. QPixmap belongs to the GUI thread, so this
  // function does too. The ink is part of the key, so after a theme change a new picture is drawn
  // instead of the old colour being found.
  static QHash<QString, QPixmap> pictures;
  const QString key = glyph + u'|' + font.key() + u'|' + QString::number(ratio) + u'|' + ink.name(QColor::HexArgb);
  auto found = pictures.constFind(key);
  if (found != pictures.constEnd()) return *found;
  const QFontMetrics fm(font);
  const QSize size(qMax(1, fm.horizontalAdvance(glyph)), qMax(1, fm.height()));
  // The pixmap is sized in device pixels but painted in logical ones: at ratio 1.5 a 20 by 20
  // glyph gets 30 by 30 pixels, while the rectangle below stays 20 by 20.
  QPixmap picture(size * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  {
    // The painter has its own block so that it lets go of the picture before the cache takes a
    // copy.
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, glyph);
  }
  pictures.insert(key, picture);
  return picture;
}

// A row's text in a fixed number of lines, cut with an ellipsis: the title
// in one, the description in two. Its height never depends on the width, so
// every row of a kind is as tall as the others and the lists are laid out
// without asking each row.
class RowText : public ClampedLabel {
 public:
  RowText(const QString& text, int lines, QWidget* parent) : ClampedLabel(text, lines, parent), lines_(lines) {}
  bool hasHeightForWidth() const override { return false; }
  QSize sizeHint() const override { return minimumSizeHint(); }
  // The height comes from the font alone: two lines at a line spacing of 16, without margins, ask
  // for 32 whether the text fills them or not. The small width lets a long title shrink with the
  // window instead of widening the page.
  QSize minimumSizeHint() const override {
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    return {fm.averageCharWidth() * 4, lines_ * fm.lineSpacing() + m.top() + m.bottom()};
  }

 private:
  int lines_;
};

constexpr int kRowGap = 2;

}  // namespace

// Decides only which of the two lists a row goes in. Whether a row gets edit, export, update and
// delete buttons depends on its RowKind in makeRow, not on this.
bool isBuiltInSkillId(const QString& id) {
  return id == u"skill-create-optimize" || id == u"ai_1790320269975" || id == QString::fromUtf16(kSuperEngineId);
}

// An entry other than the super engine must have its local part set, since it is read here without
// a check.
QString skillDisplayName(const SkillEntry& entry) {
  if (entry.isSuperEngine()) return kSuperEngineName;
  return entry.local->document().name;
}

SkillManagementPage::SkillManagementPage(SkillPageDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("skill-management-page"));
  setProperty("pndRole", QStringLiteral("page"));
  setAttribute(Qt::WA_StyledBackground);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("skill-page-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll_ = scroll;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("skill-page-content"));
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(24, 20, 24, 24);
  col->setSpacing(14);
  // Must come before the event filters and rebuildRows below: it creates the lists, the search
  // field and the notes they use.
  buildHeader(col);
  col->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll);
  snack_ = new SnackBar(this);
  // Rows are made as they come near the view: at once when it scrolls, and
  // when it or a list changes size or place in the page, once the page's
  // layout has settled (half way through, a list can stand where it never
  // ends up).
  connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeRows(); });
  // With an interval of 0 the timer fires on the next turn of the event loop, so a burst of resize
  // and move events ends in one placing pass.
  placeSoon_.setSingleShot(true);
  placeSoon_.setInterval(0);
  connect(&placeSoon_, &QTimer::timeout, this, [this] { placeRows(); });
  scroll->viewport()->installEventFilter(this);
  for (Group* g : {&builtIn_, &custom_}) g->list->installEventFilter(this);
  // A new theme may change the rows' fonts and so their heights; measured
  // again once the new looks are in.
  remeasure_.setSingleShot(true);
  remeasure_.setInterval(0);
  connect(&remeasure_, &QTimer::timeout, this, [this] { remeasure(); });
  followTheme(this, [this] { remeasure_.start(); });

  // Without a registry the page still opens, with both lists empty. The listener is connected
  // before the preferences start to load, so a change signalled during loading is not missed.
  if (deps_.registry) {
    scope_.listen(deps_.registry.data(), &SkillRegistry::changed, this, [this] { rebuildRows(); });
    spawnGuarded(deps_.registry->enablePrefs().ensureLoaded(), QStringLiteral("skill page prefs"));
  }
  rebuildRows();
}

SkillManagementPage::~SkillManagementPage() {
  // The registry is cut off first, so no change can rebuild rows while the page is being taken
  // down.
  scope_.release();
  // The rows go with the page's children, after its own fields: nothing of
  // theirs may call back into them.
  disconnect(scroll_->verticalScrollBar(), nullptr, this, nullptr);
  scroll_->viewport()->removeEventFilter(this);
  for (Group* g : {&builtIn_, &custom_}) g->list->removeEventFilter(this);
  remeasure_.stop();
  placeSoon_.stop();
}

// Fills the column and keeps pointers to the controls that change later. The column must already
// sit on a widget, because that widget becomes the parent of what is made here.
void SkillManagementPage::buildHeader(QVBoxLayout* col) {
  QWidget* host = col->parentWidget();
  QLabel* title = plainLabel(QStringLiteral("skill技能管理"), host);
  title->setProperty("pndSize", QStringLiteral("20"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  col->addWidget(title);
  col->addWidget(mutedLine(QStringLiteral("看看手上有哪些 skill，备份出去，并决定哪些给 AI 用。"), {}, host));

  // The library card.
  auto* library = new SettingsSectionCard(QStringLiteral("🏪"), QStringLiteral("skill技能库"),
                                          QStringLiteral("skill-plaza-card"), host);
  auto* badge = plainLabel(QStringLiteral("服务器共享"), library);
  badge->setObjectName(QStringLiteral("skill-plaza-badge"));
  badge->setProperty("pndSize", QStringLiteral("12"));
  badge->setProperty("pndTone", QStringLiteral("secondary"));
  auto* libraryRow = new QHBoxLayout;
  auto* libraryTexts = new QVBoxLayout;
  libraryTexts->setSpacing(4);
  libraryTexts->addWidget(badge, 0, Qt::AlignLeft);
  libraryTexts->addWidget(plainLabel(QStringLiteral("浏览、投稿、管理你的技能"), library));
  libraryTexts->addWidget(
      mutedLine(QStringLiteral("下载的会进「自定义 skill」；投稿挑的是技能目录里有文件夹的。"), {}, library));
  libraryRow->addLayout(libraryTexts, 1);
  auto* open = new QPushButton(QStringLiteral("打开 skill技能库"), library);
  open->setObjectName(QStringLiteral("skill-plaza-open-btn"));
  // Without an openLibrary callback the button is marked as not ready, with the reason, instead of
  // being left to do nothing.
  if (deps_.openLibrary)
    connect(open, &QPushButton::clicked, this, [this] { deps_.openLibrary(this); });
  else
    markNotReady(open, QStringLiteral("skill技能库还没接上，暂时打不开"));
  libraryRow->addWidget(open, 0, Qt::AlignVCenter);
  library->body()->addLayout(libraryRow);
  col->addWidget(library);

  // The management card.
  auto* card = new SettingsSectionCard(QStringLiteral("✨"), QStringLiteral("skill管理"), QStringLiteral("skill-manage-card"), host);
  auto* body = card->body();
  body->setSpacing(10);
  auto* head = new QHBoxLayout;
  countLine_ = mutedLine({}, QStringLiteral("skill-count-line"), card);
  head->addWidget(countLine_, 1);
  refreshButton_ = new QPushButton(QStringLiteral("刷新"), card);
  refreshButton_->setObjectName(QStringLiteral("skill-refresh"));
  connect(refreshButton_, &QPushButton::clicked, this, [this] { run(refresh(), "skill refresh"); });
  head->addWidget(refreshButton_);
  body->addLayout(head);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(8);
  search_ = new QLineEdit(card);
  search_->setObjectName(QStringLiteral("skill-search"));
  search_->setPlaceholderText(QStringLiteral("搜索 skill（名称 / 简介）"));
  search_->setMinimumWidth(200);
  bar->addWidget(search_, 1);
  auto* clear = new QToolButton(card);
  clear->setObjectName(QStringLiteral("skill-search-clear"));
  clear->setText(QStringLiteral("清空"));
  clear->setAutoRaise(true);
  clear->hide();
  searchClear_ = clear;
  bar->addWidget(clear);
  chipOn_ = chip(QStringLiteral("已开启"), QStringLiteral("skill-filter-enabled"), card);
  chipOff_ = chip(QStringLiteral("未开启"), QStringLiteral("skill-filter-disabled"), card);
  bar->addWidget(chipOn_);
  bar->addWidget(chipOff_);
  auto* exportButton = new QPushButton(QStringLiteral("导出"), card);
  exportButton->setObjectName(QStringLiteral("skill-export-btn"));
  auto* importButton = new QPushButton(QStringLiteral("导入"), card);
  importButton->setObjectName(QStringLiteral("skill-import-btn"));
  bar->addWidget(exportButton);
  bar->addWidget(importButton);
  body->addLayout(bar);
  // Each change of the text filters the rows at once; the clear button takes the same path, since
  // clearing the field emits textChanged.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    searchClear_->setVisible(!text.isEmpty());
    applyFilter();
  });
  connect(clear, &QToolButton::clicked, search_, &QLineEdit::clear);
  // A click on a lit chip arrives with false and removes the filter. The chips exclude each other
  // through enabledFilter_, from which applyFilter sets both. They listen to clicked, not toggled,
  // so those setChecked calls do not come back here.
  connect(chipOn_, &QPushButton::clicked, this, [this](bool on) { setFilter(on ? std::optional<bool>(true) : std::nullopt); });
  connect(chipOff_, &QPushButton::clicked, this, [this](bool on) { setFilter(on ? std::optional<bool>(false) : std::nullopt); });
  connect(exportButton, &QPushButton::clicked, this, [this] { run(exportAll(), "skill export"); });
  connect(importButton, &QPushButton::clicked, this, [this] { run(importFolder(), "skill import"); });

  auto* noteRow = new QHBoxLayout;
  noteRow->addWidget(mutedLine(QStringLiteral("导出：一个 skill 写成一个文件夹，SKILL.md 和附属文件一起带走；导入时一次选一个文件夹。"
                                              "代码内置的「超级引擎」没有文件夹，不参与导出。"),
                               {}, card),
                     1);
  filterClear_ = new QPushButton(QStringLiteral("清空筛选"), card);
  filterClear_->setObjectName(QStringLiteral("skill-filter-clear"));
  filterClear_->hide();
  connect(filterClear_, &QPushButton::clicked, this, [this] {
    search_->clear();
    // Needed even after the clear above: an empty search field emits nothing when cleared, and the
    // chip's filter has to go as well.
    setFilter(std::nullopt);
  });
  noteRow->addWidget(filterClear_, 0, Qt::AlignTop);
  body->addLayout(noteRow);
  body->addWidget(mutedLine(QStringLiteral("只有开着开关的 skill 才会被用到；关掉不等于删除，随时能再打开。"), {}, card));

  body->addWidget(groupTitle(QStringLiteral("系统内置"), card));
  // The list has no layout of its own. layOutGroups sets its height and placeGroup gives each row
  // its geometry, so the page's layout never has to measure the rows.
  builtIn_.list = new QWidget(card);
  builtIn_.list->setObjectName(QStringLiteral("skill-builtin-list"));
  body->addWidget(builtIn_.list);
  builtInEmpty_ = mutedLine({}, QStringLiteral("skill-builtin-empty"), card);
  body->addWidget(builtInEmpty_);

  body->addWidget(groupTitle(QStringLiteral("自定义"), card));
  customNote_ = mutedLine({}, QStringLiteral("skill-custom-note"), card);
  body->addWidget(customNote_);
  custom_.list = new QWidget(card);
  custom_.list->setObjectName(QStringLiteral("skill-custom-list"));
  body->addWidget(custom_.list);
  customEmpty_ = mutedLine(QStringLiteral("没有匹配的自定义 skill"), QStringLiteral("skill-custom-empty"), card);
  body->addWidget(customEmpty_);
  col->addWidget(card);
}

// Builds the widget for one row, hidden and not yet placed; placeGroup positions and shows it. The
// click handlers capture the id by value and never the Row, because rebuildRows replaces the
// records while a widget may be kept. The icon, switch and buttons are remembered in the row so
// that remeasure and setBusy can reach them.
void SkillManagementPage::makeRow(Row& row) {
  const QString id = row.id;
  const bool superEngine = row.kind == RowKind::superEngine;
  Group& group = row.builtIn ? builtIn_ : custom_;

  // Made inside its list: a row made apart and moved in has its looks
  // worked out twice, for every widget in it.
  auto* w = new QFrame(group.list);
  w->hide();
  w->setObjectName(QStringLiteral("skill-row-") + id);
  w->setProperty("pndRole", QStringLiteral("card"));
  w->setAttribute(Qt::WA_StyledBackground);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(10, 8, 10, 8);
  h->setSpacing(10);
  auto* icon = new QLabel(w);
  row.icon = icon;
  icon->setPixmap(rowIcon(row));
  icon->setFixedWidth(20);
  h->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new RowText(row.title, 1, w);
  title->setProperty("pndWeight", QStringLiteral("600"));
  texts->addWidget(title);
  // A row without a description leaves the label out and is therefore shorter, which is why it has
  // a RowKind of its own.
  if (!row.blurb.isEmpty()) {
    auto* d = new RowText(row.blurb, 2, w);
    d->setProperty("pndSize", QStringLiteral("12"));
    d->setProperty("pndTone", QStringLiteral("tertiary"));
    texts->addWidget(d);
  }
  if (superEngine) {
    QLabel* warning = plainLabel(QStringLiteral("⚠️ 关闭后 AI 能力会明显下降，这是核心引擎"), w);
    warning->setObjectName(QStringLiteral("skill-super-engine-warning"));
    warning->setProperty("pndSize", QStringLiteral("12"));
    texts->addWidget(warning);
  }
  texts->addStretch(1);
  h->addLayout(texts, 1);
  row.actions.clear();
  // The super engine has no folder to work on, so its row offers only the switch.
  if (!superEngine) {
    auto* edit = rowButton(QStringLiteral("编辑"), QStringLiteral("skill-edit-") + id, QStringLiteral("编辑这个 skill"), w);
    auto* exportOneButton =
        rowButton(QStringLiteral("导出"), QStringLiteral("skill-export-one-") + id, QStringLiteral("导出这个 skill"), w);
    auto* update = rowButton(QStringLiteral("检查更新"), QStringLiteral("skill-update-") + id,
                             QStringLiteral("检查更新（从 skill技能库下载最新版）"), w);
    auto* remove = rowButton(QStringLiteral("删除"), QStringLiteral("skill-delete-") + id,
                             QStringLiteral("删除这个 skill（会先确认一次）"), w);
    connect(edit, &QToolButton::clicked, this, [this, id] { run(editSkill(id), "skill edit"); });
    connect(exportOneButton, &QToolButton::clicked, this, [this, id] { run(exportOne(id), "skill export one"); });
    connect(remove, &QToolButton::clicked, this, [this, id] { run(deleteSkill(id), "skill delete"); });
    connect(update, &QToolButton::clicked, this, [this, id] { run(updateSkill(id), "skill update"); });
    for (QToolButton* b : {edit, exportOneButton, update, remove}) {
      // A row that comes into view while an action runs waits like the rest.
      b->setEnabled(!busy_);
      h->addWidget(b, 0, Qt::AlignVCenter);
    }
    row.actions = {edit, exportOneButton, update, remove};
  }
  auto* toggle = new ToggleSwitch(QStringLiteral("skill-switch-") + id, w);
  toggle->setChecked(row.enabled);
  // The click decides; the switch shows the registry's value again after.
  connect(toggle, &QAbstractButton::clicked, this, [this, id, toggle](bool on) {
    // The click has already flipped the switch, so it is turned back until the registry has taken
    // the value. If the user declines the confirmation, it simply stays as it was. setChecked does
    // not emit clicked, so this does not start the handler again.
    toggle->setChecked(!on);
    run(toggleSkill(id, on), "skill switch");
  });
  row.toggle = toggle;
  h->addWidget(toggle, 0, Qt::AlignVCenter);
  if (!row.enabled) {
    // A skill that is off reads dimmed.
    title->setProperty("pndTone", QStringLiteral("tertiary"));
    icon->setProperty("pndTone", QStringLiteral("tertiary"));
  }
  // Measured with the looks it is drawn with.
  w->ensurePolished();
  const int kind = int(row.kind);
  // A negative height means not measured yet. The first row made of a kind sets the height and
  // later ones take it, so positions can be worked out for rows that have no widget.
  if (heights_[kind] < 0) heights_[kind] = w->sizeHint().height();
  w->setFixedHeight(heights_[kind]);
  row.widget = w;
  row.placed = false;
}

// The picture depends on the page's text colour, the card's font and the pixel ratio, so rows that
// are already made need a new one when the looks change; remeasure sees to that.
QPixmap SkillManagementPage::rowIcon(const Row& row) const {
  return emojiPicture(row.kind == RowKind::superEngine ? QStringLiteral("⚡") : QStringLiteral("✨"), iconFont_, devicePixelRatioF(),
                      palette().color(QPalette::WindowText));
}

// Gives up the widget but keeps the record, so makeRow can build it again later. Every pointer
// into the widget is reset, because setBusy and remeasure go through them. A row without a widget
// is left alone, which rebuildRows relies on.
void SkillManagementPage::dropRow(Row& row) {
  if (!row.widget) return;
  // Later, not now: the change may come from a click on this row.
  row.widget->hide();
  row.widget->setParent(nullptr);
  row.widget->deleteLater();
  row.widget = nullptr;
  row.icon = nullptr;
  row.toggle = nullptr;
  row.actions.clear();
  row.placed = false;
}

// Counts the rows that have a widget, including those made but hidden outside the view.
int SkillManagementPage::rowWidgetCount() const {
  return int(std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.widget != nullptr; }));
}

// Asking for a height can create a widget, but it never adds or removes rows, so indices and
// references held by callers stay valid. The result is 0 when there is no row of the kind to
// measure.
int SkillManagementPage::rowHeight(RowKind kind) {
  const int k = int(kind);
  if (heights_[k] >= 0) return heights_[k];
  // The first row of a kind is made to learn the kind's height; it is a
  // real row and kept for when it comes into view.
  for (Row& r : rows_)
    if (r.kind == kind && !r.widget) {
      makeRow(r);
      break;
    }
  return std::max(heights_[k], 0);
}

void SkillManagementPage::rebuildRows() {
  ++rowBuilds_;
  if (QWidget* card = builtIn_.list->parentWidget()) {
    // The style sheet's font is in place only after polishing; without this the icons could be
    // drawn in the font from before it.
    card->ensurePolished();
    iconFont_ = card->font();
  }
  // The groups' lists point into the rows about to be rebuilt: emptied
  // first, since hiding a dropped row can move the focus, scroll the page
  // and so place rows before the new lists exist.
  for (Group* g : {&builtIn_, &custom_}) g->shown.clear();
  // A row whose entry shows the same as before keeps its widget; the rest
  // are made again when they come into view.
  QHash<QString, Row> before;
  // Old rows are matched by id, so ids must be unique: of two rows with the same id only the later
  // one would be remembered, and the other's widget would be lost track of.
  for (Row& r : rows_) before.insert(r.id, std::move(r));
  rows_.clear();
  if (deps_.registry) {
    rows_.reserve(qsizetype(deps_.registry->skills().size()));
    for (const SkillEntry& entry : deps_.registry->skills()) {
      Row row;
      row.id = entry.id;
      row.title = skillDisplayName(entry);
      row.blurb = entry.isSuperEngine() ? kSuperEngineDescription : entry.local->document().description;
      // Lower-case copies are made once here, so that filtering on each keystroke only has to
      // compare.
      row.name = row.title.toLower();
      row.description = row.blurb.toLower();
      // The super engine is tested first, so it keeps its own kind and height, which include the
      // warning line.
      row.kind = entry.isSuperEngine() ? RowKind::superEngine : row.blurb.isEmpty() ? RowKind::plain : RowKind::described;
      row.builtIn = isBuiltInSkillId(row.id);
      row.enabled = deps_.registry->isSkillEnabled(row.id);
      auto old = before.find(row.id);
      if (old != before.end()) {
        // Everything makeRow draws from the record has to be compared here. A new visible field
        // left out of this test would keep showing its old value, because the old widget would be
        // taken over.
        if (old->widget && old->title == row.title && old->blurb == row.blurb && old->kind == row.kind &&
            old->enabled == row.enabled && old->builtIn == row.builtIn) {
          row.widget = old->widget;
          row.icon = old->icon;
          row.actions = old->actions;
          row.toggle = old->toggle;
          row.placed = old->placed;
          // Marks the widget as handed over, so the dropRow below finds nothing to delete. When
          // the row has changed, the pointer is still set and the old widget goes.
          old->widget = nullptr;
        }
        dropRow(*old);
        before.erase(old);
      }
      rows_.append(std::move(row));
    }
  }
  // What remains belongs to skills that are no longer in the registry.
  for (Row& r : before) dropRow(r);
  setBusy(busy_);
  applyFilter();
}

// A search of spaces alone counts as no search, here as in applyFilter.
bool SkillManagementPage::filtering() const { return !trimmed(search_->text()).isEmpty() || enabledFilter_.has_value(); }

// Marks the rows to show, lays them out and brings the texts around the lists in line. A row must
// pass both tests: its switch matches the chip, and its name or description contains the search.
// The enabled count covers all rows, not just those shown: with 10 skills, 6 of them on, and the
// filter for those that are off, the line reads 10 in total, 6 enabled, 4 shown.
void SkillManagementPage::applyFilter() {
  const QString q = trimmed(search_->text()).toLower();
  int shownBuiltIn = 0, shownCustom = 0, customTotal = 0, enabled = 0;
  for (Row& r : rows_) {
    bool show = true;
    if (enabledFilter_) show = r.enabled == *enabledFilter_;
    if (show && !q.isEmpty()) show = r.name.contains(q) || r.description.contains(q);
    r.shown = show;
    if (r.enabled) ++enabled;
    if (!r.builtIn) ++customTotal;
    if (show) ++(r.builtIn ? shownBuiltIn : shownCustom);
  }
  layOutGroups();
  const bool active = filtering();
  const int total = int(rows_.size());
  QString count = QStringLiteral("共 ") + QString::number(total) + QStringLiteral(" 个 · 启用 ") + QString::number(enabled) +
                  QStringLiteral(" 个");
  if (active) count += QStringLiteral(" · 显示 ") + QString::number(shownBuiltIn + shownCustom) + QStringLiteral(" 个");
  countLine_->setText(count);
  builtInEmpty_->setText(active ? QStringLiteral("没有匹配的系统内置 skill") : QStringLiteral("内置技能还没准备好，重启一下试试。"));
  // Notes that come and go push the lists up or down. The lists' move events reach eventFilter,
  // which has the rows placed again for the new position.
  builtInEmpty_->setVisible(shownBuiltIn == 0);
  if (active) {
    customNote_->setText(QStringLiteral("按上面的搜索 / 标签筛过之后，剩下这些。"));
    customNote_->show();
  } else if (customTotal == 0) {
    customNote_->setText(QStringLiteral("还没有自定义 skill：装一个、蒸馏一个，或者从文件夹导入。"));
    customNote_->show();
  } else {
    customNote_->hide();
  }
  customEmpty_->setVisible(active && shownCustom == 0);
  filterClear_->setVisible(active);
  // The chips follow enabledFilter_, so lighting one puts out the other, and clearing the filter
  // puts out both.
  chipOn_->setChecked(enabledFilter_ == std::optional<bool>(true));
  chipOff_->setChecked(enabledFilter_ == std::optional<bool>(false));
}

void SkillManagementPage::layOutGroups() {
  for (Group* g : {&builtIn_, &custom_}) g->shown.clear();
  // The lists hold indices into rows_, good only until the rows are rebuilt. They are added in
  // order, so the tops within a group rise, which the binary search in placeGroup depends on.
  for (int i = 0; i < rows_.size(); ++i)
    if (rows_[i].shown) (rows_[i].builtIn ? builtIn_ : custom_).shown.append(i);
  for (Group* g : {&builtIn_, &custom_}) {
    int y = 0;
    for (int i : std::as_const(g->shown)) {
      // Rows of 50, 70 and 50 pixels with a gap of 2 get the tops 0, 52 and 124. That leaves y at
      // 176, and the list becomes 174 high, without the gap after the last row.
      rows_[i].top = y;
      y += rowHeight(rows_[i].kind) + kRowGap;
    }
    // The list is exactly as tall as its shown rows; the page's layout sees
    // one widget per group however many rows there are.
    g->list->setFixedHeight(std::max(0, y - kRowGap));
    // An empty list takes no room, not even the spacing around it.
    g->list->setVisible(!g->shown.isEmpty());
  }
  placeRows();
}

void SkillManagementPage::placeRows() {
  // Placing shows widgets, which can move a list again; that asks once more
  // after this pass instead of inside it.
  if (placing_) {
    placeAgain_ = true;
    return;
  }
  placing_ = true;
  do {
    placeAgain_ = false;
    // Each pass has its own number, which placeGroup stamps on the rows it wants. A placed row
    // with an older number has left the range or was filtered out, and is hidden below.
    ++pass_;
    placeGroup(builtIn_);
    placeGroup(custom_);
    for (Row& r : rows_)
      if (r.placed && r.pass != pass_) {
        r.widget->hide();
        r.placed = false;
      }
  } while (placeAgain_);
  // Still inside the placing_ guard, so a scroll caused by hiding a dropped row cannot start a
  // nested pass while rows are being taken away.
  dropFarRows();
  placing_ = false;
}

void SkillManagementPage::placeGroup(Group& group) {
  if (group.shown.isEmpty()) return;
  QWidget* viewport = scroll_->viewport();
  const int view = std::max(1, viewport->height());
  // The list's top in the view; rows within one view above and below it
  // are made ready, so a scroll by a page finds them already there.
  const int offset = group.list->mapTo(viewport, QPoint(0, 0)).y();
  // A list this short has all its shown rows made at once, and dropFarRows leaves it alone as
  // well.
  const bool whole = rows_.size() <= kBuiltWhole;
  // The range is in the list's own coordinates. With a view of 600 and a list whose top lies 1000
  // above it, offset is -1000, so lo is 400 and hi is 2200. The visible part is 1000 to 1600,
  // which leaves 600 spare on either side.
  const int lo = -offset - view;
  const int hi = -offset + 2 * view;
  auto first = group.shown.begin();
  // Finds the first row that reaches into the range by binary search, so a long list is not walked
  // from its start on each scroll.
  if (!whole)
    first = std::partition_point(group.shown.begin(), group.shown.end(),
                                 [&](int i) { return rows_[i].top + rowHeight(rows_[i].kind) < lo; });
  const int width = group.list->width();
  for (auto it = first; it != group.shown.end(); ++it) {
    Row& r = rows_[*it];
    // Tops only rise from here, so every later row is below the range too.
    if (!whole && r.top > hi) break;
    if (!r.widget) makeRow(r);
    const QRect place(0, r.top, width, rowHeight(r.kind));
    if (r.widget->geometry() != place) r.widget->setGeometry(place);
    if (!r.placed) {
      r.widget->show();
      r.placed = true;
    }
    r.pass = pass_;
  }
  // Kept for dropFarRows, which measures from this range how far away a row is.
  group.lo = lo;
  group.hi = hi;
}

void SkillManagementPage::dropFarRows() {
  if (rows_.size() <= kBuiltWhole) return;
  // Rows are dropped only past a budget of a few screens' worth, farthest
  // from the view first, and rows a filter hides before any: scrolling
  // through the whole list keeps a few screens of rows, never all of them,
  // while typing a search back and forth keeps the rows it shows.
  const int view = std::max(1, scroll_->viewport()->height());
  // The lowest measured height gives the largest number of rows that can fit on a screen, so the
  // budget is not set too small for short rows. Kinds not measured yet are left out.
  int shortest = 0;
  for (const int h : heights_)
    if (h > 0 && (shortest == 0 || h < shortest)) shortest = h;
  // The 3 stands for the view and the one screen prepared on either side of it; kKeptScreens adds
  // more in both directions. With a view of 600 and a shortest row of 58, a screen counts as 10
  // rows, so the budget is 30 plus 20 for each kept screen.
  const int budget = (3 + 2 * kKeptScreens) * view / std::max(1, shortest + kRowGap);
  std::vector<std::pair<qint64, int>> spare;  // distance from the view, row
  int made = 0;
  for (int i = 0; i < rows_.size(); ++i) {
    const Row& r = rows_[i];
    if (!r.widget) continue;
    ++made;
    // Rows of the current pass count towards the total but are never given up, even if they alone
    // exceed the budget.
    if (r.pass == pass_) continue;
    // A row hidden by the filter has no meaningful position, so it gets the largest distance and
    // goes first.
    qint64 distance = std::numeric_limits<qint64>::max();
    if (r.shown) {
      const Group& g = r.builtIn ? builtIn_ : custom_;
      // With a range of 400 to 2200, a row whose top is at 2500 is 300 away, and so is one that
      // ends at 100. The sum is done in 64 bits to match the marker above.
      distance = r.top > g.hi ? qint64(r.top - g.hi) : qint64(g.lo) - (r.top + rowHeight(r.kind));
    }
    spare.emplace_back(distance, i);
  }
  if (made <= budget) return;
  // Largest distance first; the loop below stops as soon as the budget is met, so the nearest rows
  // keep their widgets.
  std::sort(spare.begin(), spare.end(), std::greater<>());
  for (const auto& [distance, i] : spare) {
    if (made <= budget) break;
    dropRow(rows_[i]);
    --made;
  }
}

void SkillManagementPage::remeasure() {
  // New looks: the icons are drawn in the new text colour, each kind's
  // height is taken again from a row made already (a kind without one makes
  // one when next asked), then the lists are laid out again if any changed.
  if (QWidget* card = builtIn_.list->parentWidget()) iconFont_ = card->font();
  for (Row& r : rows_)
    if (r.icon) r.icon->setPixmap(rowIcon(r));
  bool changed = false;
  for (int k = 0; k < 3; ++k) {
    const auto made = std::find_if(rows_.begin(), rows_.end(), [k](const Row& r) { return r.widget && int(r.kind) == k; });
    // The size hint comes from the row's layout, so the fixed height set earlier does not hold it
    // back. A kind without a widget goes back to -1, which makes rowHeight measure it when next
    // asked.
    const int height = made == rows_.end() ? -1 : made->widget->sizeHint().height();
    if (height == heights_[k]) continue;
    heights_[k] = height;
    changed = true;
  }
  if (!changed) return;
  // The fixed heights must change before the lists are laid out, since a widget does not take a
  // geometry outside its old fixed height.
  for (Row& r : rows_)
    if (r.widget) r.widget->setFixedHeight(rowHeight(r.kind));
  layOutGroups();
}

// Only starts the timer and passes the event on. When layOutGroups itself resizes a list, that
// also ends up here and costs one more pass, which finds the rows already in place.
bool SkillManagementPage::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::Resize || type == QEvent::Move) &&
      (watched == scroll_->viewport() || watched == builtIn_.list || watched == custom_.list))
    placeSoon_.start();
  return QWidget::eventFilter(watched, event);
}

void SkillManagementPage::changeEvent(QEvent* event) {
  // The children take over the new font too, so measuring waits until the event has been dealt
  // with.
  if (event->type() == QEvent::FontChange) remeasure_.start();
  QWidget::changeEvent(event);
}

// True keeps the skills that are on, false those that are off, and no value removes this filter;
// the search text is untouched.
void SkillManagementPage::setFilter(std::optional<bool> enabled) {
  enabledFilter_ = enabled;
  applyFilter();
}

// Lives in the frame of the coroutine that runs the action, so the mark is lifted on every way
// out, early returns and exceptions included. Scopes must not overlap, because the first to end
// clears the mark for both; the actions therefore check busy_ before making one.
SkillManagementPage::BusyScope::BusyScope(SkillManagementPage* page, const QString& id) : page_(page) { page->setBusy(id); }

SkillManagementPage::BusyScope::~BusyScope() {
  if (page_) page_->setBusy(std::nullopt);
}

// While an id is set, the action buttons of every row are disabled, not just those of that row.
// The switches and the buttons above the lists are not affected.
void SkillManagementPage::setBusy(std::optional<QString> id) {
  busy_ = std::move(id);
  // Rows not made yet take the mark when they are.
  for (Row& r : rows_)
    for (QAbstractButton* b : r.actions) b->setEnabled(!busy_);
}

void SkillManagementPage::setRefreshing(bool on) {
  refreshing_ = on;
  refreshButton_->setText(on ? QStringLiteral("刷新中…") : QStringLiteral("刷新"));
  refreshButton_->setEnabled(!on);
}

// The text is also added to notices_, so earlier messages can still be read after the bar has
// moved on.
void SkillManagementPage::notice(const QString& text) {
  notices_.append(text);
  snack_->show(text, kNoticeMs);
}

// Starts an action without waiting for it. The label names the task for the guard and is read as
// Latin-1, so it should stay plain ASCII.
void SkillManagementPage::run(QCoro::Task<void> task, const char* what) {
  spawnGuarded(std::move(task), QString::fromLatin1(what));
}

// Reads the skills again after a change on disk. The result is ignored on purpose of the caller's
// message: a failed reload shows nothing of its own.
QCoro::Task<void> SkillManagementPage::silentReload() {
  if (!deps_.store || !deps_.loader) co_return;
  // The task gets a name before it is awaited, as in the other actions here; importFolder gives
  // the reason.
  auto refreshing = refreshSkills(deps_.store.data(), deps_.loader.data());
  co_await std::move(refreshing);
}

// The id is taken by value because the coroutine outlives the click that started it. Only
// switching off the super engine asks first; any other switch goes straight to the registry.
QCoro::Task<void> SkillManagementPage::toggleSkill(QString id, bool on) {
  QPointer<SkillManagementPage> self(this);
  if (!deps_.registry) co_return;
  const SkillEntry* entry = deps_.registry->find(id);
  if (!entry) co_return;
  // Copied before the first wait, since the entry belongs to the registry and may be gone by the
  // time the notice is shown.
  const QString name = skillDisplayName(*entry);
  if (!on && entry->isSuperEngine()) {
    ConfirmRequest ask;
    ask.title = QStringLiteral("关闭「") + kSuperEngineName + QStringLiteral("」？");
    ask.text = QStringLiteral("关闭后 AI 会不再守文件规矩与写作边界，执行质量与稳定性会明显下降。\n\n确定要关闭吗？随时可以再打开。");
    ask.confirmLabel = QStringLiteral("确认关闭");
    ask.confirmKey = QStringLiteral("skill-disable-confirm-ok");
    ask.cancelKey = QStringLiteral("skill-disable-confirm-cancel");
    ask.dialogKey = QStringLiteral("skill-disable-confirm-dialog");
    auto asking = askConfirm(std::move(ask), this);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || !deps_.registry) co_return;
  }
  auto setting = deps_.registry->setSkillEnabled(id, on);
  co_await std::move(setting);
  if (!self) co_return;
  // Puts the new value on the switch, which the click handler had turned back. If the registry's
  // signal has already rebuilt the rows, they match and keep their widgets.
  rebuildRows();
  notice(on ? QStringLiteral("已启用「") + name + QStringLiteral("」")
            : QStringLiteral("已关闭「") + name + QStringLiteral("」，AI 不会再选它"));
}

// The refreshing_ flag turns away a second run while one is under way. It is separate from busy_,
// so a refresh does not disable the row buttons.
QCoro::Task<void> SkillManagementPage::refresh() {
  if (refreshing_) co_return;
  QPointer<SkillManagementPage> self(this);
  if (!deps_.store || !deps_.loader) {
    notice(QStringLiteral("刷新失败：服务还没初始化好"));
    co_return;
  }
  setRefreshing(true);
  auto refreshing = refreshSkills(deps_.store.data(), deps_.loader.data());
  const auto result = co_await std::move(refreshing);
  if (!self) co_return;
  setRefreshing(false);
  if (const auto* e = result.errorOrNull())
    notice(QStringLiteral("刷新失败：") + errorText(*e));
  else
    notice(describeSkillRefresh(result.value()));
}

QCoro::Task<void> SkillManagementPage::importFolder() {
  QPointer<SkillManagementPage> self(this);
  if (!deps_.pickFolder) co_return;
  const auto picked = deps_.pickFolder(QStringLiteral("选择 skill 文件夹（里面有 SKILL.md）"), PickerPurpose::projectDirectory, this);
  // The picker is not awaited, but it may run its own event loop while open, so the page is
  // checked here too.
  if (!picked || !self) co_return;
  if (!deps_.ready || !deps_.store || !deps_.loader) {
    notice(QStringLiteral("服务还没初始化好，现在导不了。"));
    co_return;
  }
  auto resolving = deps_.store->resolveRoot();
  const auto root = co_await std::move(resolving);
  if (!self) co_return;
  if (const auto* e = root.errorOrNull()) {
    notice(QStringLiteral("导入失败：") + errorText(*e));
    co_return;
  }
  const QString rootPath = root.value();
  // Plain copies for the worker thread, which must not reach into the page or its dependencies
  // while it copies files.
  const QString source = *picked;
  // Named, not a temporary inside the co_await: g++ 12 destroys such
  // temporaries twice.
  QFuture<SkillImportOutcome> importing = QtConcurrent::run([rootPath, source] { return importSkillFolder(rootPath, source); });
  const SkillImportOutcome outcome = co_await std::move(importing);
  if (!self) co_return;
  // If the loader has gone in the meantime, the import's own message is shown and the rescan is
  // left out.
  if (outcome.failed || !deps_.loader) {
    notice(outcome.message);
    co_return;
  }
  // The import only writes files; this rescan of the same root is what lets the new folder be
  // found.
  auto rescanning = deps_.loader->rescan(rootPath);
  const SkillRefreshResult rescan = co_await std::move(rescanning);
  if (!self) co_return;
  notice(outcome.message + QStringLiteral("；") + describeSkillRefresh(rescan));
}

namespace {

// Copies what an export needs on the GUI thread, so the worker never touches the registry. The
// super engine is skipped because it has no folder. With an id given, the list holds that skill,
// or nothing when the id is unknown or is the super engine's.
QList<SkillExportItem> exportItems(const SkillRegistry& registry, const std::optional<QString>& only) {
  QList<SkillExportItem> items;
  for (const SkillEntry& e : registry.skills()) {
    if (e.isSuperEngine() || (only && e.id != *only)) continue;
    items.append({e.id, e.local->folder(), e.local->document()});
  }
  return items;
}

}  // namespace

QCoro::Task<void> SkillManagementPage::exportAll() {
  QPointer<SkillManagementPage> self(this);
  if (!deps_.registry || !deps_.pickFolder) co_return;
  const QList<SkillExportItem> items = exportItems(*deps_.registry, std::nullopt);
  // Checked before the picker opens, so nobody is asked for a folder when there is nothing to put
  // in it.
  if (items.isEmpty()) {
    notice(QStringLiteral("现在还没有可导出的自定义 skill。系统内置的跟着软件走，导不出来。"));
    co_return;
  }
  const auto target = deps_.pickFolder(QStringLiteral("选一个文件夹放 skill（每个 skill 一个子文件夹）"), PickerPurpose::exportTarget, this);
  if (!target || !self) co_return;
  const QString folder = *target;
  QFuture<SkillExportResult> exporting = QtConcurrent::run([items, folder] { return exportSkillFolders(items, folder); });
  const SkillExportResult result = co_await std::move(exporting);
  if (!self) co_return;
  notice(describeSkillExport(result));
}

// Works like exportAll with a list narrowed to one id, so both go through the same worker function
// and the same result text.
QCoro::Task<void> SkillManagementPage::exportOne(QString id) {
  QPointer<SkillManagementPage> self(this);
  if (!deps_.registry || !deps_.pickFolder) co_return;
  const QList<SkillExportItem> items = exportItems(*deps_.registry, id);
  if (items.isEmpty()) {
    notice(QStringLiteral("这个 skill 不是从文件夹装进来的，导不出来。"));
    co_return;
  }
  const auto target = deps_.pickFolder(QStringLiteral("导出这一个 skill 的整个文件夹"), PickerPurpose::exportTarget, this);
  if (!target || !self) co_return;
  const QString folder = *target;
  QFuture<SkillExportResult> exporting = QtConcurrent::run([items, folder] { return exportSkillFolders(items, folder); });
  const SkillExportResult result = co_await std::move(exporting);
  if (!self) co_return;
  notice(describeSkillExport(result));
}

QCoro::Task<void> SkillManagementPage::editSkill(QString id) {
  QPointer<SkillManagementPage> self(this);
  // A pointer of its own, apart from deps_, which goes with the page. The store can then still be
  // checked and used after the page has closed.
  QPointer<SkillStore> store = deps_.store;
  if (!store || !deps_.registry) {
    notice(QStringLiteral("服务还没初始化好，现在编辑不了。"));
    co_return;
  }
  if (busy_) co_return;
  const SkillEntry* entry = deps_.registry->find(id);
  const QString name = entry ? skillDisplayName(*entry) : id;
  // Held from reading the files until the action returns, so also while the editor is open:
  // nothing can delete or update the skill underneath it.
  const BusyScope busyScope(this, id);
  SkillTextFiles files;
  auto listing = store->listSkillTextFiles(id);
  const QStringList paths = co_await std::move(listing);
  for (const QString& path : paths) {
    if (!store) co_return;
    auto reading = store->readSkillTextFile(id, path);
    const auto text = co_await std::move(reading);
    // A file that cannot be read is left out of the editor and so can never be written back.
    if (text) files.append({path, *text});
  }
  if (!self) co_return;
  if (files.isEmpty()) {
    notice(QStringLiteral("「") + name + QStringLiteral("」的目录里没有能编辑的文本文件 —— 它可能不在技能目录里。"));
    co_return;
  }
  auto editing = showSkillEditor(id, files, this);
  const auto changed = co_await std::move(editing);
  // No value means the editor was cancelled and ends silently; an empty list means it was saved
  // without changes, which is reported below.
  if (!self || !changed) co_return;
  if (changed->isEmpty()) {
    notice(QStringLiteral("没有改动，没有写任何文件。"));
    co_return;
  }
  // Files are written one by one and the first failure ends the action: if the second of three
  // fails, the first stays written and the third is untouched. Closing the page does not stop the
  // loop, which needs only the store.
  for (const auto& [path, text] : *changed) {
    if (!store) co_return;
    auto writing = store->writeSkillFile(id, path, text);
    const VoidResult written = co_await std::move(writing);
    if (const auto* e = written.errorOrNull()) {
      if (self) notice(QStringLiteral("编辑失败：") + errorText(*e));
      co_return;
    }
  }
  if (!self) co_return;
  auto reloading = silentReload();
  co_await std::move(reloading);
  if (!self) co_return;
  notice(QStringLiteral("已保存 ") + QString::number(changed->size()) + QStringLiteral(" 个文件"));
}

QCoro::Task<void> SkillManagementPage::deleteSkill(QString id) {
  QPointer<SkillManagementPage> self(this);
  QPointer<SkillStore> store = deps_.store;
  if (!store) {
    notice(QStringLiteral("服务还没初始化好，现在删不了。"));
    co_return;
  }
  if (busy_) co_return;
  const SkillEntry* entry = deps_.registry ? deps_.registry->find(id) : nullptr;
  const QString name = entry ? skillDisplayName(*entry) : id;
  // Shown in the question when the store cannot name the folder; the real path replaces it when
  // the lookup succeeds.
  QString folderText = QStringLiteral("技能目录里的 ") + id;
  auto locating = store->skillFolder(id);
  const auto folder = co_await std::move(locating);
  if (!self) co_return;
  if (folder.isSuccess()) folderText = folder.value();
  ConfirmRequest ask;
  ask.title = QStringLiteral("删除「") + name + QStringLiteral("」？");
  ask.text = QStringLiteral("删掉的是整个文件夹（SKILL.md 和附属文件），删了就没了：\n") + folderText +
             QStringLiteral("\n\nskill技能库上那一份不受影响，想再要回来可以从 skill技能库重新下载。");
  ask.confirmLabel = QStringLiteral("删除");
  ask.confirmKey = QStringLiteral("skill-delete-confirm");
  ask.cancelKey = QStringLiteral("skill-delete-cancel");
  ask.dialogKey = QStringLiteral("skill-delete-confirm-dialog");
  auto asking = askConfirm(std::move(ask), this);
  const bool confirmed = co_await std::move(asking);
  // busy_ is checked a second time because the mark is not held while the question is open, so
  // another action may have started in between.
  if (!confirmed || !self || !store || busy_) co_return;
  const BusyScope busyScope(this, id);
  auto removing = store->uninstall(id);
  const bool removed = co_await std::move(removing);
  if (!self) co_return;
  // No reload after a failed removal: the row stays, and the user can try again.
  if (!removed) {
    notice(QStringLiteral("删除失败：文件可能被别的程序占着，关掉再看一眼。"));
    co_return;
  }
  auto reloading = silentReload();
  co_await std::move(reloading);
  if (!self) co_return;
  notice(QStringLiteral("已删除「") + name + QStringLiteral("」—— 它的整个文件夹都不在了。"));
}

// Checks the local copy against the user's own entry in the library and installs the newer
// version. It goes through find the entry, compare the versions, download, install, record and
// reload; each step ends the action with a notice if it cannot go on.
QCoro::Task<void> SkillManagementPage::updateSkill(QString id) {
  QPointer<SkillManagementPage> self(this);
  QPointer<SkillStore> store = deps_.store;
  if (!store || !deps_.server) {
    notice(QStringLiteral("现在连不上 skill技能库，稍后再试。"));
    co_return;
  }
  if (busy_) co_return;
  const BusyScope busyScope(this, id);
  PlazaClient client(deps_.server);
  std::optional<QString> failure;
  try {
    auto fetching = client.fetchMine();
    const QList<PlazaSkill> mine = co_await std::move(fetching);
    if (!self || !store) co_return;
    // The entry is found by its slug, which must equal the local id once surrounding spaces are
    // removed.
    const auto match = std::find_if(mine.begin(), mine.end(), [&](const PlazaSkill& s) { return trimmed(s.slug) == id; });
    if (match == mine.end()) {
      notice(QStringLiteral("skill技能库里没有你的这个技能，先在 skill技能库里投稿一次才能检查更新。"));
      co_return;
    }
    const PlazaSkill remote = *match;
    auto reading = store->readPlazaSync(id);
    const auto record = co_await std::move(reading);
    if (!self || !store) co_return;
    // Version numbers can be compared only within one library entry, so a missing record or one
    // for another entry ends the check.
    if (!record || record->id != remote.id) {
      notice(QStringLiteral("本地这份没有 skill技能库版本记录（或者对不上），没法核实版本 —— 先在 skill技能库里点一次「下载」装一份，或者把你这份投稿上去。"));
      co_return;
    }
    const QString local = QString::number(record->version), latest = QString::number(remote.version);
    // With version 3 on record, a remote 3 ends here as up to date, a remote 2 is reported below
    // and left alone, and only a remote 4 goes on to the download.
    if (remote.version == record->version) {
      notice(QStringLiteral("已核实：本地就是最新版（v") + latest + QStringLiteral("），不用更新。"));
      co_return;
    }
    if (remote.version < record->version) {
      notice(QStringLiteral("本地记录的版本比 skill技能库还新（v") + local + QStringLiteral(" > v") + latest +
             QStringLiteral("），先不动它；想覆盖就从 skill技能库重新下载一份。"));
      co_return;
    }
    notice(QStringLiteral("核实到 skill技能库上有新版本（本地 v") + local + QStringLiteral(" → skill技能库 v") + latest +
           QStringLiteral("），开始更新…"));
    auto downloading = client.download(remote.id);
    const PlazaDownload download = co_await std::move(downloading);
    if (!self || !store) co_return;
    const PlazaFileMap files = download.fileMap();
    // Stops before the install, so an empty answer never gets to replace the local files.
    if (files.isEmpty()) {
      notice(QStringLiteral("skill技能库那边没有返回任何文件，这次没有更新到东西。"));
      co_return;
    }
    auto installing = store->installFromLibrary(id, files);
    const VoidResult installed = co_await std::move(installing);
    if (const auto* e = installed.errorOrNull()) {
      if (self) notice(QStringLiteral("检查更新失败：") + e->message());
      co_return;
    }
    if (!store) co_return;
    // Recorded only after the install has succeeded. Written earlier, a failed install would make
    // the next check take the old files for the new version.
    auto recording = store->writePlazaSync(remote.id, id, remote.version);
    co_await std::move(recording);
    if (!self) co_return;
    auto reloading = silentReload();
    co_await std::move(reloading);
    if (!self) co_return;
    // Takes away the message that the update was starting, so the result does not have to wait
    // behind it.
    snack_->dismiss();
    notices_.append(QStringLiteral("已更新到 v") + latest + QStringLiteral("（") + QString::number(files.size()) + QStringLiteral(" 个文件）"));
    snack_->show(notices_.last(), kNoticeMs);
  } catch (const ApiError& e) {
    // A server error is shown in its own words; other exceptions get a prefix that says which
    // action failed.
    failure = e.message;
  } catch (const std::exception& e) {
    failure = QStringLiteral("检查更新失败：") + QString::fromUtf8(e.what());
  }
  // Both handlers only store their text, and it is shown here once, provided the page still
  // exists.
  if (failure && self) notice(*failure);
}

}  // namespace pnd
