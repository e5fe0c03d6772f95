#pragma once

// The start chooser of a new novel ("新建小说": talk with the AI, fill in
// the setup sheet, or start from a world card) and the kickoff dialog that
// hands the writer the first instruction to copy into the assistant.

#include "projects/project_enums.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace pnd {

// The world-card start belongs to the world simulation, which is not
// there yet: its button is shown disabled with this reason.
inline constexpr char16_t kWorldCardNotReady[] = u"世界卡开局属于人生模拟，这一版还没有做好";

// The writer's answer, or nothing when the chooser was dismissed (close
// icon, "取消", a tap outside).
QCoro::Task<std::optional<NewNovelChoice>> showNewNovelStartChooser(QWidget* context, bool worldCardReady = false);

// Shows the prompt for copying; completes when the dialog is closed. It is
// not dismissed by a tap outside.
QCoro::Task<void> showKickoffPromptDialog(QWidget* context, QString title, QString prompt, QString note = {});

}  // namespace pnd
