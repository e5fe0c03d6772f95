/*
 * Shows a search field above a rail of module buttons and a scroll area that holds one pane at a
 * time. The search text and module_ together decide what is visible: the handlers update module_
 * and then call rebuildRail() and showPane(), which work from that state. A coroutine started at
 * the end of the constructor asks the server about the free channel, which decides whether its
 * entry is offered. Without channels the constructor stops at a notice and builds none of this.
 */
#include "model_settings/ui/provider_page.h"

#include "ai/model_channels.h"
#include "core/error_hooks.h"
#include "model_settings/ui/custom_endpoints_pane.h"
#include "model_settings/ui/free_models_pane.h"
#include "model_settings/ui/model_parts.h"
#include "model_settings/ui/models_overview_pane.h"
#include "model_settings/ui/official_models_pane.h"
#include "model_settings/ui/page_parts.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pnd {

namespace {

constexpr int kRailWidth = 208;

// The label and icon are UTF-16 text for QString::fromUtf16(), while key is Latin-1 and becomes
// the button's object name.
struct RailEntry {
  const char16_t* label;
  const char16_t* icon;
  const char* key;
  ProviderModule module;
};

const RailEntry kOverviewEntry{u"全部模型", u"☰", "provider-rail-overview", ProviderModule::overview};
const RailEntry kProviderEntries[] = {
    {u"Pendraleth", u"◆", "provider-rail-official", ProviderModule::official},
    {u"公益模型", u"♡", "provider-rail-free", ProviderModule::free},
    {u"自定义接入", u"⚙", "provider-rail-custom", ProviderModule::custom},
};

QLabel* railHeading(const QString& text, QWidget* parent) {
  auto* l = plainLabel(text, parent);
  l->setProperty("pndSize", QStringLiteral("11"));
  l->setProperty("pndTone", QStringLiteral("tertiary"));
  l->setContentsMargins(10, 8, 0, 2);
  return l;
}

}  // namespace

ProviderSettingsPage::ProviderSettingsPage(ModelChannels* channels, QWidget* parent) : QWidget(parent), channels_(channels) {
  setObjectName(QStringLiteral("provider-page"));
  setProperty("pndRole", QStringLiteral("page"));
  setAttribute(Qt::WA_StyledBackground);
  if (!channels) {
    showNotLoaded(this, QStringLiteral("provider-not-loaded"));
    return;
  }
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 20, 24, 0);
  col->setSpacing(12);
  search_ = new ModelSearchField(QStringLiteral("provider-search-field"), QStringLiteral("provider-search-clear"), this);
  search_->onChanged = [this](const QString& text) { onSearchChanged(text); };
  col->addWidget(search_);
  auto* split = new QHBoxLayout;
  split->setSpacing(0);
  rail_ = new QWidget(this);
  rail_->setObjectName(QStringLiteral("provider-rail"));
  rail_->setFixedWidth(kRailWidth);
  auto* railCol = new QVBoxLayout(rail_);
  railCol->setContentsMargins(0, 0, 8, 0);
  railCol->setSpacing(2);
  split->addWidget(rail_, 0);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setProperty("pndRole", QStringLiteral("divider"));
  split->addWidget(divider);
  paneScroll_ = new QScrollArea(this);
  paneScroll_->setObjectName(QStringLiteral("provider-scroll"));
  paneScroll_->setWidgetResizable(true);
  paneScroll_->setFrameShape(QFrame::NoFrame);
  split->addWidget(paneScroll_, 1);
  col->addLayout(split, 1);
  // Both calls use rail_, search_ and paneScroll_, so they wait until the whole layout exists. The
  // coroutine comes last because it may call them again.
  rebuildRail();
  showPane();
  spawnGuarded(checkFreeChannel(), QStringLiteral("provider page free channel"));
}

QCoro::Task<void> ProviderSettingsPage::checkFreeChannel() {
  const ChannelAccount account = channels_->account();
  // Without an account, or when noServerNotice() reports something, no request is made and
  // freeAvailable_ keeps its initial value.
  if (!account.exists() || noServerNotice(account)) co_return;
  // The page can be closed while the request is running. This pointer lives in the coroutine's own
  // frame, so it can still be read afterwards, and no member may be touched after the co_await
  // until it has been checked.
  QPointer<ProviderSettingsPage> self(this);
  try {
    auto loading = loadServerModelLists(account);
    const ServerModelLists lists = co_await std::move(loading);
    if (!self) co_return;
    freeAvailable_ = lists.free.available;
    // Someone already on the free pane is moved to the official one; any other module stays
    // selected.
    if (!freeAvailable_ && module_ == ProviderModule::free) {
      module_ = ProviderModule::official;
      showPane();
    }
    // Needed in either case, since the free entry may appear or vanish and the highlight may have
    // moved.
    rebuildRail();
  } catch (...) {
    // The free entry stays as it was; nothing to show for this.
  }
}

// A search that is not blank overwrites module_, so clearing the text later leaves the overview
// selected and does not return to the earlier module.
void ProviderSettingsPage::onSearchChanged(const QString& text) {
  if (!text.trimmed().isEmpty()) module_ = ProviderModule::overview;
  rebuildRail();
  showPane();
}

