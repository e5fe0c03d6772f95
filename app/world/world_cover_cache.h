#pragma once

// The cover pictures of the world cards, fetched once per address and kept
// decoded for the lobby and the opening form.
//
// A cover address comes from the server's card list, so it is outside
// input: only what resolveApiUrl accepts is fetched (https, or http to this
// machine), the request carries no login (covers are public pictures, and a
// token must not travel to a picture host), a redirect is followed only to
// another accepted address and never with a credential, the body is read up
// to a cap, and the decoder works under an allocation limit at the size the
// cover box needs, so a picture that claims huge dimensions is refused
// before anything is allocated for it.
//
// The cache holds at most kMaxEntries decoded pictures, the least recently
// asked for going first. evictCardCovers drops the covers of a reloaded
// card list and raises the generation, which is part of the key every
// cover box is built under, so the boxes ask again.

#include "core/json.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace pnd {

struct WorldCard;

class WorldCoverCache : public QObject {
  Q_OBJECT
 public:
  static constexpr qint64 kMaxBytes = 6 * 1024 * 1024;
  // Dimensions larger than this (as the file declares them) are refused
  // without decoding.
  static constexpr qint64 kMaxPixels = 16'000'000;
  // Megabytes the image reader may allocate for one decode.
  static constexpr int kAllocationLimitMb = 64;
  // The decoded picture is at most this size (it is shown at most ~480 wide).
  static constexpr int kDecodeWidth = 960;
  static constexpr int kDecodeHeight = 540;
  static constexpr int kMaxEntries = 48;
  static constexpr int kMaxRedirects = 3;
  static constexpr std::chrono::milliseconds kDeadline{30000};

  enum class State { absent, loading, ready, failed };

  // The process-wide cache.
  static WorldCoverCache& instance();

  explicit WorldCoverCache(QObject* parent = nullptr);
  ~WorldCoverCache() override;

  State state(const QString& url) const;
  // The decoded picture when it is there (a null image otherwise); marks it
  // as recently used.
  QImage image(const QString& url);
  // Starts the fetch of an accepted address unless it is there, loading or
  // failed. An address resolveApiUrl refuses fails at once.
  void request(const QString& url);
  // Drops the address (a running fetch still ends, but is not kept).
  void evict(const QString& url);
  void clear();
  int size() const { return int(entries_.size()); }
  // Why the last fetch of the address failed ("" when it did not).
  QString failure(const QString& url) const;

  int generation() const { return generation_; }
  void raiseGeneration() { ++generation_; }

  // Tests and benchmarks: the network the fetches use.
  void setNetwork(QNetworkAccessManager* network);

 Q_SIGNALS:
  // A fetch of the address ended (ready or failed).
  void settled(const QString& url);

 private:
  struct Entry {
    State state = State::absent;
    QImage image;
    QString failure;
    quint64 lastUse = 0;
    quint64 ticket = 0;  // the fetch that may fill it
  };
  void fetch(QString url, quint64 ticket);
  void finish(const QString& url, quint64 ticket, QImage image, QString failure);
  void trim();

  QHash<QString, Entry> entries_;
  quint64 clock_ = 0;
  quint64 tickets_ = 0;
  int generation_ = 0;
  QNetworkAccessManager* network_ = nullptr;
  std::unique_ptr<QNetworkAccessManager> ownNetwork_;
};

// The picture in `bytes` decoded at no more than the cover size (scaled to
// cover it), or a null image with the reason in `failure`.
QImage decodeWorldCover(const QByteArray& bytes, QString* failure);

// The key a cover box of `url` is built under: "world-cover-" + url + "#" +
// the generation.
QString worldCoverKey(const QString& url, int generation);
int cardCoverGeneration();

// Drops the cached covers of every card of both lists and, when there were
// any, raises the generation.
void evictCardCovers(const QList<WorldCard>& previous, const QList<WorldCard>& current);

}  // namespace pnd
