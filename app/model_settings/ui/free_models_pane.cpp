/*
 * Lets the writer fetch the list of free models, pick one and connect it as the active endpoint.
 * The section's members hold the whole state: the coroutines change them and then call rebuild(),
 * which draws everything anew from them. load() gets the list, fetch() wraps it with the picker,
 * and connectFreeModelEndpoint() turns the selected model into a server endpoint in the settings.
 * As in any coroutine owned by a widget, the section is checked through a QPointer after a wait
 * before its members are used.
 */
#include "model_settings/ui/free_models_pane.h"

#include "ai/model_channels.h"
#include "core/error_hooks.h"
#include "model_settings/ui/model_parts.h"
#include "model_settings/ui/model_pickers.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {
// Falls back to the id, so a model without a display name never appears blank.
QString nameOf(const ServerModel& m) { return m.displayName.isEmpty() ? m.id : m.displayName; }
}  // namespace

FreeModelsSection::FreeModelsSection(ModelChannels& channels, QWidget* parent) : QWidget(parent), channels_(channels) {
  setObjectName(QStringLiteral("free-models-pane"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  connect(&channels_.health(), &ProviderHealthRegistry::changed, this, &FreeModelsSection::rebuild);
  const bool noServer = noServerNotice(channels_.account()).has_value();
  // load() is not started without a server, and it is what normally clears this flag; left set,
  // the flag would mean a load that never ends.
  if (noServer) loading_ = false;
  rebuild();
  // Started after the first rebuild(), so the section already has content while the list is on its
  // way.
  if (!noServer) spawnGuarded(load(), QStringLiteral("free models load"));
}

// Only stores the text; it becomes visible at the next rebuild(), which callers must see to.
void FreeModelsSection::setMessage(const QString& text, bool error) {
  message_ = text;
  messageError_ = error;
}

// Fetches the list and keeps the selection where it can. It catches its own failures and turns
// them into a message, so fetch() can go on after waiting for it.
QCoro::Task<void> FreeModelsSection::load() {
  QPointer<FreeModelsSection> self(this);
  const ChannelAccount account = channels_.account();
  if (!account.exists()) {
    loading_ = false;
    setMessage(QStringLiteral("账号状态还没读出来，稍后再试。"), true);
    rebuild();
    co_return;
  }
  try {
    auto loading = loadServerModelLists(account);
    const ServerModelLists got = co_await std::move(loading);
    if (!self) co_return;
    free_ = got.free;
    // The selection is carried over by id, so it picks up fresh data from the new list. With "b"
    // selected, a list of a, b, c keeps b; a list of a, c falls back to a; an empty list leaves
    // nothing selected.
    const QString current = selected_ ? selected_->id : QString();
    selected_.reset();
    for (const ServerModel& m : free_.models)
      if (m.id == current) selected_ = m;
    if (!selected_ && !free_.models.empty()) selected_ = free_.models.front();
  } catch (...) {
    if (!self) co_return;
    setMessage(QStringLiteral("没能拿到公益模型列表。检查网络后再点「获取公益模型」；还不行就回「设置 → 我的账号」确认登录还在。"),
               true);
  }
  // Reached after success and failure alike, so the loading text can't stay behind after an error.
  loading_ = false;
  rebuild();
}

// busy_ stays set across both the load and the picker. The rebuild inside load() therefore draws
// the buttons still disabled, and no second fetch or connect can start from them.
QCoro::Task<void> FreeModelsSection::fetch() {
  QPointer<FreeModelsSection> self(this);
  busy_ = true;
  setMessage(QString(), false);
  rebuild();
  auto loading = load();
  co_await std::move(loading);
  if (!self) co_return;
  if (free_.models.empty()) {
    // An error already set by load() says more than the general text, so it is kept.
    if (message_.isEmpty())
      setMessage(free_.message.isEmpty() ? QStringLiteral("现在没有可用的公益模型。") : free_.message, true);
  } else {
    auto picking = pickFreeModel(free_.models, selected_ ? selected_->id : QString(), this);
    const auto picked = co_await std::move(picking);
    if (!self) co_return;
    // Closing the picker without a choice keeps the earlier selection.
    if (picked) selected_ = picked;
  }
  busy_ = false;
  rebuild();
}

// Asks the server for access to the selected model and makes the result the active endpoint.
// Without an account or a selection it stops with a hint before anything is sent.
QCoro::Task<void> FreeModelsSection::connectFreeModelEndpoint() {
  const ChannelAccount account = channels_.account();
  if (!account.exists() || !selected_) {
    setMessage(QStringLiteral("先「获取公益模型」挑一个。"), true);
    rebuild();
    co_return;
  }
  QPointer<FreeModelsSection> self(this);
  QPointer<ProviderHealthRegistry> health(&channels_.health());
  EndpointSettings& settings = channels_.settings();
  // A copy, because selected_ may change during the wait; the name and id used afterwards must be
  // those of the model that was asked for.
  const ServerModel model = *selected_;
  busy_ = true;
  setMessage(QString(), false);
  rebuild();
  try {
    auto connecting = connectFreeModel(account, model.id);
    const FreeChannelGrant grant = co_await std::move(connecting);
    if (!self) co_return;
    // An unusable grant changes only the message; the active endpoint stays as it was.
    if (!grant.isUsable()) {
      setMessage(QStringLiteral("这次没能拿到可用的公益模型，稍后再试。"), true);
    } else {
      // The server may grant another model than the one asked for, and its id then wins; an empty
      // id falls back to the requested one. The label still names the model the writer picked.
      settings.activateServerEndpoint(grant.key, grant.baseUrl, kFreeChannelId,
                                      grant.modelId.isEmpty() ? model.id : grant.modelId,
                                      QStringLiteral("公益 · ") + nameOf(model), account.currentDeviceId());
      // Both calls can set off change handlers, so the registry is checked before this one and the
      // section again after it.
      if (health) health->recordTestResult(kFreeChannelId, true, QStringLiteral("已连上（没消耗次数）"));
      if (self) setMessage(QStringLiteral("已连接公益模型 ") + nameOf(model) + QStringLiteral("。"), false);
    }
  } catch (...) {
    if (self) setMessage(connectivityErrorText(std::current_exception()), true);
  }
  // Success, an unusable grant and an exception all meet here, so the buttons are freed in each
  // case while the section exists.
  if (!self) co_return;
  busy_ = false;
  rebuild();
}

// Draws one of three views: only a notice when the free channel is closed, the header with a
// notice when there is no server, or the full card with its buttons. The early returns add their
// own stretch so that the content stays at the top.
void FreeModelsSection::rebuild() {
  QVBoxLayout* col = freshPaneBody(body_, this, layout(), 12);
  QWidget* body = body_;
  if (!free_.available) {
    col->addWidget(noticeBox(QStringLiteral("free-unavailable-notice"),
                             QStringLiteral("ⓘ ") + (free_.message.isEmpty() ? QStringLiteral("公益额度暂未开放") : free_.message),
                             body));
    col->addStretch(1);
    return;
  }
  col->addWidget(paneHeader(QStringLiteral("♡"), QStringLiteral("公益模型"), channels_.health().healthOf(kFreeChannelId), body));
  auto* hint = plainLabel(QStringLiteral("ⓘ 公益模型为体验性质，可能随时调整或下架，不保证稳定"), body);
  hint->setWordWrap(true);
  hint->setProperty("pndTone", QStringLiteral("secondary"));
  col->addWidget(hint);
  if (const auto notice = noServerNotice(channels_.account())) {
    col->addWidget(noticeBox(QStringLiteral("free-no-server"), *notice, body));
    col->addStretch(1);
    return;
  }
  auto* card = paneCard(QString(), body);
  // Relies on paneCard() giving its card a vertical layout; with any other kind this unchecked
  // cast would be invalid. The same holds for the inner box below.
  auto* cardCol = static_cast<QVBoxLayout*>(card->layout());
  auto* label = plainLabel(QStringLiteral("模型"), card);
  label->setProperty("pndWeight", QStringLiteral("600"));
  cardCol->addWidget(label);
  auto* box = paneCard(QStringLiteral("free-model-box"), card);
  box->layout()->setContentsMargins(10, 6, 10, 6);
  auto* boxRow = new QHBoxLayout;
  boxRow->addWidget(plainLabel(QStringLiteral("◇"), box));
  // Loading comes first, so during a load the old selection is not shown as if it were current.
  const QString text = loading_ ? QStringLiteral("正在获取公益模型…") : selected_ ? nameOf(*selected_) : QStringLiteral("还没有公益模型");
  auto* value = plainLabel(text, box);
  value->setObjectName(QStringLiteral("free-model-value"));
  // The width of the text is ignored in the layout, so a long model name can't force the pane
  // wider.
  value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  boxRow->addWidget(value, 1);
  boxRow->addWidget(new ChannelBadge(kFreeChannelId, box));
  static_cast<QVBoxLayout*>(box->layout())->addLayout(boxRow);
  cardCol->addWidget(box);
  if (selected_ && !selected_->description.isEmpty()) {
    auto* d = plainLabel(selected_->description, card);
    d->setObjectName(QStringLiteral("free-model-description"));
    d->setWordWrap(true);
    d->setProperty("pndTone", QStringLiteral("secondary"));
    cardCol->addWidget(d);
  }
  // After a fetch that found no models, fetch() copies the server's text into message_. This test
  // keeps the same sentence from appearing twice.
  if (!free_.message.isEmpty() && free_.message != message_) {
    auto* m = plainLabel(QStringLiteral("📢 ") + free_.message, card);
    m->setObjectName(QStringLiteral("free-list-message"));
    m->setWordWrap(true);
    m->setProperty("pndTone", QStringLiteral("secondary"));
    cardCol->addWidget(m);
  }
  col->addWidget(card);
  auto* buttons = new QHBoxLayout;
  auto* fetchButton = new QPushButton(QStringLiteral("⌕ 获取公益模型"), body);
  fetchButton->setObjectName(QStringLiteral("free-fetch"));
  // The buttons are made anew at each rebuild, so their state is set here; a change of busy_ shows
  // only after rebuild().
  fetchButton->setEnabled(!busy_);
  connect(fetchButton, &QPushButton::clicked, this, [this] { spawnGuarded(fetch(), QStringLiteral("free models fetch")); });
  auto* connectButton = new QPushButton(busy_ ? QStringLiteral("⟳") : QStringLiteral("连接公益模型"), body);
  connectButton->setObjectName(QStringLiteral("free-connect"));
  connectButton->setProperty("pndRole", QStringLiteral("primary"));
  connectButton->setEnabled(!busy_);
  connectButton->setMinimumWidth(140);
  connect(connectButton, &QPushButton::clicked, this, [this] { spawnGuarded(connectFreeModelEndpoint(), QStringLiteral("free connect")); });
  buttons->addWidget(fetchButton);
  buttons->addWidget(connectButton);
  buttons->addStretch(1);
  col->addLayout(buttons);
  auto* message = new PaneMessage(QStringLiteral("free-message"), body);
  // The text and its error flag live in the section, so they outlast the label, which goes with
  // the old body.
  message->set(message_, messageError_);
  col->addWidget(message);
  col->addStretch(1);
}

}  // namespace pnd
