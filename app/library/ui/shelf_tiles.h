#pragma once

// The shelf's pieces: a novel's card and row, the new-novel tile, and the
// grid that places the cards in columns.

#include "projects/project_enums.h"
#include "projects/store/cover_store.h"
#include "projects/store/project.h"
#include "shell/ui/workspace/window_frame.h"

#include <QFrame>
#include <QList>
#include <QWidget>
#include <functional>

class QToolButton;

namespace pnd {

// The style's spacing for a base gap, at this widget.
double styleGap(const QWidget* w, double base);
// A small icon button of the shelf.
QToolButton* shelfIconButton(Glyph glyph, const QString& tooltip, const QString& key, QWidget* parent);

// A grid card or the new-novel tile: the grid hands it its width and height.
class ShelfTile : public QFrame {
 public:
  using QFrame::QFrame;
  virtual void setTileSize(int width, int height);
};

// What a card or a row shows of one novel, and what its taps do.
struct NovelSurfaceInputs {
  Project project;
  ProjectCover cover;
  QString meta;
  qint64 today = 0;
  bool current = false;
  std::function<void()> onOpen;
  std::function<void(ProjectCardAction)> onAction;
};

ShelfTile* makeProjectCard(NovelSurfaceInputs in, QWidget* parent);
ShelfTile* makeNovelRow(NovelSurfaceInputs in, QWidget* parent);
ShelfTile* makeNewProjectTile(std::function<void()> onTap, QWidget* parent);

// The grid: columns of at least 156 wide, cards as high as their covers
// and two lines of text, the new-novel tile last.
class ShelfGrid : public QWidget {
 public:
  explicit ShelfGrid(QWidget* parent);
  // Tiles are placed once all are added (relayout), not one by one.
  void addTile(ShelfTile* tile);
  int columns() const { return columns_; }
  // Shows these tiles in this order and hides the others (a search
  // keystroke reorders the built cards instead of building them again).
  void showOnly(const QList<ShelfTile*>& tiles);
  void relayout();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QList<ShelfTile*> tiles_;
  int columns_ = 1;
};

}  // namespace pnd
