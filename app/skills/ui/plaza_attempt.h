#pragma once

// A library call awaited without letting its failure escape: the value, the
// ApiError to show, or anything else, which the caller passes on after it
// has cleared its busy marks.

#include "core/server_api.h"

#include <QCoro/QCoroTask>
#include <exception>
#include <optional>
#include <variant>

namespace pnd {

template <typename T>
struct PlazaAttempt {
  std::optional<T> value;
  std::optional<ApiError> error;
  std::exception_ptr unexpected;
  void rethrowUnexpected() const {
    if (unexpected) std::rethrow_exception(unexpected);
  }
};

template <typename T>
QCoro::Task<PlazaAttempt<T>> attemptPlaza(QCoro::Task<T> task) {
  PlazaAttempt<T> out;
  try {
    out.value = co_await std::move(task);
  } catch (const ApiError& e) {
    out.error = e;
  } catch (...) {
    out.unexpected = std::current_exception();
  }
  co_return out;
}

inline QCoro::Task<PlazaAttempt<std::monostate>> attemptPlazaVoid(QCoro::Task<void> task) {
  PlazaAttempt<std::monostate> out;
  try {
    co_await std::move(task);
    out.value = std::monostate{};
  } catch (const ApiError& e) {
    out.error = e;
  } catch (...) {
    out.unexpected = std::current_exception();
  }
  co_return out;
}

}  // namespace pnd
