#pragma once
// The LAN share's small HTTP server: one request per connection, answered
// and closed. Peers the filter refuses are dropped before a byte is read;
// a request head (which carries the token) is capped in size and must come
// within a short deadline, a body is never read, at most kMaxConnections are
// open at once and at most kMaxPerPeer of them from one address, so idle
// connections of one peer never lock another out; a streamed answer has an
// overall time limit.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QHash>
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
  static constexpr int kMaxPerPeer = 4;
  static constexpr int kMaxHeadBytes = 16 * 1024;
  static constexpr int kHeadTimeoutMs = 3'000;
  static constexpr int kStreamLimitMs = 15 * 60'000;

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
  void dropOldestSilent();
  QSet<QTcpSocket*> sockets_;
  QHash<QString, int> perPeer_;
  qint64 accepted_ = 0;
};

// Equal texts in a time that does not depend on where they differ.
bool constantTimeEquals(const QString& a, const QString& b);

}  // namespace pnd
