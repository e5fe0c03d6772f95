// The card covers: fetched without the login from accepted addresses only,
// capped, decoded small, never along a redirect to a refused address; the
// lobby shows them and keeps the placeholder while one loads or failed.
#include "core/api_url.h"
#include "core/server_api.h"
#include "world/ui/world_lobby.h"
#include "world/world_card_client.h"
#include "world/world_cover_cache.h"
#include "world_ui_rig.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Draws a gradient and an ellipse in proportion to the size and returns the picture as PNG bytes
// held in memory.
QByteArray pngOf(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(0x2F, 0x4F, 0x7F));
  g.setColorAt(1, QColor(0xE0, 0x9A, 0x3C));
  p.fillRect(image.rect(), g);
  // The pen grows with the width but keeps at least 2 pixels: 2400 / 80 gives 30, while 64 / 80 is
  // 0 in integers and becomes 2.
  p.setPen(QPen(Qt::white, std::max(2, w / 80)));
  p.drawEllipse(QPoint(w / 2, h / 2), w / 5, h / 4);
  // Painting has to be finished before the image is saved, hence the explicit end while the
  // painter is still in scope.
  p.end();
  QByteArray out;
  QBuffer b(&out);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "PNG");
  return out;
}

// A BMP head that claims 60000 × 60000 pixels (10 GB decoded) and holds none.
QByteArray hugeBmpHead() {
  // The 54 bytes are a 14-byte file header and a 40-byte info header; fields not set below stay
  // zero.
  QByteArray h(54, '\0');
  auto put32 = [&h](int at, quint32 v) { qToLittleEndian<quint32>(v, h.data() + at); };
  h[0] = 'B';
  h[1] = 'M';
  // The declared file size, 54 + 16 = 70, matches the bytes really returned, so the dimensions are
  // the only false claim.
  put32(2, 54 + 16);
  put32(10, 54);
  put32(14, 40);
  put32(18, 60000);
  put32(22, 60000);
  // One plane and 24 bits per pixel. Both fields are 16 bits wide and adjacent, so the 32-bit
  // helper does not fit them.
  qToLittleEndian<quint16>(1, h.data() + 26);
  qToLittleEndian<quint16>(24, h.data() + 28);
  return h + QByteArray(16, '\x7f');
}

// Uses the JSON reply builder as a plain carrier: the bytes are the body, and the type argument
// replaces the content type.
FakeReply image(const QByteArray& bytes, const QByteArray& type = "image/png") { return FakeReply::json(200, bytes, type); }

// A 302 with an empty body that closes the connection, so each hop of a redirect arrives on a
// connection of its own.
FakeReply redirect(const QByteArray& location) {
  FakeReply r;
  r.head(302, {{"Location", location}, {"Content-Length", "0"}, {"Connection", "close"}});
  return r.close();
}

// The member order matters: members are destroyed in reverse, so the cache goes before the network
// manager it was given a pointer to, and both go before the servers.
struct CoverRig {
  FakeModelServer server, other;
  QNetworkAccessManager network;
  WorldCoverCache cache;
  CoverRig() { cache.setNetwork(&network); }

  // Requests a cover and waits until it is no longer loading. If the wait runs out, the state
  // returned is still loading, which makes the caller's comparison fail instead of hanging the
  // test.
  WorldCoverCache::State settle(const QString& url) {
    cache.request(url);
    waitUntil([&] { return cache.state(url) != WorldCoverCache::State::loading; }, 10000);
    return cache.state(url);
  }
  QString url(const char* path) const { return server.baseUrl() + QString::fromLatin1(path); }
};

}  // namespace

