#pragma once
// The chapter list of both dialogs: 48-pixel rows with the title (two lines
// at most) and a check box. A mouse press on a row starts painting at once;
// a touch paints after a 400 ms long press, a short tap ticks one row.
#include "dissect/chapter_selection.h"

#include <QList>
#include <QPointF>
#include <QScrollArea>
#include <QStringList>
#include <functional>

class QCheckBox;
class QTimer;
class QVBoxLayout;

namespace pnd {

inline constexpr int kChapterRowHeight = 48;

class ChapterPickList : public QScrollArea {
 public:
  // Keys: prefix + index for a row, checkPrefix + index for its box.
  ChapterPickList(const QString& key, QString rowPrefix, QString checkPrefix, ChapterSelection* selection,
                  QWidget* parent);
  void setTitles(const QStringList& titles);
  // Reflects the selection (after any change from outside).
  void refresh();
  void setLocked(bool locked);
  // Called after every change the list made to the selection.
  std::function<void()> onChanged;

  // The row under a point of the viewport: floor((y + scroll) ÷ 48), kept
  // to the rows in view; -1 for none.
  int rowAt(double viewportY) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  double viewportY(QObject* watched, QPointF pos) const;
  void changed();

  QString rowPrefix_;
  QString checkPrefix_;
  ChapterSelection* selection_;
  QWidget* column_;
  QVBoxLayout* rows_;
  QList<QCheckBox*> checks_;
  bool locked_ = false;
  // A touch waiting for its long press.
  QTimer* longPress_;
  bool touchPending_ = false;
  bool touchPainting_ = false;
  double touchStartY_ = 0;
  double touchY_ = 0;
};

}  // namespace pnd
