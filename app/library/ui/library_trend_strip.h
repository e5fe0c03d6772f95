#pragma once
#include <functional>

// The band "近 30 天写作" of the shelf: one cell per day, the total, the note.

#include "library/writing_stats.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QMap>
#include <QWidget>
#include <optional>

class QLabel;

namespace pnd {

class TrendBars;

class LibraryTrendStrip : public QWidget {
  Q_OBJECT
 public:
  LibraryTrendStrip(std::function<QString()> worksRoot, LocalClock clock, QWidget* parent = nullptr);
  void reload();
  const std::optional<QMap<QDate, qint64>>& perDay() const { return perDay_; }
  QList<QDate> days() const;

 Q_SIGNALS:
  void loaded();

 private:
  QCoro::Task<void> load();
  void refresh();
  std::function<QString()> worksRoot_;
  LocalClock clock_;
  std::optional<QMap<QDate, qint64>> perDay_;
  QLabel* total_;
  class TrendBars* bars_;
  int generation_ = 0;
};

}  // namespace pnd