TEST(WorldCovers, APictureComesWithoutTheLoginAndIsDecodedAtCoverSize) {
  CoverRig rig;
  const QByteArray big = pngOf(2400, 1350);
  rig.server.setHandler([&](const FakeRequest&) { return image(big); });
  const QString url = rig.url("/covers/a.png");
  // On a mismatch the cache's own reason is printed, which tells a refused address from a failed
  // fetch or decode.
  ASSERT_EQ(rig.settle(url), WorldCoverCache::State::ready) << rig.cache.failure(url).toStdString();
  const QImage got = rig.cache.image(url);
  EXPECT_EQ(got.size(), QSize(WorldCoverCache::kDecodeWidth, WorldCoverCache::kDecodeHeight));
  ASSERT_EQ(rig.server.requests().size(), 1);
  EXPECT_FALSE(rig.server.requests()[0].hasHeader("authorization"));
  EXPECT_FALSE(rig.server.requests()[0].hasHeader("cookie"));
  // Asked again: from the cache, nothing sent.
  rig.cache.request(url);
  EXPECT_EQ(rig.server.requests().size(), 1);
  // Evicted: fetched again.
  rig.cache.evict(url);
  // Evicting forgets the finished picture, so the same address goes to the server again and the
  // count rises from 1 to 2.
  EXPECT_EQ(rig.settle(url), WorldCoverCache::State::ready);
  EXPECT_EQ(rig.server.requests().size(), 2);
}

TEST(WorldCovers, HugeBrokenAndRefusedCoversFailAndStayFailed) {
  CoverRig rig;
  // The body is 4096 bytes over the cache's limit, so its size alone is enough to refuse it,
  // whatever the bytes hold.
  const QByteArray tooManyBytes(int(WorldCoverCache::kMaxBytes) + 4096, 'x');
  // The path picks the kind of failure; any other path would get a small valid picture.
  rig.server.setHandler([&](const FakeRequest& r) {
    if (r.path == "/declared-huge.png") return image(tooManyBytes);
    if (r.path == "/huge-pixels.bmp") return image(hugeBmpHead(), "image/bmp");
    if (r.path == "/not-an-image.png") return image("<html>not a picture</html>", "text/html");
    if (r.path == "/gone.png") return FakeReply::json(404, "{}");
    return image(pngOf(64, 36));
  });
  struct Case {
    const char* path;
    const char* why;  // a part of the reason
  };
  // The reasons are matched by fragments. The oversized body and the HTTP error have texts of
  // their own, while the huge bitmap and the HTML page share the general wording about the cover
  // picture.
  const Case cases[] = {
      {"/declared-huge.png", "太大"},
      {"/huge-pixels.bmp", "封面图"},
      {"/not-an-image.png", "封面图"},
      {"/gone.png", "HTTP 404"},
  };
  for (const Case& c : cases) {
    const QString url = rig.url(c.path);
    EXPECT_EQ(rig.settle(url), WorldCoverCache::State::failed) << c.path;
    EXPECT_TRUE(rig.cache.failure(url).contains(QString::fromUtf8(c.why))) << c.path << " " << rig.cache.failure(url).toStdString();
    // A failed address must give a null image, so that a caller can't draw something half decoded.
    EXPECT_TRUE(rig.cache.image(url).isNull());
  }
  // The count so far is the baseline for both checks below: neither a repeated request for a
  // failed cover nor a refused address may raise it.
  const qsizetype sent = rig.server.requests().size();
  // A failed cover is not fetched again until it is evicted.
  rig.cache.request(rig.url("/gone.png"));
  EXPECT_EQ(rig.server.requests().size(), sent);
  // Addresses the card list may not name fail before anything is sent.
  for (const QString& refused : {QStringLiteral("file:///etc/passwd"), QStringLiteral("http://192.0.2.7/x.png"),
                                 QStringLiteral("data:image/png;base64,AAAA"), QStringLiteral("ftp://127.0.0.1/x.png")}) {
    // The state is read right after the request, with no wait, so the refusal has to happen inside
    // request() itself. The ftp address names the loopback host, which shows that the scheme
    // counts and not just the host.
    rig.cache.request(refused);
    EXPECT_EQ(rig.cache.state(refused), WorldCoverCache::State::failed) << refused.toStdString();
  }
  EXPECT_EQ(rig.server.requests().size(), sent);
}

