/*
 * Fetches cover pictures, decodes them and keeps the results in memory by address. A request
 * stores a loading entry and starts a coroutine, which follows redirects, reads the body within
 * limits, decodes it and passes the outcome to finish; finish fills the entry and emits settled.
 * Each fetch carries the ticket of the entry it was started for, so a late result cannot fill a
 * newer entry. Callers request an address first and then read its state, image or failure. A
 * failed address stays failed until it is evicted, cleared or trimmed.
 */
#include "world/world_cover_cache.h"

#include "core/api_url.h"
#include "core/error_hooks.h"
#include "core/http_exchange.h"
#include "core/text.h"
#include "world/world_card.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace pnd {

namespace {

// Other 3xx codes, such as 304, are not followed and end as a failure in fetch, which accepts only
// status 200.
bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

QImage decodeWorldCover(const QByteArray& bytes, QString* failure) {
  auto fail = [failure](const QString& why) {
    if (failure) *failure = why;
    return QImage();
  };
  QBuffer in;
  in.setData(bytes);
  in.open(QIODevice::ReadOnly);
  QImageReader reader(&in);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
  reader.setAllocationLimit(WorldCoverCache::kAllocationLimitMb);
  const QSize raw = reader.size();
  if (!raw.isValid() || raw.isEmpty()) return fail(QStringLiteral("封面图读不出尺寸：") + reader.errorString());
  // The product is taken in 64 bits because the declared sides are not yet trusted: 50000 × 50000
  // is 2.5 billion and would overflow an int.
  if (qint64(raw.width()) * raw.height() > WorldCoverCache::kMaxPixels)
    return fail(QStringLiteral("封面图有 %1 × %2 像素，太大了").arg(raw.width()).arg(raw.height()));
  // size() and setScaledSize work on the stored picture, before the automatic rotation. For a
  // quarter turn the scale is therefore computed from the swapped sides and applied to the raw
  // ones.
  const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
  const QSize upright = turned ? raw.transposed() : raw;
  // Scaled to cover the largest box a cover is shown in; never enlarged.
  const double scale = std::max(double(WorldCoverCache::kDecodeWidth) / upright.width(),
                                double(WorldCoverCache::kDecodeHeight) / upright.height());
  // The larger ratio wins, so both sides still fill the box and one may exceed it. A raw 3840 ×
  // 1920 picture with a quarter turn is 1920 × 3840 upright, the scale is max(0.5, 0.14) = 0.5, it
  // is read at 1920 × 960 and ends up 960 × 1920.
  if (scale < 1.0)
    reader.setScaledSize(QSize(std::max(1, int(std::ceil(raw.width() * scale))), std::max(1, int(std::ceil(raw.height() * scale)))));
  QImage image = reader.read();
  if (image.isNull()) return fail(QStringLiteral("封面图解不开：") + reader.errorString());
  return image;
}

WorldCoverCache& WorldCoverCache::instance() {
  static WorldCoverCache* cache = new WorldCoverCache;  // lives as long as the process
  return *cache;
}

WorldCoverCache::WorldCoverCache(QObject* parent) : QObject(parent) {}

WorldCoverCache::~WorldCoverCache() = default;

// The cache does not take ownership. The manager must stay alive while it is set here, since fetch
// reads this raw pointer before guarding it.
void WorldCoverCache::setNetwork(QNetworkAccessManager* network) { network_ = network; }

WorldCoverCache::State WorldCoverCache::state(const QString& url) const {
  const auto it = entries_.constFind(url);
  return it == entries_.cend() ? State::absent : it->state;
}

// Not const, because a hit moves the entry to the young end of the order trim uses. Asking for
// state or failure does not count as a use.
QImage WorldCoverCache::image(const QString& url) {
  const auto it = entries_.find(url);
  if (it == entries_.end() || it->state != State::ready) return {};
  it->lastUse = ++clock_;
  return it->image;
}

QString WorldCoverCache::failure(const QString& url) const {
  const auto it = entries_.constFind(url);
  return it == entries_.cend() ? QString() : it->failure;
}

void WorldCoverCache::request(const QString& url) {
  if (url.isEmpty() || entries_.contains(url)) return;
  Entry& e = entries_[url];
  e.lastUse = ++clock_;
  // The address must already be in its resolved form. This path does not emit settled, so the
  // caller has to look at the state after request returns.
  if (resolveApiUrl(url) != url) {
    // Only addresses the card list may name: never file:, data: or a
    // plain http host elsewhere.
    e.state = State::failed;
    e.failure = QStringLiteral("封面地址不安全或不可用");
    trim();
    return;
  }
  e.state = State::loading;
  // Copied to a local because the reference into the hash must not be used once trim may have
  // erased entries. The new entry is loading, so trim itself cannot drop it.
  const quint64 ticket = e.ticket = ++tickets_;
  trim();
  fetch(url, ticket);
}

void WorldCoverCache::fetch(QString url, quint64 ticket) {
  if (!network_) {
    ownNetwork_ = std::make_unique<QNetworkAccessManager>();
    network_ = ownNetwork_.get();
  }
  // The coroutine takes everything as parameters, which are copied into its frame. Captures would
  // live in the temporary lambda and be gone after the first suspension.
  spawnGuarded(
      [](QPointer<WorldCoverCache> self, QPointer<QNetworkAccessManager> network, QString url,
         quint64 ticket) -> QCoro::Task<void> {
        QString failure;
        QByteArray body;
        // One deadline covers all hops and the body: if the head takes 20 of the 30 seconds, the
        // reads share the remaining 10.
        const QDeadlineTimer deadline(kDeadline);
        const auto left = [&deadline] { return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())); };
        QUrl address(url);
        for (int hop = 0;; ++hop) {
          if (!network) co_return;
          HttpExchange::Request asked;
          asked.url = address;
          // No authorization, no cookies of a login: a cover is a public picture.
          asked.headers = {{QByteArray("accept"), QByteArray("image/*")}};
          const auto exchange = HttpExchange::start(network, asked);
          auto head = exchange->waitForHead(left());
          if (co_await std::move(head) != HttpExchange::Wait::ready) {
            exchange->cancel();
            failure = QStringLiteral("封面图等了太久");
            break;
          }
          const int status = exchange->status();
          if (isRedirect(status)) {
            exchange->cancel();
            const QString location = trimmed(QString::fromUtf8(exchange->rawHeader("location")));
            // A relative location is resolved against the current hop: "c.png" seen at the path
            // /a/b.png leads to /a/c.png.
            const QUrl next = location.isEmpty() ? QUrl() : address.resolved(QUrl(location));
            // hop counts from 0, so the redirects at hops 0, 1 and 2 are followed and one at hop 3
            // fails, which makes four requests at most.
            if (hop >= kMaxRedirects || !next.isValid() || resolveApiUrl(next.toString()).isEmpty()) {
              failure = QStringLiteral("封面图被转到了不可用的地址（HTTP %1）").arg(status);
              break;
            }
            address = next;
            continue;
          }
          if (status != 200) {
            exchange->cancel();
            failure = status == 0 ? exchange->transportError().value_or(QStringLiteral("网络错误"))
                                  : QStringLiteral("封面图没拿到（HTTP %1）").arg(status);
            break;
          }
          if (const auto declared = exchange->declaredLength(); declared && *declared > kMaxBytes) {
            exchange->cancel();
            failure = QStringLiteral("封面图太大，没有读取");
            break;
          }
          while (!exchange->atEnd()) {
            auto data = exchange->waitForDataWithin(left());
            if (co_await std::move(data) != HttpExchange::Wait::ready) {
              failure = QStringLiteral("封面图等了太久");
              break;
            }
            body += exchange->readAvailable();
            // Counted again while reading, since the declared length may be absent or wrong.
            if (body.size() > kMaxBytes) {
              failure = QStringLiteral("封面图太大，没有读取");
              break;
            }
          }
          // The breaks above leave only the read loop, so the exchange is cancelled here for both
          // of them.
          if (!failure.isEmpty()) {
            exchange->cancel();
            break;
          }
          // The end of the data can also mean a broken connection; without this check a cut body
          // would go on to the decoder.
          if (const auto broken = exchange->transportError()) failure = *broken;
          break;
        }
        // Checked after the last suspension point, so the pointer stays valid through the call to
        // finish.
        if (!self) co_return;
        QImage image;
        if (failure.isEmpty()) image = decodeWorldCover(body, &failure);
        self->finish(url, ticket, std::move(image), failure);
      }(QPointer<WorldCoverCache>(this), QPointer<QNetworkAccessManager>(network_), std::move(url), ticket),
      QStringLiteral("world cover fetch"));
}

