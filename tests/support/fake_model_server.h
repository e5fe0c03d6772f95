#pragma once

// A model server on 127.0.0.1 (port 0) whose every byte a test scripts:
// heads, chunked SSE bodies split anywhere (inside a UTF-8 character, inside
// a JSON line), pauses, silence, clean and abrupt ends.

#include "core/json.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

namespace pnd::test {

struct FakeRequest {
  QByteArray method;
  QByteArray path;
  QList<QPair<QByteArray, QByteArray>> headers;  // in arrival order, names as sent
  QByteArray body;

  QByteArray header(const QByteArray& name) const;  // case-insensitive
  bool hasHeader(const QByteArray& name) const;
  QList<QByteArray> headerNames() const;
  Json json() const;  // ordered, so key order can be checked
};

// One answer, as steps run in order.
class FakeReply {
 public:
  // A head with the status and headers (a blank line ends it).
  FakeReply& head(int status, QList<QPair<QByteArray, QByteArray>> headers = {});
  // Raw bytes as one TCP write.
  FakeReply& raw(QByteArray bytes);
  // One chunk of a chunked body.
  FakeReply& chunk(QByteArray bytes);
  // The end of a chunked body.
  FakeReply& endChunks();
  FakeReply& pause(int ms);
  // Stops here until the test calls FakeModelServer::release.
  FakeReply& hold();
  // Closes the connection normally.
  FakeReply& close();
  // Resets the connection (RST).
  FakeReply& reset();

  // Common shapes.
  static FakeReply sse(const QList<QByteArray>& events, int status = 200, int pauseMs = 2);  // each piece one chunk
  static FakeReply json(int status, const QByteArray& body, const QByteArray& contentType = "application/json");
  static FakeReply silent();  // accepts and never answers

  struct Step {
    enum Kind { write, pause, hold, close, reset } kind;
    QByteArray bytes;
    int ms = 0;
  };
  QList<Step> steps;
};

class FakeModelServer : public QObject {
  Q_OBJECT
 public:
  FakeModelServer();
  ~FakeModelServer() override;

  QString baseUrl() const;  // "http://127.0.0.1:<port>"
  quint16 port() const;

  // Answers in order of arrival; when the queue is empty, the handler.
  void enqueue(FakeReply reply);
  void setHandler(std::function<FakeReply(const FakeRequest&)> handler);

  // Lets every reply waiting at a hold step go on.
  void release();
  // How many replies wait at a hold step.
  int held() const { return int(held_.size()); }

  const QList<FakeRequest>& requests() const { return requests_; }
  // Requests whose path ends with the given text.
  QList<FakeRequest> requestsTo(const QByteArray& pathSuffix) const;

 private:
  void onConnection();
  void onReadable(QTcpSocket* socket);
  void play(QPointer<QTcpSocket> socket, FakeReply reply, int index);

  // A child, so that the server moves with its object to another thread
  // (a benchmark serves from a thread of its own, as a provider is another
  // process).
  QTcpServer server_{this};
  QList<FakeReply> queue_;
  std::function<FakeReply(const FakeRequest&)> handler_;
  QList<FakeRequest> requests_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  struct Held {
    QPointer<QTcpSocket> socket;
    FakeReply reply;
    int index = 0;
  };
  QList<Held> held_;
};

// A data line of an OpenAI-compatible stream: "data: <json>\n\n".
QByteArray dataLine(const Json& payload);
// A content delta line.
QByteArray contentDelta(const QString& text);
// The payload of one stream chunk: choice 0 with `delta` and `finish_reason`.
Json choiceDelta(const Json& delta, const Json& finish = nullptr);
// A data line carrying one tool-call piece for tool call `index`.
QByteArray toolCallDelta(int index, const QString& id, const QString& name, const QString& args);
// A whole streamed reply that asks for one tool call ("c-<name>").
FakeReply toolCallReply(const QString& name, const QString& args);
// A whole streamed reply of one text piece.
FakeReply answerReply(const QString& text);

}  // namespace pnd::test
