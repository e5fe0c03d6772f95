// 爱曲小说 configured at an https origin whose certificate nobody vouches for
// (self-signed, made by the test): its search and its pages end in the
// site's line saying the certificate is not trusted. The server would answer
// a good page if the handshake ever went through, so a client that skipped
// verification would show hits here instead of the line.

#include "dissect/dissect_error.h"
#include "dissect/web_novel_sources.h"
#include "qt_wait.h"
#include "web/address_guard.h"
#include "web_fixture.h"
#include "web/robots.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

// A TLS server on 127.0.0.1 at a free port; every connection that finishes
// its handshake gets the same small search page.
class UntrustedHttpsSite {
 public:
  // Empty when the certificate could not be made or the port not bound.
  QString start() {
    if (!QSslSocket::supportsSsl()) return QStringLiteral("no TLS backend");
    if (!dir_.isValid()) return QStringLiteral("no temporary folder");
    const QString key = dir_.filePath(QStringLiteral("key.pem"));
    const QString cert = dir_.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
      return QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
    QFile keyFile(key), certFile(cert);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) return QStringLiteral("no PEM files");
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    if (config.privateKey().isNull() || config.localCertificate().isNull()) return QStringLiteral("unreadable PEM");
    server_.setSslConfiguration(config);
    QObject::connect(&server_, &QSslServer::startedEncryptionHandshake, [this](QSslSocket*) { ++handshakes; });
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++encrypted;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          socket->readAll();
          const QByteArray body = QStringLiteral("<div class=\"search\"><a href=\"/1_1/\">斗破苍穹</a></div>").toUtf8();
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
      }
    });
    if (!server_.listen(QHostAddress::LocalHost, 0)) return server_.errorString();
    return QString();
  }
  int port() const { return server_.serverPort(); }
  QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }

  int handshakes = 0;  // begun by a client
  int encrypted = 0;   // completed: a client trusted the certificate

 private:
  QTemporaryDir dir_;
  QSslServer server_;
};

TEST(WebNovelSources, UntrustedCertificate) {
  UntrustedHttpsSite site;
  const QString problem = site.start();
  ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
  setRobotsFetchSettingsForTests({});

  WebNovelSourcesOptions o;
  o.sites = {{kAiquName, site.origin()}};
  o.makeHttp = [port = site.port()] {
    AddressGuard guard;
    guard.allowForTests(QHostAddress(QHostAddress::LocalHost), port);
    return std::make_shared<WebHttp>(std::move(guard));
  };
  o.timeout = 5000ms;
  WebNovelSources sources(o);

  const QString line = QStringLiteral("爱曲小说：连不上（证书不受信任），这次跳过。");
  const WebNovelSearchResult r = runTask(sources.search(QStringLiteral("斗破苍穹")));
  EXPECT_TRUE(r.hits.isEmpty());
  EXPECT_EQ(r.notices, QStringList{line});

  const std::exception_ptr e =
      taskError(sources.sourceNamed(kAiquName)->chapterText({QStringLiteral("一"), site.origin() + QStringLiteral("/1_1/1.html")}));
  EXPECT_EQ(e ? dissectErrorText(e) : QStringLiteral("<no failure>"), line);

  // The client did reach the server and gave up in the handshake.
  EXPECT_GE(site.handshakes, 2);
  EXPECT_EQ(site.encrypted, 0);
}

}  // namespace
