/*
 * Collects log lines in a list that tests can search, by installing a log sink for the object's
 * lifetime.
 */
#pragma once

#include "core/log.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace pnd::test {

// Captures every log line while alive.
class LogCapture {
 public:
  LogCapture() {
    // The lambda shares ownership of the list and holds no pointer to this object.
    setLogSink([lines = lines_](const QString& line) { lines->append(line); });
  }
  ~LogCapture() { setLogSink({}); }
  const QStringList& lines() const { return *lines_; }
  bool contains(const QString& piece) const {
    for (const QString& l : *lines_)
      if (l.contains(piece)) return true;
    return false;
  }
  // Counts matching lines, not occurrences within one.
  int count(const QString& piece) const {
    int n = 0;
    for (const QString& l : *lines_)
      if (l.contains(piece)) ++n;
    return n;
  }

 private:
  std::shared_ptr<QStringList> lines_ = std::make_shared<QStringList>();
};

}  // namespace pnd::test
