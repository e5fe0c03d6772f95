#pragma once

#include <QLabel>

namespace pnd {

// A plain-text label that shows at most `maxLines` lines and ends the last
// shown one with an ellipsis when the text does not fit. text() keeps the
// whole text.
class ClampedLabel : public QLabel {
  Q_OBJECT
 public:
  ClampedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The lines as they are drawn at `width`.
  QStringList layoutLines(int width) const;
  int maxLines_;
};

}  // namespace pnd