void ProviderSettingsPage::selectModule(ProviderModule module) {
  // Keeps a selection from pointing at an entry that the rail leaves out.
  if (module == ProviderModule::free && !freeAvailable_) return;
  module_ = module;
  rebuildRail();
  showPane();
}

void ProviderSettingsPage::rebuildRail() {
  // The cast relies on the constructor having given rail_ a QVBoxLayout.
  auto* railCol = static_cast<QVBoxLayout*>(rail_->layout());
  // A rail button may be running the click that caused this rebuild.
  while (QLayoutItem* item = railCol->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hiding and unparenting take the old widget off the rail at once, while deleteLater() puts
      // off its destruction until the click handler has returned. The new buttons reuse the same
      // object names, so unparenting also keeps a lookup under rail_ from finding an old one.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt() gives up ownership of the layout item, which is separate from its widget. The
    // stretch has an item but no widget.
    delete item;
  }
  const AppPalette pal = AppPalette::of(this);
  const auto addEntry = [&](const RailEntry& e) {
    const bool selected = e.module == module_;
    auto* b = new QPushButton(rail_);
    b->setObjectName(QString::fromLatin1(e.key));
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setCheckable(true);
    b->setChecked(selected);
    b->setText(QString::fromUtf16(e.icon) + QStringLiteral("  ") + QString::fromUtf16(e.label));
    b->setStyleSheet(selected ? QStringLiteral("text-align: left; padding: 7px 12px; border: none; border-radius: 8px;"
                                               " background: %1; color: %2; font-weight: 600;")
                                    .arg(cssColor(withAlpha(pal.accent, 0.12)), cssColor(pal.accent))
                              : QStringLiteral("text-align: left; padding: 7px 12px; border: none; background: transparent; color: %1;")
                                    .arg(cssColor(pal.textSecondary)));
    if (selected) {
      auto* bar = new QFrame(b);
      bar->setObjectName(QStringLiteral("provider-rail-selected-bar-") + QString::fromLatin1(e.key));
      bar->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;").arg(cssColor(pal.accent)));
      // Placed by hand on the button's left edge and not through a layout, so the bar does not
      // shift the text.
      bar->setGeometry(0, 8, 3, 18);
    }
    const ProviderModule module = e.module;
    connect(b, &QPushButton::clicked, this, [this, module] { selectModule(module); });
    railCol->addWidget(b);
  };
  railCol->addWidget(railHeading(QStringLiteral("模型总览"), rail_));
  addEntry(kOverviewEntry);
  railCol->addWidget(railHeading(QStringLiteral("供应商"), rail_));
  for (const RailEntry& e : kProviderEntries) {
    if (e.module == ProviderModule::free && !freeAvailable_) continue;
    addEntry(e);
  }
  railCol->addStretch(1);
}

// Mounts the pane that the current state calls for, or keeps the present one if it already fits.
// Text in the search field selects the overview whatever module_ says.
void ProviderSettingsPage::showPane() {
  const bool overview = !search_->text().trimmed().isEmpty() || module_ == ProviderModule::overview;
  // paneIsOverview_ is what makes the cast below valid, so it must be updated whenever pane_ is.
  if (pane_ && overview && paneIsOverview_) {
    // The overview stays mounted while the search is not empty.
    static_cast<ProviderModulePane*>(pane_.data())->setSearchText(search_->text());
    return;
  }
  // Choosing the module that is already shown keeps its pane, along with anything loaded or typed
  // there.
  if (pane_ && !overview && !paneIsOverview_ && paneModule_ == module_) return;
  // Each pane starts fresh; the one it replaces leaves at once with its
  // listeners, and its running steps find it gone. The holder is in the
  // page before the pane is built, so the pane reads the page's palette.
  auto* holder = new QWidget;
  auto* holderCol = new QVBoxLayout(holder);
  holderCol->setContentsMargins(20, 4, 8, 24);
  // takeWidget() returns ownership to the caller, so the old holder and its pane are destroyed
  // right here. On the first call it returns null, and deleting null does nothing.
  delete paneScroll_->takeWidget();
  paneScroll_->setWidget(holder);
  QWidget* pane = nullptr;
  if (overview) {
    auto* o = new ProviderModulePane(*channels_, holder);
    o->setSearchText(search_->text());
    pane = o;
  } else if (module_ == ProviderModule::official) {
    pane = new OfficialModelsSection(*channels_, holder);
  } else if (module_ == ProviderModule::free) {
    pane = new FreeModelsSection(*channels_, holder);
  } else {
    // This branch takes every remaining value, so a new ProviderModule needs a branch of its own
    // above.
    pane = new CustomEndpointsPane(channels_->settings(), channels_->health(), holder);
  }
  holderCol->addWidget(pane);
  // These record what is mounted, and the two early returns above compare against them on the next
  // call.
  paneIsOverview_ = overview;
  paneModule_ = module_;
  pane_ = pane;
}

}  // namespace pnd
