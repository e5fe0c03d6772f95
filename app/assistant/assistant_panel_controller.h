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
#include "assistant/conversation_list_ops.h"
#include "assistant/conversation_store.h"
#include "assistant/run_statistics.h"
#include "assistant/thread_message.h"
#include "projects/workspace/pending_edit.h"
#include "web/agent_tools.h"
#include "writing/manuscript_store.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace pnd {

class AiContextPrefs;
class AtomicFileStore;
class ExperienceStore;
class LlmClientRegistry;
class PendingEditsStore;
class SkillRegistry;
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
  // A blocked review is being waited out (one wait per thread).
  bool reviewWaiting = false;
  // The "无记忆" switch: no earlier message goes to the model.
  bool memoryless = false;
  // The token estimate of the current turn's system prompt and tools.
  int64_t requestTokenEstimate = 0;
  // Grows with every turn; with the conversation id it tags the turn.
  uint64_t turnSerial = 0;
};

// The review dialog of a pending edit: none when another review dialog is
// open, true when the writer took the AI version, false otherwise.
using ReviewDialog = std::function<QCoro::Task<std::optional<bool>>(PendingEdit edit, QString projectRoot)>;
// One lane of the draft pick: the plain reply of the instruction as text
// pieces; a failure ends it with the classified user-facing error.
using DraftLaneFactory = std::function<TextStream(QString instruction)>;
// The draft pick dialog: three lanes of the factory, the chosen text or none.
using DraftPickDialog = std::function<QCoro::Task<std::optional<QString>>(QString instruction, DraftLaneFactory lanes)>;

struct AssistantPanelInputs {
  // The model: the registry's active client when a registry is given (which
  // also carries the project header), else this client.
  std::shared_ptr<LlmClient> client;
  LlmClientRegistry* registry = nullptr;
  // The writer's AI parameters (history budget, rounds, output tokens);
  // none: the built-in defaults.
  const AiContextPrefs* aiPrefs = nullptr;
  const ExperienceStore* experience = nullptr;
  const SkillRegistry* skills = nullptr;
  // The web tools' context; none: no web tools are offered.
  std::optional<WebToolContext> web;
  PendingEditsStore* pendingEdits = nullptr;
  std::shared_ptr<AtomicFileStore> files;
  // Where the agent's direct writes go (免确认): the open page, or the
  // manuscript store with the previous text kept as a version first.
  ProgramTextLanding land;
  AiConversationStore* conversationStore = nullptr;
  ConversationList* conversationList = nullptr;
  QString projectId;
  QString projectName;
  // The novel's folder when known; else looked up by id before a turn.
  QString projectRoot;
  std::function<QCoro::Task<std::optional<QString>>(QString projectId)> findProjectRoot;
  ReviewDialog showReviewDialog;
  // How many review dialogs are open anywhere in the application.
  std::function<int()> openReviewDialogs;
  std::function<void(QString relativePath)> openDocument;
  std::function<QCoro::Task<bool>(QString path)> confirmTrash;
  DraftPickDialog showDraftPick;
  // A prompt to send by itself once the conversations are loaded (a novel
  // started by chat), and a text to put into the composer unsent; each with
  // the callback that clears it at its source.
  QString autoSendPrompt;
  std::function<void()> clearAutoSend;
  QString prefillText;
  std::function<void()> clearPrefill;
  std::function<void()> playCompletionSound;
  // Injectable waits (the blocked review's 300 ms steps) for tests.
  std::function<QCoro::Task<void>(std::chrono::milliseconds)> wait;
  // The agent's stream idle limit (60 s; shorter in tests).
  std::chrono::milliseconds streamIdleTimeout{60000};
};

class AssistantPanelController : public QObject {
  Q_OBJECT
 public:
  AssistantPanelController(AssistantPanelInputs inputs, AssistantThread* thread, QObject* parent = nullptr);
  // A turn still running ends here (stopped, its reply kept as it stands):
  // its landings are the panel's, and the thread outlives the panel.
  ~AssistantPanelController() override;

  // Loads or opens the conversation, starts the 2-second autosave and the
  // 1-second refresh of running steps, queues the auto-send prompt.
  void initialize();
  // The workspace's inputs changed: a new book title, prefill text or
  // auto-send prompt is taken over (the rest stays as the panel started).
  void applyInputChanges(const AssistantPanelInputs& next);

