#pragma once

// The home of the world simulation: the world lines stored on this machine
// (continue, rename, delete) and the world cards to start a new one from.

#include "world/world_card.h"
#include "world/world_records.h"

#include <QFrame>
#include <QPointer>
#include <functional>

class QVBoxLayout;

namespace pnd {

class ModelChannels;
class WorldChatController;

// A card's cover box, 16 : 9: the picture from the cover cache, scaled to
// cover the box; the placeholder (a book on a light accent ground) while
// the card has no usable address, while the picture loads and when it
// failed.
class WorldCardCover : public QFrame {
  Q_OBJECT
 public:
  WorldCardCover(const WorldCard& card, int radius, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return w * 9 / 16; }
  QSize sizeHint() const override { return {160, 90}; }
  bool showsPicture() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  int radius_;
  QString url_;
};

struct WorldLineTileInputs {
  WorldLine line;
  std::function<void()> onOpen, onRename, onDelete;
  bool isCurrent = false;
  QString boundNovelName;
  QString actionLabel;
  bool compact = false;
};
QWidget* makeWorldLineTile(const WorldLineTileInputs& in, QWidget* parent);

// What the lobby asks of the view that shows it.
struct WorldLobbyHost {
  std::function<void()> enterLine;
  std::function<void()> stayInLobby;  // after the current line was deleted
  std::function<void(QString)> showNotice;
  std::function<QString(const WorldLine&)> boundNovelName;
  ModelChannels* channels = nullptr;
};

class WorldLobby : public QFrame {
  Q_OBJECT
 public:
  WorldLobby(WorldChatController* controller, WorldLobbyHost host, QWidget* parent = nullptr);
  void rebuild();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  static int chipWidthFor(int lobbyWidth);

 private:
  void pickCard(const WorldCard& card);
  void continueLine(const WorldLine& line);
  void renameLine(const WorldLine& line);
  void deleteLine(const WorldLine& line);

  QPointer<WorldChatController> controller_;
  WorldLobbyHost host_;
  QVBoxLayout* content_;
};

// The two channels the world simulation runs on.
QWidget* makeWorldModelChip(ModelChannels* channels, QWidget* parent);

}  // namespace pnd
