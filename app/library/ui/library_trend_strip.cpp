/*
 * Shows how many words were written on each of the last 30 days, as a row of bars with a total
 * above. reload() starts a coroutine that reads the counts on a worker thread, stores them and
 * calls refresh(), which hands days and counts to the bars and rewrites the total. Until the first
 * read lands the counts are an empty optional, shown as a loading text. A generation number,
 * raised by each load, lets the newest load alone store its result.
 */
#include "library/ui/library_trend_strip.h"

#include "core/error_hooks.h"
#include "core/text.h"
#include "library/shelf_texts.h"
#include "library/ui/shelf_dialogs.h"
#include "library/ui/shelf_tiles.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/painters.h"
#include "shell/ui/workspace/window_frame.h"

#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>

namespace pnd {

// Paints the day cells and answers their tooltips. It keeps its own copies of the days and counts,
// so a change in the strip appears only after setData().
class TrendBars : public QWidget {
 public:
  explicit TrendBars(QWidget* parent) : QWidget(parent) {
    setFixedHeight(10);
    setMouseTracking(true);
  }
  void setData(QList<QDate> days, std::optional<QMap<QDate, qint64>> perDay) {
    days_ = std::move(days);
    perDay_ = std::move(perDay);
    update();
  }

 protected:
  // Splits the width evenly after taking out the 2 px gaps: 30 days in 358 px give (358 - 58) / 30
  // = 10 px a cell, and cell 1 starts at 12. Painting and tooltip hit tests share this geometry.
  QRectF cell(int i) const {
    const double gap = 2;
    const double w = (width() - gap * (days_.size() - 1)) / std::max<qsizetype>(1, days_.size());
    return QRectF(i * (w + gap), 0, w, height());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette pal = AppPalette::of(this);
    const double radius = pal.metrics().radiusSmall;
    qint64 max = 0;
    if (perDay_)
      for (qint64 v : *perDay_) max = std::max(max, v);
    for (int i = 0; i < days_.size(); ++i) {
      const QRectF r = cell(i).adjusted(0.5, 0.5, -0.5, -0.5);
      // A day without an entry gets a dashed outline, while a recorded zero gets a faint solid
      // fill.
      const std::optional<qint64> words = perDay_ && perDay_->contains(days_[i]) ? std::optional(perDay_->value(days_[i])) : std::nullopt;
      if (!words) {
        QPainterPath outline;
        outline.addRoundedRect(r, radius, radius);
        strokeDashed(p, outline, pal.border, 2, 2);
        continue;
      }
      // Opacity runs from 0.25 to 0.95 relative to the largest count: with a maximum of 2000, a
      // day of 1000 words gets 0.25 + 0.7 * 0.5 = 0.6. The max < 1 test also avoids dividing by
      // zero.
      const double opacity = (max < 1 || *words < 1) ? 0.25 : 0.25 + 0.7 * std::clamp(double(*words) / max, 0.0, 1.0);
      QColor fill = qcolor(pal.accent);
      fill.setAlphaF(opacity);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(r, radius, radius);
    }
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(e);
      for (int i = 0; i < days_.size(); ++i)
        if (cell(i).contains(help->pos())) {
          QToolTip::showText(help->globalPos(), tooltipFor(i), this);
          return true;
        }
    }
    return QWidget::event(e);
  }

 public:
  QString tooltipFor(int i) const {
    const QDate d = days_.value(i);
    QString text = d.toString(QStringLiteral("MM-dd")) + QStringLiteral(" · ");
    if (perDay_ && perDay_->contains(d)) return text + formatThousands(perDay_->value(d)) + QStringLiteral(" 字");
    return text + QStringLiteral("无记录");
  }

 private:
  QList<QDate> days_;
  std::optional<QMap<QDate, qint64>> perDay_;
};

LibraryTrendStrip::LibraryTrendStrip(std::function<QString()> worksRoot, LocalClock clock, QWidget* parent)
    : QWidget(parent), worksRoot_(std::move(worksRoot)), clock_(std::move(clock)) {
  setObjectName(QStringLiteral("library-trend-strip"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 8, 0, 8);
  col->setSpacing(4);
  auto* head = new QHBoxLayout;
  head->addWidget(plainText(QStringLiteral("近 30 天写作"), this, "secondary"));
  head->addStretch(1);
  total_ = plainText(QStringLiteral("读取中…"), this, "tertiary", "12");
  total_->setObjectName(QStringLiteral("library-trend-total"));
  head->addWidget(total_);
  col->addLayout(head);
  bars_ = new TrendBars(this);
  bars_->setObjectName(QStringLiteral("library-trend-bars"));
  col->addWidget(bars_);
  col->addWidget(plainText(QStringLiteral("从今天开始记录 · 更早的数据没有留存，无法追溯"), this, "tertiary", "12"));
  // Needs total_ and bars_ to exist already. It only shows the loading state; reading starts with
  // reload().
  refresh();
}

// Oldest day first, today last. An empty clock falls back to the system time.
QList<QDate> LibraryTrendStrip::days() const {
  const QDate today = (clock_ ? clock_() : QDateTime::currentDateTime()).date();
  QList<QDate> out;
  for (int i = 29; i >= 0; --i) out.append(today.addDays(-i));
  return out;
}

void LibraryTrendStrip::refresh() {
  bars_->setData(days(), perDay_);
  if (!perDay_) {
    total_->setText(QStringLiteral("读取中…"));
    return;
  }
  qint64 sum = 0;
  for (qint64 v : *perDay_) sum += v;
  total_->setText(QStringLiteral("合计 ") + formatThousands(sum) + QStringLiteral(" 字"));
}

void LibraryTrendStrip::reload() { spawnGuarded(load(), QStringLiteral("library trend strip")); }

QCoro::Task<void> LibraryTrendStrip::load() {
  QPointer<LibraryTrendStrip> self(this);
  const int generation = ++generation_;
  const WritingStatsReader reader(clock_);
  const QString root = worksRoot_ ? worksRoot_() : QString();
  // The worker gets copies of the reader and the root, so it never touches the widget from another
  // thread.
  auto reading = QtConcurrent::run([reader, root] { return reader.readWorksDays(root); });
  QMap<QDate, qint64> perDay = co_await std::move(reading);
  // The widget may be gone after the wait, so self is tested before generation_ is read. If two
  // loads overlap, the first holds 1 while the member is 2, and its result is dropped whichever
  // finishes last.
  if (!self || generation != generation_) co_return;
  perDay_ = std::move(perDay);
  refresh();
  Q_EMIT loaded();
}

}  // namespace pnd
