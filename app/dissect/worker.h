#pragma once
// Blocking work (reading and decoding a file of up to 20 MB) on a worker
// thread, awaited from the interface thread. A failure reaches the caller
// as the exception the work threw: QtConcurrent alone would hand back only
// QUnhandledException for anything that is not a QException.
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <utility>

namespace pnd {

template <typename Work>
auto onWorker(Work work) -> QCoro::Task<decltype(work())> {
  using T = decltype(work());
  using Outcome = std::pair<std::optional<T>, std::exception_ptr>;
  QFuture<Outcome> running = QtConcurrent::run([work]() -> Outcome {
    try {
      return {std::optional<T>(work()), nullptr};
    } catch (...) {
      return {std::nullopt, std::current_exception()};
    }
  });
  Outcome outcome = co_await running;
  if (outcome.second) std::rethrow_exception(outcome.second);
  co_return std::move(*outcome.first);
}

}  // namespace pnd
