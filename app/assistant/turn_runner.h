#pragma once

// The road of one novel's turns: from the composer's text to an agent turn
// or a plain chat, the draft pick, the next-chapter run, the landings of
// their events in the reply, the stop, the writer's callbacks the agent's
// tools use (staged edits, direct writes, questions) and the review queue of
// a turn's pending edits. It belongs to the novel's session, not to a panel:
// a turn runs on while no panel shows its novel.
//
// Every landing of a turn carries the turn's tag (its conversation and its
// serial): a late event of a turn that no longer owns the thread is dropped
// instead of landing in whatever message now sits at its index.

#include "assistant/assistant_thread.h"
#include "assistant/conversation_session.h"
#include "web/agent_tools.h"
#include "writing/manuscript_store.h"
#include "writing/pipeline/canon_store.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

namespace pnd {

class AiContextPrefs;
class AtomicFileStore;
class ExperienceStore;
class LlmClientRegistry;
class OpenPages;
class PendingEditsStore;
class SkillRegistry;

// The review dialog of a pending edit: none when another review dialog is
// open, true when the writer took the AI version, false otherwise.
using ReviewDialog = std::function<QCoro::Task<std::optional<bool>>(PendingEdit edit, QString projectRoot)>;
// One lane of the draft pick: the plain reply of the instruction as text
// pieces; a failure ends it with the classified user-facing error.
using DraftLaneFactory = std::function<TextStream(QString instruction)>;
// The draft pick dialog: three lanes of the factory, the chosen text or none.
using DraftPickDialog = std::function<QCoro::Task<std::optional<QString>>(QString instruction, DraftLaneFactory lanes)>;

struct AssistantSessionInputs {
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
  // The novels' canon library, for the deterministic chapter writer the
  // agent falls back to; none: the chapter goes without it.
  CanonLookup canon;
  AiConversationStore* conversationStore = nullptr;
  ConversationList* conversationList = nullptr;
  // The list is read in the background and handed over when read
  // (ConversationSession::takeLoaded): the session does not read it itself.
  bool listArrivesLater = false;
  QString projectId;
  QString projectName;
  // The novel's folder when known; else looked up by id before a turn.
  QString projectRoot;
  std::function<QCoro::Task<std::optional<QString>>(QString projectId)> findProjectRoot;
  // The callbacks that reach the screens (dialogs, the workspace); a later
  // view of the session brings its own.
  ReviewDialog showReviewDialog;
  // How many review dialogs are open anywhere in the application.
  std::function<int()> openReviewDialogs;
  std::function<void(QString relativePath)> openDocument;
  std::function<QCoro::Task<bool>(QString path)> confirmTrash;
  // The workspace's open pages around the agent's moves and trashes.
  std::function<OpenPages*()> openPages;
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

class TurnRunner : public QObject {
  Q_OBJECT
 public:
  TurnRunner(AssistantSessionInputs& inputs, AssistantThread& thread, ConversationSession& conversations,
             QObject* parent = nullptr);
  ~TurnRunner() override;

  const AssistantSessionInputs& inputs() const { return in_; }
  // The model in use changed (the model menu).
  void setClient(std::shared_ptr<LlmClient> client) { in_.client = std::move(client); }
  bool stopRequested() const { return stopRequested_; }
  // Reviews open dialogs and documents in the workspace, so they wait while
  // no view shows the novel; showing it again resumes them.
  void setReviewsShown(bool shown);
  // The novel's folder as the workspace knows it now (none: kept).
  void setProjectRoot(const QString& root) {
    if (!root.isEmpty()) root_ = root;
  }
  const QString& projectRoot() const { return root_; }

  // The composer's text (or the given one) as a turn: nothing while a turn
  // runs or for an empty text, the too-long notice above 50,000 characters,
  // the draft pick when it is switched on.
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
  // A running turn's reply as it stands, its running steps frozen.
  void freezeReply();

  // The writer's callbacks of the agent's tools.
  QCoro::Task<bool> stagePendingEdit(QString path, QString text);
  QCoro::Task<bool> applyEditDirectly(QString path, QString text);
  QCoro::Task<bool> createNewFile(QString path, QString text);
  std::optional<QString> pendingContentFor(const QString& path) const;
  QCoro::Task<QString> waitForUserAnswer(QString question, QStringList options);

  void queuePendingReviews();
  void ensureDraining();
  QCoro::Task<std::optional<PendingEdit>> findPendingEdit(QString path);
  QCoro::Task<ReviewOutcome> reviewPendingEdit(PendingEdit edit);

  static QString messageTooLongNotice(qsizetype count);

 Q_SIGNALS:
  void changed();
  void toast(const QString& text);
  void projectFilesChanged();
  // Scroll to the newest message: forced, or only when the view follows.
  void scrollToLatestRequested(bool force);

 private:
  struct TurnTag {
    std::optional<QString> conversationId;
    uint64_t serial = 0;
  };
  bool owns(const TurnTag& tag) const {
    return tag.serial == thread_.turnSerial && tag.conversationId == thread_.activeConversationId;
  }
  struct AgentTurnKind;
  TurnTag beginTurn(const QString& userText, bool addUserMessage);
  QCoro::Task<void> runAgentTurn(QString text, TurnTag tag, QList<ChatMessage> history, AgentTurnKind kind);
  std::shared_ptr<AgentToolbox> makeToolbox(const QString& root, const TurnTag& tag, const AgentTurnKind& kind,
                                            std::shared_ptr<std::weak_ptr<AgentRunner>> thisRun);
  std::shared_ptr<AgentRunner> makeRunner(const QString& root, const TurnTag& tag, const AgentTurnKind& kind,
                                          std::shared_ptr<AgentToolbox> box);
  QCoro::Task<void> landAgentResult(TurnTag tag, AgentRunResult result, AgentTurnKind kind);
  QCoro::Task<void> runPlainChatTurn(QString text, TurnTag tag, QList<ChatMessage> history);
  QCoro::Task<QString> summarizeRoundForUser(QList<TimelineStep> timeline);
  void landStatus(const TurnTag& tag, const AgentStatusEvent& event);
  void landFailure(const TurnTag& tag, const std::exception_ptr& error, const QString& prefix, bool continueHint);
  bool replyValid() const;
  void releaseForeignTurn(const TurnTag& tag);
  QString fullPath(const QString& relativePath) const;
  QCoro::Task<void> waitOutBlockedReview();
  std::shared_ptr<LlmClient> activeClient() const;
  bool hitLengthLimit(const QString& answer) const;
  // The end of a turn: written at once, flushed to the disk on the store's
  // own thread (the writer may be typing, and a long reply is megabytes).
  void save() { conversations_.saveAndFlushLater(); }

  AssistantSessionInputs& in_;
  AssistantThread& thread_;
  ConversationSession& conversations_;
  bool stopRequested_ = false;
  bool reviewsShown_ = false;
  int replyIndex_ = -1;
  QString root_;
  std::function<void()> cancelPlainStream_;
  // The reply's newest text reaches the thread at most once a frame: each
  // time it does, the thread and the panel share the text, and the next
  // piece appended copies it whole.
  static constexpr int kPublishMs = 30;
  QTimer publish_;
  std::function<void()> publishNow_;
};

}  // namespace pnd
