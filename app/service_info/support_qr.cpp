/*
 * Supplies the support contact card: whether it is enabled, its caption and its QR picture. The
 * first load answers from the disk cache when there is one and refreshes in the background;
 * without a cache it waits for the server. A refresh asks for the contact details first and
 * downloads the picture only when those details say it changed or may be out of date. The outcome
 * passes through setConfig, which keeps the current card and announces later changes. Overlapping
 * calls share one running load or refresh through a flag and a finishing signal.
 */
#include "service_info/support_qr.h"
#include "core/error_hooks.h"

#include "core/api_url.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "core/server_call.h"
#include "core/single_instance.h"
#include "core/text.h"
#include "service_info/community_api_client.h"
#include "service_info/service_helpers.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStandardPaths>

namespace pnd {

SupportQrInfo SupportQrInfo::fromJson(const Json& map) {
  SupportQrInfo info;
  if (!map.is_object()) return info;
  info.enabled = jsonBool(map, {"enabled"}, true);
  info.caption = optionalString(map, {"caption"}).value_or(kDefaultSupportCaption);
  info.hasImage = jsonBool(map, {"hasImage"});
  info.updatedAt = optionalString(map, {"updatedAt"});
  // The key is tested first because indexing a const JSON object with a missing key is undefined
  // in the JSON library.
  if (map.contains("qrSizeBytes")) info.qrSizeBytes = parseIntLoose(map["qrSizeBytes"]);
  return info;
}

Json SupportQrInfo::toJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["caption"] = caption.toStdString();
  j["hasImage"] = hasImage;
  j["updatedAt"] = updatedAt ? Json(updatedAt->toStdString()) : Json(nullptr);
  j["qrSizeBytes"] = qrSizeBytes ? Json(*qrSizeBytes) : Json(nullptr);
  return j;
}

// Used when the details arrived but the picture didn't. Keeping the cached time and size makes the
// next comparison differ again: with A cached and B on the server, A is stored, so the next
// refresh still sees B against A and retries the download.
SupportQrInfo SupportQrInfo::withImageMeta(const SupportQrInfo& fresh, const SupportQrInfo& cached) {
  SupportQrInfo out = fresh;
  out.updatedAt = cached.updatedAt;
  out.qrSizeBytes = cached.qrSizeBytes;
  return out;
}

// The same case with nothing cached: no time or size is stored, so a later answer that carries
// either one differs and triggers the download.
SupportQrInfo SupportQrInfo::withoutImageMeta(const SupportQrInfo& fresh) {
  SupportQrInfo out = fresh;
  out.updatedAt.reset();
  out.qrSizeBytes.reset();
  return out;
}

// Compares only what identifies the picture. A new caption or enabled flag doesn't cause a
// download.
bool SupportQrInfo::differs(const SupportQrInfo& fresh, const std::optional<SupportQrInfo>& cached) {
  if (!cached) return true;
  return !(fresh.hasImage == cached->hasImage && fresh.updatedAt == cached->updatedAt &&
           fresh.qrSizeBytes == cached->qrSizeBytes);
}

bool SupportQrCard::sameAs(const SupportQrCard& other) const {
  return enabled == other.enabled && caption == other.caption && image == other.image;
}

SupportQrCache::SupportQrCache(std::function<QString()> folder, std::function<QDateTime()> now)
    : folder_(std::move(folder)), now_(std::move(now)) {}

// Gives none unless info.json parses and carries a valid fetchedAt. A missing or empty qr.bin is
// no failure: the details are returned without a picture.
std::optional<CachedSupportQr> SupportQrCache::read() const {
  const QString folder = folder_ ? folder_() : QString();
  if (folder.isEmpty()) return std::nullopt;
  QFile file(QDir(folder).filePath(QStringLiteral("info.json")));
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    logLine(QStringLiteral("[support-qr] "), QStringLiteral("客服二维码缓存读不出来："), file.errorString());
    return std::nullopt;
  }
  const std::optional<Json> parsed = parseJson(file.readAll());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const std::optional<QString> fetched = optionalString(*parsed, {"fetchedAt"});
  if (!fetched) return std::nullopt;
  QDateTime at = QDateTime::fromString(*fetched, Qt::ISODateWithMs);
  if (!at.isValid()) return std::nullopt;
  CachedSupportQr cached{SupportQrInfo::fromJson(*parsed), at.toUTC(), std::nullopt};
  QFile image(QDir(folder).filePath(QStringLiteral("qr.bin")));
  if (image.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = image.readAll();
    if (!bytes.isEmpty()) cached.image = bytes;
  }
  return cached;
}

