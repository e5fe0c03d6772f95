// The LAN share as a phone meets it: real HTTP over 127.0.0.1 from a raw
// socket (so hostile paths reach the server exactly as written), the
// package read back as a ZIP, the pairing file, the ports and the peers.
#include "core/micro_time.h"
#include "sync/lan_http.h"
#include "sync/lan_share_service.h"
#include "sync/lan_sync_prefs.h"
#include "sync/sync_catalog.h"
#include "transfer/zip_reader.h"

#include "qt_wait.h"
#include "store_world.h"
#include "temp_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace pnd {
namespace {

using test::runTask;
using test::waitUntil;

using test::readAt;
using test::writeAt;

struct Answer {
  int status = 0;
  QByteArray headers;
  QByteArray body;
  bool closedSilently = false;
};

// One request as a phone would send it, the target byte for byte.
Answer ask(quint16 port, const QByteArray& target, const QByteArray& extraHeaders = {}) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, port);
  Answer a;
  if (!s.waitForConnected(5000)) return a;
  s.write("GET " + target + " HTTP/1.1\r\nHost: phone\r\n" + extraHeaders + "\r\n");
  QByteArray all;
  waitUntil([&] {
    all += s.readAll();
    return s.state() == QAbstractSocket::UnconnectedState;
  }, 20000);
  all += s.readAll();
  if (all.isEmpty()) {
    a.closedSilently = true;
    return a;
  }
  const qsizetype end = all.indexOf("\r\n\r\n");
  a.headers = all.left(end);
  a.body = all.mid(end + 4);
  a.status = a.headers.mid(9, 3).toInt();
  return a;
}

Json bodyJson(const Answer& a) { return parseJson(a.body).value_or(Json()); }

// A computer with one novel chapter and its memo file.
struct Share {
  // `realInterfaces`: the share reads the machine's own addresses.
  explicit Share(bool realInterfaces = false) {
    writeAt(works + QStringLiteral("/书/章节内容/第1章.md"), "第一章 风起");
    writeAt(support + QStringLiteral("/memos.json"), "[]");
    prefs = std::make_unique<LanSyncPrefs>(data + QStringLiteral("/lan_sync.json"));
    runTask(prefs->load());
    prefs->port = freeBase();
    service = std::make_unique<LanShareService>(&catalog, prefs.get(), data + QStringLiteral("/lan_share"));
    service->hostName = [] { return QStringLiteral("writer-pc"); };
    if (realInterfaces) return;
    service->interfaceEntries = [] {
      QNetworkAddressEntry e;
      e.setIp(QHostAddress(QStringLiteral("192.168.1.10")));
      e.setPrefixLength(24);
      return QList<QNetworkAddressEntry>{e};
    };
  }
  ~Share() { MicroTime::setClock({}); }

  // A port with the nine after it free at this moment.
  static int freeBase() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      QTcpServer probe;
      probe.listen(QHostAddress::AnyIPv4, 0);
      const int base = probe.serverPort();
      probe.close();
      if (base + LanShareService::kPortsTried > 65535) continue;
      bool free = true;
      for (int p = base; p < base + LanShareService::kPortsTried && free; ++p) {
        QTcpServer t;
        free = t.listen(QHostAddress::AnyIPv4, quint16(p));
      }
      if (free) return base;
    }
    return kLanDefaultPort;
  }
  QByteArray token() const { return prefs->token.toUtf8(); }
  QStringList zips() const {
    return QDir(data + QStringLiteral("/lan_share")).entryList({QStringLiteral("*.zip"), QStringLiteral("*.ZIP")}, QDir::Files);
  }

  test::TempHome home;
  QString works = home.documents() + QStringLiteral("/Pendraleth");
  QString support = home.appSupport();
  QString data = home.documents() + QStringLiteral("/pendraleth_data");
  SyncContentCatalog catalog{SyncCatalogPaths{works, {}, {}, support + QStringLiteral("/memos.json"), {}, {}}};
  std::unique_ptr<LanSyncPrefs> prefs;
  std::unique_ptr<LanShareService> service;
};

