/*
 * Runs a scripted HTTP server for tests by wrapping httplib behind plain request and answer types.
 * Each registered handler is adapted so that an incoming request is copied, handed to the handler
 * with a fresh answer, and the filled answer is then translated back into the library's response.
 * A hook records the request between those steps and the sending, under a mutex shared with the
 * readers. Handlers go in first, then start() binds and launches the listening thread, and stop()
 * joins it.
 */
#include "http_fake.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

namespace pnd::test {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  // Keys that differ only in case are equivalent: "Host" and "HOST" compare false both ways. The
  // bytes pass as unsigned char because tolower is undefined for negative values.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

std::string HttpRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

void HttpResponse::setContent(std::string content, std::string type) {
  body = std::move(content);
  contentType = std::move(type);
  // writeAnswer looks at chunks before the body, so a source left from an earlier call would win
  // over this text.
  chunks = nullptr;
}

void HttpResponse::setRedirect(const std::string& location, int redirectStatus) {
  // The headers are a multimap: without the erase, a second call would add another Location
  // instead of replacing the first.
  headers.erase("Location");
  headers.emplace("Location", location);
  // For example, 307 is kept, while 200 becomes 302.
  status = redirectStatus >= 300 && redirectStatus < 400 ? redirectStatus : 302;
}

void HttpResponse::setChunkedContent(std::string type, HttpChunkSource source) {
  body.clear();
  contentType = std::move(type);
  chunks = std::move(source);
}

void HttpResponse::setSizedContent(size_t length, std::string type, HttpChunkSource source) {
  setChunkedContent(std::move(type), std::move(source));
  declaredLength = length;
}

namespace {

HttpRequest requestOf(const httplib::Request& req) {
  HttpRequest r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  r.body = req.body;
  r.headers.insert(req.headers.begin(), req.headers.end());
  r.params.insert(req.params.begin(), req.params.end());
  return r;
}

void writeAnswer(HttpResponse answer, httplib::Response& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.chunks && answer.declaredLength > 0) {
    // The library calls the provider after the handler has returned, so the lambda owns the
    // source. The sink wrapper is rebuilt on each call because it refers to a DataSink valid only
    // for that call.
    res.set_content_provider(answer.declaredLength, answer.contentType,
                             [source = std::move(answer.chunks)](size_t offset, size_t, httplib::DataSink& sink) {
                               HttpSink out{[&sink](const char* d, size_t n) { return sink.write(d, n); },
                                            [&sink] { sink.done(); }};
                               return source(offset, out);
                             });
  } else if (answer.chunks) {
    res.set_chunked_content_provider(answer.contentType,
                                     [source = std::move(answer.chunks)](size_t offset, httplib::DataSink& sink) {
                                       HttpSink out{[&sink](const char* d, size_t n) { return sink.write(d, n); },
                                                    [&sink] { sink.done(); }};
                                       return source(offset, out);
                                     });
  } else if (!answer.body.empty() || !answer.contentType.empty()) {
    // An answer with neither body nor type skips this and goes out with just its status and
    // headers.
    res.set_content(answer.body, answer.contentType);
  }
}

httplib::Server::Handler adapt(HttpHandler handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    HttpResponse answer;
    handler(requestOf(req), answer);
    writeAnswer(std::move(answer), res);
  };
}

}  // namespace

struct HttpFake::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<RecordedRequest> requests;
};

HttpFake::HttpFake() : impl_(std::make_unique<Impl>()) {
  // Recorded once the handler has run and before the answer is written: a
  // logger runs after the answer has gone out, so a client could see the
  // answer before its request counts.
  impl_->server.set_post_routing_handler([impl = impl_.get()](const httplib::Request& req, httplib::Response&) {
    RecordedRequest r{req.method, req.path, req.body, {}, req.target};
    r.headers.insert(req.headers.begin(), req.headers.end());
    // The header copy is made before locking, so the mutex is held only for the append.
    std::lock_guard lock(impl->mutex);
    impl->requests.push_back(std::move(r));
  });
}

HttpFake::~HttpFake() { stop(); }

void HttpFake::onGet(const std::string& pathPattern, HttpHandler handler) {
  impl_->server.Get(pathPattern, adapt(std::move(handler)));
}

void HttpFake::onPost(const std::string& pathPattern, HttpHandler handler) {
  impl_->server.Post(pathPattern, adapt(std::move(handler)));
}

void HttpFake::onDelete(const std::string& pathPattern, HttpHandler handler) {
  impl_->server.Delete(pathPattern, adapt(std::move(handler)));
}

void HttpFake::onPut(const std::string& pathPattern, HttpHandler handler) {
  impl_->server.Put(pathPattern, adapt(std::move(handler)));
}

bool HttpFake::start() {
  // Each answer leaves at once: with Nagle's delay on, a small answer after
  // its head waits for the peer's delayed acknowledgement, about 40 ms a
  // request. (Debian's library is built, so the option must be set here.)
  impl_->server.set_tcp_nodelay(true);
  // Binding happens here, not on the thread, so the port is known and a failure can be returned
  // before anything runs.
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void HttpFake::stop() {
  // False before a start and after a join, which lets the destructor call stop() again harmlessly.
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

QUrl HttpFake::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }

std::vector<RecordedRequest> HttpFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, so a test can walk it while the server goes on recording.
  return impl_->requests;
}

size_t HttpFake::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

}  // namespace pnd::test
