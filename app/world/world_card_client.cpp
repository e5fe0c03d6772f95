/*
 * Fetches the world cards and puts them into the controller. loadCards creates the client on first
 * use and awaits fetchCards, which checks the server and address, borrows a token through
 * withToken and runs getJson with it; the JSON that comes back goes to parseCardList. Failures
 * travel up as exceptions and loadCards turns them into text for cardsError_. The controller's
 * loading flag keeps two loads from overlapping.
 */
#include "world/world_card_client.h"

#include "core/error_hooks.h"
#include "core/exception_text.h"
#include "core/redaction.h"
#include "core/server_api.h"
#include "core/server_call.h"
#include "core/text.h"
#include "world/world_chat_controller.h"
#include "world/world_cover_cache.h"

#include <QNetworkAccessManager>
#include <QPointer>

namespace pnd {

QString worldCardsUrl(const QString& apiBase) {
  QString base = trimmed(apiBase);
  while (base.endsWith(u'/')) base.chop(1);
  if (base.isEmpty()) return {};
  // Checked after the slashes are cut, so a base ending in "/api/v1/" is recognised too and the
  // version part is not added twice.
  if (base.endsWith(QStringLiteral("/api/v1"))) return base + QStringLiteral("/world/cards");
  return base + QStringLiteral("/api/v1/world/cards");
}

// A manager passed in stays the caller's and must outlive this client; without one the client
// makes and owns its own.
WorldCardClient::WorldCardClient(ServerApi* server, QNetworkAccessManager* network, std::chrono::milliseconds timeout)
    : server_(server), network_(network), timeout_(timeout) {
  if (!network_) {
    own_ = std::make_unique<QNetworkAccessManager>();
    network_ = own_.get();
  }
}

// Defined here because the header only forward-declares QNetworkAccessManager, and the unique_ptr
// needs the complete type to delete it.
WorldCardClient::~WorldCardClient() = default;

// The arguments are taken by value because the coroutine still needs them after its caller has
// moved on. The envelope's shape decides the outcome; the HTTP status is merely passed along in
// errors.
QCoro::Task<Json> WorldCardClient::getJson(QString address, QString token) {
  ServerCallRequest call;
  call.method = QStringLiteral("GET");
  call.base = address;
  call.headers = {{QByteArray("accept"), QByteArray("application/json")}};
  if (!token.isEmpty()) call.bearer = token;
  call.deadline = timeout_;
  auto sending = sendServerCall(network_, std::move(call));
  const ServerReply reply = co_await std::move(sending);
  const ServerEnvelope e = ServerEnvelope::read(reply);
  switch (e.shape) {
    case ServerEnvelope::Shape::unreadable: throw ApiError(e.unreadableText(), std::nullopt, reply.status);
    case ServerEnvelope::Shape::notObject: throw ApiError(e.notObjectText(), std::nullopt, reply.status);
    // An accepted reply without `data` gives a null Json.
    case ServerEnvelope::Shape::ok: co_return e.data.value_or(Json());
    case ServerEnvelope::Shape::refused: break;
  }
  // The server's message trimmed; a blank one gives the status line.
  const QString message = e.isLoginExpired() ? e.refusalText() : trimmed(e.message.value_or(QString()));
  throw ApiError(message.isEmpty() ? e.requestFailedText() : message, e.code, reply.status);
}

QCoro::Task<QList<WorldCard>> WorldCardClient::fetchCards(QString apiBase) {
  if (!server_) throw ApiError(QStringLiteral("世界模拟需要登录账号后才能使用。"), std::nullopt, std::nullopt, true);
  const QString address = worldCardsUrl(apiBase);
  // Without a server address nothing is sent, whatever the login says.
  if (!server_->configured() || address.isEmpty()) throw ApiError(kNoServerConfigured, std::nullopt, std::nullopt, true);
  // Filled by the callback below through a reference, which is valid because this frame waits
  // until the token call has ended. If the call is repeated after a login refresh, the later
  // answer overwrites the earlier.
  Json data;
  auto fetching = server_->withToken([this, address, &data](QString token) -> QCoro::Task<Json> {
    auto getting = getJson(address, token);
    data = co_await std::move(getting);
    co_return Json::object();
  });
  co_await std::move(fetching);
  co_return parseCardList(data);
}

// ---- the controller's card list ----

QCoro::Task<void> WorldChatController::loadCards(bool force) {
  // A call during a running load returns at once, and so does one after a successful load unless
  // forced. The flag is set before the first suspension, so a second caller cannot slip in
  // between.
  if (cardsLoading_ || (cardsLoaded_ && !force)) co_return;
  cardsLoading_ = true;
  cardsError_.clear();
  notify();
  QPointer<WorldChatController> self(this);
  // The old list is kept to be compared with the new one when covers are evicted.
  const QList<WorldCard> previous = cards_;
  QString error;
  std::optional<QList<WorldCard>> loaded;
  try {
    if (!cardClient_) cardClient_ = std::make_unique<WorldCardClient>(services_.server, nullptr, services_.cardTimeout);
    auto fetching = cardClient_->fetchCards(services_.apiBase ? services_.apiBase() : QString());
    loaded = co_await std::move(fetching);
  } catch (const ApiError& e) {
    error = e.message;
  } catch (...) {
    error = exceptionText(std::current_exception());
  }
  // The controller may be destroyed during the await, so no member is touched before this check.
  if (!self) co_return;
  if (loaded) {
    cards_ = std::move(*loaded);
    cardsLoaded_ = true;
    evictCardCovers(previous, cards_);
  } else {
    // On failure cards_ and cardsLoaded_ keep their values: an earlier list stays on show, and a
    // first load that failed can be tried again without `force`.
    cardsError_ = redactSecrets(trimmed(error).isEmpty() ? QStringLiteral("世界卡没有读出来，请再试一次。") : error);
  }
  cardsLoading_ = false;
  notify();
}

}  // namespace pnd