TEST(LanSyncPrefs, AFirstStartWritesTheFileAtOnceReadableOnlyByTheWriter) {
  test::TempHome home;
  const QString path = home.documents() + QStringLiteral("/pendraleth_data/lan_sync.json");
  LanSyncPrefs prefs(path);
  runTask(prefs.load());
  const Json doc = parseJson(readAt(path)).value_or(Json());
  ASSERT_TRUE(doc.is_object());
  EXPECT_EQ(doc.dump(), R"({"enabled":false,"token":")" + prefs.token.toStdString() + R"(","port":53127,"lastPackageAt":null})");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(prefs.token).hasMatch());
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
  // The token never changes afterwards.
  LanSyncPrefs again(path);
  runTask(again.load());
  EXPECT_EQ(again.token, prefs.token);
}

TEST(LanSyncPrefs, StoredValuesAreTakenInTurnUntilOneHasTheWrongType) {
  struct Case {
    const char* file;
    bool enabled;
    const char* token;  // empty: a new one was made
    int port;
  };
  const Case cases[] = {
      {R"({"enabled":true,"token":"abc","port":0})", true, "abc", 53127},
      {R"({"port":70000,"token":"abc"})", false, "abc", 53127},
      {R"({"port":8080.7,"token":"abc"})", false, "abc", 8080},
      {R"({"enabled":true,"token":"abc","port":"8080"})", true, "abc", 53127},
      {R"({"enabled":"yes","token":"abc","port":8080})", false, "", 53127},
      {R"({"enabled":true,"token":null,"port":null,"lastPackageAt":"not a time"})", true, "", 53127},
      {"{broken", false, "", 53127},
      {"   ", false, "", 53127},
  };
  for (const Case& c : cases) {
    test::TempHome home;
    const QString path = home.documents() + QStringLiteral("/lan_sync.json");
    writeAt(path, c.file);
    LanSyncPrefs prefs(path);
    runTask(prefs.load());
    EXPECT_EQ(prefs.enabled, c.enabled) << c.file;
    EXPECT_EQ(prefs.port, c.port) << c.file;
    if (*c.token) {
      EXPECT_EQ(prefs.token, QString::fromUtf8(c.token)) << c.file;
    } else {
      EXPECT_EQ(prefs.token.size(), 32) << c.file;
    }
  }
}

TEST(LanShare, APhoneGetsThePageTheManifestAndThePackageWithTheToken) {
  Share s;
  runTask(s.service->start());
  ASSERT_TRUE(s.service->running()) << s.service->statusText().toStdString();
  const quint16 port = s.service->activePort();
  EXPECT_EQ(s.service->pairingAddress(),
            QStringLiteral("http://192.168.1.10:%1/?token=").arg(port) + s.prefs->token);

  const Answer page = ask(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.headers.contains("Content-Type: text/html; charset=utf-8"));
  EXPECT_TRUE(page.body.contains("已经连上电脑了"));
  EXPECT_TRUE(page.body.contains("/content/&lt;文件名&gt;?token=…"));

  const Answer manifest = ask(port, "/api/manifest", "x-pair-token: " + s.token() + "\r\n");
  ASSERT_EQ(manifest.status, 200) << manifest.body.toStdString();
  const Json m = bodyJson(manifest);
  EXPECT_EQ(m["device"], "writer-pc");
  EXPECT_EQ(m["platform"], "linux");
  EXPECT_EQ(m["counts"]["小说"], 1);
  ASSERT_TRUE(m["package"].is_object());
  const QString name = QString::fromStdString(m["package"]["name"].get<std::string>());
  EXPECT_TRUE(name.startsWith(QStringLiteral("pendraleth-share-")) && name.endsWith(QStringLiteral(".zip")));
  EXPECT_EQ(m["package"]["fileCount"], 2);

  const Answer zip = ask(port, "/content/" + name.toUtf8() + "?token=" + s.token());
  ASSERT_EQ(zip.status, 200);
  EXPECT_TRUE(zip.headers.contains("Content-Type: application/zip"));
  const QByteArray disposition = "Content-Disposition: attachment; filename=\"" + name.toUtf8() + "\";";
  EXPECT_TRUE(zip.headers.contains(disposition)) << zip.headers.toStdString();
  ZipReader archive(zip.body);
  EXPECT_EQ(archive.read(QStringLiteral("小说/书/章节内容/第1章.md")).value_or(QByteArray()), "第一章 风起");
  const Json inside = parseJson(archive.read(QStringLiteral("manifest.json")).value_or(QByteArray())).value_or(Json());
  EXPECT_EQ(inside["device"], "writer-pc");
  EXPECT_EQ(inside["files"].size(), 2u);
  EXPECT_EQ(inside["files"][0], "小说/书/章节内容/第1章.md");
  ASSERT_TRUE(inside["counts"].is_object());
  EXPECT_EQ(inside["counts"]["备忘录"], 1);
  // The file records when it packed.
  EXPECT_TRUE(bodyJson({0, {}, readAt(s.data + QStringLiteral("/lan_sync.json"))})["lastPackageAt"].is_string());
  s.service->stop();
  EXPECT_FALSE(s.service->running());
}

