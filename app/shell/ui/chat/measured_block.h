#pragma once

// A group of transcript entries that reports one cached height, so a
// transcript that builds only what is in sight re-lays out just the group
// that changed. The height is measured again when the content, the width,
// the fonts or the style change.

#include <QWidget>
#include <functional>

class QString;

namespace pnd {

class MeasuredBlock : public QWidget {
 public:
  // `fallbackWidth`: the width to measure at before the block has its own
  // (a new block has none; measured at one pixel every entry would wrap a
  // letter per line). Without one the block's own width is used.
  explicit MeasuredBlock(QWidget* parent, std::function<int()> fallbackWidth = {});
  bool hasHeightForWidth() const override { return false; }
  QSize sizeHint() const override { return {width(), measured()}; }
  QSize minimumSizeHint() const override { return {0, measured()}; }

 protected:
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int measured() const;
  void remeasure();

  std::function<int()> fallbackWidth_;
  mutable int height_ = -1;
};

// The wrapped lines of plain text in `width` pixels, estimated: wide (CJK)
// characters at `wide` pixels, the rest at `narrow`. For entries not built
// yet, whose place in the transcript needs a height.
int estimatedWrappedLines(const QString& text, int width, int wide, int narrow);

}  // namespace pnd
