#pragma once

// The few values the maker's server may hand this client at run time (an
// API base override, the device limit, the filing numbers, the lowest
// supported build), kept
// in client_config.json. Values count only after the signed block of the
// answer passes the check; a build without a trust anchor takes the device
// limit at most and never an API base override.

#include "account/client_config.h"
#include "account/filings.h"
#include "account/signed_answers.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

class ClientConfigService : public QObject {
  Q_OBJECT
 public:
  struct Trust {
    QString publicKeyHex = builtInSigningPublicKey();
    QString prefix = clientConfigPrefix();
    QByteArray integrityKey = builtInIntegrityKey();
    ApiHostAllowList allow = ApiHostAllowList::builtIn();
  };
  // `folder` empty: nothing is read or written. `network` null: no fetch.
  ClientConfigService(QString folder, QNetworkAccessManager* network, Trust trust, QObject* parent = nullptr);

  std::optional<QString> apiBaseOverride() const { return apiBaseOverride_; }
  std::optional<int> maxDevicesPerUser() const { return maxDevices_; }
  std::optional<Filings> filings() const { return filings_; }
  QString minimumBuild() const { return minimumBuild_; }
  QString file() const;
  void setNetwork(QNetworkAccessManager* network) { network_ = network; }

  QCoro::Task<void> load();
  // GET <base in force>/client/config, once; never fails.
  QCoro::Task<void> fetch(QString base);
  bool apply(const Json& object, const std::optional<SignedPayload>& block, bool verified);
  void save();
  void resetToBuiltIn();

 Q_SIGNALS:
  void changed();

 private:
  void notice(const QString& text);
  QString folder_;
  QNetworkAccessManager* network_;
  Trust trust_;
  std::optional<QString> apiBaseOverride_;
  std::optional<int> maxDevices_;
  std::optional<Filings> filings_;
  QString minimumBuild_;
  std::optional<SignedPayload> block_;
  bool fetching_ = false;
};

}  // namespace pnd
