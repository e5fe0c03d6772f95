#pragma once
// A one-line label that shows as much of its text as its width allows,
// elided again at every resize: a text elided once, while the label was
// still hidden or narrow, would stay cut for good.
#include <QLabel>
#include <QResizeEvent>

namespace pnd {

class ElidingLabel : public QLabel {
 public:
  // Its width comes from the layout, never from the text it shows.
  explicit ElidingLabel(QWidget* parent = nullptr) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    elide();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, qMax(40, width()))); }
  QString full_;
};

}  // namespace pnd
