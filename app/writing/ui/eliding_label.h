#pragma once
// A one-line label that shows as much of its text as its width allows,
// elided again at every resize: a text elided once, while the label was
// still hidden or narrow, would stay cut for good.
#include <QLabel>
#include <QLayout>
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
    if (full_ == text && !toolTip().isEmpty()) return;
    full_ = text;
    setToolTip(text);
    if (hintFromText_) {
      // The width follows the text now, so the cut is made at the width
      // the label will have, not at the one the old text had.
      updateGeometry();
      if (parentWidget() && parentWidget()->layout()) parentWidget()->layout()->activate();
    }
    elide();
  }
  const QString& fullText() const { return full_; }
  // Where the cut goes (the end unless told); with `hintFromText` the label
  // asks the layout for its whole text's width and gives way below it.
  void setElideMode(Qt::TextElideMode mode, bool hintFromText = false) {
    mode_ = mode;
    hintFromText_ = hintFromText;
    if (hintFromText) setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    elide();
  }
  QSize sizeHint() const override {
    if (!hintFromText_) return QLabel::sizeHint();
    return QSize(fontMetrics().horizontalAdvance(full_) + 4, QLabel::sizeHint().height());
  }
  QSize minimumSizeHint() const override {
    if (!hintFromText_) return QLabel::minimumSizeHint();
    return QSize(40, QLabel::minimumSizeHint().height());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  void elide() {
    setText(fontMetrics().elidedText(full_, mode_, qMax(40, width())));
  }
  QString full_;
  Qt::TextElideMode mode_ = Qt::ElideRight;
  bool hintFromText_ = false;
};

}  // namespace pnd