void WorldCoverCache::finish(const QString& url, quint64 ticket, QImage image, QString failure) {
  const auto it = entries_.find(url);
  // Evicted meanwhile, or asked for again since: this fetch is stale.
  if (it == entries_.end() || it->ticket != ticket) return;
  if (image.isNull()) {
    it->state = State::failed;
    it->failure = failure.isEmpty() ? QStringLiteral("封面图解不开") : failure;
  } else {
    it->state = State::ready;
    it->image = std::move(image);
    it->failure.clear();
  }
  // Emitted last, when the entry is complete. A slot may evict the entry, so the iterator must not
  // be used after this.
  Q_EMIT settled(url);
}

void WorldCoverCache::evict(const QString& url) { entries_.remove(url); }

// tickets_ keeps counting, so a fetch started before the clear cannot match an entry made after
// it.
void WorldCoverCache::clear() { entries_.clear(); }

void WorldCoverCache::trim() {
  // Loading entries are passed over, as dropping them would waste their fetch; the cache can
  // therefore stand above its limit while many are under way.
  while (entries_.size() > kMaxEntries) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->state != State::loading && (oldest == entries_.end() || it->lastUse < oldest->lastUse)) oldest = it;
    if (oldest == entries_.end()) return;  // every entry is still loading
    entries_.erase(oldest);
  }
}

QString worldCoverKey(const QString& url, int generation) {
  return QStringLiteral("world-cover-") + url + u'#' + QString::number(generation);
}

int cardCoverGeneration() { return WorldCoverCache::instance().generation(); }

void evictCardCovers(const QList<WorldCard>& previous, const QList<WorldCard>& current) {
  QSet<QString> urls;
  // Both lists count, so covers of removed cards go too. Addresses are resolved first to match the
  // keys request accepts, and the set drops repeats.
  for (const QList<WorldCard>* list : {&previous, &current})
    for (const WorldCard& card : *list)
      if (const QString url = resolveApiUrl(card.coverUrl); !url.isEmpty()) urls.insert(url);
  if (urls.isEmpty()) return;
  WorldCoverCache& cache = WorldCoverCache::instance();
  for (const QString& url : urls) cache.evict(url);
  cache.raiseGeneration();
}

}  // namespace pnd