TEST(WorldCovers, ARedirectIsFollowedOnlyToAcceptedAddressesAndNeverWithACredential) {
  CoverRig rig;
  rig.other.setHandler([&](const FakeRequest&) { return image(pngOf(320, 180)); });
  // The second server stands for another host: the redirect to it is absolute and leaves the first
  // server's port.
  const QByteArray elsewhere = (rig.other.baseUrl() + QStringLiteral("/cdn/b.png")).toUtf8();
  rig.server.setHandler([&](const FakeRequest& r) {
    if (r.path == "/to-cdn.png") return redirect(elsewhere);
    if (r.path == "/to-file.png") return redirect("file:///etc/passwd");
    if (r.path == "/to-plain-http.png") return redirect("http://192.0.2.7/x.png");
    // Every other path, /loop.png included, is sent to /loop.png, so only the cache's own limit
    // can end the chain.
    return redirect("/loop.png");  // for ever
  });
  EXPECT_EQ(rig.settle(rig.url("/to-cdn.png")), WorldCoverCache::State::ready);
  ASSERT_EQ(rig.other.requests().size(), 1);
  EXPECT_FALSE(rig.other.requests()[0].hasHeader("authorization"));
  for (const char* path : {"/to-file.png", "/to-plain-http.png", "/loop.png"})
    EXPECT_EQ(rig.settle(rig.url(path)), WorldCoverCache::State::failed) << path;
  // The first request comes on top of the redirects followed: with a limit of 3, for example, the
  // server would see 4 requests.
  EXPECT_EQ(rig.server.requestsTo("/loop.png").size(), 1 + WorldCoverCache::kMaxRedirects);
  // Still the single request from /to-cdn.png; none of the three failing chains reached the second
  // server.
  EXPECT_EQ(rig.other.requests().size(), 1);
}

TEST(WorldCardList, TheTokenGoesOnlyToTheApiHostAndNeverAlongARedirectElsewhere) {
  FakeModelServer api, stranger;
  // The stranger would answer with a valid empty list. If the redirect were followed, the fetch
  // would succeed and the check for a failure below would catch it.
  stranger.setHandler([](const FakeRequest&) { return FakeReply::json(200, R"({"ok":true,"data":{"cards":[]}})"); });
  const QByteArray elsewhere = (stranger.baseUrl() + QStringLiteral("/api/v1/world/cards")).toUtf8();
  api.setHandler([&](const FakeRequest&) { return redirect(elsewhere); });
  LoopbackServerApi account(api.baseUrl() + QStringLiteral("/api/v1"));
  account.token = QStringLiteral("secret-token");
  WorldCardClient client(&account);
  const auto failure = failureOf(client.fetchCards(api.baseUrl()));
  ASSERT_TRUE(failure);
  // The failure comes back as an exception pointer, so it is thrown again to reach the message of
  // the ApiError.
  try {
    std::rethrow_exception(failure);
  } catch (const ApiError& e) {
    EXPECT_TRUE(e.message.contains(QStringLiteral("没有跟过去"))) << e.message.toStdString();
  }
  ASSERT_EQ(api.requests().size(), 1);
  EXPECT_EQ(api.requests()[0].path, QByteArray("/api/v1/world/cards"));
  // The token did go out to the API host, so the stranger's empty request list is not merely the
  // result of a login that was never attached.
  EXPECT_EQ(api.requests()[0].header("authorization"), QByteArray("Bearer secret-token"));
  EXPECT_TRUE(stranger.requests().isEmpty());
}