void SupportQrCache::write(const SupportQrInfo& info, const std::optional<QByteArray>& image) const {
  const QString folder = folder_ ? folder_() : QString();
  if (folder.isEmpty()) return;
  if (!QDir().mkpath(folder)) {
    logLine(QStringLiteral("[support-qr] "), QStringLiteral("客服二维码缓存写不进去："), folder);
    return;
  }
  Json j = info.toJson();
  j["fetchedAt"] = now_().toUTC().toString(Qt::ISODateWithMs).toStdString();
  const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
    DurableWriteOptions options;
    options.backup = BackupStep::none;
    if (const auto failure = writeFileDurably(QDir(folder).filePath(name), bytes, options))
      logLine(QStringLiteral("[support-qr] "), QStringLiteral("客服二维码缓存写不进去："), failure->text());
  };
  // The picture goes first because info.json decides whether a later refresh downloads. If the
  // program stops between the two writes, the old details remain and the picture is fetched again.
  // Without an image, the existing qr.bin is left untouched.
  if (image && !image->isEmpty()) writeFile(QStringLiteral("qr.bin"), *image);
  writeFile(QStringLiteral("info.json"), dumpJson(j, 2));
}

bool SupportQrCache::isStale(const CachedSupportQr& cached, const QDateTime& now) {
  // Exactly 24 hours (86,400,000 ms) already counts as stale; a fetchedAt later than now gives a
  // negative age and doesn't.
  return cached.fetchedAt.msecsTo(now) >= qint64(24) * 3600 * 1000;
}

QString supportApiBase(const QString& configuredBase) {
  return trimTrailingSlashes(trimmed(configuredBase).isEmpty() ? currentApiBase() : trimmed(configuredBase));
}

QUrl supportQrImageUrl(const QString& base, const QString& path, const QUrlQuery& query) {
  QUrl url = buildCommunityApiUrl(supportApiBase(base), path);
  if (!query.isEmpty()) url.setQuery(query);
  return url;
}

SupportQrClient::SupportQrClient(Config config)
    : config_(std::move(config)), network_(std::make_unique<QNetworkAccessManager>()) {}

SupportQrClient::~SupportQrClient() = default;

QString SupportQrClient::base() const { return supportApiBase(config_.apiBase ? config_.apiBase() : QString()); }

QCoro::Task<SupportQrInfo> SupportQrClient::fetchInfo() {
  CommunityApiConfig cfg{base(), config_.accessToken, config_.timeout};
  CommunityApiClient api(cfg);
  auto sending = api.send(QStringLiteral("GET"), QStringLiteral("/support/info"), api.currentAccessToken(), std::nullopt);
  const Json data = co_await std::move(sending);
  // A null answer means default settings, not an error; any other non-object is thrown and leaves
  // fetchQrOnce with the cached details.
  if (data.is_null()) co_return SupportQrInfo{};
  if (!data.is_object()) throw CommunityApiError(QStringLiteral("服务器返回的客服配置不是对象"));
  co_return SupportQrInfo::fromJson(data);
}

// Gives none for any status but 200, for an empty body and for an ApiError, so the caller handles
// one kind of miss. The update time is sent as the v parameter, which makes the address change
// with the picture.
QCoro::Task<std::optional<QByteArray>> SupportQrClient::fetchImage(std::optional<QString> updatedAt) {
  QUrlQuery query;
  if (updatedAt && !trimmed(*updatedAt).isEmpty()) query.addQueryItem(QStringLiteral("v"), trimmed(*updatedAt));
  ServerCallRequest call;
  call.base = communityApiBase(base());
  call.path = QStringLiteral("/support/qr");
  if (!query.isEmpty()) call.path += u'?' + query.toString(QUrl::FullyEncoded);
  try {
    // The token is optional here: if its provider throws or returns an empty text, the request
    // goes out without a bearer.
    if (config_.accessToken) call.bearer = config_.accessToken();
  } catch (...) {
  }
  if (call.bearer && call.bearer->isEmpty()) call.bearer.reset();
  call.deadline = config_.timeout;
  try {
    auto sending = sendServerCall(network_.get(), std::move(call));
    const ServerReply reply = co_await std::move(sending);
    if (reply.status != 200 || reply.body.isEmpty()) co_return std::nullopt;
    co_return reply.body;
  } catch (const ApiError& e) {
    logLine(QStringLiteral("[support-qr] "), QStringLiteral("客服二维码图片没拉到："), e.message);
  }
  co_return std::nullopt;
}