TEST(LanShare, EveryRouteButThePageWantsTheRightTokenAndNoNameLeavesTheShareFolder) {
  Share s;
  runTask(s.service->start());
  ASSERT_TRUE(s.service->running());
  const quint16 port = s.service->activePort();
  ASSERT_TRUE(waitUntil([&] { return s.zips().size() == 1; }));
  // Something outside the share folder, and a link to it inside.
  writeAt(s.home.documents() + QStringLiteral("/secret.zip"), "secret");
  ASSERT_TRUE(QFile::link(s.home.documents() + QStringLiteral("/secret.zip"), s.data + QStringLiteral("/lan_share/link.zip")));
  const QByteArray t = "?token=" + s.token();
  struct Case {
    QByteArray target;
    QByteArray header;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/index.html", {}, 200, nullptr},
      {"/api/manifest", {}, 401, "配对令牌不对：请用电脑上显示的地址（带 token）访问。"},
      {"/api/manifest?token=wrong", "x-pair-token: " + s.token() + "\r\n", 401, nullptr},
      {"/api/manifest?token=", "x-pair-token: " + s.token() + "\r\n", 401, nullptr},
      {"/somewhere" + t, {}, 404, "没有这个地址。"},
      {"/somewhere", {}, 401, nullptr},
      {"/content/%2E%2E%2Fsecret.zip" + t, {}, 403, "路径不合法。"},
      {"/content/..%2Fsecret.zip" + t, {}, 403, "路径不合法。"},
      {"/content/%2Fetc%2Fpasswd" + t, {}, 403, "路径不合法。"},
      {"/content/a%5Cb.zip" + t, {}, 403, "路径不合法。"},
      {"/content/a%00.zip" + t, {}, 403, "路径不合法。"},
      {"/content/a%0D%0AX-Evil:%201.zip" + t, {}, 403, "路径不合法。"},
      {"/content/link.zip" + t, {}, 404, "共享区里没有这个文件。"},
      {"/content/nothere.zip" + t, {}, 404, "共享区里没有这个文件。"},
  };
  for (const Case& c : cases) {
    const Answer a = ask(port, c.target, c.header);
    EXPECT_EQ(a.status, c.status) << c.target.toStdString();
    if (c.body) {
      EXPECT_EQ(QString::fromUtf8(a.body), QString::fromUtf8(c.body)) << c.target.toStdString();
    }
    EXPECT_FALSE(a.body.contains("secret")) << c.target.toStdString();
  }
  // A request head past the cap is refused without reading on.
  const Answer huge = ask(port, "/" + QByteArray(20000, 'a'));
  EXPECT_EQ(huge.status, 431);
}