TEST(WorldCardList, AddressAndEnvelope) {
  // A base that already ends in /api/v1/ gets only the rest of the path, a bare host gets the
  // whole of it, and a trailing slash is not doubled. A blank base gives an empty address.
  EXPECT_EQ(worldCardsUrl(QStringLiteral("https://h.example/api/v1/")), QStringLiteral("https://h.example/api/v1/world/cards"));
  EXPECT_EQ(worldCardsUrl(QStringLiteral("https://h.example/")), QStringLiteral("https://h.example/api/v1/world/cards"));
  EXPECT_EQ(worldCardsUrl(QStringLiteral("  ")), QString());
  FakeModelServer api;
  QByteArray body;
  int status = 200;
  // The handler holds references to status and body, so each case below changes the reply just by
  // assigning them before its fetch.
  api.setHandler([&](const FakeRequest&) { return FakeReply::json(status, body); });
  LoopbackServerApi account(api.baseUrl());
  WorldCardClient client(&account);
  struct Case {
    int status;
    QByteArray body;
    const char* error;  // "" for a success
    int cards;
  };
  // The envelope outranks the HTTP status: a 500 with ok true still yields its one card. A cards
  // value that is not an array counts as an empty list, the server's message is trimmed, and
  // without a message the text falls back to the status.
  const Case cases[] = {
      {200, R"({"ok":true})", "服务器返回的世界模拟数据不是对象", 0},
      {200, R"({"ok":true,"data":{"cards":"x"}})", "", 0},
      {500, R"({"ok":true,"data":{"cards":[{"id":"a"}]}})", "", 1},
      {500, R"({"ok":false,"message":"  维护中 "})", "维护中", 0},
      {500, R"({"ok":false})", "请求失败（HTTP 500）", 0},
      {200, "\xff\xfe{}", "服务器返回了无法解析的内容（HTTP 200）", 0},
      {200, "[1]", "服务器返回的信封不是对象（HTTP 200）", 0},
  };
  for (const Case& c : cases) {
    status = c.status;
    body = c.body;
    // An empty error text marks a success, where the number of cards is compared; only the other
    // cases go on to the exception.
    if (QByteArray(c.error).isEmpty()) {
      EXPECT_EQ(runTask(client.fetchCards(api.baseUrl())).size(), c.cards) << c.body.constData();
      continue;
    }
    const auto failure = failureOf(client.fetchCards(api.baseUrl()));
    ASSERT_TRUE(failure) << c.body.constData();
    try {
      std::rethrow_exception(failure);
    } catch (const ApiError& e) {
      EXPECT_EQ(e.message, QString::fromUtf8(c.error)) << c.body.constData();
    }
  }
  // The request: the card list address, JSON accepted, the token.
  ASSERT_FALSE(api.requests().isEmpty());
  EXPECT_EQ(api.requests()[0].path, QByteArray("/api/v1/world/cards"));
  EXPECT_EQ(api.requests()[0].header("accept"), QByteArray("application/json"));
}

namespace {

// Three cards for the three outcomes: a cover that loads, one that is missing, and one whose file
// address is refused. A single arg() call fills both %1 places with the server's base.
QByteArray coverCards(const QString& base) {
  const QString body = QStringLiteral(
      R"({"ok":true,"data":{"cards":[
 {"id":"card-7","name":"长安夜","summary":"盛唐长安，宵禁之后的一百零八坊。","tags":["历史","权谋"],"coverUrl":"%1/covers/changan.png"},
 {"id":"card-8","name":"海上仙山","summary":"蓬莱的云开了一道缝。","tags":["仙侠"],"coverUrl":"%1/covers/missing.png"},
 {"id":"card-9","name":"未开放的卡","available":false,"summary":"还在做。","coverUrl":"file:///etc/passwd"}]}})");
  return body.arg(base).toUtf8();
}

// Finds the box by its cardId property because the object name changes with the address and the
// generation. Hidden boxes are passed over, and null means that no visible one exists, which
// callers must expect while the lobby is being rebuilt.
WorldCardCover* coverOf(const WorldUiRig& rig, const QString& cardId) {
  for (WorldCardCover* c : rig.view->findChildren<WorldCardCover*>())
    if (c->property("cardId").toString() == cardId && c->isVisible()) return c;
  return nullptr;
}

void serveCovers(WorldUiRig& rig) {
  const QByteArray picture = pngOf(1600, 900);
  const QString base = rig.server.baseUrl();
  // The picture and the base are captured by value, because the handler runs long after this
  // function has returned. Any path not named here, missing.png among them, gets a 404.
  rig.server.setHandler([&rig, picture, base](const FakeRequest& r) {
    if (r.path.startsWith("/api/v1/world/cards")) return FakeReply::json(200, coverCards(base));
    if (r.path == "/covers/changan.png") return image(picture);
    return FakeReply::json(404, R"({"ok":false})");
  });
}

}  // namespace

