#pragma once

// The first instruction a new novel hands to the assistant: the kickoff
// prompt of a novel made through the setup sheet (shown in the kickoff
// dialog for copying) and the chat-start instruction of a novel started by
// talking with the assistant.

#include "library/novel_brief.h"

#include <QString>

namespace pnd {

QString buildKickoffPrompt(const QString& title, const NovelSettingBrief& setup);
QString buildChatStartInstruction();

}  // namespace pnd