TEST(LanShare, PackagesAreSharedWhileBuildingReusedForTenMinutesAndTheFolderKeepsOne) {
  Share s;
  runTask(s.service->start());
  ASSERT_TRUE(s.service->running());
  ASSERT_TRUE(waitUntil([&] { return s.zips().size() == 1 && s.service->cachedPackage() && !s.service->building(); }));
  const QString first = s.service->cachedPackage()->name;
  // Two "/pack" at once: one build, one answer for both.
  auto a = s.service->packOnce();
  auto b = s.service->packOnce();
  const auto pa = runTask(std::move(a));
  const auto pb = runTask(std::move(b));
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(pa->name, pb->name);
  EXPECT_NE(pa->name, first);
  EXPECT_EQ(s.zips(), QStringList{pa->name});
  // The manifest within ten minutes hands out that package again.
  writeAt(s.data + QStringLiteral("/lan_share/mine.zip"), "the writer's own");
  writeAt(s.data + QStringLiteral("/lan_share/KEEP.ZIP"), "upper case");
  const quint16 port = s.service->activePort();
  Answer m = ask(port, "/api/manifest?token=" + s.token());
  EXPECT_EQ(QString::fromStdString(bodyJson(m)["package"]["name"].get<std::string>()), pa->name);
  // Eleven minutes later it builds anew: the older files ending in ".zip"
  // go, an upper-case ".ZIP" stays.
  const MicroTime later = MicroTime::now() + std::chrono::minutes(11);
  MicroTime::setClock([later] { return later; });
  m = ask(port, "/api/manifest?token=" + s.token());
  const QString fresh = QString::fromStdString(bodyJson(m)["package"]["name"].get<std::string>());
  EXPECT_NE(fresh, pa->name);
  QStringList expected{QStringLiteral("KEEP.ZIP"), fresh};
  expected.sort();
  QStringList now = s.zips();
  now.sort();
  EXPECT_EQ(now, expected);
  s.service->stop();
  MicroTime::setClock({});

  // After a restart the package on disk is the newest, counted as 0 files.
  LanShareService restarted(&s.catalog, s.prefs.get(), s.data + QStringLiteral("/lan_share"));
  const auto found = restarted.newestPackage();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, fresh);
  EXPECT_EQ(found->fileCount, 0);
}

TEST(LanShare, ABusyPortMovesToTheNextAndTenBusyPortsSaySo) {
  Share s;
  const int base = s.prefs->port;
  std::vector<std::unique_ptr<QTcpServer>> held;
  held.push_back(std::make_unique<QTcpServer>());
  ASSERT_TRUE(held.back()->listen(QHostAddress::AnyIPv4, quint16(base)));
  runTask(s.service->start());
  ASSERT_TRUE(s.service->running());
  EXPECT_EQ(s.service->activePort(), base + 1);
  EXPECT_EQ(bodyJson({0, {}, readAt(s.data + QStringLiteral("/lan_sync.json"))})["port"], base + 1);
  s.service->stop();

  s.prefs->port = base;
  for (int p = base + 1; p < base + LanShareService::kPortsTried; ++p) {
    held.push_back(std::make_unique<QTcpServer>());
    ASSERT_TRUE(held.back()->listen(QHostAddress::AnyIPv4, quint16(p)));
  }
  runTask(s.service->start());
  EXPECT_FALSE(s.service->running());
  EXPECT_EQ(s.service->statusText(), QStringLiteral("端口 %1 起不来（可能被别的软件占了），换个端口再试。").arg(base));
  EXPECT_EQ(s.prefs->port, base);
}

