#include "http_fake.h"

namespace pnd::test {

HttpFake::HttpFake() {
  // Recorded once the handler has run and before the answer is written: a
  // logger runs after the answer has gone out, so a client could see the
  // answer before its request counts.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.method, req.path, req.body, req.headers});
  });
}

HttpFake::~HttpFake() { stop(); }

bool HttpFake::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void HttpFake::stop() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

QUrl HttpFake::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }

std::vector<RecordedRequest> HttpFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t HttpFake::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

}  // namespace pnd::test
