#pragma once

// The state of the assistant panel behind its screens: the live
// conversation of a novel, the road from the composer's text to an agent
// turn, the writer's callbacks the agent's tools use (staged edits, direct
// writes, questions), the stop, the review queue of a turn's pending edits,
// the run statistics and the autosave of the conversation file.
//
// Every landing of a turn carries the turn's tag (its conversation and its
// serial): a late event of a turn that no longer owns the thread is dropped
// instead of landing in whatever message now sits at its index.

#include "agent/agent_runner.h"
#include "agent/chat_turn_support.h"
#include "assistant/conversation_store.h"
#include "assistant/run_statistics.h"
#include "assistant/thread_message.h"
#include "projects/workspace/pending_edit.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace pnd {

class AtomicFileStore;
class PendingEditsStore;
class VersionHistoryStore;

struct AssistantThread {
  QList<ThreadMessage> messages;
  RunStatistics statistics;
  std::optional<QString> activeConversationId;
  QString autosaveSignature;
  QString savedSignature;
  std::shared_ptr<AgentRunner> runner;
  bool running = false;
  std::shared_ptr<AnswerSlot> questionSlot;
  std::optional<int> questionIndex;
  PendingReviewQueue<PendingEdit> reviewQueue;
  // Grows with every turn; with the conversation id it tags the turn.
  uint64_t turnSerial = 0;
  // "无记忆": no history goes with a request.
  bool memoryless = false;
};

struct ConversationList {
  QList<AiConversation> conversations;
  bool loaded = false;
};

// The review dialog of a pending edit: none when another review dialog is
// open, true when the writer took the AI version, false otherwise.
using ReviewDialog = std::function<QCoro::Task<std::optional<bool>>(PendingEdit edit, QString projectRoot)>;

struct AssistantPanelInputs {
  std::shared_ptr<LlmClient> client;
  PendingEditsStore* pendingEdits = nullptr;
  std::shared_ptr<AtomicFileStore> files;
  VersionHistoryStore* versions = nullptr;
  AiConversationStore* conversationStore = nullptr;
  ConversationList* conversationList = nullptr;
  QString projectId;
  QString projectName;
  QString projectRoot;
  ReviewDialog showReviewDialog;
  std::function<void(QString relativePath)> openDocument;
  std::function<QCoro::Task<bool>(QString path)> confirmTrash;
  // Adds the tools that live outside the agent module (the web tools).
  std::function<void(AgentToolbox&)> extendToolbox;
};

class AssistantPanelController : public QObject {
  Q_OBJECT
 public:
  AssistantPanelController(AssistantPanelInputs inputs, AssistantThread* thread, QObject* parent = nullptr);

  // Loads or opens the conversation and starts the 2-second autosave.
  void initialize();

  AssistantThread& thread() { return *thread_; }
  const AssistantThread& thread() const { return *thread_; }
  QString composerText;
  bool autoApply = false;
  bool stopRequested() const { return stopRequested_; }

  QCoro::Task<void> sendMessage(std::optional<QString> text = std::nullopt);
  void stopGeneration();
  void answerQuestion(int index, const QString& answer);

  // The writer's callbacks of the agent's tools.
  QCoro::Task<bool> stagePendingEdit(QString path, QString text);
  QCoro::Task<bool> applyEditDirectly(QString path, QString text);
  QCoro::Task<bool> createNewFile(QString path, QString text);
  std::optional<QString> pendingContentFor(const QString& path) const;
  QCoro::Task<QString> waitForUserAnswer(QString question, QStringList options);

  void queuePendingReviews();
  QCoro::Task<std::optional<PendingEdit>> findPendingEdit(QString path);
  QCoro::Task<ReviewOutcome> reviewPendingEdit(PendingEdit edit);

  void loadConversations();
  void saveActiveConversation();
  void saveIfChanged();

  static QString messageTooLongNotice(qsizetype count);

 Q_SIGNALS:
  void changed();
  void toast(const QString& text);
  void projectFilesChanged();

 private:
  struct TurnTag {
    std::optional<QString> conversationId;
    uint64_t serial = 0;
  };
  bool owns(const TurnTag& tag) const {
    return tag.serial == thread_->turnSerial && tag.conversationId == thread_->activeConversationId;
  }
  QCoro::Task<void> runAgentTurn(QString text, TurnTag tag);
  void landStatus(const TurnTag& tag, const AgentStatusEvent& event);
  void landFailure(const TurnTag& tag, const std::exception_ptr& error);
  QString fullPath(const QString& relativePath) const;
  void ensureDraining();

  AssistantPanelInputs in_;
  AssistantThread* thread_;

 public:
  // The chips' choices for the next turns: files and skills go with one
  // turn, the switches stay until flipped.
  bool webSearch = false;
  bool draftPick = false;
  QStringList attachedFiles;
  QStringList selectedSkills;
  // The turn text: the attached files, the chosen skills and the web note
  // before the writer's text; clears files and skills.
  QString composeTurnText(const QString& text);
  const AssistantPanelInputs& inputs() const { return in_; }
  // The model in use changed (the model menu).
  void setClient(std::shared_ptr<LlmClient> client) { in_.client = std::move(client); }

 private:
  bool stopRequested_ = false;
  int replyIndex_ = -1;
  QTimer autosave_;
};

}  // namespace pnd
