/*
 * Takes connections from the LAN, gathers one request head from each, hands it to the handler
 * coroutine and closes after the reply. accept() admits a socket, read() collects its head,
 * respond() awaits the handler and sends text or streams a file, and drop() takes the connection
 * off the books however it ended. What belongs to one connection sits in dynamic properties on its
 * socket: peer key, arrival number, head so far, and whether an answer has begun. sockets_ and
 * perPeer_ must change together, as they do in accept() and drop().
 */
#include "sync/lan_http.h"

#include "core/error_hooks.h"

#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace pnd {

namespace {

// The pump adds a chunk while fewer than 4 * 65536 = 262144 bytes wait, so a download keeps less
// than 327680 bytes queued.
constexpr qint64 kChunk = 64 * 1024;

QByteArray reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// `length` has to be the count of bytes that follow: the UTF-8 body's size, not its characters, or
// the file's size. Extra values go in as they are and must hold no line break.
QByteArray head(int status, const QByteArray& contentType, qint64 length, const QList<QPair<QByteArray, QByteArray>>& extra) {
  QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
  h += "Content-Type: " + contentType + "\r\n";
  h += "Content-Length: " + QByteArray::number(length) + "\r\n";
  for (const auto& [name, value] : extra) h += name + ": " + value + "\r\n";
  h += "Connection: close\r\n\r\n";
  return h;
}

// Parses "METHOD target HTTP/x.y" and the headers; none when malformed.
std::optional<LanRequest> parseHead(const QByteArray& bytes) {
  const QList<QByteArray> lines = bytes.split('\n');
  if (lines.isEmpty()) return std::nullopt;
  const QList<QByteArray> first = lines.first().trimmed().split(' ');
  // "GET /pack HTTP/1.1" gives three parts; a doubled space gives an empty fourth one and the head
  // is refused.
  if (first.size() != 3 || !first[2].startsWith("HTTP/") || first[1].isEmpty()) return std::nullopt;
  LanRequest r;
  r.method = first[0];
  const QByteArray target = first[1];
  const qsizetype q = target.indexOf('?');
  r.path = q < 0 ? target : target.left(q);
  if (q >= 0) {
    const QUrlQuery query(QString::fromUtf8(target.mid(q + 1)));
    // An absent token leaves queryToken unset, while "?token=" sets it to an empty text; the two
    // lead to different choices of token later on.
    if (query.hasQueryItem(QStringLiteral("token")))
      r.queryToken = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    if (line.left(colon).trimmed().toLower() == "x-pair-token") r.headerToken = QString::fromUtf8(line.mid(colon + 1).trimmed());
  }
  return r;
}

}  // namespace

LanReply LanReply::text(int status, const QString& text) {
  LanReply r;
  r.status = status;
  r.body = text.toUtf8();
  return r;
}

bool constantTimeEquals(const QString& a, const QString& b) {
  const QByteArray x = a.toUtf8(), y = b.toUtf8();
  // Starting from the lengths keeps a shorter text from matching one that merely ends in zero
  // bytes: sizes 2 and 3 give 2 ^ 3 = 1, which no later step clears.
  unsigned diff = unsigned(x.size() ^ y.size());
  const qsizetype n = std::max(x.size(), y.size());
  for (qsizetype i = 0; i < n; ++i) {
    const unsigned char cx = i < x.size() ? uchar(x[i]) : 0;
    const unsigned char cy = i < y.size() ? uchar(y[i]) : 0;
    diff |= unsigned(cx ^ cy);
  }
  return diff == 0;
}

LanHttpServer::LanHttpServer(Handler handler, PeerFilter allowPeer, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), allowPeer_(std::move(allowPeer)) {
  server_.setMaxPendingConnections(kMaxConnections);
  connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

LanHttpServer::~LanHttpServer() { close(); }

bool LanHttpServer::listen(quint16 port) { return server_.listen(QHostAddress::AnyIPv4, port); }

void LanHttpServer::close() {
  server_.close();
  // A copy, because drop() removes from sockets_ during the loop.
  const QSet<QTcpSocket*> open = sockets_;
  for (QTcpSocket* s : open) drop(s);
}

void LanHttpServer::drop(QTcpSocket* socket) {
  // The head timer, the stream timer, the disconnected signal and close() can all end the same
  // socket; the first one wins, so perPeer_ is lowered once.
  if (!sockets_.remove(socket)) return;
  const QString peer = socket->property("pndPeer").toString();
  if (--perPeer_[peer] <= 0) perPeer_.remove(peer);
  // Cut first, since abort() may emit disconnected and lead back here. Deletion is deferred
  // because this can run inside one of the socket's own signals.
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void LanHttpServer::dropOldestSilent() {
  QTcpSocket* oldest = nullptr;
  for (QTcpSocket* s : std::as_const(sockets_)) {
    // A connection being answered is passed over, so when all of them are, nothing is dropped.
    // pndSince is a running number, not a clock: the smallest came first.
    if (s->property("pndAnswering").toBool()) continue;
    if (!oldest || s->property("pndSince").toLongLong() < oldest->property("pndSince").toLongLong()) oldest = s;
  }
  if (oldest) drop(oldest);
}

void LanHttpServer::accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    const QHostAddress peer = socket->peerAddress();
    const QString key = peer.toString();
    // Full with connections that never showed a request: the oldest of
    // them makes room, so silent peers cannot lock a token holder out.
    if (sockets_.size() >= kMaxConnections && perPeer_.value(key) < kMaxPerPeer && (!allowPeer_ || allowPeer_(peer)))
      dropOldestSilent();
    // Checked again because the eviction above may have found nobody to drop. A refused peer, or
    // one already holding kMaxPerPeer connections, never pushes another out.
    if (sockets_.size() >= kMaxConnections || perPeer_.value(key) >= kMaxPerPeer || (allowPeer_ && !allowPeer_(peer))) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    sockets_.insert(socket);
    socket->setProperty("pndPeer", key);
    socket->setProperty("pndSince", ++accepted_);
    ++perPeer_[key];
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    // A peer that never finishes its request head is let go.
    QTimer::singleShot(kHeadTimeoutMs, socket, [this, socket] {
      // The time runs from acceptance, so sending the head byte by byte does not extend it. Once
      // an answer has begun, this limit no longer applies.
      if (socket->property("pndAnswering").toBool()) return;
      drop(socket);
    });
  }
}

