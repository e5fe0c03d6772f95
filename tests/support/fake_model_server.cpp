/*
 * Plays scripted HTTP replies over loopback TCP. Bytes from each socket gather in buffers_ until
 * onReadable can cut out a whole request, which is recorded and paired with a queued reply, the
 * handler's, or a 500. play then walks that reply's steps; a pause or hold ends the walk and keeps
 * the reply with its next index, for a timer or release to resume. Nothing here locks, so calls
 * belong on the thread whose event loop serves the sockets.
 */
#include "fake_model_server.h"

#include <QTimer>
#include <sys/socket.h>

namespace pnd::test {

QByteArray FakeRequest::header(const QByteArray& name) const {
  for (const auto& [n, v] : headers)
    if (n.toLower() == name.toLower()) return v;
  // Also what a header sent with no value gives; hasHeader tells the two apart.
  return {};
}

bool FakeRequest::hasHeader(const QByteArray& name) const {
  for (const auto& [n, v] : headers)
    if (n.toLower() == name.toLower()) return true;
  return false;
}

QList<QByteArray> FakeRequest::headerNames() const {
  QList<QByteArray> names;
  for (const auto& [n, v] : headers) names << n.toLower();
  return names;
}

// A body that does not parse gives a null Json, not an error.
Json FakeRequest::json() const { return parseJson(body).value_or(Json()); }

FakeReply& FakeReply::head(int status, QList<QPair<QByteArray, QByteArray>> headers) {
  QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
  for (const auto& [n, v] : headers) h += n + ": " + v + "\r\n";
  h += "\r\n";
  return raw(h);
}

FakeReply& FakeReply::raw(QByteArray bytes) {
  steps.append({Step::write, std::move(bytes), 0});
  return *this;
}

FakeReply& FakeReply::chunk(QByteArray bytes) {
  // The size is in hex: 26 bytes go out under "1a". Empty bytes would yield "0\r\n\r\n", the same
  // as endChunks, and so end the body early.
  return raw(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
}

FakeReply& FakeReply::endChunks() { return raw("0\r\n\r\n"); }

FakeReply& FakeReply::hold() {
  steps.append({Step::hold, {}, 0});
  return *this;
}

FakeReply& FakeReply::pause(int ms) {
  steps.append({Step::pause, {}, ms});
  return *this;
}

FakeReply& FakeReply::close() {
  steps.append({Step::close, {}, 0});
  return *this;
}

FakeReply& FakeReply::reset() {
  steps.append({Step::reset, {}, 0});
  return *this;
}

FakeReply FakeReply::sse(const QList<QByteArray>& events, int status, int pauseMs) {
  FakeReply r;
  r.head(status, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}, {"Connection", "close"}});
  // Events go out as given, so each must bring its own "data: " and blank line; a piece may also
  // be just part of an event.
  for (const QByteArray& e : events) {
    r.chunk(e);
    if (pauseMs > 0) r.pause(pauseMs);
  }
  r.endChunks().close();
  return r;
}

FakeReply FakeReply::json(int status, const QByteArray& body, const QByteArray& contentType) {
  FakeReply r;
  r.head(status, {{"Content-Type", contentType},
                  {"Content-Length", QByteArray::number(body.size())},
                  {"Connection", "close"}});
  r.raw(body).close();
  return r;
}

// With no steps play returns at once and the socket stays open.
FakeReply FakeReply::silent() { return FakeReply(); }

FakeModelServer::FakeModelServer() {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, &FakeModelServer::onConnection);
}

FakeModelServer::~FakeModelServer() {
  // The sockets are children, deleted only after buffers_ is gone, so their signals must be cut
  // while the members still exist.
  for (auto it = buffers_.begin(); it != buffers_.end(); ++it) it.key()->disconnect(this);
}

QString FakeModelServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:") + QString::number(port()); }
quint16 FakeModelServer::port() const { return server_.serverPort(); }

void FakeModelServer::enqueue(FakeReply reply) { queue_.append(std::move(reply)); }
void FakeModelServer::setHandler(std::function<FakeReply(const FakeRequest&)> handler) {
  handler_ = std::move(handler);
}

QList<FakeRequest> FakeModelServer::requestsTo(const QByteArray& suffix) const {
  QList<FakeRequest> out;
  for (const FakeRequest& r : requests_)
    if (r.path.endsWith(suffix)) out << r;
  return out;
}

