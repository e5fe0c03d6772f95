#include "model_settings/ui/model_menu.h"

#include "ai/llm_client_registry.h"
#include "ai/model_channels.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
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
  switch (h) {
    case ProviderHealth::testing: return 0xFFF59E0B;
    case ProviderHealth::ok: return 0xFF22C55E;
    case ProviderHealth::failed: return 0xFFEF4444;
    case ProviderHealth::unknown: break;
  }
  return AppPalette::of(context).textSecondary;
}

QString chipHealthText(ProviderHealth h) {
  switch (h) {
    case ProviderHealth::testing: return QStringLiteral("测试中");
    case ProviderHealth::ok: return QStringLiteral("已连通");
    case ProviderHealth::failed: return QStringLiteral("不通");
    case ProviderHealth::unknown: break;
  }
  return QStringLiteral("还没测过");
}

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

QString emptyChannelText(const QString& channelId) {
  if (channelId == kOfficialChannelId) return QStringLiteral("暂时没有可用的官方模型。");
  if (channelId == kFreeChannelId) return QStringLiteral("暂时没有可用的公益模型。");
  if (channelId == kCustomChannelId)
    return QStringLiteral("还没有添加自定义模型。到「设置 → AI 提供商 → 自定义接入」添加后就能在这里切换。");
  return QStringLiteral("这里还没有可用的模型：官方 / 公益的没加载出来，也还没添加自定义接口。");
}

}  // namespace

bool isCurrentEntry(const ModelMenuEntry& entry, const QString& modelId, const QString& providerId) {
  if (entry.channelId == kCustomChannelId) return !entry.endpointId.isEmpty() && entry.endpointId == providerId;
  return entry.channelId == providerId && entry.modelId == modelId;
}

ModelMenuView::ModelMenuView(ModelChannels& channels, std::optional<ServerModelLists> lists,
                             std::optional<QSet<QString>> allowed, QWidget* parent)
    : QFrame(parent), channels_(channels), lists_(std::move(lists)), allowed_(std::move(allowed)) {
  setObjectName(QStringLiteral("model-menu-page"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 16, 20, 16);
  col->setSpacing(10);
  auto* header = new QHBoxLayout;
  back_ = new QToolButton(this);
  back_->setObjectName(QStringLiteral("model-menu-back"));
  back_->setText(QStringLiteral("‹"));
  back_->setToolTip(QStringLiteral("返回分组"));
  back_->setAutoRaise(true);
  connect(back_, &QToolButton::clicked, this, [this] { openChannel(QString()); });
  header->addWidget(back_);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_ = plainLabel(QString(), this);
  title_->setProperty("pndSize", QStringLiteral("16"));
  title_->setProperty("pndWeight", QStringLiteral("600"));
  current_ = plainLabel(QString(), this);
  current_->setObjectName(QStringLiteral("model-menu-current"));
  current_->setProperty("pndSize", QStringLiteral("12"));
  current_->setProperty("pndTone", QStringLiteral("tertiary"));
  current_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  titles->addWidget(title_);
  titles->addWidget(current_);
  header->addLayout(titles, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("model-menu-close"));
  close->setText(QStringLiteral("✕"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, [this] {
    if (onClose) onClose();
  });
  header->addWidget(close, 0, Qt::AlignTop);
  col->addLayout(header);

  auto* searchRow = new QHBoxLayout;
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("model-menu-search"));
  search_->setPlaceholderText(QStringLiteral("搜索模型"));
  clear_ = new QToolButton(this);
  clear_->setObjectName(QStringLiteral("model-menu-search-clear"));
  clear_->setText(QStringLiteral("✕"));
  clear_->setToolTip(QStringLiteral("清空搜索"));
  clear_->setAutoRaise(true);
  clear_->hide();
  connect(clear_, &QToolButton::clicked, search_, &QLineEdit::clear);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
    clear_->setVisible(!t.isEmpty());
    refresh();
  });
  searchRow->addWidget(search_, 1);
  searchRow->addWidget(clear_);
  col->addLayout(searchRow);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* bodyCol = new QVBoxLayout(body);
  bodyCol->setContentsMargins(0, 0, 0, 0);
  bodyCol->setSpacing(6);
  summary_ = plainLabel(QString(), body);
  summary_->setObjectName(QStringLiteral("model-menu-summary"));
  summary_->setProperty("pndTone", QStringLiteral("secondary"));
  empty_ = plainLabel(QString(), body);
  empty_->setObjectName(QStringLiteral("model-menu-empty"));
  empty_->setWordWrap(true);
  empty_->setProperty("pndTone", QStringLiteral("secondary"));
  groupList_ = new QWidget(body);
  groupLayout_ = new QVBoxLayout(groupList_);
  groupLayout_->setContentsMargins(0, 0, 0, 0);
  rowsHost_ = new QWidget(body);
  auto* rowsCol = new QVBoxLayout(rowsHost_);
  rowsCol->setContentsMargins(0, 0, 0, 0);
  rowsCol->setSpacing(4);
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

  rebuildRows();
  // Endpoints are read again whenever the settings change.
  connect(&channels_.settings().service(), &SettingsService::changed, this, [this] { rebuildRows(); });
}

