#pragma once

// The card list of the maker's server: its address, the one GET with the
// account's token, and the envelope read as the world simulation reads it.
//
// The call goes through the shared server exchange, so the token is sent
// only to the API base in force and never along a redirect to another
// origin, the body is capped, and the whole call has one deadline.

#include "core/json.h"
#include "world/world_card.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace pnd {

class ServerApi;

// The card list address under `apiBase` (trailing "/" removed): the base
// followed by "/world/cards" when it ends with "/api/v1", else by
// "/api/v1/world/cards". "" for a blank base.
QString worldCardsUrl(const QString& apiBase);

class WorldCardClient {
 public:
  static constexpr std::chrono::milliseconds kTimeout{30000};

  // `server` gives the token (null: no account service).
  explicit WorldCardClient(ServerApi* server, QNetworkAccessManager* network = nullptr,
                           std::chrono::milliseconds timeout = kTimeout);
  ~WorldCardClient();

  // One GET; the envelope's `data` when `ok` is true, whatever the status.
  QCoro::Task<Json> getJson(QString address, QString token);
  // The cards under `apiBase`, with the account's token (one refresh and
  // one repeat when the login expired).
  QCoro::Task<QList<WorldCard>> fetchCards(QString apiBase);

 private:
  ServerApi* server_;
  QNetworkAccessManager* network_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<QNetworkAccessManager> own_;
};

}  // namespace pnd
