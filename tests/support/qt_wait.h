#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <optional>

namespace pnd::test {

// How long a wait for something that must happen may take. The whole suite
// runs in parallel on a loaded machine, and a window manager or a second
// process can be starved for seconds; a wait ends as soon as its condition
// holds, so only a real failure ever costs the whole deadline.
inline constexpr int kPatienceMs = 30000;

// Runs the event loop until `condition` holds or the time is up; the answer
// is the condition's last value.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kPatienceMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

namespace detail {
// A task that overran its time is a failure, but it still refers to the
// caller's locals: it is given a while longer to end before the caller's
// frame goes away, so one slow test cannot crash the ones after it.
inline void awaitDone(const bool& done, int timeoutMs) {
  if (waitUntil([&] { return done; }, timeoutMs)) return;
  waitUntil([&] { return done; }, 60000);
  throw std::runtime_error("task did not finish in time");
}
}  // namespace detail

// Runs a task to its end on the event loop and gives its value; a task that
// fails rethrows its own exception at once (never the overrun of the wait).
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 30000) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  auto runner = [&]() -> QCoro::Task<void> {
    try {
      result.emplace(co_await std::move(task));
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  };
  auto t = runner();
  detail::awaitDone(done, timeoutMs);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void runTask(QCoro::Task<void> task, int timeoutMs = 30000) {
  std::exception_ptr failure;
  bool done = false;
  auto runner = [&]() -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  };
  auto t = runner();
  detail::awaitDone(done, timeoutMs);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace pnd::test
