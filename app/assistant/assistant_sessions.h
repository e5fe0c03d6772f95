#pragma once

// The assistant's state for the whole run of the program: the one
// conversation file, the one list of saved conversations every panel
// shares, and one live thread per novel (and one for the panel without a
// novel). Closing the panel or switching to another novel and back finds
// the same thread, running turn and statistics included.

#include "assistant/assistant_panel_controller.h"

#include <unordered_map>
#include <QString>
#include <memory>

namespace pnd {

class AssistantSessions {
 public:
  explicit AssistantSessions(const QString& conversationFile) : store_(conversationFile) {}

  AiConversationStore& store() { return store_; }
  ConversationList& conversations() { return list_; }
  // Created on the first request for the id; an empty id is the panel
  // without a novel. The address stays valid for the whole run.
  AssistantThread& threadFor(const QString& projectId) {
    std::unique_ptr<AssistantThread>& slot = threads_[projectId];
    if (!slot) slot = std::make_unique<AssistantThread>();
    return *slot;
  }

 private:
  AiConversationStore store_;
  ConversationList list_;
  std::unordered_map<QString, std::unique_ptr<AssistantThread>> threads_;
};

}  // namespace pnd
