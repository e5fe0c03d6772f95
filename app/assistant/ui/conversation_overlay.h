#pragma once

// The conversation list over the right part of the assistant panel: the
// panel's toggle opens and closes it, picking a conversation switches to it
// and closes the list. Every change goes through the panel's controller.

class QAbstractButton;

namespace pnd {

class AiAssistantPanel;

// The header's list toggle as the list is: the accent pill and "收起对话列表"
// while it is open, the neutral pill and the opening hint while it is closed.
void applyConversationToggleLook(QAbstractButton* toggle, bool open);

// Opens the list over `panel`, or closes it when it is already open.
void toggleConversationList(AiAssistantPanel* panel);

}  // namespace pnd
