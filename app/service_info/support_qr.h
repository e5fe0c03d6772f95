#pragma once
// The customer-service card: what the maker's server says about its
// customer-service QR code, the local cache of it, and the process-wide
// service the screens follow. The card never reaches a screen as an error:
// failures fall back to the cache, the bundled picture or the default card.
#include "service_info/service_info_enums.h"
#include "core/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pnd {

class CommunityApiClient;

inline const QString kDefaultSupportCaption = QStringLiteral("微信扫码添加客服");

struct SupportQrInfo {
  bool enabled = true;
  QString caption = kDefaultSupportCaption;
  bool hasImage = false;
  std::optional<QString> updatedAt;
  std::optional<qint64> qrSizeBytes;

  static SupportQrInfo fromJson(const Json& map);
  Json toJson() const;  // without fetchedAt
  static SupportQrInfo withImageMeta(const SupportQrInfo& fresh, const SupportQrInfo& cached);
  static SupportQrInfo withoutImageMeta(const SupportQrInfo& fresh);
  static bool differs(const SupportQrInfo& fresh, const std::optional<SupportQrInfo>& cached);
  bool operator==(const SupportQrInfo&) const = default;
};

struct SupportQrCard {
  bool enabled = true;
  QString caption = kDefaultSupportCaption;
  std::optional<QByteArray> image;
  SupportQrSource source = SupportQrSource::none;

  bool sameAs(const SupportQrCard& other) const;
};

struct CachedSupportQr {
  SupportQrInfo info;
  QDateTime fetchedAt;  // UTC
  std::optional<QByteArray> image;
};

// "info.json" and "qr.bin" in the folder `support` of the application
// support folder.
class SupportQrCache {
 public:
  SupportQrCache(std::function<QString()> folder, std::function<QDateTime()> now);
  std::optional<CachedSupportQr> read() const;
  void write(const SupportQrInfo& info, const std::optional<QByteArray>& image) const;
  static bool isStale(const CachedSupportQr& cached, const QDateTime& now);
  QDateTime now() const { return now_(); }

 private:
  std::function<QString()> folder_;
  std::function<QDateTime()> now_;
};

// The API base of the configuration, else the built-in one, without
// trailing "/"; the address of a support path below "/api/v1".
QString supportApiBase(const QString& configuredBase = {});
QUrl supportQrImageUrl(const QString& base, const QString& path, const QUrlQuery& query = {});

class SupportQrClient {
 public:
  struct Config {
    std::function<QString()> apiBase;  // unset or empty: the current API base
    std::function<std::optional<QString>()> accessToken;
    std::chrono::milliseconds timeout{10000};
  };
  explicit SupportQrClient(Config config);
  ~SupportQrClient();
  // GET /support/info; throws CommunityApiError.
  QCoro::Task<SupportQrInfo> fetchInfo();
  // GET /support/qr?v=<updatedAt>; none on every failure.
  QCoro::Task<std::optional<QByteArray>> fetchImage(std::optional<QString> updatedAt);

 private:
  QString base() const;
  Config config_;
  std::unique_ptr<QNetworkAccessManager> network_;
};

class SupportQrService : public QObject {
  Q_OBJECT
 public:
  struct Config {
    SupportQrClient::Config client;
    std::function<QString()> cacheFolder;  // the `support` folder
    std::function<QDateTime()> now;        // UTC
    // The picture among the application's assets; none when missing.
    std::function<std::optional<QByteArray>()> fallbackImage;
  };
  explicit SupportQrService(Config config, QObject* parent = nullptr);
  ~SupportQrService() override;

  // The process-wide service (the support folder of the application).
  static SupportQrService& shared();

  const std::optional<SupportQrCard>& current() const { return current_; }
  // Whether an account server is configured to ask at all.
  bool hasServer() const;
  QCoro::Task<SupportQrCard> load();
  QCoro::Task<SupportQrCard> refreshOnce();
  SupportQrCard setConfig(const SupportQrCard& card);

 Q_SIGNALS:
  // The current card was replaced by a different one.
  void changed();
  void firstLoadFinished();
  void refreshFinished();

 private:
  QCoro::Task<SupportQrCard> fetchInfoOnce();
  QCoro::Task<SupportQrCard> fetchQrOnce();
  SupportQrCard withFallback(SupportQrCard card) const;

  Config config_;
  SupportQrClient client_;
  SupportQrCache cache_;
  std::optional<SupportQrCard> current_;
  bool firstLoadRunning_ = false;
  bool refreshRunning_ = false;
};

}  // namespace pnd