TEST(LanShare, OnlyLoopbackAndPeersOfTheListedSubnetsAreAnswered) {
  Share s;
  s.service->refreshAddresses();
  struct Case {
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {{"127.0.0.1", true},      {"192.168.1.77", true}, {"192.168.2.5", false},
                        {"10.0.0.1", false},      {"::ffff:192.168.1.9", true}, {"fe80::1", false},
                        {"169.254.10.1", false}};
  for (const Case& c : cases) EXPECT_EQ(s.service->allowsPeer(QHostAddress(QString::fromUtf8(c.peer))), c.allowed) << c.peer;
  // A refused peer is dropped before anything is read or answered.
  LanHttpServer server([](LanRequest) -> QCoro::Task<LanReply> { co_return LanReply::text(200, QStringLiteral("不该出现")); },
                       [](const QHostAddress&) { return false; });
  ASSERT_TRUE(server.listen(0));
  const Answer a = ask(server.port(), "/");
  EXPECT_TRUE(a.closedSilently);
  EXPECT_EQ(a.status, 0);
}

TEST(LanShare, TheFilterAndThePairingAddressFollowANewNetwork) {
  Share s;
  runTask(s.service->start());
  ASSERT_TRUE(s.service->running());
  EXPECT_TRUE(s.service->pairingAddress().startsWith(QStringLiteral("http://192.168.1.10:")));
  s.service->interfaceEntries = [] {
    QNetworkAddressEntry e;
    e.setIp(QHostAddress(QStringLiteral("10.8.0.5")));
    e.setPrefixLength(24);
    return QList<QNetworkAddressEntry>{e};
  };
  // The share's own check of the addresses, as its timer runs it.
  EXPECT_TRUE(s.service->followAddresses());
  EXPECT_FALSE(s.service->followAddresses());
  EXPECT_TRUE(s.service->allowsPeer(QHostAddress(QStringLiteral("10.8.0.77"))));
  EXPECT_FALSE(s.service->allowsPeer(QHostAddress(QStringLiteral("192.168.1.77"))));
  EXPECT_TRUE(s.service->pairingAddress().startsWith(QStringLiteral("http://10.8.0.5:")));
  s.service->stop();
}

TEST(LanShare, IdleConnectionsOfOnePeerDoNotLockATokenHolderOut) {
  LanHttpServer server([](LanRequest) -> QCoro::Task<LanReply> { co_return LanReply::text(200, QStringLiteral("好")); },
                       [](const QHostAddress&) { return true; });
  ASSERT_TRUE(server.listen(0));
  // Another address of the loopback network stands for another peer.
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int i = 0; i < LanHttpServer::kMaxConnections; ++i) {
    auto s = std::make_unique<QTcpSocket>();
    ASSERT_TRUE(s->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    s->connectToHost(QHostAddress::LocalHost, server.port());
    idle.push_back(std::move(s));
  }
  waitUntil([&] {
    int settled = 0;
    for (const auto& s : idle) settled += s->state() == QAbstractSocket::ConnectedState || s->state() == QAbstractSocket::UnconnectedState;
    return settled == int(idle.size()) && server.openConnections() >= LanHttpServer::kMaxPerPeer;
  }, 10000);
  EXPECT_EQ(server.openConnections(), LanHttpServer::kMaxPerPeer);
  const Answer a = ask(server.port(), "/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, QByteArray("好"));
}

// Four peers and more, each at its own limit of silent connections, fill
// the server: a token holder is still answered within a second.
TEST(LanShare, SilentConnectionsOfManyPeersDoNotLockATokenHolderOut) {
  LanHttpServer server([](LanRequest) -> QCoro::Task<LanReply> { co_return LanReply::text(200, QStringLiteral("好")); },
                       [](const QHostAddress&) { return true; });
  ASSERT_TRUE(server.listen(0));
  std::vector<std::unique_ptr<QTcpSocket>> idle;
  for (int peer = 2; peer <= 5; ++peer)
    for (int i = 0; i < LanHttpServer::kMaxPerPeer; ++i) {
      auto s = std::make_unique<QTcpSocket>();
      ASSERT_TRUE(s->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(peer)), 0));
      s->connectToHost(QHostAddress::LocalHost, server.port());
      idle.push_back(std::move(s));
    }
  ASSERT_TRUE(waitUntil([&] { return server.openConnections() == LanHttpServer::kMaxConnections; }, 10000))
      << server.openConnections();
  QElapsedTimer clock;
  clock.start();
  const Answer a = ask(server.port(), "/");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, QByteArray("好"));
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_LE(server.openConnections(), LanHttpServer::kMaxConnections);
}

