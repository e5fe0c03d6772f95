/*
 * Declares a layout whose height depends on its width: heightForWidth() and setGeometry() run the
 * same arrange(), so the measured height and the real placement agree.
 */
#pragma once

// A row of small controls that wraps onto further lines when narrow.

#include <QLayout>
#include <QList>

namespace pnd {

class FlowRow : public QLayout {
 public:
  explicit FlowRow(QWidget* parent, int hSpacing = 8, int vSpacing = 4);
  ~FlowRow() override;
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return items_.value(i); }
  // Qt's layout code walks items until it gets null, so an index out of range must give null here
  // and in itemAt().
  QLayoutItem* takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }
  // The minimum is the widest single item, not the whole row, which leaves the parent free to
  // narrow the row until it wraps.
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& rect, bool apply) const;
  QList<QLayoutItem*> items_;
  int h_, v_;
};

}  // namespace pnd
