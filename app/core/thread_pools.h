#pragma once

// A pool of threads of its own for one kind of background work, apart from
// the shared pool, kept for the program's life. With one thread its tasks run
// in the order they were queued.

#include <QThreadPool>

namespace pnd {

inline QThreadPool* ownThreadPool(int maxThreads) {
  auto* pool = new QThreadPool();
  pool->setMaxThreadCount(maxThreads);
  return pool;
}

}  // namespace pnd
