#pragma once

// A model server on 127.0.0.1 that answers every request with a stream that
// never ends (a content piece every 20 ms), or with nothing at all, and notes
// when the client closes the connection: what a stop has to end.

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace pnd::test {

class EndlessModel : public QObject {
 public:
  explicit EndlessModel(bool silent = false) : silent_(silent) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        ++connections;
        QPointer<QTcpSocket> socket(s);
        connect(s, &QTcpSocket::disconnected, this, [this] { closed = true; });
        connect(s, &QTcpSocket::readyRead, this, [this, socket] {
          if (!socket || silent_ || socket->property("answered").toBool()) return;
          socket->readAll();
          socket->setProperty("answered", true);
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
          auto* tick = new QTimer(socket);
          connect(tick, &QTimer::timeout, socket, [this, socket] {
            const QByteArray line = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"雨一直下。\"}}]}\n\n";
            socket->write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
            ++pieces;
          });
          tick->start(20);
        });
      }
    });
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(server_.serverPort()); }
  int connections = 0;
  int pieces = 0;  // content pieces written, on every connection
  bool closed = false;

 private:
  bool silent_;
  QTcpServer server_;
};

}  // namespace pnd::test