void ModelMenuView::rebuildRows() {
  sections_ = ModelMenuSections::build(lists_, channels_.settings().allEndpoints());
  // A row may be running the click that caused this rebuild: rows leave at
  // once and are deleted once that click has returned.
  const auto retire = [](QWidget* w) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
  };
  for (auto& [entry, row] : rows_) retire(row);
  rows_.clear();
  const auto [modelId, providerId] = resolveSelectedModel(&channels_.settings(), &channels_.registry());
  current_->setText(QStringLiteral("当前：") +
                    (!modelId.isEmpty() ? modelId : !providerId.isEmpty() ? providerId : QStringLiteral("未选择")));
  for (const auto& entry : sections_.allEntries()) {
    QWidget* row = modelRow(entry, isCurrentEntry(entry, modelId, providerId));
    rowsHost_->layout()->addWidget(row);
    rows_ << qMakePair(entry, row);
  }
  // The channel list.
  while (auto* item = groupLayout_->takeAt(0)) {
    if (item->widget()) retire(item->widget());
    delete item;
  }
  for (const auto& group : sections_.groups) {
    if (allowed_ && !allowed_->contains(group.channelId)) continue;
    auto* b = new QPushButton(groupList_);
    b->setObjectName(QStringLiteral("model-menu-group-") + group.channelId);
    b->setText(channelTitle(group.channelId) + QStringLiteral("　") + QString::number(group.entries.size()) +
               QStringLiteral(" 个模型  ›"));
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QPushButton::clicked, this, [this, id = group.channelId] { openChannel(id); });
    groupLayout_->addWidget(b);
  }
  if (allowed_ && !allowed_->contains(kCustomChannelId)) {
    auto* note = plainLabel(QStringLiteral("自定义接入不支持「世界模拟」和「模拟器」相关功能——世界模拟只能在服务器运行，无法支持本地接入。"),
                            groupList_);
    note->setObjectName(QStringLiteral("model-menu-custom-unsupported-note"));
    note->setWordWrap(true);
    note->setProperty("pndTone", QStringLiteral("alert"));
    groupLayout_->addWidget(note);
  }
  refresh();
}

QWidget* ModelMenuView::modelRow(const ModelMenuEntry& entry, bool current) {
  const QString key = modelKey(entry);
  auto* row = new QPushButton(rowsHost_);
  row->setObjectName(QStringLiteral("model-menu-row-") + key);
  row->setCursor(Qt::PointingHandCursor);
  QString text = (current ? QStringLiteral("◉  ") : QStringLiteral("○  ")) +
                 (entry.displayName.isEmpty() ? entry.modelId : entry.displayName) + QStringLiteral("    ") +
                 channelLabel(entry.channelId);
  if (!entry.displayName.isEmpty() && entry.displayName != entry.modelId) text += QStringLiteral(" · ") + entry.modelId;
  if (!entry.ratioText.isEmpty()) text += QStringLiteral(" · ") + entry.ratioText;
  if (current) text += QStringLiteral("    当前使用中");
  else if (key == pendingKey_) text += QStringLiteral("    切换中…");
  row->setText(text);
  row->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 10px;"));
  if (current) row->setProperty("pndTone", QStringLiteral("accent"));
  row->setEnabled(!current && key != pendingKey_);
  connect(row, &QPushButton::clicked, this, [this, entry] { spawnGuarded(pick(entry), QStringLiteral("model menu pick")); });
  return row;
}

void ModelMenuView::setSearchText(const QString& text) { search_->setText(text); }

void ModelMenuView::openChannel(const QString& channelId) {
  openChannel_ = channelId;
  showNotice(QString(), false);
  refresh();
}

int ModelMenuView::visibleRowCount() const {
  return int(std::count_if(rows_.begin(), rows_.end(), [](const auto& r) { return !r.second->isHidden(); }));
}

