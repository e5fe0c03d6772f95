/*
 * Lets the writer see which AI model is active and switch to another one. A chip shows the current
 * model and its connection state, and a click on it opens a menu dialog unless the host handles
 * the click itself. The dialog merges server lists and local endpoints into sections, makes one
 * row for each permitted entry, and then only shows, hides and reorders those rows as the search,
 * filter or open channel changes. Picking a row prepares the endpoint, asks the switcher to change
 * over, and puts the settings back if that fails. Dialog and chip both follow the settings
 * service's change signal, so neither has to tell the other about a switch.
 */
#include "model_settings/ui/model_menu.h"

#include "ai/llm_client_registry.h"
#include "ai/model_channels.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "model_settings/ui/model_parts.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

namespace {

// The chip's own status colours (brighter than the settings rows' dots).
QRgb chipHealthColor(ProviderHealth h, const QWidget* context) {
  // Unknown is the one state that leaves the switch, so an untested provider takes the secondary
  // text colour of the palette around the widget, while the other three keep fixed status colours.
  switch (h) {
    case ProviderHealth::testing: return StatusColors::checking;
    case ProviderHealth::ok: return StatusColors::passed;
    case ProviderHealth::failed: return StatusColors::failed;
    case ProviderHealth::unknown: break;
  }
  return AppPalette::of(context).textSecondary;
}

// The words for the chip's tooltip; the dot itself shows the state by colour alone.
QString chipHealthText(ProviderHealth h) {
  switch (h) {
    case ProviderHealth::testing: return QStringLiteral("测试中");
    case ProviderHealth::ok: return QStringLiteral("已连通");
    case ProviderHealth::failed: return QStringLiteral("不通");
    case ProviderHealth::unknown: break;
  }
  return QStringLiteral("还没测过");
}

// The chip's health dot. It starts as unknown and repaints on each setHealth call; the colour is
// looked up while painting, so a repaint also picks up the palette in force at that moment.
class ChipDot : public QWidget {
 public:
  explicit ChipDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
  void setHealth(ProviderHealth h) {
    health_ = h;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(chipHealthColor(health_, this)));
    p.drawEllipse(rect());
  }

 private:
  ProviderHealth health_ = ProviderHealth::unknown;
};

// A button laid out by its own layout (icon and two lines): as tall as that
// layout wants, where a push button would size itself by its text.
class LaidOutButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  // A button without a layout falls back to the push button's own measure, so the class also works
  // before its layout is installed.
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint(); }
};

// A borderless square button showing one of the menu's icons.
QToolButton* iconButton(ModelMenuIcon icon, const QString& key, const QString& tip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(key);
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setFixedSize(28, 28);
  b->setCursor(Qt::PointingHandCursor);
  auto* l = new QHBoxLayout(b);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(new ModelMenuGlyph(icon, 16, b), 0, Qt::AlignCenter);
  return b;
}

// An icon in front of a line of text; `label` is the line's label.
QWidget* iconLine(ModelMenuIcon icon, QLabel* label, QWidget* parent) {
  // The label may come without a parent: it is handed to the line here, which then owns and
  // deletes it.
  auto* line = new QWidget(parent);
  auto* h = new QHBoxLayout(line);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(6);
  h->addWidget(new ModelMenuGlyph(icon, 14, line), 0, Qt::AlignTop);
  label->setParent(line);
  h->addWidget(label, 1);
  return line;
}

// Chooses the sentence for an open channel that has no rows. For the free channel, missing lists
// or an available channel give the general text; only a channel the server reports as unavailable
// shows the server's own message, or a fixed sentence when that message is empty. An id that
// matches no known channel gets the last text.
QString emptyChannelText(const QString& channelId, const std::optional<ServerModelLists>& lists) {
  if (channelId == kOfficialChannelId) return QStringLiteral("暂时没有可用的官方模型。");
  if (channelId == kFreeChannelId) {
    if (!lists || lists->free.available) return QStringLiteral("暂时没有可用的公益模型。");
    return lists->free.message.isEmpty() ? QStringLiteral("公益额度暂未开放") : lists->free.message;
  }
  if (channelId == kCustomChannelId)
    return QStringLiteral("还没有添加自定义模型。到「设置 → AI 提供商 → 自定义接入」添加后就能在这里切换。");
  return QStringLiteral("这里还没有可用的模型：官方 / 公益的没加载出来，也还没添加自定义接口。");
}

}  // namespace

// A custom entry is matched by its endpoint id alone, because the provider id of a custom choice
// is that endpoint's id. Other entries need both channel and model to match: with provider and
// channel equal but another model id, the row is not current. The empty check keeps a custom entry
// without an endpoint from matching an empty provider id.
bool isCurrentEntry(const ModelMenuEntry& entry, const QString& modelId, const QString& providerId) {
  if (entry.channelId == kCustomChannelId) return !entry.endpointId.isEmpty() && entry.endpointId == providerId;
  return entry.channelId == providerId && entry.modelId == modelId;
}

