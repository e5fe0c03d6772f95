#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>

namespace pnd {

// Installs the process's error hooks once: Qt's message handler (a qFatal is
// recorded in the crash log, then handed to the handler it replaced) and
// std::terminate (the pending exception is recorded, then the previous
// handler runs). Also points the crash log at the application support
// folder's "logs". Idempotent; never throws.
void installErrorHooks();
bool errorHooksInstalled();

// A few frames of the current thread's stack, one per line (best effort).
QString currentStackTrace();

// Runs `action` at an event-loop entry: whatever it throws goes to the crash
// log (source "zone") instead of escaping into the event loop. True when it
// ran without throwing.
bool runGuarded(const std::function<void()>& action, const QString& context = {});

// Starts a coroutine that nobody awaits; an exception escaping it goes to
// the crash log (source "zone"), never lost and never to std::terminate.
void spawnGuarded(QCoro::Task<void> task, QString context = {});
// The same for a task that gives a value nobody needs.
template <typename T>
void spawnGuarded(QCoro::Task<T> task, QString context = {}) {
  spawnGuarded(
      [](QCoro::Task<T> started) -> QCoro::Task<void> { co_await std::move(started); }(std::move(task)),
      std::move(context));
}

// Records the exception currently being handled (inside a catch block).
void recordCurrentException(const QString& source, const QString& context = {});

}  // namespace pnd
