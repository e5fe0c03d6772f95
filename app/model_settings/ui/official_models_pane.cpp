/*
 * Lets the user choose an official model, save it as the active endpoint and test the connection.
 * load() fetches the model lists and the account status, pickSelection() decides which model is
 * shown at first, and the picker replaces that choice in memory only. saveAndTestOfficialModel()
 * makes the choice last, by way of a verify request, an access token, the activation and a test
 * through the health registry. These steps store their outcome in fields, and rebuild() draws the
 * whole pane from them. The pane may close during any wait, so the coroutines check a QPointer
 * before going on with it.
 */
#include "model_settings/ui/official_models_pane.h"

#include "ai/model_channels.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "model_settings/ui/model_parts.h"
#include "model_settings/ui/model_pickers.h"
#include "model_settings/ui/usage_records_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/settings_rows.h"
#include "shell/ui/theme_controller.h"
#include "shell/app_palette.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {
const QString kNoAccount = QStringLiteral("账号状态还没读出来，稍后再试。");
QString officialNameOf(const ServerModel& m) { return m.displayName.isEmpty() ? m.id : m.displayName; }
}  // namespace

OfficialModelsSection::OfficialModelsSection(ModelChannels& channels, QWidget* parent)
    : QWidget(parent), channels_(channels) {
  setObjectName(QStringLiteral("official-models-pane"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  // Each connection goes with the pane, so exactly its own listeners leave.
  connect(&channels_.health(), &ProviderHealthRegistry::changed, this, &OfficialModelsSection::rebuild);
  connect(&channels_.settings().service(), &SettingsService::changed, this, [this] {
    // A model picked but not yet saved must not be replaced by the remembered one just because
    // some setting changed.
    if (pickedUnsaved_) return;
    pickSelection();
    rebuild();
  });
  const ChannelAccount account = channels_.account();
  if (account.exists()) {
    connect(&channels_.accountSignal(), &ChannelAccountSignal::changed, this,
            [this] { spawnGuarded(refreshStatus(), QStringLiteral("official status refresh")); });
  }
  // load() is what normally clears loading_, and it is not started when there is no server, so the
  // flag is cleared here before the first drawing.
  if (noServerNotice(account)) loading_ = false;
  rebuild();
  if (!noServerNotice(account)) spawnGuarded(load(), QStringLiteral("official models load"));
}

// Only stores the text; it appears with the next rebuild(), which the caller has to see to.
void OfficialModelsSection::setMessage(const QString& text, bool error) {
  message_ = text;
  messageError_ = error;
}

// Chooses the remembered model, else the first recommended one, else the first in the list. With
// A, B (recommended) and C, a remembered C gives C; a remembered id no longer in the list gives B;
// without any recommendation it would be A. An empty list clears the selection and returns early,
// so front() has an element to give.
void OfficialModelsSection::pickSelection() {
  if (official_.models.empty()) {
    selected_.reset();
    return;
  }
  const QString remembered = channels_.settings().modelFor(kOfficialChannelId);
  for (const ServerModel& m : official_.models)
    if (!remembered.isEmpty() && m.id == remembered) {
      selected_ = m;
      return;
    }
  for (const ServerModel& m : official_.models)
    if (m.recommended) {
      selected_ = m;
      return;
    }
  selected_ = official_.models.front();
}

QCoro::Task<void> OfficialModelsSection::load() {
  QPointer<OfficialModelsSection> self(this);
  const ChannelAccount account = channels_.account();
  if (!account.exists()) {
    loading_ = false;
    setMessage(kNoAccount, true);
    rebuild();
    co_return;
  }
  // Both calls are under way together; the lists are awaited first.
  auto status = tryFetchProviderStatus(account);
  auto lists = loadServerModelLists(account);
  try {
    // Only the wait for the lists is inside the try block. If it fails, the message is set and the
    // method still goes on to the account status.
    const ServerModelLists got = co_await std::move(lists);
    if (!self) co_return;
    official_ = got.official;
    pickSelection();
  } catch (...) {
    if (!self) co_return;
    setMessage(QStringLiteral("没能拿到模型列表。检查网络后再点上面的按钮；还不行就回「设置 → 我的账号」确认登录还在。"), true);
  }
  // Drawn once now, so the picker can be used without waiting for the status, and again below if a
  // status arrives.
  loading_ = false;
  rebuild();
  const auto got = co_await std::move(status);
  if (!self || !got) co_return;
  status_ = got;
  rebuild();
}

// Fetches the account status again when the account signal fires. A signal that comes while a
// fetch is running starts no second one.
QCoro::Task<void> OfficialModelsSection::refreshStatus() {
  const ChannelAccount account = channels_.account();
  if (!account.exists() || statusRefreshing_) co_return;
  QPointer<OfficialModelsSection> self(this);
  statusRefreshing_ = true;
  auto fetching = tryFetchProviderStatus(account);
  const auto got = co_await std::move(fetching);
  if (!self) co_return;
  // Cleared before `got` is looked at, so a fetch that brings nothing does not block the next one.
  // In that case the status already shown stays.
  statusRefreshing_ = false;
  if (!got) co_return;
  status_ = got;
  rebuild();
}

QCoro::Task<void> OfficialModelsSection::showOfficialModelPicker() {
  if (official_.models.empty()) {
    setMessage(QStringLiteral("官方模型列表是空的（官方还没配置）。"), true);
    rebuild();
    co_return;
  }
  QPointer<OfficialModelsSection> self(this);
  // The current id lets the picker mark its row; with no selection the id is empty.
  auto picking = pickOfficialModel(official_.models, selected_ ? selected_->id : QString(), this);
  const auto picked = co_await std::move(picking);
  if (!self || !picked) co_return;
  selected_ = picked;
  // Nothing is written to the settings yet. The flag keeps the settings listener from undoing the
  // pick until a save has gone through.
  pickedUnsaved_ = true;
  setMessage(QString(), false);
  rebuild();
}

// Verifies, activates and tests the selected model. If the verify request throws, or the token or
// the service address is missing, the method never gets to activateServerEndpoint(), so the
// endpoint saved before stays in use.
QCoro::Task<void> OfficialModelsSection::saveAndTestOfficialModel() {
  const ChannelAccount account = channels_.account();
  if (!account.exists()) {
    setMessage(kNoAccount, true);
    rebuild();
    co_return;
  }
  if (!selected_) {
    setMessage(QStringLiteral("先选一个官方模型。"), true);
    rebuild();
    co_return;
  }
  QPointer<OfficialModelsSection> self(this);
  // Health and settings outlive the pane; the rest is touched only while shown.
  QPointer<ProviderHealthRegistry> health(&channels_.health());
  EndpointSettings& settings = channels_.settings();
  // The model and the address are copied before the first wait, because selected_ and status_
  // belong to the pane, which may be gone or hold another pick when the reply comes.
  const ServerModel model = *selected_;
  const QString fallbackBase = status_ ? status_->baseUrl : QString();
  busy_ = true;
  setMessage(QString(), false);
  rebuild();
  // Writes the failure to the health registry even if the pane has closed, and to the pane's
  // message only while it exists. The captured references stay valid across the waits because
  // these locals live in the coroutine's frame.
  const auto markOfficialTestFailed = [&](const QString& message) {
    if (health) health->recordTestResult(kOfficialChannelId, false, message);
    if (self) self->setMessage(QStringLiteral("测试连接没通过：") + message, true);
  };
  try {
    auto verifying = requestOfficialVerify(account, model.id);
    const OfficialVerifyReply reply = co_await std::move(verifying);
    auto asking = account.api->accessTokenOrNull();
    const std::optional<QString> token = co_await std::move(asking);
    // The address in the reply wins, then the status the pane holds now, then the one copied at
    // the start. If the reply names none and the pane has closed, for instance, the copy is used.
    const QString base = !reply.baseUrl.isEmpty()            ? reply.baseUrl
                         : self && self->status_ ? self->status_->baseUrl
                                                 : fallbackBase;
    if (!token || token->isEmpty()) {
      markOfficialTestFailed(QStringLiteral("登录已过期，请重新登录。入口在「设置 → 我的账号」，登录后再回来测试。"));
    } else if (base.isEmpty()) {
      markOfficialTestFailed(QStringLiteral("暂时拿不到服务地址，稍后再试。"));
    } else {
      // From here on the official model is saved and active, whatever the test says.
      const EndpointConfig endpoint = settings.activateServerEndpoint(
          *token, base, kOfficialChannelId, model.id, QStringLiteral("Pendraleth 官方 · ") + officialNameOf(model));
      QElapsedTimer watch;
      watch.start();
      ProviderHealth result = ProviderHealth::failed;
      QString testMessage;
      // Without a registry no test is run and `result` keeps its starting value, failed. The
      // pointer is checked again after the wait, as the registry may have gone in between.
      if (health) {
        auto testing = health->testAndRead(endpoint);
        result = co_await std::move(testing);
        if (health) testMessage = health->messageFor(kOfficialChannelId).value_or(QString());
      }
      // Read before the status is fetched, so the figure shown to the user covers the test alone.
      const qint64 ms = watch.elapsed();
      auto fetching = tryFetchProviderStatus(account);
      const auto got = co_await std::move(fetching);
      if (!self) co_return;
      if (got) status_ = got;
      // The choice is now in the settings, so later settings changes may move the selection again.
      pickedUnsaved_ = false;
      if (result == ProviderHealth::ok) {
        setMessage(QStringLiteral("已连接：") + officialNameOf(model) + QStringLiteral(" 现在就能用（刚发了一条测试消息，往返 ") +
                       QString::number(ms) + QStringLiteral(" 毫秒）。"),
                   false);
      } else {
        setMessage(QStringLiteral("已保存，但测试没通过：") +
                       (testMessage.isEmpty() ? QStringLiteral("原因未知，请再点一次「保存并测试连接」") : testMessage),
                   true);
      }
    }
  } catch (...) {
    // Takes an exception from any of the waits above, one thrown after the activation included;
    // the model then stays active although the message reports a failure.
    markOfficialTestFailed(connectivityErrorText(std::current_exception()));
  }
  if (!self) co_return;
  // Reached after a failure as well as a success, so the save button always comes back while the
  // pane is open.
  busy_ = false;
  rebuild();
}

// Draws one of two bodies. With no server to reach there is a notice and a switched-off usage
// button, and the method returns early; otherwise come the card with the picker and the account
// row, the save button and the message line.
void OfficialModelsSection::rebuild() {
  QVBoxLayout* col = freshPaneBody(body_, this, layout(), 12);
  QWidget* body = body_;
  col->addWidget(paneHeader(QStringLiteral("◆"), QStringLiteral("Pendraleth 官方支持模型"),
                            channels_.health().healthOf(kOfficialChannelId), body));
  auto* hint = plainLabel(QStringLiteral("建议选质量高的模型，写作效果更好"), body);
  hint->setProperty("pndTone", QStringLiteral("secondary"));
  col->addWidget(hint);
  const ChannelAccount account = channels_.account();
  if (const auto notice = noServerNotice(account)) {
    col->addWidget(noticeBox(QStringLiteral("official-no-server"), *notice, body));
    auto* usage = new SettingsLinkButton(QStringLiteral("积分使用记录"), {}, body);
    usage->setObjectName(QStringLiteral("official-usage-records"));
    markNotReady(usage, QStringLiteral("还没有配置账号服务器，读不到使用记录。"));
    // Leading nowhere, it carries no arrow that promises a page behind it,
    // and it looks switched off, as its tooltip says it is.
    usage->setText(QStringLiteral("积分使用记录"));
    // The colours are written into the sheet as fixed values, so the work is given to
    // followTheme() and not done just once here.
    followTheme(usage, [usage] {
      const AppPalette p = AppPalette::of(usage);
      setSheetIfChanged(usage, QStringLiteral("QPushButton:disabled { color: %1; background: transparent;"
                                              " border: 1px dashed %2; }")
                                   .arg(cssColor(p.textTertiary), cssColor(withAlpha(p.textPrimary, 0.12))));
    });
    col->addWidget(usage, 0, Qt::AlignLeft);
    col->addStretch(1);
      return;
  }

  auto* card = paneCard(QString(), body);
  auto* cardCol = static_cast<QVBoxLayout*>(card->layout());
  auto* picker = new QPushButton(card);
  picker->setObjectName(QStringLiteral("official-model-picker"));
  picker->setFlat(true);
  picker->setCursor(Qt::PointingHandCursor);
  // Loading alone switches the button off. With an empty list a click still gets through, and
  // showOfficialModelPicker() answers it with a message.
  picker->setEnabled(!loading_);
  auto* prow = new QHBoxLayout(picker);
  prow->setContentsMargins(8, 6, 8, 6);
  auto* ptexts = new QVBoxLayout;
  ptexts->setSpacing(2);
  auto* plabel = plainLabel(QStringLiteral("官方模型"), picker);
  plabel->setProperty("pndWeight", QStringLiteral("600"));
  // Loading is tested first, so an unset selection is not shown as a missing choice while the list
  // is still on its way.
  const QString value = loading_ ? QStringLiteral("正在拉模型列表…") : !selected_ ? QStringLiteral("请选择模型") : officialNameOf(*selected_);
  auto* pvalue = plainLabel(value, picker);
  pvalue->setObjectName(QStringLiteral("official-model-picker-value"));
  pvalue->setProperty("pndTone", QStringLiteral("secondary"));
  ptexts->addWidget(plabel);
  ptexts->addWidget(pvalue);
  prow->addLayout(ptexts, 1);
  prow->addWidget(new ChannelBadge(kOfficialChannelId, picker));
  prow->addWidget(plainLabel(QStringLiteral("▾"), picker));
  // As the button does not count its layout in its own size, the height is taken from the layout
  // once its texts are in.
  picker->setMinimumHeight(prow->sizeHint().height());
  connect(picker, &QPushButton::clicked, this, [this] { spawnGuarded(showOfficialModelPicker(), QStringLiteral("official picker")); });
  cardCol->addWidget(picker);

  auto* divider = new QFrame(card);
  divider->setFrameShape(QFrame::HLine);
  divider->setProperty("pndRole", QStringLiteral("divider"));
  cardCol->addWidget(divider);

  // The nickname, or the user name when there is none. It stays empty without a status, and the
  // row then says the account is unknown.
  QString who;
  if (status_) who = status_->account.nickname.isEmpty() ? status_->account.username : status_->account.nickname;
  QString accountText = QStringLiteral("未知（还没登录，或连不上服务端）");
  if (!who.isEmpty()) {
    accountText = who;
    // status_ can be read without a test here, since `who` is filled only from it. A user
    // "writer1" with the masked number "138****" gives "writer1（138****）".
    if (status_->account.phoneMasked && !status_->account.phoneMasked->isEmpty())
      accountText += QStringLiteral("（") + *status_->account.phoneMasked + QStringLiteral("）");
  }
  auto* usage = new SettingsLinkButton(QStringLiteral("积分使用记录"), [this] {
    spawnGuarded(showUsageRecordsDialog(channels_.account().api, this), QStringLiteral("usage records"));
  });
  usage->setObjectName(QStringLiteral("official-usage-records"));
  auto* accountRow = new SettingsRow(QStringLiteral("当前登录账号"), accountText, usage,
                                     new SettingsRowIcon(QStringLiteral("☺"), !who.isEmpty()), who.isEmpty(), card);
  accountRow->setObjectName(QStringLiteral("official-account"));
  accountRow->setContentsMargins(8, 0, 8, 0);
  accountRow->subtitleLabel()->setObjectName(QStringLiteral("official-account-value"));
  cardCol->addWidget(accountRow);
  // Depends on the status and not on the name: a status that holds no name shows the unknown text
  // above without this hint.
  if (!status_) {
    auto* ahint = plainLabel(QStringLiteral("还没拿到账号状态：先检查网络；没登录就去「设置 → 我的账号」登录。"), card);
    ahint->setObjectName(QStringLiteral("official-account-hint"));
    ahint->setWordWrap(true);
    ahint->setProperty("pndSize", QStringLiteral("12"));
    ahint->setProperty("pndTone", QStringLiteral("tertiary"));
    cardCol->addWidget(ahint);
  }
  col->addWidget(card);

  auto* save = new QPushButton(busy_ ? QStringLiteral("⟳") : QStringLiteral("保存并测试连接"), body);
  save->setObjectName(QStringLiteral("official-save"));
  save->setProperty("pndRole", QStringLiteral("primary"));
  // saveAndTestOfficialModel() does not look at busy_ itself, so the disabled button is what keeps
  // a second click from starting another run.
  save->setEnabled(!busy_);
  save->setMinimumWidth(160);
  connect(save, &QPushButton::clicked, this, [this] { spawnGuarded(saveAndTestOfficialModel(), QStringLiteral("official save and test")); });
  col->addWidget(save, 0, Qt::AlignLeft);
  auto* message = new PaneMessage(QStringLiteral("official-message"), body);
  // The label is new after every redraw; the text lasts because it is kept in the pane's fields.
  message->set(message_, messageError_);
  col->addWidget(message);
  col->addStretch(1);
}

}  // namespace pnd
