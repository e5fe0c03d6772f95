#pragma once

// One asynchronous run that several callers await together: the channel
// resolution of one endpoint, the free-channel bootstrap, the official name
// fetch. A QCoro task can be awaited only once, so the run keeps its outcome
// here and wakes every waiter when it settles.

#include "core/error_hooks.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <exception>
#include <memory>
#include <optional>

namespace pnd {

class RunSignal : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void settled();
};

template <typename T>
class SharedRun {
 public:
  bool isDone() const { return done_; }

  // Starts `work` at once; its outcome is kept for every waiter.
  template <typename Work>
  static std::shared_ptr<SharedRun> start(Work work) {
    auto run = std::make_shared<SharedRun>();
    drive(run, std::move(work));
    return run;
  }

  // The outcome of the run (rethrows its failure).
  static QCoro::Task<T> wait(std::shared_ptr<SharedRun> run) {
    while (!run->done_) co_await qCoro(&run->signal_, &RunSignal::settled);
    if (run->error_) std::rethrow_exception(run->error_);
    if constexpr (!std::is_void_v<T>) co_return *run->value_;
  }

 private:
  template <typename Work>
  static void drive(std::shared_ptr<SharedRun> run, Work work) {
    spawnGuarded([](std::shared_ptr<SharedRun> r, Work w) -> QCoro::Task<void> {
      try {
        // A named task: g++ 12 destroys temporaries of a co_await
        // expression twice when the awaited call fails.
        auto task = w();
        if constexpr (std::is_void_v<T>)
          co_await std::move(task);
        else
          r->value_ = co_await std::move(task);
      } catch (...) {
        r->error_ = std::current_exception();
      }
      r->done_ = true;
      Q_EMIT r->signal_.settled();
    }(std::move(run), std::move(work)), QStringLiteral("SharedRun"));
  }

  struct Empty {};
  bool done_ = false;
  std::exception_ptr error_;
  std::conditional_t<std::is_void_v<T>, Empty, std::optional<T>> value_;
  RunSignal signal_;
};

}  // namespace pnd
