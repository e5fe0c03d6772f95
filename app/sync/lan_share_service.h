#pragma once
// The LAN share: a phone on the same network pulls the writer's content
// from this computer. A small HTTP server (every route but the welcome page
// needs the pairing token) hands out one ZIP package of the sync catalogue
// with a manifest, built in the share folder "lan_share" on demand. The
// computer only serves: a request changes nothing here but that folder.
#include "core/json.h"
#include "core/micro_time.h"
#include "sync/lan_http.h"

#include <QCoro/QCoroTask>
#include <QNetworkAddressEntry>
#include <QObject>
#include <QTimer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class LanSyncPrefs;
class SyncContentCatalog;

struct SharePackageInfo {
  QString name;
  qint64 bytes = 0;
  int fileCount = 0;  // 0 for a package found on disk
  MicroTime at;
  Json toJson() const;
};

// Not a link-local address ("169.254.").
bool isUsableLanAddress(const QString& address);

class LanShareService : public QObject {
  Q_OBJECT
 public:
  // A package younger than this is handed out again.
  static constexpr MicroTime::Duration kFreshFor{600'000'000};
  static constexpr int kPortsTried = 10;

  LanShareService(SyncContentCatalog* catalog, LanSyncPrefs* prefs, QString shareFolder, QObject* parent = nullptr);
  ~LanShareService() override;

  QCoro::Task<void> start();
  void stop();
  QCoro::Task<std::optional<SharePackageInfo>> buildPackage();
  // The build in progress, or a new one: callers during a build share it.
  QCoro::Task<std::optional<SharePackageInfo>> packOnce();
  QCoro::Task<std::optional<SharePackageInfo>> ensureFreshPackage();
  std::optional<SharePackageInfo> newestPackage();
  void refreshAddresses();
  // Reads the machine's addresses again; tells when they changed. Runs
  // every kAddressCheckMs while the share is on, so the subnet filter and
  // the pairing address follow a new network.
  bool followAddresses();
  static constexpr int kAddressCheckMs = 10'000;

  quint16 activePort() const;
  // "http://<first address>:<port>/?token=<token>"; empty without an address.
  QString pairingAddress() const;
  bool running() const;
  bool building() const { return building_; }
  const QString& shareFolder() const { return shareFolder_; }
  const std::optional<SharePackageInfo>& cachedPackage() const { return newest_; }
  const QString& statusText() const { return status_; }
  const QStringList& addresses() const { return addresses_; }
  LanSyncPrefs* prefs() const { return prefs_; }

  QCoro::Task<LanReply> handle(LanRequest request);
  // Loopback, or a peer inside the subnet of one of the listed addresses.
  bool allowsPeer(const QHostAddress& peer) const;

  // Tests: the interfaces' IPv4 entries and the computer's name.
  std::function<QList<QNetworkAddressEntry>()> interfaceEntries;
  std::function<QString()> hostName;

 Q_SIGNALS:
  void changed();
  void buildFinished();

 private:
  QCoro::Task<void> runBuild();
  LanReply serveContent(const QString& encodedName) const;
  Json countsJson() const;

  SyncContentCatalog* catalog_;
  LanSyncPrefs* prefs_;
  QString shareFolder_;
  std::unique_ptr<LanHttpServer> server_;
  bool building_ = false;
  std::optional<SharePackageInfo> lastBuild_;
  std::optional<SharePackageInfo> newest_;
  QString status_;
  QStringList addresses_;
  QList<QNetworkAddressEntry> entries_;
  QTimer addressTimer_;
};

// The share of the running program, or null before start-up built it.
LanShareService* currentLanShareService();
void setCurrentLanShareService(LanShareService* service);

}  // namespace pnd