  AssistantThread& thread() { return *thread_; }
  const AssistantThread& thread() const { return *thread_; }
  const AssistantPanelInputs& inputs() const { return in_; }
  // The model in use changed (the model menu).
  void setClient(std::shared_ptr<LlmClient> client) { in_.client = std::move(client); }
  QString composerText;
  bool autoApply = false;
  // The choices of the next turn: attached project files (relative paths)
  // and skills apply to one turn; the web switch stays; the draft pick
  // replaces the turn by three plain lanes.
  QStringList attachedFiles;
  QStringList selectedSkills;
  bool webSearch = false;
  bool draftPick = false;
  bool stopRequested() const { return stopRequested_; }

  QCoro::Task<void> sendMessage(std::optional<QString> text = std::nullopt);
  // Sends the stored turn at `userIndex` again exactly as it went out (its
  // attached files and switches included, whatever the composer holds now);
  // the reply at `replyIndex` goes only as the new one starts.
  QCoro::Task<void> resendTurn(int userIndex, int replyIndex);
  // The instruction with the attached files, skills and web note above it;
  // clears the attachments and skills.
  QString composeTurnText(const QString& text);
  // One turn of the thread (the writer's message added when asked), a plain
  // chat without a novel and without tool support, else an agent run.
  QCoro::Task<void> runTurn(QString turnText, bool addUserMessage = true);
  // Earlier messages for the model: with tool exchanges (agent turns), or
  // with summary lines (plain chat, draft pick, round report). Empty in
  // memoryless mode.
  QList<ChatMessage> historyWindow() const;
  QList<ChatMessage> historyForModel() const;
  // The draft pick: the writer's message, the dialog of three lanes, the
  // chosen text as the reply.
  QCoro::Task<void> runDraftPick(QString instruction);
  // The autonomous next-chapter run from the welcome view.
  QCoro::Task<void> continueNextChapter();
  QCoro::Task<std::optional<QString>> resolveProjectRoot();
  // The registry's project header ("项目名称：…\n项目 ID：…").
  void setProjectHeader();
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
  // The list is loaded already (another panel loaded it): the thread's
  // conversation, or the first one; unsaved live work stays.
  void openActiveConversation();
  void saveActiveConversation();
  void saveIfChanged();

  // The conversation list (shared by every panel of the process).
  const QList<AiConversation>& conversations() const;
  void switchConversation(const QString& id);
  void newConversation();
  void copyConversation(const AiConversation& conversation);
  void togglePinned(const AiConversation& conversation);
  // The rename dialog's answer; an empty title changes nothing.
  void renameConversation(const QString& id, const QString& title);
  // After the delete dialog said yes.
  void removeConversations(const QList<AiConversation>& conversations);
  void saveConversationList();

  static QString messageTooLongNotice(qsizetype count);

 Q_SIGNALS:
  void changed();
  void toast(const QString& text);
  void projectFilesChanged();
  // Scroll to the newest message: forced, or only when the view follows.
  void scrollToLatestRequested(bool force);
  // Another conversation is shown: back to the newest messages.
  void messageWindowReset();
  // The composer's text was set from outside (prefill): show it with the
  // cursor after its last character.
  void composerTextReplaced();

 private:
  struct TurnTag {
    std::optional<QString> conversationId;
    uint64_t serial = 0;
  };
  bool owns(const TurnTag& tag) const {
    return tag.serial == thread_->turnSerial && tag.conversationId == thread_->activeConversationId;
  }
  struct AgentTurnKind;
  TurnTag beginTurn(const QString& userText, bool addUserMessage);
  QCoro::Task<void> runAgentTurn(QString text, TurnTag tag, QList<ChatMessage> history, AgentTurnKind kind);
  QCoro::Task<void> runPlainChatTurn(QString text, TurnTag tag, QList<ChatMessage> history);
  QCoro::Task<QString> summarizeRoundForUser(QList<TimelineStep> timeline);
  void landStatus(const TurnTag& tag, const AgentStatusEvent& event);
  void landFailure(const TurnTag& tag, const std::exception_ptr& error, const QString& prefix, bool continueHint);
  bool replyValid() const;
  void releaseForeignTurn(const TurnTag& tag);
  QString fullPath(const QString& relativePath) const;
  void ensureDraining();
  QCoro::Task<void> waitOutBlockedReview();
  std::shared_ptr<LlmClient> activeClient() const;
  bool hitLengthLimit(const QString& answer) const;
  void openConversation(const AiConversation& conversation);
  void scheduleQueuedPrompt();
  void applyPrefill();
  QList<AiConversation>* list() const;

  AssistantPanelInputs in_;
  AssistantThread* thread_;
  bool stopRequested_ = false;
  int replyIndex_ = -1;
  QString root_;
  std::optional<QString> queuedPrompt_;
  std::function<void()> cancelPlainStream_;
  bool sendScheduled_ = false;
  QTimer autosave_;
  QTimer refresh_;
};

}  // namespace pnd
