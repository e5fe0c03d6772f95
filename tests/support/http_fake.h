#pragma once

#include <httplib.h>

#include <QString>
#include <QUrl>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace pnd::test {

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
};

// A scripted HTTP server on 127.0.0.1 at a free port, run on its own thread.
// Add handlers on server() before start(); every request is recorded.
// Handlers run on the server's thread: keep what they share guarded.
class HttpFake {
 public:
  HttpFake();
  ~HttpFake();
  HttpFake(const HttpFake&) = delete;
  HttpFake& operator=(const HttpFake&) = delete;

  httplib::Server& server() { return server_; }
  // Binds to port 0 and starts serving; false when nothing could be bound.
  bool start();
  void stop();

  int port() const { return port_; }
  QUrl baseUrl() const;  // http://127.0.0.1:<port>
  QString url(const QString& path) const { return baseUrl().toString() + path; }

  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace pnd::test
