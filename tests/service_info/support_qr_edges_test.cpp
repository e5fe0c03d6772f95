// The customer-service code when things go wrong: no network, a reply
// without data, an unchanged or stale cache, a missing picture, a refusal.
// Against a loopback server with its own clock and cache folder.
#include "http_fake.h"
#include "log_capture.h"
#include "qt_wait.h"
#include "service_info/support_qr.h"
#include "service_info/ui/support_qr_dialog.h"
#include "temp_home.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::HttpRequest;
using pnd::test::HttpResponse;

namespace {

QByteArray qrEdgePng(QColor colour) {
  QImage img(16, 16, QImage::Format_RGB32);
  img.fill(colour);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

const QByteArray& shippedPicture() {
  static const QByteArray bytes = qrEdgePng(Qt::blue);
  return bytes;
}

const QDateTime kQrNow = QDateTime(QDate(2026, 3, 7), QTime(10, 0), Qt::UTC);

struct QrEdgeRig {
  test::TempHome home;
  test::HttpFake fake;
  std::string info = R"({"ok":true,"data":null})";
  int infoStatus = 200;
  std::string image;
  int imageStatus = 200;
  bool online = true;
  bool shipped = true;
  QDateTime now = kQrNow;
  std::unique_ptr<SupportQrService> service;

  QString folder() const { return home.appSupport() + QStringLiteral("/support"); }
  SupportQrCache cacheAt(QDateTime at) const {
    const QString f = folder();
    return SupportQrCache([f] { return f; }, [at] { return at; });
  }
  void start() {
    fake.onGet("/api/v1/support/info", [this](const HttpRequest&, HttpResponse& res) {
      res.status = infoStatus;
      res.setContent(info, "application/json");
    });
    fake.onGet("/api/v1/support/qr", [this](const HttpRequest&, HttpResponse& res) {
      res.status = imageStatus;
      res.setContent(image, "image/png");
    });
    ASSERT_TRUE(fake.start());
    QString base = fake.baseUrl().toString();
    if (!online) fake.stop();  // the port no longer listens
    SupportQrService::Config config;
    config.client.apiBase = [base] { return base; };
    config.client.timeout = std::chrono::milliseconds(3000);
    const QString f = folder();
    config.cacheFolder = [f] { return f; };
    config.now = [this] { return now; };
    config.fallbackImage = [this]() -> std::optional<QByteArray> {
      if (!shipped) return std::nullopt;
      return shippedPicture();
    };
    service = std::make_unique<SupportQrService>(config);
  }
  int pictureRequests() const {
    int n = 0;
    for (const auto& r : fake.requests())
      if (r.path == "/api/v1/support/qr") ++n;
    return n;
  }
  std::optional<CachedSupportQr> cached() const { return cacheAt(now).read(); }
};

SupportQrInfo qrEdgeInfo(bool hasImage, std::optional<QString> version, std::optional<qint64> size) {
  SupportQrInfo i;
  i.hasImage = hasImage;
  i.updatedAt = std::move(version);
  i.qrSizeBytes = size;
  return i;
}

}  // namespace

// No network and no cache: the first load's refresh fails and the shipped
// picture stands in under the default caption.
TEST(SupportQrEdges, AFirstStartOfflineShowsTheShippedPicture) {
  QrEdgeRig rig;
  rig.online = false;
  rig.start();
  test::LogCapture logs;
  const SupportQrCard card = test::runTask(rig.service->load());
  EXPECT_TRUE(card.enabled);
  EXPECT_EQ(card.caption, QStringLiteral("微信扫码添加客服"));
  EXPECT_EQ(card.source, SupportQrSource::bundled);
  EXPECT_EQ(card.image, shippedPicture());
  EXPECT_TRUE(logs.contains(QStringLiteral("客服二维码没拉到，改用缓存 / 兜底图：")));
  EXPECT_FALSE(rig.cached());
}

// Offline with a cache: its picture is kept (source cache); without a
// shipped picture and without any the dialog says so.
TEST(SupportQrEdges, AFailedFetchKeepsTheCacheAndAMissingPictureIsSaid) {
  {
    QrEdgeRig rig;
    rig.online = false;
    rig.cacheAt(kQrNow.addSecs(-3600)).write(qrEdgeInfo(true, QStringLiteral("v1"), 100), qrEdgePng(Qt::red));
    rig.start();
    const SupportQrCard card = test::runTask(rig.service->refreshOnce());
    EXPECT_EQ(card.source, SupportQrSource::cache);
    EXPECT_EQ(card.image, qrEdgePng(Qt::red));
  }
  {
    QrEdgeRig rig;
    rig.online = false;
    rig.shipped = false;
    rig.start();
    SupportQrDialog dialog(*rig.service);
    test::runTask(dialog.load());
    EXPECT_FALSE(rig.service->current()->image);
    EXPECT_EQ(rig.service->current()->source, SupportQrSource::none);
    EXPECT_EQ(dialog.boxState(), QStringLiteral("missing"));
  }
}

// A reply without data caches the default info: hasImage false, so the
// shipped picture shows although qr.bin holds an older one, which stays.
TEST(SupportQrEdges, NoDataShowsTheShippedPictureAndKeepsTheOldFile) {
  QrEdgeRig rig;
  rig.cacheAt(kQrNow.addSecs(-3600)).write(qrEdgeInfo(true, QStringLiteral("v1"), 100), qrEdgePng(Qt::red));
  rig.start();
  const SupportQrCard card = test::runTask(rig.service->refreshOnce());
  EXPECT_EQ(card.source, SupportQrSource::bundled);
  EXPECT_EQ(card.image, shippedPicture());
  EXPECT_EQ(rig.pictureRequests(), 0);
  ASSERT_TRUE(rig.cached());
  EXPECT_FALSE(rig.cached()->info.hasImage);
  EXPECT_EQ(rig.cached()->image, qrEdgePng(Qt::red));
}

// The same version, picture flag and size as the cache: no picture request,
// info.json written again with the new time.
TEST(SupportQrEdges, AnUnchangedVersionAsksForNoPictureAndRenewsTheTime) {
  QrEdgeRig rig;
  rig.cacheAt(kQrNow.addDays(-3)).write(qrEdgeInfo(true, QStringLiteral("v1"), 100), qrEdgePng(Qt::red));
  rig.info = R"({"ok":true,"data":{"hasImage":true,"updatedAt":"v1","qrSizeBytes":100}})";
  rig.start();
  const SupportQrCard card = test::runTask(rig.service->refreshOnce());
  EXPECT_EQ(rig.pictureRequests(), 0);
  EXPECT_EQ(card.source, SupportQrSource::cache);
  EXPECT_EQ(card.image, qrEdgePng(Qt::red));
  ASSERT_TRUE(rig.cached());
  EXPECT_EQ(rig.cached()->fetchedAt, kQrNow);
}

// Without version and size the picture is fetched again when the cache is a
// day old or older, never while it is younger, and always without a cache.
TEST(SupportQrEdges, APictureWithoutVersionIsFetchedOnceTheCacheIsStale) {
  const struct {
    const char* name;
    std::optional<qint64> cacheAgeSeconds;
    int requests;
  } cases[] = {
      {"fresh cache", 23 * 3600, 0},
      {"a day old", 24 * 3600, 1},
      {"older", 30 * 3600, 1},
      {"no cache", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QrEdgeRig rig;
    if (c.cacheAgeSeconds)
      rig.cacheAt(kQrNow.addSecs(-*c.cacheAgeSeconds)).write(qrEdgeInfo(true, std::nullopt, std::nullopt), qrEdgePng(Qt::red));
    rig.info = R"({"ok":true,"data":{"hasImage":true}})";
    rig.image = qrEdgePng(Qt::green).toStdString();
    rig.start();
    const SupportQrCard card = test::runTask(rig.service->refreshOnce());
    EXPECT_EQ(rig.pictureRequests(), c.requests);
    EXPECT_EQ(card.image, c.requests ? qrEdgePng(Qt::green) : qrEdgePng(Qt::red));
    EXPECT_EQ(card.source, c.requests ? SupportQrSource::server : SupportQrSource::cache);
  }
}

// A picture request answered 404 leaves the previous picture in use and the
// old version in info.json, so the next refresh asks again.
TEST(SupportQrEdges, AMissingNewPictureKeepsTheOldOneAndItsVersion) {
  QrEdgeRig rig;
  rig.cacheAt(kQrNow.addSecs(-3600)).write(qrEdgeInfo(true, QStringLiteral("v1"), 100), qrEdgePng(Qt::red));
  rig.info = R"({"ok":true,"data":{"hasImage":true,"updatedAt":"v2","qrSizeBytes":120}})";
  rig.imageStatus = 404;
  rig.start();
  const SupportQrCard card = test::runTask(rig.service->refreshOnce());
  EXPECT_EQ(rig.pictureRequests(), 1);
  EXPECT_EQ(card.source, SupportQrSource::cache);
  EXPECT_EQ(card.image, qrEdgePng(Qt::red));
  ASSERT_TRUE(rig.cached());
  EXPECT_EQ(rig.cached()->info.updatedAt, QStringLiteral("v1"));
  EXPECT_EQ(rig.cached()->info.qrSizeBytes, 100);
  EXPECT_EQ(rig.cached()->image, qrEdgePng(Qt::red));
  test::runTask(rig.service->refreshOnce());
  EXPECT_EQ(rig.pictureRequests(), 2);
}

// A refusal with a message is logged with it; the cached card stays.
TEST(SupportQrEdges, ARefusalIsLoggedAndTheCachedCardStays) {
  QrEdgeRig rig;
  SupportQrInfo old = qrEdgeInfo(true, QStringLiteral("v1"), 100);
  old.caption = QStringLiteral("找客服");
  rig.cacheAt(kQrNow.addSecs(-3600)).write(old, qrEdgePng(Qt::red));
  rig.infoStatus = 500;
  rig.info = R"({"ok":false,"message":" 客服配置维护中 ","code":50001})";
  rig.start();
  test::LogCapture logs;
  const SupportQrCard card = test::runTask(rig.service->refreshOnce());
  EXPECT_TRUE(logs.contains(QStringLiteral("客服二维码没拉到，改用缓存 / 兜底图：")));
  EXPECT_TRUE(logs.contains(QStringLiteral("客服配置维护中")));
  EXPECT_EQ(card.caption, QStringLiteral("找客服"));
  EXPECT_EQ(card.source, SupportQrSource::cache);
  EXPECT_EQ(card.image, qrEdgePng(Qt::red));
}
