#pragma once

// The HTTP library stays inside http_fake.cpp: its header is large, and every
// test that scripts a fake server would otherwise compile it again.
#include <QString>
#include <QUrl>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pnd::test {

// Header names compare without regard to case, as HTTP has them.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HttpHeaders = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// A request as a handler sees it.
struct HttpRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  std::string body;
  HttpHeaders headers;
  std::multimap<std::string, std::string> params;  // the query's fields

  // The first value of a header or query field; "" when there is none.
  std::string header(const std::string& name) const;
  std::string param(const std::string& name) const;
  bool hasParam(const std::string& name) const { return params.count(name) > 0; }
};

// Where a streamed answer writes its pieces; write gives false once the
// client has gone.
struct HttpSink {
  std::function<bool(const char* data, size_t size)> write;
  std::function<void()> done;
};
// Called for the next piece with the bytes sent so far; false ends the
// answer by dropping the connection.
using HttpChunkSource = std::function<bool(size_t offset, HttpSink& sink)>;

// The answer a handler fills in. A handler that sets nothing answers 200
// with an empty body.
struct HttpResponse {
  int status = 200;
  HttpHeaders headers;

  void setContent(std::string content, std::string contentType);
  // A status that is no redirect gives 302.
  void setRedirect(const std::string& location, int redirectStatus = 302);
  // An answer sent in chunks as the source produces them.
  void setChunkedContent(std::string contentType, HttpChunkSource source);
  // An answer that declares `length` bytes and sends what the source gives
  // (a source that stops early cuts the connection short of the length).
  void setSizedContent(size_t length, std::string contentType, HttpChunkSource source);

  std::string body;
  std::string contentType;
  size_t declaredLength = 0;
  HttpChunkSource chunks;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  HttpHeaders headers;
  std::string target;  // as sent, query and percent-encoding included
};

// A scripted HTTP server on 127.0.0.1 at a free port, run on its own thread.
// Add handlers before start(); every request is recorded. Handlers run on
// the server's thread: keep what they share guarded.
class HttpFake {
 public:
  HttpFake();
  ~HttpFake();
  HttpFake(const HttpFake&) = delete;
  HttpFake& operator=(const HttpFake&) = delete;

  // The path is a regular expression that must match the whole path.
  void onGet(const std::string& pathPattern, HttpHandler handler);
  void onPost(const std::string& pathPattern, HttpHandler handler);
  void onDelete(const std::string& pathPattern, HttpHandler handler);
  void onPut(const std::string& pathPattern, HttpHandler handler);

  // Binds to port 0 and starts serving; false when nothing could be bound.
  bool start();
  void stop();

  int port() const { return port_; }
  QUrl baseUrl() const;  // http://127.0.0.1:<port>
  QString url(const QString& path) const { return baseUrl().toString() + path; }

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = -1;
};

}  // namespace pnd::test