// On a real network: this computer and a phone in two network namespaces
// joined by a veth pair (tests/sync/with-phone-netns, as root). The phone
// on the computer's subnet gets the manifest with the token; the same
// phone from an address of another subnet is dropped unanswered; 16 idle
// connections from one address of the phone leave a token holder at
// another address answered.
TEST(LanShareOnANetwork, TheSubnetFilterAndThePerPeerLimitBetweenTwoNamespaces) {
  const QString phone = qEnvironmentVariable("PND_PHONE_NS_PID");
  if (phone.isEmpty()) GTEST_SKIP() << "runs under tests/sync/with-phone-netns (ctest: sync_lan_netns)";
  Share s(true);
  runTask(s.service->start());
  ASSERT_TRUE(s.service->running()) << s.service->statusText().toStdString();
  const QString port = QString::number(s.service->activePort());
  EXPECT_EQ(s.service->pairingAddress(), QStringLiteral("http://10.77.0.1:") + port + QStringLiteral("/?token=") + s.prefs->token);
  // A request from the phone's side at `from`: the status (0: no answer) and the body.
  const auto fromPhone = [&](const QString& from) {
    QProcess curl;
    curl.start(QStringLiteral("nsenter"), {QStringLiteral("-t"), phone, QStringLiteral("-n"), QStringLiteral("curl"), QStringLiteral("-s"),
                                           QStringLiteral("--max-time"), QStringLiteral("20"), QStringLiteral("--interface"), from,
                                           QStringLiteral("-H"), QStringLiteral("x-pair-token: ") + s.prefs->token,
                                           QStringLiteral("-w"), QStringLiteral("\n%{http_code}"),
                                           QStringLiteral("http://10.77.0.1:") + port + QStringLiteral("/api/manifest")});
    EXPECT_TRUE(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 30000));
    const QByteArray out = curl.readAllStandardOutput();
    const qsizetype cut = out.lastIndexOf('\n');
    return std::pair<int, QByteArray>(out.mid(cut + 1).toInt(), out.left(std::max<qsizetype>(cut, 0)));
  };
  const auto [okStatus, okBody] = fromPhone(QStringLiteral("10.77.0.2"));
  EXPECT_EQ(okStatus, 200) << okBody.toStdString();
  EXPECT_TRUE(okBody.contains("\"device\"")) << okBody.toStdString();
  EXPECT_EQ(fromPhone(QStringLiteral("10.99.0.2")).first, 0);

  // 16 connections from 10.77.0.2 that never send a byte.
  QProcess idle;
  idle.start(QStringLiteral("nsenter"),
             {QStringLiteral("-t"), phone, QStringLiteral("-n"), QStringLiteral("python3"), QStringLiteral("-c"),
              QStringLiteral("import socket,sys\nheld=[]\nfor i in range(16):\n  c=socket.socket(); c.bind(('10.77.0.2',0)); "
                             "c.connect(('10.77.0.1',%1)); held.append(c)\nprint('ready',flush=True)\nsys.stdin.read()\n")
                  .arg(port)});
  ASSERT_TRUE(waitUntil([&] { return idle.canReadLine() || idle.state() == QProcess::NotRunning; }, 30000));
  ASSERT_EQ(idle.readLine().trimmed(), QByteArray("ready")) << idle.readAllStandardError().toStdString();
  const auto [heldStatus, heldBody] = fromPhone(QStringLiteral("10.77.0.3"));
  EXPECT_EQ(heldStatus, 200) << heldBody.toStdString();
  idle.closeWriteChannel();
  EXPECT_TRUE(waitUntil([&] { return idle.state() == QProcess::NotRunning; }, 10000));
  s.service->stop();
}

TEST(LanShare, ConstantTimeComparisonStillComparesEverything) {
  EXPECT_TRUE(constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abc")));
  EXPECT_FALSE(constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abd")));
  EXPECT_FALSE(constantTimeEquals(QStringLiteral("abc"), QStringLiteral("abcd")));
  EXPECT_FALSE(constantTimeEquals(QString(), QStringLiteral("a")));
}

}  // namespace
}  // namespace pnd
