/*
 * Helpers for tests of asynchronous code and files: Started runs a task in the background and
 * holds its result, and two functions read and write whole files.
 */
#pragma once

#include "log_capture.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace pnd::test {

// Starts a task and keeps its result when it ends, so several can run at once.
template <typename T>
class Started {
 public:
  explicit Started(QCoro::Task<T> task) : slot_(std::make_shared<std::optional<T>>()) { run(std::move(task), slot_); }
  bool done() const { return slot_->has_value(); }
  T& value() { return **slot_; }

 private:
  // The coroutine owns a share of the slot, so it may outlive its Started object. If the task
  // throws, the slot stays empty and done() stays false; value() needs done() first.
  static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> slot) {
    slot->emplace(co_await std::move(task));
  }
  std::shared_ptr<std::optional<T>> slot_;
};

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

}  // namespace pnd::test
