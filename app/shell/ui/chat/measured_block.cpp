#include "shell/ui/chat/measured_block.h"

#include <QEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QString>
#include <algorithm>
#include <cstdint>

namespace pnd {

MeasuredBlock::MeasuredBlock(QWidget* parent, std::function<int()> fallbackWidth)
    : QWidget(parent), fallbackWidth_(std::move(fallbackWidth)) {}

bool MeasuredBlock::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  // An entry's size changes with new content, a fold, and the theme's fonts.
  if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show || e->type() == QEvent::FontChange ||
      e->type() == QEvent::StyleChange)
    remeasure();
  return handled;
}

void MeasuredBlock::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (e->size().width() != e->oldSize().width()) remeasure();
}

int MeasuredBlock::measured() const {
  const int w = width() > 0 || !fallbackWidth_ ? width() : fallbackWidth_();
  if (height_ < 0 && layout()) {
    // Never below what the entries need at least (a block whose entries
    // report no height for a width answers -1 here).
    height_ = std::max(layout()->totalHeightForWidth(std::max(1, w)), layout()->totalMinimumSize().height());
  }
  if (height_ < 0) height_ = 0;
  return height_;
}

void MeasuredBlock::remeasure() {
  const int before = height_;
  height_ = -1;
  if (measured() != before) updateGeometry();
}

int estimatedWrappedLines(const QString& text, int width, int wide, int narrow) {
  width = std::max(width, wide);
  int lines = 0;
  int64_t run = 0;
  for (const QChar c : text) {
    if (c == u'\n') {
      lines += 1 + int(run / width);
      run = 0;
      continue;
    }
    run += c.unicode() >= 0x2E80 ? wide : narrow;
  }
  return lines + 1 + int(run / width);
}

}  // namespace pnd
