#pragma once

// The navigation rail down the window's left edge: the logo cell (a caption
// like the title bar's: drag to move, double click to maximise or restore,
// right click for the window menu), the destinations, and at the foot the
// community, tutorial and settings items.

#include "shell/shell_enums.h"

#include <QList>
#include <QWidget>

namespace pnd {

class RailItem;

// The navigation rail.
class AppRail : public QWidget {
  Q_OBJECT
 public:
  explicit AppRail(QWidget* parent = nullptr);
  void setSelection(AppRailSelection selection);
  // The item with this key leads to a part that is not there yet.
  void setItemNotReady(const QString& key, const QString& tooltip);
  AppRailSelection selection() const { return selection_; }

 Q_SIGNALS:
  void destinationChosen(AppRailDestination destination);
  void settingsChosen();
  void communityChosen();
  void tutorialChosen();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AppRailSelection selection_ = AppRailSelection::workbench;
  QList<RailItem*> items_;
};

}  // namespace pnd
