/*
 * Shows the writer's own endpoints as cards and carries out what their buttons ask. rebuild()
 * replaces the list body with cards made from the current settings and health, so a card is a
 * snapshot that is never updated in place. A click starts a coroutine that waits for stored keys,
 * a dialog or a test, then writes through EndpointSettings or the health registry, whose change
 * signals lead back to rebuild(). The pane can close during such a wait, so the coroutines hold a
 * QPointer to it and check that before using its members again. The round trip of a passed chat
 * test is kept in the pane, because the cards that show it are thrown away.
 */
#include "model_settings/ui/custom_endpoints_pane.h"

#include "ai/endpoint_settings.h"
#include "ai/provider_health.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "model_settings/ui/endpoint_editor.h"
#include "model_settings/ui/endpoint_widgets.h"
#include "model_settings/ui/model_parts.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

// The key becomes the object name. Callers append the endpoint id to it, so the same button on two
// cards can still be told apart.
QPushButton* textButton(const QString& text, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(key);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}



}  // namespace

// Builds the fixed header once; later only the part inside list_ is replaced. The endpoint
// settings are held by reference and must outlive the pane, while the registry is held by QPointer
// and may go first, which is why later uses of it test for null.
CustomEndpointsPane::CustomEndpointsPane(EndpointSettings& endpoints, ProviderHealthRegistry& health, QWidget* parent)
    : QWidget(parent), endpoints_(endpoints), health_(&health) {
  setObjectName(QStringLiteral("custom-endpoints-pane"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  auto* title = plainLabel(QStringLiteral("自定义接入"), this);
  title->setProperty("pndSize", QStringLiteral("17"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  auto* sub = plainLabel(QStringLiteral("填你自己的接口地址和密钥，支持 OpenAI 兼容与 Anthropic 格式，填完自动保存。"), this);
  sub->setWordWrap(true);
  sub->setProperty("pndSize", QStringLiteral("12"));
  sub->setProperty("pndTone", QStringLiteral("tertiary"));
  titles->addWidget(title);
  titles->addWidget(sub);
  header->addLayout(titles, 1);
  auto* add = new QPushButton(QStringLiteral("＋ 添加接口"), this);
  add->setObjectName(QStringLiteral("add-endpoint-btn"));
  add->setProperty("pndRole", QStringLiteral("primary"));
  // No endpoint means a new one, so the editor opens empty and a saved record is added instead of
  // updated.
  connect(add, &QPushButton::clicked, this, [this] {
    spawnGuarded(openEndpointEditor(std::nullopt), QStringLiteral("add endpoint"));
  });
  header->addWidget(add, 0, Qt::AlignTop);
  col->addLayout(header);
  list_ = new QVBoxLayout;
  list_->setSpacing(10);
  col->addLayout(list_);
  // The stretch takes the spare height, so a short list stays at the top instead of spreading out.
  col->addStretch(1);
  // The first fill is made by hand, since the signals connected below report only later changes.
  rebuild();
  // Both connections go with the pane, which unsubscribes when it closes.
  connect(&endpoints_.service(), &SettingsService::changed, this, &CustomEndpointsPane::rebuild);
  connect(&health, &ProviderHealthRegistry::changed, this, &CustomEndpointsPane::rebuild);
}

// Redraws the whole list from the settings and the registry. It takes no arguments, so both change
// signals can call it directly, and runChatTest() calls it too.
void CustomEndpointsPane::rebuild() {
  ++rebuilds_;
  // The old rows may be running the click that caused this rebuild: they
  // leave the pane at once and are deleted once that click has returned.
  QVBoxLayout* col = freshPaneBody(body_, this, list_, 10);
  // Read after freshPaneBody(), not before: the cards need the new body as parent, and a pointer
  // taken earlier would be the old one.
  QWidget* body = body_;
  const auto list = endpoints_.customEndpoints();
  // With no endpoints a hint card takes the place of the list. No return is needed, because the
  // loop below then has nothing to go through.
  if (list.empty()) {
    auto* box = new QFrame(body);
    box->setObjectName(QStringLiteral("custom-endpoints-empty"));
    box->setProperty("pndRole", QStringLiteral("card"));
    box->setAttribute(Qt::WA_StyledBackground);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(16, 16, 16, 16);
    auto* text = plainLabel(QStringLiteral("还没有配置任何 AI 接口。点右上角「添加接口」，填一个就能用了。"), box);
    text->setWordWrap(true);
    text->setProperty("pndTone", QStringLiteral("secondary"));
    l->addWidget(text);
    col->addWidget(box);
  }
  // Read once for the whole pass, so all cards are compared with the same id.
  const QString selected = endpoints_.selectedProvider();
  for (const auto& e : list) col->addWidget(card(e, e.id == selected, body));
}

// Builds one card. The reference e points into rebuild()'s local list, which is gone by the time a
// button is clicked, so the handlers capture copies of the endpoint or its id.
QWidget* CustomEndpointsPane::card(const EndpointConfig& e, bool inUse, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("endpoint-card-") + e.id);
  card->setProperty("pndRole", QStringLiteral("settings-card"));
  card->setAttribute(Qt::WA_StyledBackground);
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(6);
  // Without a registry the state counts as unknown, so the card shows neither a success line nor a
  // failure notice.
  const ProviderHealth health = health_ ? health_->healthOf(e.id) : ProviderHealth::unknown;

  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  auto* dot = new EndpointHealthBadge(health, card);
  dot->setObjectName(QStringLiteral("endpoint-health-") + e.id);
  first->addWidget(dot);
  // The name, its format and its state on the first line, the model and
  // address on the second, the actions on a line of their own: at the
  // settings width of a small screen each keeps its whole room, and a long
  // name or address is shortened with the whole text in its tooltip.
  const QString shownName = e.name.isEmpty() ? QStringLiteral("（未命名）") : e.name;
  QLabel* name = elidedLine(shownName, Qt::ElideRight, card);
  name->setObjectName(QStringLiteral("endpoint-name-") + e.id);
  name->setToolTip(shownName);
  name->setProperty("pndWeight", QStringLiteral("600"));
  // Stretch 1 gives the name the width left over by the dot and the pills; it is the name that
  // gets shortened, not the pills.
  first->addWidget(name, 1);
  first->addWidget(pillLabel(e.protocol == Protocol::anthropic ? QStringLiteral("Anthropic 格式")
                                                               : QStringLiteral("OpenAI 格式"),
                             false, card));
  if (inUse) {
    auto* use = pillLabel(QStringLiteral("当前使用中"), true, card);
    use->setObjectName(QStringLiteral("endpoint-in-use-") + e.id);
    first->addWidget(use);
  }
  col->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setSpacing(8);
  second->addWidget(pillLabel(QStringLiteral("自定义接入"), false, card));
  // An empty model name is shown as a placeholder, so the line doesn't end at a bare label and
  // look broken.
  const QString line = QStringLiteral("模型：") + (e.modelId.isEmpty() ? QStringLiteral("（未填）") : e.modelId) +
                       QStringLiteral("　·　地址：") + e.baseUrl;
  QLabel* where = elidedLine(line, Qt::ElideMiddle, card);
  where->setObjectName(QStringLiteral("endpoint-line-") + e.id);
  where->setToolTip(line);
  where->setProperty("pndSize", QStringLiteral("12"));
  where->setProperty("pndTone", QStringLiteral("secondary"));
  second->addWidget(where, 1);
  col->addLayout(second);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  auto* test = textButton(QStringLiteral("测试"), QStringLiteral("test-endpoint-") + e.id, card);
  // Keeps a second test from being started from this card while one runs. The change of health
  // that ends the test rebuilds the card with the button enabled again.
  test->setEnabled(health != ProviderHealth::testing);
  auto* edit = textButton(QStringLiteral("编辑"), QStringLiteral("edit-endpoint-") + e.id, card);
  auto* del = textButton(QStringLiteral("删除"), QStringLiteral("delete-endpoint-") + e.id, card);
  // The endpoint in use has no button to select it; its pill on the first line says so instead.
  if (!inUse) {
    auto* use = textButton(QStringLiteral("设为当前使用"), QStringLiteral("use-endpoint-") + e.id, card);
    connect(use, &QPushButton::clicked, this, [this, id = e.id] { endpoints_.setActiveProvider(id); });
    actions->addWidget(use);
  }
  actions->addWidget(test);
  actions->addWidget(edit);
  actions->addWidget(del);
  actions->addStretch(1);
  col->addLayout(actions);
  // The copy in e may lack its key or be out of date, so runChatTest() uses it only to find the
  // stored endpoint by id.
  connect(test, &QPushButton::clicked, this, [this, e] {
    if (!health_) return;
    spawnGuarded(runChatTest(e), QStringLiteral("endpoint chat test"));
  });
  connect(edit, &QPushButton::clicked, this,
          [this, e] { spawnGuarded(openEndpointEditor(e), QStringLiteral("edit endpoint")); });
  connect(del, &QPushButton::clicked, this,
          [this, e] { spawnGuarded(deleteEndpoint(e), QStringLiteral("delete endpoint")); });

  // A passed chat test says so, with the round trip it took; any later
  // change of the endpoint's health takes the line away.
  if (health == ProviderHealth::ok)
    if (const auto it = roundTrips_.constFind(e.id); it != roundTrips_.cend()) {
      // The number is outcome.latencyMs as runChatTest() stored it: 840 is shown as 840
      // milliseconds. Without an entry for this id, a healthy endpoint shows only its dot.
      auto* passed = plainLabel(QStringLiteral("连接成功：刚发了一条测试消息，往返 ") + QString::number(*it) +
                                    QStringLiteral(" 毫秒。"),
                                card);
      passed->setObjectName(QStringLiteral("endpoint-test-ok-") + e.id);
      passed->setWordWrap(true);
      passed->setProperty("pndSize", QStringLiteral("12"));
      passed->setStyleSheet(QStringLiteral("color: #1AAE39;"));
      col->addWidget(passed);
    }
  if (health == ProviderHealth::failed && health_) {
    // The registry may hold no text for a failure; then the red dot alone reports it.
    if (const auto message = health_->messageFor(e.id)) {
      auto* notice = new InlineNotice(*message, card);
      // This replaces the name the notice gave itself. Its border survives, because its style
      // sheet selects by property and not by object name.
      notice->setObjectName(QStringLiteral("endpoint-notice-") + e.id);
      col->addWidget(notice);
    }
  }
  return card;
}

namespace {

// The endpoint as the settings hold it once the keys from protected storage
// are in: a card built before that carries no key yet.
QCoro::Task<std::optional<EndpointConfig>> withStoredKey(SettingsService& settings, EndpointConfig endpoint) {
  // The service may be destroyed while the keys are being read, so the reference must not be used
  // after the wait.
  QPointer<SettingsService> guard(&settings);
  co_await settings.secretsRead();
  if (!guard) co_return std::nullopt;
  // Looks the endpoint up afresh by id, so changes made during the wait are included. An endpoint
  // removed meanwhile gives none, and the callers then stop.
  for (const EndpointConfig& e : guard->customEndpoints())
    if (e.id == endpoint.id) co_return e;
  co_return std::nullopt;
}

}  // namespace

// Tests the stored endpoint with a real chat message. The argument is taken by value, so it lives
// in the coroutine and doesn't depend on the card that was clicked.
QCoro::Task<void> CustomEndpointsPane::runChatTest(EndpointConfig card) {
  QPointer<CustomEndpointsPane> self(this);
  auto reading = withStoredKey(endpoints_.service(), std::move(card));
  const std::optional<EndpointConfig> stored = co_await std::move(reading);
  if (!self || !stored || !health_) co_return;
  EndpointConfig endpoint = *stored;
  const QString id = endpoint.id;
  // Forgets the earlier pass before the new test starts, so a failed run can't leave an old round
  // trip behind.
  roundTrips_.remove(id);
  QPointer<ProviderHealthRegistry> health = health_;
  auto testing = health->runChatTest(std::move(endpoint));
  const ProbeOutcome outcome = co_await std::move(testing);
  // A failed test needs nothing more here: the card takes its state and message from the registry.
  if (!self || !outcome.ok) co_return;
  roundTrips_.insert(id, outcome.latencyMs);
  // Nothing signals a change of roundTrips_, and the rebuild caused by the registry may have run
  // before the number was stored. Without this call the success line could stay missing.
  rebuild();
}

// Handles both adding and editing; whether card holds a value decides which. Nothing is written
// until the dialog has been saved.
QCoro::Task<void> CustomEndpointsPane::openEndpointEditor(std::optional<EndpointConfig> card) {
  QPointer<CustomEndpointsPane> self(this);
  SettingsService& settings = endpoints_.service();
  // The editor shows the stored key, so it opens once the keys are read.
  std::optional<EndpointConfig> endpoint;
  if (card) {
    auto reading = withStoredKey(settings, *card);
    endpoint = co_await std::move(reading);
    if (!self || !endpoint) co_return;
  } else {
    // A new endpoint has no key to load, but the storage questions below should still be asked
    // after the read has finished.
    co_await settings.secretsRead();
    if (!self) co_return;
  }
  // The second flag is true only when an existing endpoint already keeps its key in the file, so
  // for a new one the choice starts unticked.
  const EndpointKeyStorage storage{settings.secureStorageAvailable(),
                                   endpoint && settings.endpointKeyInFile(endpoint->id)};
  auto editing = runEndpointEditor(endpoint, storage, this);
  const auto edit = co_await std::move(editing);
  // A cancelled dialog gives no edit, and the settings stay as they were.
  if (!self || !edit) co_return;
  const std::optional<EndpointConfig> record = edit->record;
  // The choice first, so that the key's first write already lands in the file.
  settings.setEndpointKeyInFile(record->id, edit->keyInFile);
  // A new endpoint is added before it is made active, so the active id never names an endpoint the
  // settings don't have yet.
  if (!endpoint) {
    endpoints_.addEndpoint(*record);
    endpoints_.setActiveProvider(record->id);
  } else {
    endpoints_.updateEndpoint(*record);
  }
  // The record is saved by now, so the probe's result affects only the health shown and never
  // undoes the edit.
  if (!health_) co_return;
  QPointer<ProviderHealthRegistry> health = health_;
  auto probing = health->test(*record);
  co_await std::move(probing);
}

// Asks for confirmation, then removes the endpoint. It works on its own copy, so the name and id
// stay valid even if the card is rebuilt while the dialog is open.
QCoro::Task<void> CustomEndpointsPane::deleteEndpoint(EndpointConfig endpoint) {
  QPointer<CustomEndpointsPane> self(this);
  const QString name = endpoint.name.isEmpty() ? QStringLiteral("（未命名）") : endpoint.name;
  auto builder = [name](AppDialog& dialog) -> QWidget* {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("delete-endpoint-dialog"));
    box->setFixedWidth(360);
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(24, 20, 24, 20);
    auto* title = plainLabel(QStringLiteral("删除这个接口？"), box);
    title->setProperty("pndSize", QStringLiteral("17"));
    title->setProperty("pndWeight", QStringLiteral("600"));
    auto* text = plainLabel(QStringLiteral("「") + name + QStringLiteral("」会被删掉，已写好的小说不受影响。"), box);
    text->setWordWrap(true);
    col->addWidget(title);
    col->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), box);
    cancel->setObjectName(QStringLiteral("cancel-delete-endpoint"));
    auto* confirm = new QPushButton(QStringLiteral("删除"), box);
    confirm->setObjectName(QStringLiteral("confirm-delete-endpoint"));
    confirm->setProperty("pndRole", QStringLiteral("primary"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    col->addLayout(buttons);
    // Guards against a click that arrives after the dialog has been destroyed.
    QPointer<AppDialog> guard(&dialog);
    QObject::connect(cancel, &QPushButton::clicked, box, [guard] {
      if (guard) guard->close(QVariant(false));
    });
    QObject::connect(confirm, &QPushButton::clicked, box, [guard] {
      if (guard) guard->close(QVariant(true));
    });
    return box;
  };
  auto asking = showAppDialogValue(std::move(builder), this);
  const auto answer = co_await std::move(asking);
  // Three ways out lead here: the pane is gone, the dialog was dismissed without an answer, or the
  // answer was false. Only an explicit true goes on to the removal.
  if (!self || !answer || !answer->toBool()) co_return;
  // Settings first, then health: once the entry is cleared, no card is left that would show the
  // endpoint as untested.
  endpoints_.removeEndpoint(endpoint.id);
  if (health_) health_->clear(endpoint.id);
}

}  // namespace pnd
