#pragma once
// The LAN share's small HTTP server: one request per connection, answered
// and closed. Peers the filter refuses are dropped before a byte is read;
// a request head is capped in size and time, a body is never read, and at
// most kMaxConnections are open at once.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <optional>

class QTcpSocket;

namespace pnd {

struct LanRequest {
  QByteArray method;
  QByteArray path;  // as sent, still percent-encoded, without the query
  std::optional<QString> queryToken;  // the decoded query parameter `token`
  QString headerToken;                // the header `x-pair-token`
  QHostAddress peer;
};

struct LanReply {
  int status = 200;
  QByteArray contentType = "text/plain; charset=utf-8";
  QByteArray body;
  // When set, the body is this file, streamed.
  QString filePath;
  QList<QPair<QByteArray, QByteArray>> headers;

  static LanReply text(int status, const QString& text);
};

class LanHttpServer : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxConnections = 16;
  static constexpr int kMaxHeadBytes = 16 * 1024;
  static constexpr int kHeadTimeoutMs = 10'000;

  using Handler = std::function<QCoro::Task<LanReply>(LanRequest)>;
  using PeerFilter = std::function<bool(const QHostAddress&)>;

  LanHttpServer(Handler handler, PeerFilter allowPeer, QObject* parent = nullptr);
  ~LanHttpServer() override;

  // Binds all IPv4 interfaces on `port`; false when the port is taken.
  bool listen(quint16 port);
  quint16 port() const { return server_.serverPort(); }
  bool isListening() const { return server_.isListening(); }
  // Stops listening and drops every open connection.
  void close();
  int openConnections() const { return int(sockets_.size()); }

 private:
  void accept();
  void read(QTcpSocket* socket);
  QCoro::Task<void> respond(QTcpSocket* socket, LanRequest request);
  void drop(QTcpSocket* socket);

  Handler handler_;
  PeerFilter allowPeer_;
  QTcpServer server_;
  QSet<QTcpSocket*> sockets_;
};

// Equal texts in a time that does not depend on where they differ.
bool constantTimeEquals(const QString& a, const QString& b);

}  // namespace pnd
