#pragma once

// "读档" / "存档管理": the world lines, and under a chosen line its five
// automatic slots and its manual saves; load, save, rename, delete.

#include "world/world_records.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

namespace pnd {

class WorldChatController;

// The saves of the line, newest first; with equal times more messages first.
QList<WorldSave> savesOfLine(const WorldChatController& controller, const QString& lineId);

struct WorldSavesInputs {
  WorldChatController* controller = nullptr;
  bool manage = false;
  std::function<void()> showWorldPanel;
  std::function<void(QString)> showNotice;
  std::function<QString(const WorldLine&)> boundNovelName;
};

// True only after a save was loaded.
QCoro::Task<bool> showWorldSavesPage(WorldSavesInputs in, QWidget* context);

}  // namespace pnd
