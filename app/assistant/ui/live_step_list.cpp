/*
 * Draws a reply's steps as rows in a scroll area and updates them in place while the reply is
 * streaming. Each setSteps call filters the steps, compares them by index with the remembered row
 * states, and rebuilds only rows whose kind or spinner changed. Scrolling is settled later,
 * because the scroll range is known only after layout: the scroll bar's signals and a zero-delay
 * timer share the at-end flag, the pending jump and the offset to restore. A caller that wants an
 * old position back must call keepPlace before setSteps.
 */
#include "assistant/ui/live_step_list.h"

#include "shell/app_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {

namespace {

// Pixels from the bottom that still count as the end: with a maximum of 500, a value of 476 is at
// the end and 475 is not.
constexpr int kEndTolerance = 24;
constexpr qsizetype kStreamTail = 80;
constexpr qsizetype kThinkingTail = 140;

// Views, not copies: a streamed step's text may be megabytes long, and
// only its end is shown.
QStringView trimmedEnd(QStringView s) {
  qsizetype n = s.size();
  while (n > 0 && s.at(n - 1).isSpace()) --n;
  return s.left(n);
}

// The limit counts UTF-16 units, without the ellipsis. For 200 units and n = 80 the cut is at 120;
// if that unit is the second half of a pair, it moves to 121 and 79 units remain.
QString tail(QStringView s, qsizetype n) {
  if (s.size() <= n) return s.toString();
  qsizetype from = s.size() - n;
  if (s.at(from).isLowSurrogate() && from > 0) ++from;  // never start inside a pair
  return QStringLiteral("…") + s.mid(from);
}

bool spins(const QString& kind) {
  return kind == QStringLiteral("running") || kind == QStringLiteral("stream") || kind == QStringLiteral("stream_thinking");
}

}  // namespace

QList<TimelineStep> shownLiveSteps(const QList<TimelineStep>& steps) {
  QList<TimelineStep> out;
  out.reserve(steps.size());
  for (int i = 0; i < steps.size(); ++i) {
    const TimelineStep& s = steps[i];
    // Only a thinking step directly before the final one is dropped, and only if the texts match
    // apart from outer white space. Row numbers therefore count the filtered list, not the
    // caller's.
    if (s.kind == QStringLiteral("thinking") && i + 1 < steps.size() && steps[i + 1].kind == QStringLiteral("final") &&
        s.text.trimmed() == steps[i + 1].text.trimmed())
      continue;
    out.append(s);
  }
  return out;
}

QString liveStepRowText(const TimelineStep& step, MicroTime now) {
  if (step.kind == QStringLiteral("final")) return QStringLiteral("写完了，回答在下面");
  if (step.kind == QStringLiteral("stream"))
    return QStringLiteral("正在写：") + tail(trimmedEnd(step.text), kStreamTail);
  if (step.kind == QStringLiteral("stream_thinking"))
    return QStringLiteral("深度思考：") + tail(trimmedEnd(step.text), kThinkingTail);
  if (step.kind == QStringLiteral("running") && step.startedAt) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *step.startedAt).count();
    // Whole seconds, rounded down: 2.9 s shows 2. A start time later than `now` would give a
    // negative count and shows 0.
    return step.text + QStringLiteral("（已 ") + QString::number(std::max<int64_t>(0, seconds)) + QStringLiteral(" 秒）");
  }
  return step.text;
}

QString liveStepIcon(const QString& kind) {
  if (kind == QStringLiteral("tool")) return QStringLiteral("✓");
  if (kind == QStringLiteral("error")) return QStringLiteral("⚠");
  if (kind == QStringLiteral("retry")) return QStringLiteral("⟳");
  if (kind == QStringLiteral("final")) return QStringLiteral("⚑");
  if (kind == QStringLiteral("fallback")) return QStringLiteral("⇄");
  if (kind == QStringLiteral("waiting")) return QStringLiteral("?");
  if (kind == QStringLiteral("stream")) return QStringLiteral("✎");
  if (kind == QStringLiteral("stream_thinking")) return QStringLiteral("⚙");
  return QStringLiteral("…");
}

QString liveStepSignature(const QList<TimelineStep>& steps) {
  if (steps.isEmpty()) return {};
  // Three steps ending in a streamed text of 120 units give "3:stream:120", so growth is noticed
  // without keeping or comparing the text itself.
  return QString::number(steps.size()) + u':' + steps.last().kind + u':' + QString::number(steps.last().text.size());
}

LiveStepList::LiveStepList(QWidget* parent) : QScrollArea(parent) {
  setObjectName(QStringLiteral("ai-step-list"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_ = new QWidget;
  rows_->setAutoFillBackground(false);
  layout_ = new QVBoxLayout(rows_);
  layout_->setContentsMargins(0, 0, 4, 0);
  layout_->setSpacing(3);
  // This stretch stays the last layout item and keeps the rows at the top. rowCount and the
  // insertion of new rows both rely on it being there.
  layout_->addStretch(1);
  setWidget(rows_);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    atEnd_ = verticalScrollBar()->maximum() - v <= kEndTolerance;
  });
  // The rows are laid out after they were set: the place kept, or the end,
  // is taken once the range is known.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
    QScrollBar* bar = verticalScrollBar();
    if (restore_) {
      // setValue would clamp to the present maximum and lose the place, so a range that is still
      // too short is waited out. To restore 300, a maximum of 120 is skipped; at 450 the bar goes
      // to 300, and the 150 left below it mean not at the end.
      if (max < *restore_) return;
      const int to = *std::exchange(restore_, std::nullopt);
      bar->setValue(to);
      atEnd_ = max - to <= kEndTolerance;
      return;
    }
    // A growing range does not move the bar, so atEnd_ still tells where the writer was before the
    // rows grew.
    if (jumpPending_ && atEnd_ && max > bar->value()) bar->setValue(max);
  });
}