void FakeModelServer::onConnection() {
  while (QTcpSocket* s = server_.nextPendingConnection()) {
    s->setParent(this);
    // Turns off Nagle's algorithm, which could merge small writes and blur the scripted splits.
    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    buffers_.insert(s, {});
    connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadable(s); });
    connect(s, &QTcpSocket::disconnected, this, [this, s] {
      buffers_.remove(s);
      s->deleteLater();
    });
  }
}

void FakeModelServer::onReadable(QTcpSocket* s) {
  if (!buffers_.contains(s)) return;
  QByteArray& buf = buffers_[s];
  buf += s->readAll();
  // Nothing is consumed until the request is whole, so each later arrival parses the head again
  // from the start.
  const qsizetype headEnd = buf.indexOf("\r\n\r\n");
  if (headEnd < 0) return;
  FakeRequest req;
  const QList<QByteArray> lines = buf.left(headEnd).split('\n');
  // trimmed() drops the '\r' left by splitting at '\n'; value() gives empty bytes when a part is
  // missing.
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  req.method = first.value(0);
  req.path = first.value(1);
  qsizetype length = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    req.headers.append({name, value});
    if (name.toLower() == "content-length") length = value.toLongLong();
  }
  // With the blank line at offset 100 and a Content-Length of 20, 124 bytes are needed. Without
  // that header the body counts as empty.
  if (buf.size() < headEnd + 4 + length) return;
  req.body = buf.mid(headEnd + 4, length);
  buf.remove(0, headEnd + 4 + length);
  // Recorded before the reply is chosen, so a handler already finds its own request in requests().
  requests_.append(req);
  FakeReply reply;
  if (!queue_.isEmpty())
    reply = queue_.takeFirst();
  else if (handler_)
    reply = handler_(req);
  else
    reply = FakeReply::json(500, "{}");
  play(QPointer<QTcpSocket>(s), std::move(reply), 0);
}

void FakeModelServer::release() {
  // Emptied first because a resumed reply may reach another hold and append to held_; that one
  // waits for the next release.
  const QList<Held> waiting = std::exchange(held_, {});
  for (const Held& h : waiting) play(h.socket, h.reply, h.index);
}

void FakeModelServer::play(QPointer<QTcpSocket> s, FakeReply reply, int index) {
  while (s && index < reply.steps.size()) {
    // at(): a shared list indexed for writing would be copied whole at each step.
    const FakeReply::Step step = reply.steps.at(index++);
    switch (step.kind) {
      case FakeReply::Step::write:
        s->write(step.bytes);
        // Hands the bytes to the kernel now, so successive write steps don't pile up in Qt's
        // buffer.
        s->flush();
        break;
      case FakeReply::Step::pause:
        // index already points past the pause, so the walk resumes at the following step.
        QTimer::singleShot(step.ms, this, [this, s, reply, index] { play(s, reply, index); });
        return;
      case FakeReply::Step::hold:
        held_.append({s, reply, index});
        return;
      case FakeReply::Step::close:
        s->disconnectFromHost();
        return;
      case FakeReply::Step::reset: {
        // Lingering for zero seconds makes the close send RST instead of FIN; it must be set
        // before abort() gives up the descriptor.
        struct linger l = {1, 0};
        ::setsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        s->abort();
        return;
      }
    }
  }
}

QByteArray dataLine(const Json& payload) { return "data: " + dumpJson(payload) + "\n\n"; }

QByteArray contentDelta(const QString& text) {
  Json j = Json::object();
  j["choices"] = Json::array({Json{{"index", 0}, {"delta", Json{{"content", text.toStdString()}}}}});
  return dataLine(j);
}

Json choiceDelta(const Json& delta, const Json& finish) {
  Json j = Json::object();
  j["choices"] = Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}});
  return j;
}

QByteArray toolCallDelta(int index, const QString& id, const QString& name, const QString& args) {
  // The arguments travel as a string holding JSON text, not as a nested object.
  Json fn = Json{{"name", name.toStdString()}, {"arguments", args.toStdString()}};
  Json c = Json{{"index", index}, {"id", id.toStdString()}, {"type", "function"}, {"function", fn}};
  return dataLine(choiceDelta(Json{{"tool_calls", Json::array({c})}}));
}

FakeReply toolCallReply(const QString& name, const QString& args) {
  return FakeReply::sse({toolCallDelta(0, QStringLiteral("c-") + name, name, args),
                         dataLine(choiceDelta(Json::object(), "tool_calls")), "data: [DONE]\n\n"});
}

FakeReply answerReply(const QString& text) {
  return FakeReply::sse({contentDelta(text), dataLine(choiceDelta(Json::object(), "stop")), "data: [DONE]\n\n"});
}

}  // namespace pnd::test
