#pragma once

// A lazy, single-listener stream of events for coroutine callers:
//
//   ChatStream s = client->streamChat(...);
//   while (auto event = co_await s.next()) { ... }   // throws on failure
//   s.cancel();                                      // or just drop s
//
// Nothing starts until the first next(). cancel() (and dropping the stream)
// stops it at once: the request is aborted, a waiting next() gives none on
// the next turn of the event loop, nothing more is delivered.

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pnd {

// A flag with hooks, shared by copies; cancel() runs every hook once.
class CancelToken {
 public:
  CancelToken() : s_(std::make_shared<State>()) {}
  void cancel() const {
    if (s_->cancelled) return;
    s_->cancelled = true;
    auto hooks = std::move(s_->hooks);
    s_->hooks.clear();
    for (auto& [id, hook] : hooks) hook();
  }
  bool isCancelled() const { return s_->cancelled; }
  // Runs `hook` on cancel, or at once when already cancelled.
  int onCancel(std::function<void()> hook) const {
    if (s_->cancelled) {
      hook();
      return -1;
    }
    const int id = s_->next++;
    s_->hooks.emplace(id, std::move(hook));
    return id;
  }
  void removeHook(int id) const { s_->hooks.erase(id); }

 private:
  struct State {
    bool cancelled = false;
    int next = 0;
    std::map<int, std::function<void()>> hooks;
  };
  std::shared_ptr<State> s_;
};

// Removes a cancel hook when the scope ends.
class CancelHookGuard {
 public:
  CancelHookGuard(CancelToken token, std::function<void()> hook) : token_(std::move(token)) {
    id_ = token_.onCancel(std::move(hook));
  }
  ~CancelHookGuard() { token_.removeHook(id_); }
  CancelHookGuard(const CancelHookGuard&) = delete;
  CancelHookGuard& operator=(const CancelHookGuard&) = delete;

 private:
  CancelToken token_;
  int id_;
};

namespace stream_detail {

template <class T>
struct State {
  std::deque<T> items;
  bool started = false;
  bool finished = false;
  std::exception_ptr error;
  CancelToken token;
  std::coroutine_handle<> consumer;
  std::function<void(std::shared_ptr<State>)> starter;

  bool cancelled() const { return token.isCancelled(); }
  void wakeConsumer() {
    if (!consumer) return;
    auto h = consumer;
    consumer = {};
    h.resume();
  }
};

template <class T>
struct WaitForItem {
  State<T>* state;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept { state->consumer = h; }
  void await_resume() const noexcept {}
};

}  // namespace stream_detail

// The producer's side of a stream.
template <class T>
class StreamSink {
 public:
  explicit StreamSink(std::shared_ptr<stream_detail::State<T>> s) : s_(std::move(s)) {}
  void push(T item) const {
    if (s_->cancelled() || s_->finished || s_->error) return;
    s_->items.push_back(std::move(item));
    s_->wakeConsumer();
  }
  void fail(std::exception_ptr error) const {
    if (s_->cancelled() || s_->finished || s_->error) return;
    s_->error = std::move(error);
    s_->wakeConsumer();
  }
  void finish() const {
    if (s_->cancelled() || s_->finished || s_->error) return;
    s_->finished = true;
    s_->wakeConsumer();
  }
  bool cancelled() const { return s_->cancelled(); }
  const CancelToken& token() const { return s_->token; }

 private:
  std::shared_ptr<stream_detail::State<T>> s_;
};

template <class T>
class EventStream {
 public:
  using Starter = std::function<void(StreamSink<T>)>;

  EventStream() = default;
  explicit EventStream(Starter starter) : s_(std::make_shared<stream_detail::State<T>>()) {
    s_->starter = [starter = std::move(starter)](std::shared_ptr<stream_detail::State<T>> st) {
      starter(StreamSink<T>(std::move(st)));
    };
  }
  // A stream that fails when first listened to.
  static EventStream failing(std::exception_ptr error) {
    return EventStream([error](StreamSink<T> sink) { sink.fail(error); });
  }

  EventStream(EventStream&& other) noexcept : s_(std::move(other.s_)) {}
  EventStream& operator=(EventStream&& other) noexcept {
    if (this != &other) {
      cancel();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() { cancel(); }

  // The next event; none once the stream ended or was cancelled. Rethrows
  // the stream's failure after the events before it.
  QCoro::Task<std::optional<T>> next() {
    auto st = s_;
    if (!st) co_return std::nullopt;
    if (!st->started && !st->cancelled()) {
      st->started = true;
      auto starter = std::move(st->starter);
      try {
        starter(st);
      } catch (...) {
        if (!st->error) st->error = std::current_exception();
      }
    }
    while (st->items.empty() && !st->finished && !st->error && !st->cancelled())
      co_await stream_detail::WaitForItem<T>{st.get()};
    if (st->cancelled()) co_return std::nullopt;
    if (!st->items.empty()) {
      T item = std::move(st->items.front());
      st->items.pop_front();
      co_return item;
    }
    if (st->error) std::rethrow_exception(st->error);
    co_return std::nullopt;
  }

  void cancel() {
    auto st = s_;
    if (!st || st->cancelled()) return;
    st->token.cancel();
    st->items.clear();
    // The waiting listener learns of it on the next turn of the loop, never
    // inside this call (its frame may own this stream).
    if (st->consumer && QCoreApplication::instance())
      QMetaObject::invokeMethod(QCoreApplication::instance(), [st] { st->wakeConsumer(); }, Qt::QueuedConnection);
  }

  bool isCancelled() const { return s_ && s_->cancelled(); }

 private:
  std::shared_ptr<stream_detail::State<T>> s_;
};

}  // namespace pnd
