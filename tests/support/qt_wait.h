#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

namespace pnd::test {

// Runs the event loop until `condition` holds or the time is up; the answer
// is the condition's last value.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return true;
}

// Runs a task to its end on the event loop and gives its value.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 10000) {
  std::optional<T> result;
  bool done = false;
  auto runner = [&]() -> QCoro::Task<void> {
    result.emplace(co_await std::move(task));
    done = true;
  };
  auto t = runner();
  waitUntil([&] { return done; }, timeoutMs);
  if (!done) throw std::runtime_error("task did not finish in time");
  return std::move(*result);
}

inline void runTask(QCoro::Task<void> task, int timeoutMs = 10000) {
  bool done = false;
  auto runner = [&]() -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
  };
  auto t = runner();
  waitUntil([&] { return done; }, timeoutMs);
  if (!done) throw std::runtime_error("task did not finish in time");
}

}  // namespace pnd::test