void LiveStepList::keepPlace(bool atEnd, int offset) {
  atEnd_ = atEnd;
  // The offset matters only away from the end; at the end the normal jump does the work.
  if (!atEnd) restore_ = offset;
}

int LiveStepList::offset() const { return verticalScrollBar()->value(); }

int LiveStepList::rowCount() const { return layout_->count() - 1; }

QSize LiveStepList::sizeHint() const {
  return {200, std::min(160, rows_->sizeHint().height() + 4)};
}

QFrame* LiveStepList::makeRow(int i, const TimelineStep& s, bool spinning, const QString& text) {
  const AppPalette p = AppPalette::of(this);
  auto* row = new QFrame(rows_);
  row->setObjectName(QStringLiteral("ai-step-") + QString::number(i));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(s.kind == QStringLiteral("error") ? 4 : 0, 1, 4, 1);
  h->setSpacing(6);
  QRgb iconColor = p.textTertiary, textColor = p.textTertiary;
  if (s.kind == QStringLiteral("error")) iconColor = textColor = StatusColors::error;
  else if (s.kind == QStringLiteral("retry")) iconColor = textColor = StatusColors::caution;
  else if (s.kind == QStringLiteral("final")) iconColor = 0xFF16A34A;
  else if (s.kind == QStringLiteral("waiting")) { iconColor = p.accent; textColor = p.textPrimary; }
  else if (spins(s.kind)) textColor = p.textPrimary;
  auto* mark = new QLabel(spinning ? QStringLiteral("◌") : liveStepIcon(s.kind), row);
  mark->setObjectName(spinning ? QStringLiteral("ai-step-spinner") : QStringLiteral("ai-step-icon"));
  mark->setFixedWidth(12);
  mark->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  mark->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(iconColor)));
  auto* label = new QLabel(text, row);
  label->setObjectName(QStringLiteral("ai-step-text"));
  // Step text is shown literally, so markup in it is not taken for rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(textColor)));
  h->addWidget(mark, 0, Qt::AlignTop);
  h->addWidget(label, 1);
  // The selector names this row because QLabel is a QFrame too; a style without it would put the
  // border around the icon and the text as well.
  if (s.kind == QStringLiteral("error"))
    row->setStyleSheet(QStringLiteral("#%1{border:1px solid %2;border-radius:6px;}")
                           .arg(row->objectName(), cssColor(withAlpha(StatusColors::error, 0.6))));
  return row;
}

void LiveStepList::setSteps(const QList<TimelineStep>& all, bool live, MicroTime now) {
  const QList<TimelineStep> steps = shownLiveSteps(all);
  // A row whose kind and spinner stay changes only its text: a streamed
  // step grows without its rows being made again.
  for (int i = 0; i < steps.size(); ++i) {
    const TimelineStep& s = steps[i];
    const bool spinning = live && spins(s.kind);
    const QString text = liveStepRowText(s, now);
    if (i < rowState_.size() && rowState_[i].kind == s.kind && rowState_[i].spinning == spinning) {
      // Setting the label only on a real difference spares a new layout on each update.
      if (rowState_[i].text->text() != text) rowState_[i].text->setText(text);
      continue;
    }
    QFrame* row = makeRow(i, s, spinning, text);
    if (i < rowState_.size()) {
      // Layout index and rowState_ index must stay equal. The new row goes in at i and pushes the
      // old one down; deleting the old widget also takes it out of the layout, so later rows
      // return to their places.
      layout_->insertWidget(i, row);
      delete rowState_[i].row;
      rowState_[i] = {s.kind, spinning, row, row->findChild<QLabel*>(QStringLiteral("ai-step-text"))};
    } else {
      layout_->insertWidget(layout_->count() - 1, row);
      rowState_.append({s.kind, spinning, row, row->findChild<QLabel*>(QStringLiteral("ai-step-text"))});
    }
  }
  while (rowState_.size() > steps.size()) delete rowState_.takeLast().row;
  // Taken from the unfiltered steps, and compared only after the rows are up to date.
  const QString signature = liveStepSignature(all);
  const bool changed = signature != signature_;
  signature_ = signature;
  // A scroll area asks for almost nothing by itself: the rows (up to the
  // section's 160 px) are what it needs.
  setMinimumHeight(std::min(160, rows_->sizeHint().height() + 4));
  updateGeometry();
  // A waiting restore wins over the jump, otherwise the list would leave the place it is about to
  // take back.
  jumpPending_ = changed && atEnd_ && !restore_;
  if (jumpPending_) {
    QPointer<LiveStepList> self(this);
    // Runs once control is back in the event loop. The writer may have scrolled up in the
    // meantime, so atEnd_ is tested again.
    QTimer::singleShot(0, this, [self] {
      if (!self || !self->atEnd_) return;
      QScrollBar* bar = self->verticalScrollBar();
      if (bar->maximum() > bar->value()) bar->setValue(bar->maximum());
    });
  }
}

}  // namespace pnd