void LanHttpServer::read(QTcpSocket* socket) {
  if (socket->property("pndAnswering").toBool()) {
    socket->readAll();  // a body is never looked at
    return;
  }
  // Joined with what came before, so an end mark split between two reads ("\r\n" and then "\r\n")
  // is still found.
  QByteArray buffer = socket->property("pndHead").toByteArray() + socket->readAll();
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) {
    if (buffer.size() > kMaxHeadBytes) {
      // Set before writing: later reads then just discard input, and the head timer leaves the
      // reply alone.
      socket->setProperty("pndAnswering", true);
      const LanReply r = LanReply::text(431, QStringLiteral("请求太大。"));
      socket->write(head(r.status, r.contentType, r.body.size(), {}) + r.body);
      socket->disconnectFromHost();
      return;
    }
    socket->setProperty("pndHead", buffer);
    return;
  }
  socket->setProperty("pndAnswering", true);
  socket->setProperty("pndHead", QVariant());
  // The end mark may arrive together with too many bytes, so the cap is tested here as well; a
  // head of exactly kMaxHeadBytes passes.
  const bool tooLarge = end > kMaxHeadBytes;
  std::optional<LanRequest> request = tooLarge ? std::nullopt : parseHead(buffer.left(end));
  if (!request) {
    const LanReply r = LanReply::text(tooLarge ? 431 : 400, tooLarge ? QStringLiteral("请求太大。") : QStringLiteral("请求看不懂。"));
    socket->write(head(r.status, r.contentType, r.body.size(), {}) + r.body);
    socket->disconnectFromHost();
    return;
  }
  request->peer = socket->peerAddress();
  spawnGuarded(respond(socket, std::move(*request)), QStringLiteral("lan share request"));
}

QCoro::Task<void> LanHttpServer::respond(QTcpSocket* socket, LanRequest request) {
  QPointer<QTcpSocket> guard(socket);
  LanReply reply;
  try {
    auto answering = handler_(std::move(request));
    reply = co_await std::move(answering);
  } catch (const std::exception&) {
    // The error's own text may name folders of this computer: the phone
    // gets a plain sentence, the program's log has the rest.
    reply = LanReply::text(500, QStringLiteral("出错：电脑这边处理请求时出了问题。"));
  }
  // The handler may have waited long, for example on a package build. The guard is null once the
  // socket is deleted; the set also catches one dropped but not yet deleted.
  if (!guard || !sockets_.contains(socket)) co_return;
  if (reply.filePath.isEmpty()) {
    socket->write(head(reply.status, reply.contentType, reply.body.size(), reply.headers) + reply.body);
    socket->disconnectFromHost();
    co_return;
  }
  auto* file = new QFile(reply.filePath, socket);
  if (!file->open(QIODevice::ReadOnly)) {
    const LanReply r = LanReply::text(404, QStringLiteral("共享区里没有这个文件。"));
    socket->write(head(r.status, r.contentType, r.body.size(), {}) + r.body);
    socket->disconnectFromHost();
    co_return;
  }
  socket->write(head(reply.status, reply.contentType, file->size(), reply.headers));
  // Streamed in chunks as the peer takes them: a large package is never
  // held in memory whole.
  const auto pump = [socket, file] {
    // bytesWritten goes on firing while the last queued bytes leave, after the file was closed.
    if (!file->isOpen()) return;
    while (socket->bytesToWrite() < 4 * kChunk && !file->atEnd()) {
      const QByteArray chunk = file->read(kChunk);
      if (chunk.isEmpty()) break;
      socket->write(chunk);
    }
    if (file->atEnd()) {
      file->close();
      socket->disconnectFromHost();
    }
  };
  connect(socket, &QTcpSocket::bytesWritten, file, pump);
  // A peer that takes the package slower than this is let go.
  QTimer::singleShot(kStreamLimitMs, socket, [this, socket] { drop(socket); });
  // Starts the stream; for an empty file this call already closes the connection.
  pump();
}

}  // namespace pnd