TEST(WorldCovers, TheLobbyShowsCoversAndKeepsThePlaceholderWhereOneFailed) {
  // The lobby uses the one shared cache, which outlives a single test; states left from an earlier
  // test could otherwise stand in for real fetches.
  WorldCoverCache::instance().clear();
  WorldUiRig rig;
  serveCovers(rig);
  rig.show(WorldPanelPresentation::panel, 560, 760);
  rig.view->requestLobby();
  ASSERT_NE(rig.waitKey(QStringLiteral("world-pick-card-card-8")), nullptr);
  ASSERT_TRUE(waitUntil([&] { return coverOf(rig, QStringLiteral("card-7")) && coverOf(rig, QStringLiteral("card-7"))->showsPicture(); }));
  const QString good = rig.server.baseUrl() + QStringLiteral("/covers/changan.png");
  const QString missing = rig.server.baseUrl() + QStringLiteral("/covers/missing.png");
  // The view's first loads are over (they too raise the generation).
  ASSERT_TRUE(waitUntil([&] { return !rig.controller->cardsLoading(); }));
  // A short pause for work still queued after the loading flag fell; a generation raised after the
  // next line would spoil the before + 1 comparison.
  QTest::qWait(100);
  const int before = cardCoverGeneration();
  // The box's name is built from the address and the generation, so this waits until the lobby has
  // been rebuilt for the current one.
  ASSERT_TRUE(waitUntil([&] { return coverOf(rig, QStringLiteral("card-7"))->objectName() == worldCoverKey(good, before); }));
  EXPECT_EQ(coverOf(rig, QStringLiteral("card-8"))->objectName(), worldCoverKey(missing, before));
  ASSERT_TRUE(waitUntil([&] { return WorldCoverCache::instance().state(missing) == WorldCoverCache::State::failed; }))
      << int(WorldCoverCache::instance().state(missing)) << " " << coverOf(rig, QStringLiteral("card-8"))->objectName().toStdString();
  EXPECT_FALSE(coverOf(rig, QStringLiteral("card-8"))->showsPicture());
  // A file address is never asked for: the placeholder, under its card's key.
  EXPECT_EQ(coverOf(rig, QStringLiteral("card-9"))->objectName(), QStringLiteral("world-cover-placeholder-card-9"));
  // A reload drops the covers and raises the generation: the boxes are
  // built under the new key and fetch again.
  const qsizetype sent = rig.server.requestsTo("/covers/changan.png").size();
  runTask(rig.controller->loadCards(true));
  EXPECT_EQ(cardCoverGeneration(), before + 1);
  // The box is looked up afresh on each try and may be null, since the reload replaces it; a
  // pointer kept from before could dangle.
  ASSERT_TRUE(waitUntil([&] {
    WorldCardCover* c = coverOf(rig, QStringLiteral("card-7"));
    return c && c->objectName() == worldCoverKey(good, before + 1) && c->showsPicture();
  }));
  // The failed one was dropped too and failed again: still the placeholder.
  ASSERT_TRUE(waitUntil([&] { return WorldCoverCache::instance().state(missing) == WorldCoverCache::State::failed; }));
  EXPECT_FALSE(coverOf(rig, QStringLiteral("card-8"))->showsPicture());
  // Exactly one more fetch: the reload dropped the cached picture, and the rebuilt box asked for
  // it once.
  EXPECT_EQ(rig.server.requestsTo("/covers/changan.png").size(), sent + 1);
  for (const FakeRequest& r : rig.server.requestsTo(".png")) EXPECT_FALSE(r.hasHeader("authorization"));
}

TEST(WorldPictures, LobbyWithCovers) {
  for (const bool dark : {false, true})
    for (const int width : {1024, 1440}) {
      WorldCoverCache::instance().clear();
      WorldUiRig rig(preparedWorldChat());
      serveCovers(rig);
      rig.show(WorldPanelPresentation::simulator, width, width >= 1440 ? 900 : 720, dark);
      rig.view->requestLobby();
      ASSERT_NE(rig.waitKey(QStringLiteral("world-pick-card-card-8")), nullptr);
      ASSERT_TRUE(waitUntil([&] { return coverOf(rig, QStringLiteral("card-7")) && coverOf(rig, QStringLiteral("card-7"))->showsPicture(); }));
      // The condition can never hold, so this simply runs for the whole time limit and lets the
      // view settle before the picture is taken.
      waitUntil([] { return false; }, 300);
      EXPECT_TRUE(rig.shoot(QStringLiteral("lobby-covers-%1-%2").arg(width).arg(dark ? "dark" : "light")));
    }
}