SupportQrService::SupportQrService(Config config, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      client_(config_.client),
      cache_(config_.cacheFolder, config_.now ? config_.now : [] { return QDateTime::currentDateTimeUtc(); }) {}

SupportQrService::~SupportQrService() = default;

SupportQrService& SupportQrService::shared() {
  // Created on the first call and never deleted, so the reference stays valid until the process
  // ends.
  static SupportQrService* service = [] {
    Config config;
    config.cacheFolder = [] {
      const std::optional<QString> support = appSupportFolderFromEnvironment();
      // An empty folder turns the cache off: read() finds nothing and write() returns at once.
      return support ? QDir(*support).filePath(QStringLiteral("support")) : QString();
    };
    config.fallbackImage = []() -> std::optional<QByteArray> {
      QFile f(QStringLiteral(":/assets/support_qr.png"));
      if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
      return f.readAll();
    };
    return new SupportQrService(std::move(config));
  }();
  return *service;
}

QCoro::Task<SupportQrCard> SupportQrService::load() {
  if (!current_) {
    // The service may be destroyed while this coroutine is suspended, so members may be touched
    // after a co_await only once self has been checked. The other coroutines of this class that
    // use members after waiting follow the same rule.
    QPointer<SupportQrService> self(this);
    if (firstLoadRunning_) {
      co_await qCoro(this, &SupportQrService::firstLoadFinished);
      if (!self) co_return SupportQrCard{};
      co_return current_.value_or(SupportQrCard{});
    }
    firstLoadRunning_ = true;
    auto first = fetchInfoOnce();
    SupportQrCard card = co_await std::move(first);
    if (!self) co_return card;
    // Cleared before the signal, so that code resumed by it sees the load as finished. By then
    // setConfig has stored the card, which is what the waiting callers return.
    firstLoadRunning_ = false;
    Q_EMIT firstLoadFinished();
    co_return card;
  }
  // A known card is returned at once. Whatever the background refresh finds reaches the screens
  // through changed().
  spawnGuarded(refreshOnce(), QStringLiteral("support qr refresh"));
  co_return *current_;
}

QCoro::Task<SupportQrCard> SupportQrService::refreshOnce() {
  QPointer<SupportQrService> self(this);
  // A second caller waits for the running refresh and takes its card from current_ instead of
  // sending the same requests again.
  if (refreshRunning_) {
    co_await qCoro(this, &SupportQrService::refreshFinished);
    if (!self) co_return SupportQrCard{};
    co_return current_.value_or(SupportQrCard{});
  }
  refreshRunning_ = true;
  auto fetching = fetchQrOnce();
  SupportQrCard card = co_await std::move(fetching);
  if (!self) co_return card;
  refreshRunning_ = false;
  Q_EMIT refreshFinished();
  co_return card;
}

bool SupportQrService::hasServer() const {
  return !supportApiBase(config_.client.apiBase ? config_.client.apiBase() : QString()).isEmpty();
}

SupportQrCard SupportQrService::setConfig(const SupportQrCard& card) {
  const std::optional<SupportQrCard> previous = current_;
  current_ = card;
  // The first card isn't announced, since callers get it from load(). sameAs ignores the source,
  // so a picture that moves from cache to server with equal bytes is silent too.
  if (previous && !previous->sameAs(card)) Q_EMIT changed();
  return card;
}

// Whenever there is no usable picture, the source is set together with the image: bundled if the
// fallback delivers bytes, otherwise none.
SupportQrCard SupportQrService::withFallback(SupportQrCard card) const {
  if (!card.image || card.image->isEmpty()) {
    card.image.reset();
    card.source = SupportQrSource::none;
    if (config_.fallbackImage) {
      if (std::optional<QByteArray> bytes = config_.fallbackImage(); bytes && !bytes->isEmpty()) {
        card.image = *bytes;
        card.source = SupportQrSource::bundled;
      }
    }
  }
  return card;
}

QCoro::Task<SupportQrCard> SupportQrService::fetchInfoOnce() {
  const std::optional<CachedSupportQr> cached = cache_.read();
  if (!cached) {
    // With nothing to show yet, the first caller waits for the network, and fetchQrOnce stores the
    // card.
    auto refresh = refreshOnce();
    co_return co_await std::move(refresh);
  }
  SupportQrCard card{cached->info.enabled, cached->info.caption, std::nullopt, SupportQrSource::none};
  // Both are needed because qr.bin can outlive the details: write() doesn't remove it when the
  // maker withdraws the picture.
  if (cached->info.hasImage && cached->image) {
    card.image = cached->image;
    card.source = SupportQrSource::cache;
  }
  card = setConfig(withFallback(card));
  spawnGuarded(refreshOnce(), QStringLiteral("support qr refresh"));
  co_return card;
}

QCoro::Task<SupportQrCard> SupportQrService::fetchQrOnce() {
  QPointer<SupportQrService> self(this);
  SupportQrCard result;
  try {
    const std::optional<CachedSupportQr> cached = cache_.read();
    const std::optional<SupportQrInfo> cachedInfo = cached ? std::optional(cached->info) : std::nullopt;
    std::optional<QByteArray> image = cached ? cached->image : std::nullopt;
    std::optional<SupportQrInfo> info;
    SupportQrSource source = image ? SupportQrSource::cache : SupportQrSource::none;
    // Only a failed request for the details is absorbed here. info then stays empty, and the card
    // is built from the cached details and picture.
    try {
      auto fetching = client_.fetchInfo();
      info = co_await std::move(fetching);
    } catch (const CommunityApiError& e) {
      logLine(QStringLiteral("[support-qr] "), QStringLiteral("客服二维码没拉到，改用缓存 / 兜底图："), e.message());
    }
    if (!self) co_return result;
    if (info) {
      // A contact the maker switched off shows nothing: no picture is asked for.
      if (info->enabled && info->hasImage) {
        // Without a time and a size, two answers look alike even if the picture changed, so the
        // cache's age decides: the download is repeated once fetchedAt is at least 24 hours back.
        const bool noMeta = !info->updatedAt && !info->qrSizeBytes;
        const bool download = SupportQrInfo::differs(*info, cachedInfo) ||
                              (noMeta && (!cached || SupportQrCache::isStale(*cached, cache_.now())));
        if (download) {
          auto fetchingImage = client_.fetchImage(info->updatedAt);
          std::optional<QByteArray> bytes = co_await std::move(fetchingImage);
          if (!self) co_return result;
          if (bytes && !bytes->isEmpty()) {
            image = bytes;
            source = SupportQrSource::server;
            cache_.write(*info, image);
          } else {
            // The new caption and flags are saved, but not the new picture details, so the cache
            // doesn't claim a picture it never received. The card goes on with the cached image,
            // if there is one.
            cache_.write(cachedInfo ? SupportQrInfo::withImageMeta(*info, *cachedInfo)
                                    : SupportQrInfo::withoutImageMeta(*info),
                         std::nullopt);
          }
        } else {
          // The picture is unchanged, so only the details and fetchedAt are rewritten.
          cache_.write(*info, std::nullopt);
        }
      } else {
        cache_.write(*info, std::nullopt);
        // Drops the picture read from the cache above, which would otherwise end up in the card.
        image.reset();
        source = SupportQrSource::none;
      }
    }
    const SupportQrInfo used = info ? *info : cachedInfo.value_or(SupportQrInfo{});
    result = SupportQrCard{used.enabled, used.caption, image, image ? source : SupportQrSource::none};
    // Matters when the server didn't answer: cached details may say there is no picture while an
    // older qr.bin was still read.
    if (!used.hasImage) result.image.reset();
    result = withFallback(result);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[support-qr] "), QStringLiteral("客服二维码解析失败："), QString::fromUtf8(e.what()));
    result = SupportQrCard{};
  }
  // Checked again because setConfig writes to members and emits a signal.
  if (!self) co_return result;
  co_return setConfig(result);
}

}  // namespace pnd