void ModelMenuView::refresh() {
  const QString query = search_->text().trimmed();
  const bool results = !query.isEmpty();
  back_->setVisible(!openChannel_.isEmpty());
  title_->setText(openChannel_.isEmpty() ? QStringLiteral("选择模型") : channelTitle(openChannel_));
  QSet<QString> shown;
  if (results) {
    for (const auto& e : ModelMenuSections::search(sections_, query).allEntries()) shown.insert(modelKey(e));
  } else if (!openChannel_.isEmpty()) {
    for (const auto& g : sections_.groups)
      if (g.channelId == openChannel_)
        for (const auto& e : g.entries) shown.insert(modelKey(e));
  }
  // Hide first, then show: the layout settles once, whatever the count.
  rowsHost_->setUpdatesEnabled(false);
  for (const auto& [entry, row] : rows_) row->setVisible(shown.contains(modelKey(entry)));
  rowsHost_->setUpdatesEnabled(true);
  groupList_->setVisible(!results && openChannel_.isEmpty());
  rowsHost_->setVisible(!shown.isEmpty());
  summary_->setVisible(results && !shown.isEmpty());
  if (results) summary_->setText(filterSummary({}, query, int(shown.size())));
  const bool nothing = (results || !openChannel_.isEmpty()) && shown.isEmpty();
  empty_->setVisible(nothing);
  if (nothing) empty_->setText(results ? noMatchText({}, query) : emptyChannelText(openChannel_));
}

void ModelMenuView::showNotice(const QString& text, bool error) {
  notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
  notice_->setStyleSheet(error ? QStringLiteral("color: #DC2626; border: 1px solid #DC2626; border-radius: 8px; padding: 6px;")
                               : QString());
}

QCoro::Task<void> ModelMenuView::pick(ModelMenuEntry entry) {
  QPointer<ModelMenuView> self(this);
  pendingKey_ = modelKey(entry);
  rebuildRows();
  const QString provider = entry.channelId == kCustomChannelId ? entry.endpointId : entry.channelId;
  auto switching = channels_.switcher().switchTo(provider, entry.modelId);
  const ModelSwitchResult result = co_await std::move(switching);
  if (!self) co_return;
  pendingKey_.clear();
  rebuildRows();
  if (result.success) {
    if (onSwitched) onSwitched();
    co_return;
  }
  showNotice(result.message, true);
}

QCoro::Task<void> showModelMenu(ModelChannels& channels, std::optional<ServerModelLists> lists,
                                std::optional<QSet<QString>> allowed, QWidget* context) {
  QWidget* window = context ? context->window() : nullptr;
  const int w = window && window->width() < 640 ? window->width() - 32 : 560;
  const int h = window && window->height() < 720 ? window->height() - 48 : 620;
  auto builder = [&channels, lists, allowed, w, h](AppDialog& dialog) -> QWidget* {
    auto* view = new ModelMenuView(channels, lists, allowed);
    view->setFixedSize(w, h);
    QPointer<AppDialog> guard(&dialog);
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
    : QFrame(parent), channels_(channels) {
  setObjectName(QStringLiteral("model-selector-chip"));
  setCursor(Qt::PointingHandCursor);
  if (!compact) {
    setFixedHeight(28);
    setFrameShape(QFrame::StyledPanel);
  }
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(8, 2, 8, 2);
  h->setSpacing(6);
  area_ = this;
  h->addWidget(plainLabel(QStringLiteral("◈"), this));
  text_ = plainLabel(QString(), this);
  text_->setObjectName(QStringLiteral("model-selector-label"));
  text_->setProperty("pndSize", QStringLiteral("11"));
  text_->setProperty("pndWeight", QStringLiteral("600"));
  text_->setMaximumWidth(220);
  h->addWidget(text_);
  dot_ = new ChipDot(this);
  dot_->setObjectName(QStringLiteral("model-selector-health-dot"));
  h->addWidget(dot_);
  h->addWidget(plainLabel(QStringLiteral("▾"), this));
  rebuild();
  connect(&channels_.settings().service(), &SettingsService::changed, this, &ModelSelectorChip::rebuild);
  connect(&channels_.health(), &ProviderHealthRegistry::changed, this, &ModelSelectorChip::rebuild);
}

QString ModelSelectorChip::label() const {
  const QString provider = channels_.settings().selectedProvider();
  QString model = channels_.settings().modelFor(provider);
  if (model.isEmpty()) model = channels_.registry().activeModelId();
  return model.isEmpty() ? provider : model;
}

ProviderHealth ModelSelectorChip::health() const { return channels_.health().healthOf(channels_.settings().selectedProvider()); }

void ModelSelectorChip::rebuild() {
  const QString text = label();
  const ProviderHealth h = health();
  text_->setText(text_->fontMetrics().elidedText(text, Qt::ElideRight, 220));
  static_cast<ChipDot*>(dot_)->setHealth(h);
  setToolTip(text + QStringLiteral(" · ") + chipHealthText(h));
  // The tappable area names the health, so tests and tools can read it.
  setObjectName(QStringLiteral("model-selector-health-") + valueName(h));
}

void ModelSelectorChip::mousePressEvent(QMouseEvent*) {
  if (onOpenMenu) {
    onOpenMenu();
    return;
  }
  spawnGuarded(showModelMenu(channels_, std::nullopt, std::nullopt, this), QStringLiteral("model menu"));
}

}  // namespace pnd
