#pragma once

// The conversation list over the right part of the assistant panel: the
// panel's toggle opens and closes it, picking a conversation switches to it
// and closes the list. Every change goes through the panel's controller.

namespace pnd {

class AiAssistantPanel;

// Opens the list over `panel`, or closes it when it is already open.
void toggleConversationOverlay(AiAssistantPanel* panel);

}  // namespace pnd