// Builds all widgets once; later changes only rebuild the rows and group buttons and toggle
// visibility. Lists passed in are shown at once, while std::nullopt starts a load. An absent
// allowed set means no limit on channels, whereas an empty set would permit none.
ModelMenuDialog::ModelMenuDialog(ModelChannels& channels, std::optional<ServerModelLists> lists,
                             std::optional<QSet<QString>> allowed, QWidget* parent)
    : QFrame(parent), channels_(channels), lists_(std::move(lists)), allowed_(std::move(allowed)) {
  setObjectName(QStringLiteral("model-menu-page"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(10);
  auto* header = new QHBoxLayout;
  back_ = iconButton(ModelMenuIcon::back, QStringLiteral("model-menu-back"), QStringLiteral("返回分组"), this);
  // An empty channel id stands for the list of groups, so going back is the same call as opening a
  // channel.
  connect(back_, &QToolButton::clicked, this, [this] { openChannel(QString()); });
  header->addWidget(back_, 0, Qt::AlignTop);
  // The robot stands where the back button goes while no channel is open.
  robot_ = new QWidget(this);
  robot_->setObjectName(QStringLiteral("model-menu-robot"));
  robot_->setFixedSize(28, 28);
  auto* robotBox = new QHBoxLayout(robot_);
  robotBox->setContentsMargins(0, 0, 0, 0);
  robotBox->addWidget(new ModelMenuGlyph(ModelMenuIcon::robot, 18, robot_), 0, Qt::AlignCenter);
  header->addWidget(robot_, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_ = plainLabel(QString(), this);
  title_->setProperty("pndSize", QStringLiteral("16"));
  title_->setProperty("pndWeight", QStringLiteral("600"));
  current_ = plainLabel(QString(), this);
  current_->setObjectName(QStringLiteral("model-menu-current"));
  current_->setProperty("pndSize", QStringLiteral("12"));
  current_->setProperty("pndTone", QStringLiteral("tertiary"));
  // With the Ignored policy a long model id cannot force the header, and with it the dialog, to
  // grow wider.
  current_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titles->addWidget(title_);
  titles->addWidget(current_);
  header->addLayout(titles, 1);
  auto* close = iconButton(ModelMenuIcon::close, QStringLiteral("model-menu-close"), QStringLiteral("关闭"), this);
  connect(close, &QToolButton::clicked, this, [this] {
    if (onClose) onClose();
  });
  header->addWidget(close, 0, Qt::AlignTop);
  col->addLayout(header);

  search_ = new ModelSearchField(QStringLiteral("model-menu-search"), QStringLiteral("model-menu-search-clear"), this);
  // The new text is not used here because refresh reads the search field itself, so both always
  // agree.
  search_->onChanged = [this](const QString&) { refresh(); };
  col->addWidget(search_);
  filterBar_ = new ModelFilterBar(QStringLiteral("model-menu"), this);
  filterBar_->onChanged = [this](const ModelFilter& f) { setFilter(f); };
  col->addWidget(filterBar_);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* bodyCol = new QVBoxLayout(body);
  bodyCol->setContentsMargins(0, 0, 0, 0);
  bodyCol->setSpacing(6);
  // Made without a parent because iconLine adopts it on the next lines; the experience note
  // further down does the same.
  auto* loadingText = plainLabel(QStringLiteral("正在加载官方和公益的模型…"), nullptr);
  loadingText->setProperty("pndTone", QStringLiteral("secondary"));
  loadingHint_ = iconLine(ModelMenuIcon::download, loadingText, body);
  loadingHint_->setObjectName(QStringLiteral("model-menu-loading"));
  summary_ = plainLabel(QString(), body);
  summary_->setObjectName(QStringLiteral("model-menu-summary"));
  summary_->setProperty("pndTone", QStringLiteral("secondary"));
  empty_ = plainLabel(QString(), body);
  empty_->setObjectName(QStringLiteral("model-menu-empty"));
  empty_->setWordWrap(true);
  empty_->setProperty("pndTone", QStringLiteral("secondary"));
  freeNotes_ = new QWidget(body);
  auto* notesCol = new QVBoxLayout(freeNotes_);
  notesCol->setContentsMargins(0, 0, 0, 4);
  auto* experience = plainLabel(QStringLiteral("公益模型仅供体验功能与流程，不建议用于实际写作。"), nullptr);
  experience->setObjectName(QStringLiteral("free-model-experience-only-note"));
  experience->setWordWrap(true);
  experience->setProperty("pndTone", QStringLiteral("secondary"));
  freeLimit_ = plainLabel(QString(), freeNotes_);
  freeLimit_->setObjectName(QStringLiteral("free-model-limit-note"));
  freeLimit_->setProperty("pndTone", QStringLiteral("tertiary"));
  notesCol->addWidget(iconLine(ModelMenuIcon::info, experience, freeNotes_));
  notesCol->addWidget(freeLimit_);
  groupList_ = new QWidget(body);
  groupLayout_ = new QVBoxLayout(groupList_);
  groupLayout_->setContentsMargins(0, 0, 0, 0);
  rowsHost_ = new QWidget(body);
  auto* rowsCol = new QVBoxLayout(rowsHost_);
  rowsCol->setContentsMargins(0, 0, 0, 0);
  rowsCol->setSpacing(4);
  bodyCol->addWidget(loadingHint_);
  bodyCol->addWidget(freeNotes_);
  bodyCol->addWidget(summary_);
  bodyCol->addWidget(empty_);
  bodyCol->addWidget(groupList_);
  bodyCol->addWidget(rowsHost_);
  bodyCol->addStretch(1);
  scroll->setWidget(body);
  col->addWidget(scroll, 1);
  notice_ = plainLabel(QString(), this);
  notice_->setObjectName(QStringLiteral("model-menu-notice"));
  notice_->setWordWrap(true);
  notice_->hide();
  col->addWidget(notice_);

  // The endpoints have to be read before rebuildRows, which builds the sections from them.
  // rebuildRows in turn ends in refresh, which touches nearly all the widgets made above, so this
  // first call must stay below their creation.
  endpoints_ = channels_.settings().allEndpoints();
  // Set before the first rebuild, so that the loading hint is already there when the dialog
  // appears.
  loading_ = !lists_;
  rebuildRows();
  // Endpoints are read again whenever the settings change.
  connect(&channels_.settings().service(), &SettingsService::changed, this, [this] {
    endpoints_ = channels_.settings().allEndpoints();
    rebuildRows();
  });
  // Started last, on a dialog that is fully built: a coroutine may run its first part at once, and
  // load can rebuild the rows before it first suspends.
  if (!lists_) spawnGuarded(load(), QStringLiteral("model menu load"));
}

// Fills in what the server knows: first the model lists, then the provider status. Two cases end
// it early with a notice, an account that cannot be read yet and one for which noServerNotice has
// something to say; rows from local endpoints stay usable in both. The dialog may be closed during
// an await, so self is tested after each one before a member is touched.
QCoro::Task<void> ModelMenuDialog::load() {
  QPointer<ModelMenuDialog> self(this);
  const ChannelAccount account = channels_.account();
  // Ends the loading state and reports. It works on the dialog directly, so callers must have
  // checked self if they awaited anything before. loading_ is cleared first because the rebuild
  // reads it to decide on the hint and the empty text.
  const auto finish = [&](const QString& notice, bool error) {
    loading_ = false;
    rebuildRows();
    showNotice(notice, error);
  };
  if (!account.exists()) {
    finish(QStringLiteral("账号状态还没读出来，官方 / 公益的模型暂时用不了；先看「自定义接入」里的模型。"), false);
    co_return;
  }
  // The second argument tells whether custom models may be used in this menu; without an allowed
  // set they may.
  if (const auto notice = noServerNotice(account, !allowed_ || allowed_->contains(kCustomChannelId))) {
    finish(*notice, false);
    co_return;
  }
  if (!lists_) {
    try {
      auto fetching = loadServerModelLists(account);
      ServerModelLists got = co_await std::move(fetching);
      if (!self) co_return;
      // The shared name cache is fed before the lists are moved into the member, since got must
      // not be read after the move. The cache's change signal is also what makes a chip redraw its
      // label.
      OfficialModelCatalogCache::instance().updateFromLists(got);
      lists_ = std::move(got);
      loading_ = false;
      rebuildRows();
    } catch (...) {
      // The text is taken from the exception being handled, so this has to happen inside the
      // handler. There is no return after it: the status below is still requested when the lists
      // could not be read.
      if (!self) co_return;
      finish(QStringLiteral("没能读到官方和公益的模型列表：") + connectivityErrorText(std::current_exception()), true);
    }
  }
  // The status is kept for its base URL, which a later pick passes on when it prepares an
  // endpoint. Without a status that pick passes an empty string.
  auto status = tryFetchProviderStatus(account);
  const auto got = co_await std::move(status);
  if (self && got) status_ = got;
}

// Recreates rows and group buttons from the lists, endpoints and settings as they are now. It runs
// after anything that changes what a row says: new lists, a settings change, the start or the end
// of a switch. Which rows are seen is left to refresh at the end, so search, filter and open
// channel survive a rebuild.
void ModelMenuDialog::rebuildRows() {
  sections_ = ModelMenuSections::build(lists_, endpoints_);
  // A row may be running the click that caused this rebuild: rows leave at
  // once and are deleted once that click has returned.
  const auto retire = [](QWidget* w) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  };
  for (auto& [entry, row] : rows_) retire(row);
  rows_.clear();
  // Resolved once for the whole pass, so the header and the mark on the current row cannot
  // disagree.
  const auto [modelId, providerId] = resolveSelectedModel(&channels_.settings(), &channels_.registry());
  // A provider without a model is no choice the writer made ("free").
  current_->setText(QStringLiteral("当前：") + (!modelId.isEmpty() ? modelId : QStringLiteral("未选择模型")) +
                    (restored_ ? QStringLiteral("（上次的数据）") : QString()));
  for (const auto& entry : sections_.allEntries()) {
    // Limited channels hold for the search and the filters too: a custom
    // endpoint must not be reachable through them.
    if (allowed_ && !allowed_->contains(entry.channelId)) continue;
    QWidget* row = modelRow(entry, isCurrentEntry(entry, modelId, providerId));
    rowsHost_->layout()->addWidget(row);
    rows_ << qMakePair(entry, row);
  }
  // The channel list.
  while (auto* item = groupLayout_->takeAt(0)) {
    if (item->widget()) retire(item->widget());
    delete item;
  }
  // These pointers lead into sections_, which must not be replaced while the list is in use; they
  // are dropped when the function returns.
  std::vector<const ModelMenuGroup*> listed;
  for (const auto& group : sections_.groups)
    if (!allowed_ || allowed_->contains(group.channelId)) listed.push_back(&group);
  // Also true when no group is listed at all, as all_of holds for an empty range.
  const bool allEmpty = std::all_of(listed.begin(), listed.end(), [](const ModelMenuGroup* g) { return g->entries.empty(); });
  // The notice takes the place of the group buttons only if nothing could be chosen anyway. A
  // single custom endpoint in a permitted group keeps the buttons, and the free channel then
  // explains itself on its own page.
  if (lists_ && !lists_->free.available && !loading_ && allEmpty) {
    const QString text = lists_->free.message.isEmpty() ? QStringLiteral("公益额度暂未开放") : lists_->free.message;
    auto* box = noticeBox(QStringLiteral("model-menu-free-unavailable"), text, groupList_);
    groupLayout_->addWidget(box);
  } else {
    for (const ModelMenuGroup* group : listed) {
      // The channel's icon, its title over the count, a chevron.
      auto* b = new LaidOutButton(groupList_);
      b->setObjectName(QStringLiteral("model-menu-group-") + group->channelId);
      b->setFlat(true);
      b->setCursor(Qt::PointingHandCursor);
      b->setAccessibleName(channelTitle(group->channelId));
      b->setProperty("modelMenuRow", true);
      b->setStyleSheet(QStringLiteral("QPushButton[modelMenuRow=\"true\"]{border-radius:8px;}"));
      auto* line = new QHBoxLayout(b);
      line->setContentsMargins(10, 8, 10, 8);
      line->setSpacing(10);
      line->addWidget(new ModelMenuGlyph(channelIcon(group->channelId), 20, b), 0, Qt::AlignVCenter);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      auto* title = plainLabel(channelTitle(group->channelId), b);
      title->setProperty("pndWeight", QStringLiteral("600"));
      auto* hint = plainLabel(QString::number(group->entries.size()) + QStringLiteral(" 个模型"), b);
      hint->setObjectName(QStringLiteral("model-menu-group-hint-") + group->channelId);
      hint->setProperty("pndTone", QStringLiteral("tertiary"));
      hint->setProperty("pndSize", QStringLiteral("12"));
      // Mouse events over the two labels go to the button beneath, so the whole area acts as one
      // target.
      for (QLabel* l : {title, hint}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
      texts->addWidget(title);
      texts->addWidget(hint);
      line->addLayout(texts, 1);
      line->addWidget(new ModelMenuGlyph(ModelMenuIcon::chevronRight, 16, b), 0, Qt::AlignVCenter);
      b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
      // The id is copied into the handler because group points into sections_, and the next
      // rebuild replaces that.
      connect(b, &QPushButton::clicked, this, [this, id = group->channelId] { openChannel(id); });
      groupLayout_->addWidget(b);
    }
  }
  if (allowed_ && !allowed_->contains(kCustomChannelId)) {
    auto* note = plainLabel(QStringLiteral("自定义接入不支持「世界模拟」和「模拟器」相关功能——世界模拟只能在服务器运行，无法支持本地接入。"),
                            groupList_);
    note->setObjectName(QStringLiteral("model-menu-custom-unsupported-note"));
    note->setWordWrap(true);
    note->setProperty("pndTone", QStringLiteral("alert"));
    groupLayout_->addWidget(note);
  }
  // Must be set before refresh, which hides the line when its text is empty.
  freeLimit_->setText(lists_ ? freeLimitText(lists_->free) : QString());
  refresh();
}

// Makes the widget for one entry. The model key is part of the object names and is read back from
// them by visibleRowKeys, so the row's prefix must stay the same in both places. Current and
// pending are fixed at creation; a change of either needs a rebuild.
QWidget* ModelMenuDialog::modelRow(const ModelMenuEntry& entry, bool current) {
  const QString key = modelKey(entry);
  // True for the row whose switch is under way: pickModelMenuEntry stores the key and then
  // rebuilds.
  const bool pending = key == pendingKey_;
  auto* row = new QPushButton(rowsHost_);
  row->setObjectName(QStringLiteral("model-menu-row-") + key);
  row->setCursor(Qt::PointingHandCursor);
  row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // A current row is framed in the accent colour.
  row->setProperty("pndTone", current ? QStringLiteral("accent") : QString());
  const AppPalette palette = AppPalette::of(rowsHost_);
  // The frame is the row's own, not its button's.
  row->setProperty("modelMenuRow", true);
  // The selector asks for the property set above, so the frame does not spread to the pick button
  // inside the row, which is a QPushButton too.
  row->setStyleSheet(QStringLiteral("QPushButton[modelMenuRow=\"true\"]{text-align:left;border-radius:8px;border:1px solid %1;}")
                         .arg(cssColor(current ? palette.accent : withAlpha(palette.border, 0.6))));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(10, 6, 10, 6);
  line->setSpacing(8);
  auto* radio = plainLabel(current ? QStringLiteral("◉") : QStringLiteral("○"), row);
  if (current) radio->setProperty("pndTone", QStringLiteral("accent"));
  line->addWidget(radio, 0, Qt::AlignTop);
  QList<QWidget*> extras;
  // Two endpoints may carry one name: the model id tells them apart.
  if (!entry.displayName.isEmpty() && entry.displayName != entry.modelId) {
    auto* id = plainLabel(entry.modelId, nullptr);
    id->setObjectName(QStringLiteral("model-menu-model-id-") + key);
    id->setProperty("pndSize", QStringLiteral("11"));
    id->setProperty("pndTone", QStringLiteral("tertiary"));
    // Ignored width again: a long id is cut short and does not stretch the row.
    id->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    extras << id;
  }
  if (entry.channelId == kFreeChannelId && lists_) {
    // Looks up the server's description by model id. Models with another id or without a
    // description are passed over, and the loop stops at the first hit, so a row gets at most one
    // note.
    for (const ServerModel& m : lists_->free.models) {
      if (m.id != entry.modelId || m.description.isEmpty()) continue;
      auto* note = plainLabel(m.description, nullptr);
      note->setObjectName(QStringLiteral("model-menu-free-note-") + key);
      note->setProperty("pndSize", QStringLiteral("11"));
      note->setProperty("pndTone", QStringLiteral("tertiary"));
      // Cut with an ellipsis by the width it gets, the whole text as tooltip.
      note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      note->setToolTip(m.description);
      extras << note;
      break;
    }
  }
  line->addWidget(new OfficialModelRow(entry, 13, current ? 600 : 500, key, true, row, extras), 1);
  if (current) {
    auto* badge = plainLabel(QStringLiteral("当前使用中"), row);
    badge->setObjectName(QStringLiteral("model-menu-current-") + key);
    badge->setProperty("pndSize", QStringLiteral("11"));
    badge->setStyleSheet(QStringLiteral("color:%1;background:%2;border:1px solid %3;border-radius:6px;padding:1px 6px;")
                             .arg(cssColor(palette.accent), cssColor(withAlpha(palette.accent, 0.12)),
                                  cssColor(withAlpha(palette.accent, 0.35))));
    line->addWidget(badge, 0, Qt::AlignVCenter);
  }
  // Pending wins over current in the caption, so a row that is being switched to shows the turning
  // arrow.
  auto* button = new QPushButton(pending ? QStringLiteral("⟳") : current ? QStringLiteral("使用中") : QStringLiteral("选择"), row);
  button->setObjectName(QStringLiteral("model-menu-pick-") + key);
  button->setMinimumWidth(72);
  button->setEnabled(!current && !pending);
  line->addWidget(button, 0, Qt::AlignVCenter);
  // Disabling the row also blocks clicks beside the button. Neither the model in use nor the one
  // being connected can be picked again.
  row->setEnabled(!current && !pending);
  // The entry is captured by value, and the coroutine takes its own copy as well, since picking
  // rebuilds the rows and thereby removes the one that was clicked. Row and button share the
  // handler; a click on the button is consumed there and does not reach the row, so it runs once.
  const auto run = [this, entry] { spawnGuarded(pickModelMenuEntry(entry), QStringLiteral("model menu pick")); };
  connect(row, &QPushButton::clicked, this, run);
  connect(button, &QPushButton::clicked, this, run);
  return row;
}

void ModelMenuDialog::setSearchText(const QString& text) { search_->setText(text); }

void ModelMenuDialog::setFilter(const ModelFilter& filter) {
  filter_ = filter;
  refresh();
}

// Changes page and clears the notice, which belonged to the page before. Search text and filter
// are left alone, so an active search still shows its results afterwards.
void ModelMenuDialog::openChannel(const QString& channelId) {
  openChannel_ = channelId;
  showNotice(QString(), false);
  refresh();
}

int ModelMenuDialog::visibleRowCount() const {
  // isHidden asks about the row's own flag, unlike isVisible, which would be false for all rows
  // while the dialog or a container is not on screen.
  return int(std::count_if(rows_.begin(), rows_.end(), [](const auto& r) { return !r.second->isHidden(); }));
}

// Walks the layout and not rows_, because the layout holds the order on screen. The keys come back
// without the object name prefix.
QStringList ModelMenuDialog::visibleRowKeys() const {
  QStringList keys;
  auto* layout = rowsHost_->layout();
  for (int i = 0; i < layout->count(); ++i) {
    QWidget* w = layout->itemAt(i)->widget();
    if (w && !w->isHidden()) keys << w->objectName().mid(QStringLiteral("model-menu-row-").size());
  }
  return keys;
}

// Brings the widgets in line with search, filter, open channel and loading state, without creating
// or deleting rows. There are three views: results when a search or filter is active, the rows of
// one channel when one is open, otherwise the group list. Results win over an open channel.
void ModelMenuDialog::refresh() {
  const QString query = search_->text().trimmed();
  // A search of nothing but spaces is trimmed to empty and counts as no search.
  const bool results = !query.isEmpty() || filter_.isActive();
  back_->setVisible(!openChannel_.isEmpty());
  robot_->setVisible(openChannel_.isEmpty());
  title_->setText(openChannel_.isEmpty() ? QStringLiteral("选择模型") : channelTitle(openChannel_));
  // The bar is given the full sections, not the narrowed ones.
  filterBar_->show(filter_, sections_);
  filterBar_->setVisible(openChannel_.isEmpty() || openChannel_ == kOfficialChannelId);
  // Works on a copy: sections_ stays complete, so clearing the search or filter brings the other
  // entries back without a rebuild.
  const ModelMenuSections shownSections =
      ModelMenuSections::applyFilter(ModelMenuSections::search(sections_, search_->text()), filter_);
  std::vector<ModelMenuEntry> shown;
  if (results) {
    // Results are taken from all the channels, even while one of them is open.
    shown = shownSections.allEntries();
  } else if (!openChannel_.isEmpty()) {
    for (const auto& g : shownSections.groups)
      if (g.channelId == openChannel_) shown = g.entries;
  }
  // While the lists are still on their way an empty page proves nothing, so the text saying that
  // there are no models is held back.
  const bool loadingEmptyPage = !results && loading_ && shown.empty();
  // Rows go in the order shown (a ratio sort reorders them), the hidden
  // after; only rows out of place move, and the layout settles once.
  QHash<QString, QWidget*> byKey;
  for (const auto& [entry, row] : rows_) byKey.insert(modelKey(entry), row);
  QList<QWidget*> order;
  QSet<QWidget*> visible;
  // Entries of channels that are not permitted have no row, so the lookup gives null and they drop
  // out here. Counts below therefore use visible and not shown.
  for (const auto& e : shown)
    if (QWidget* row = byKey.value(modelKey(e))) {
      order << row;
      visible.insert(row);
    }
  for (const auto& [entry, row] : rows_)
    if (!visible.contains(row)) order << row;
  rowsHost_->setUpdatesEnabled(false);
  auto* rowsLayout = static_cast<QVBoxLayout*>(rowsHost_->layout());
  // Position i is final once passed. With A, B, C in the layout and C, A, B wanted, C moves to the
  // front at i = 0, and A and B are then already in place: one move. With an unchanged order
  // nothing moves.
  for (int i = 0; i < order.size(); ++i) {
    if (rowsLayout->itemAt(i) && rowsLayout->itemAt(i)->widget() == order[i]) continue;
    rowsLayout->removeWidget(order[i]);
    rowsLayout->insertWidget(i, order[i]);
  }
  for (const auto& [entry, row] : rows_) row->setVisible(visible.contains(row));
  rowsHost_->setUpdatesEnabled(true);
  loadingHint_->setVisible(loading_ && !results && openChannel_.isEmpty());
  freeNotes_->setVisible(!results && openChannel_ == kFreeChannelId);
  freeLimit_->setVisible(!freeLimit_->text().isEmpty());
  groupList_->setVisible(!results && openChannel_.isEmpty());
  rowsHost_->setVisible(!visible.isEmpty());
  summary_->setVisible(results && !visible.isEmpty());
  if (results) summary_->setText(filterSummary(filter_, query, int(visible.size())));
  // The group list never shows the empty text unless a search or filter is active, because it has
  // its own notice box for that case.
  const bool nothing = (results || !openChannel_.isEmpty()) && visible.isEmpty() && !loadingEmptyPage;
  empty_->setVisible(nothing);
  if (nothing) empty_->setText(results ? noMatchText(filter_, query) : emptyChannelText(openChannel_, lists_));
}

// Sets the line at the bottom of the menu; empty text hides it. A plain notice clears the style,
// or the red frame of an earlier error would remain.
void ModelMenuDialog::showNotice(const QString& text, bool error) {
  notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
  notice_->setStyleSheet(error ? QStringLiteral("color: %1; border: 1px solid %1; border-radius: 8px; padding: 6px;")
                                     .arg(cssColor(StatusColors::error))
                               : QString());
}

// Carries out one switch: remember the settings, mark the row, prepare the endpoint, switch, then
// report. On failure pendingKey_ is cleared and the settings are restored before the rows are
// rebuilt, because the rebuild draws from both. The dialog can vanish during either await, hence
// the self checks before members are used.
QCoro::Task<void> ModelMenuDialog::pickModelMenuEntry(ModelMenuEntry entry) {
  // One switch at a time: a click on another row is ignored while a key is pending.
  if (!pendingKey_.isEmpty()) co_return;
  QPointer<ModelMenuDialog> self(this);
  EndpointSettings& settings = channels_.settings();
  // Follows the same rule as isCurrentEntry: a custom entry is known by its endpoint id, the
  // others by their channel id.
  const QString provider = !entry.endpointId.isEmpty() ? entry.endpointId : entry.channelId;
  // Taken before the preparation, which is handed the settings as well; a later snapshot might
  // already hold the new values.
  const ProviderSwitchPlan plan = ProviderSwitchPlan::create(settings, provider);
  // Puts the settings back after a failure and marks the header.
  const auto restoreSwitchPlan = [&] {
    if (plan.needsRestore(settings)) plan.restore(settings);
    if (self) self->restored_ = true;
  };
  pendingKey_ = modelKey(entry);
  restored_ = false;
  showNotice(QString(), false);
  // Redraws the chosen row as pending and disabled. The rows are replaced here while the click is
  // still being handled, which is why they are deleted late.
  rebuildRows();
  try {
    auto preparing = prepareChannelEndpoint(channels_.account(), &settings, entry, endpoints_,
                                            status_ ? status_->baseUrl : QString());
    const std::optional<QString> problem = co_await std::move(preparing);
    if (!self) co_return;
    // A text means the endpoint could not be prepared; the switcher is then not called at all.
    if (problem) {
      pendingKey_.clear();
      restoreSwitchPlan();
      rebuildRows();
      showNotice(*problem, true);
      co_return;
    }
    auto switching = channels_.switcher().switchTo(provider, entry.modelId);
    const ModelSwitchResult result = co_await std::move(switching);
    if (!self) co_return;
    pendingKey_.clear();
    if (result.success) {
      rebuildRows();
      // Called last, since the handler may close the dialog, as the one set in
      // showModelSwitchDialog does.
      if (onSwitched) onSwitched();
      co_return;
    }
    restoreSwitchPlan();
    rebuildRows();
    if (result.timedOut) {
      // A channel that does not answer in time gets its own dialog, not a
      // line at the bottom of the menu.
      spawnGuarded(showModelConnectTimeoutDialog(this), QStringLiteral("model connect timeout"));
      co_return;
    }
    showNotice(result.message, true);
  } catch (const ApiError&) {
    // Errors of the server call are explained by their cause; anything else thrown ends in the
    // general advice of the last handler. Both undo the switch in the same order as above.
    if (!self) co_return;
    pendingKey_.clear();
    restoreSwitchPlan();
    rebuildRows();
    showNotice(connectivityErrorText(std::current_exception()), true);
  } catch (...) {
    if (!self) co_return;
    pendingKey_.clear();
    restoreSwitchPlan();
    rebuildRows();
    showNotice(QStringLiteral("这次没切成功。再点一次试试；还不行就去「设置 → AI 提供商」点「测试连接」看哪里不通。"), true);
  }
}

// Shows the timeout message with a single button and finishes when the dialog call does. The
// dialog's value is not used.
QCoro::Task<void> showModelConnectTimeoutDialog(QWidget* context) {
  auto showing = showAppDialogValue(
      [](AppDialog& dialog) -> QWidget* {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("model-connect-timeout-dialog"));
        box->setFixedWidth(420);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        QLabel* title = plainLabel(kConnectTimeoutTitle, box);
        title->setObjectName(QStringLiteral("model-connect-timeout-title"));
        setTextRole(title, "titleMedium");
        col->addWidget(title);
        QLabel* body = plainLabel(kConnectTimeoutBody, box);
        body->setObjectName(QStringLiteral("model-connect-timeout-message"));
        body->setWordWrap(true);
        col->addWidget(body);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* ok = new QPushButton(QStringLiteral("知道了"), box);
        ok->setObjectName(QStringLiteral("model-connect-timeout-ok"));
        setStyleProperty(ok, "pndRole", QStringLiteral("primary"));
        ok->setDefault(true);
        row->addWidget(ok);
        col->addLayout(row);
        // The guard turns null if the dialog is deleted first, so a late click does nothing.
        QPointer<AppDialog> guard(&dialog);
        QObject::connect(ok, &QPushButton::clicked, box, [guard] {
          if (guard) guard->close();
        });
        return box;
      },
      context);
  co_await std::move(showing);
}

QList<PresetModel> providerModels(const QString& providerId) { return ModelCatalog::instance().presetsOf(providerId); }

// Gives the chip its text. An official model uses its cached display name; if the cache has none,
// the preset list is tried next, and a model unknown there appears as its bare id.
QString currentModelLabel(EndpointSettings& settings, LlmClientRegistry& registry) {
  const auto [modelId, providerId] = resolveSelectedModel(&settings, &registry);
  // No model yet: the channel's Chinese name, never its id (the settings'
  // older "free" is the free channel).
  if (modelId.isEmpty()) return channelTitle(providerId == QLatin1String("free") ? kFreeChannelId : providerId);
  if (providerId == kOfficialChannelId) {
    const QString name = OfficialModelCatalogCache::instance().displayNameOf(modelId);
    if (!name.isEmpty()) return name;
  }
  for (const PresetModel& m : providerModels(providerId)) {
    if (m.id != modelId) continue;
    // The size of the context is added only if it is known. For a preset "m", 0 gives "m", 999
    // gives "m 999", 1000 gives "m 1K" and 131072 gives "m 131K": thousands are counted as 1000,
    // not 1024, and rounded.
    if (m.contextWindow < 1) return m.id;
    if (m.contextWindow < 1000) return m.id + u' ' + QString::number(m.contextWindow);
    return m.id + u' ' + QString::number(qRound64(double(m.contextWindow) / 1000.0)) + u'K';
  }
  return modelId;
}

// Opens the menu in an app dialog. The channels are held by reference and must outlive it; lists
// and allowed set are copied into the builder.
QCoro::Task<void> showModelSwitchDialog(ModelChannels& channels, std::optional<ServerModelLists> lists,
                                std::optional<QSet<QString>> allowed, QWidget* context) {
  QWidget* window = context ? context->window() : nullptr;
  // Without a window, or with one at least 640 wide and 720 high, the menu is 560 by 620. Smaller
  // windows leave a margin: one of 500 by 600 gives 468 by 552.
  const int w = window && window->width() < 640 ? window->width() - 32 : 560;
  const int h = window && window->height() < 720 ? window->height() - 48 : 620;
  auto builder = [&channels, lists, allowed, w, h](AppDialog& dialog) -> QWidget* {
    auto* view = new ModelMenuDialog(channels, lists, allowed);
    view->setFixedSize(w, h);
    QPointer<AppDialog> guard(&dialog);
    // A completed switch closes with the value true and the close button with none. The value is
    // dropped below, so callers of this function cannot tell the two apart.
    view->onSwitched = [guard] {
      if (guard) guard->close(QVariant(true));
    };
    view->onClose = [guard] {
      if (guard) guard->close();
    };
    return view;
  };
  auto showing = showAppDialogValue(std::move(builder), context);
  co_await std::move(showing);
}

ModelSelectorChip::ModelSelectorChip(ModelChannels& channels, bool compact, QWidget* parent)
    : QFrame(parent), channels_(channels), compact_(compact) {
  // Holds only until the rebuild below, which replaces it with a name that carries the health.
  setObjectName(QStringLiteral("model-selector-chip"));
  setCursor(Qt::PointingHandCursor);
  if (compact) {
    // The touch area lights as a pill under the pointer.
    setMinimumHeight(24);
  } else {
    setFixedHeight(28);
    setFrameShape(QFrame::StyledPanel);
  }
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(8, 2, 8, 2);
  h->setSpacing(6);
  area_ = this;
  h->addWidget(new ModelMenuGlyph(ModelMenuIcon::robot, 14, this));
  text_ = plainLabel(QString(), this);
  text_->setObjectName(QStringLiteral("model-selector-label"));
  text_->setProperty("pndSize", QStringLiteral("11"));
  text_->setProperty("pndWeight", QStringLiteral("600"));
  // The same 220 pixels at which rebuild shortens the text; change both together, or the label is
  // clipped without an ellipsis.
  text_->setMaximumWidth(220);
  h->addWidget(text_);
  dot_ = new ChipDot(this);
  dot_->setObjectName(QStringLiteral("model-selector-health-dot"));
  h->addWidget(dot_);
  h->addWidget(new ModelMenuGlyph(ModelMenuIcon::dropDown, 12, this));
  rebuild();
  // A settings change may select an official model whose name is not cached yet, so the names are
  // checked again after the label is redrawn.
  connect(&channels_.settings().service(), &SettingsService::changed, this, [this] {
    rebuild();
    maybeFillCatalog();
  });
  connect(&channels_.health(), &ProviderHealthRegistry::changed, this, &ModelSelectorChip::rebuild);
  // Swaps a raw model id for its display name once the catalogue has arrived, whoever loaded it.
  connect(&OfficialModelCatalogCache::instance(), &OfficialModelCatalogCache::changed, this, &ModelSelectorChip::rebuild);
  maybeFillCatalog();
}

QString ModelSelectorChip::label() const { return currentModelLabel(channels_.settings(), channels_.registry()); }

// Loads the official names only when the label needs one: the official channel is selected, a
// model is chosen and the cache has no name for it. It runs on each settings change, so these
// cheap checks come before the request. The result reaches the chip through the cache's changed
// signal.
void ModelSelectorChip::maybeFillCatalog() {
  const auto [modelId, providerId] = resolveSelectedModel(&channels_.settings(), &channels_.registry());
  if (providerId != kOfficialChannelId || modelId.isEmpty()) return;
  OfficialModelCatalogCache& cache = OfficialModelCatalogCache::instance();
  if (!cache.displayNameOf(modelId).isEmpty()) return;
  const ChannelAccount account = channels_.account();
  // Without a server of the maker there is nothing to ask.
  if (!account.exists() || noServerNotice(account)) return;
  // The account is captured by value because the load may go on after this function has returned.
  spawnGuarded(cache.ensureLoaded([account] { return loadServerModelLists(account); }),
               QStringLiteral("official model names"));
}

ProviderHealth ModelSelectorChip::health() const { return channels_.health().healthOf(channels_.settings().selectedProvider()); }

// Redraws label, dot, tooltip and object name from the present settings and health. Nothing is
// cached in the chip, so it can be called at any time after text_ and dot_ exist.
void ModelSelectorChip::rebuild() {
  const QString text = label();
  const ProviderHealth h = health();
  // The label shows a shortened text; the tooltip below keeps the full one.
  text_->setText(text_->fontMetrics().elidedText(text, Qt::ElideRight, 220));
  // The cast holds because the constructor puts a ChipDot into dot_.
  static_cast<ChipDot*>(dot_)->setHealth(h);
  setToolTip(text + QStringLiteral(" · ") + chipHealthText(h));
  // The tappable area names the health, so tests and tools can read it.
  setObjectName(QStringLiteral("model-selector-health-") + valueName(h));
}

// The normal chip draws its styled frame. The compact one has none and paints only a faint accent
// pill while the pointer is over it.
void ModelSelectorChip::paintEvent(QPaintEvent* e) {
  if (!compact_) {
    QFrame::paintEvent(e);
    return;
  }
  if (!underMouse()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(qcolor(withAlpha(AppPalette::of(this).accent, 0.12)));
  // Half a pixel is taken off each side so the smoothed edge stays inside the widget. Half the
  // height as radius makes the ends round: a height of 24 leaves 23, so the radius is 11.5.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// A host that sets onOpenMenu takes over completely. Otherwise the menu opens without lists and
// without a channel limit, so it loads the lists itself.
void ModelSelectorChip::mousePressEvent(QMouseEvent*) {
  if (onOpenMenu) {
    onOpenMenu();
    return;
  }
  spawnGuarded(showModelSwitchDialog(channels_, std::nullopt, std::nullopt, this), QStringLiteral("model menu"));
}

}  // namespace pnd
