/*
 * Runs the turns of one assistant thread, from the composer text to the saved reply. sendMessage,
 * resendTurn and continueNextChapter begin a turn, which appends a placeholder reply, and either a
 * plain streamed chat or an agent run with tools fills it through replyIndex_. Each turn carries a
 * tag, and code that resumes after a wait checks owns(tag) or the serial before it touches the
 * thread, because the writer may have switched conversation or begun another turn. A QPointer to
 * the runner is checked first, since the runner can be destroyed during any co_await. Edits that
 * the agent stages are queued for review and shown once the turn has ended.
 */
#include "assistant/turn_runner.h"

#include "agent/agent_prompts.h"
#include "agent/context_compaction.h"
#include "agent/file_tools.h"
#include "agent/web_tools.h"
#include "ai/ai_context_prefs.h"
#include "ai/failure_mapping.h"
#include "ai/llm_client_registry.h"
#include "assistant/history_window.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "skills/skill_lookup.h"
#include "writing/pipeline/chapter_writer.h"
#include "writing/pipeline/context_bundle.h"
#include "writing/review_confirm.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/version_history_store.h"
#include "projects/workspace/pending_edits_store.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace pnd {

namespace {

// The deterministic chapter writer as the agent's fallback: its context
// fits the window of the model the turn runs on, the canon library of the
// novel goes with it, and the chapter lands through the one writer of
// chapter files.
DeterministicFallback chapterFallback(std::shared_ptr<LlmClient> client, QString root, QString projectId,
                                      ProgramTextLanding land, CanonLookup canon) {
  // The captures are copies, so the fallback holds the client alive by itself. The history
  // argument has no name because the chapter writer does not use it.
  return [client, root, projectId, land, canon](QString goal, StatusCallback emitStatus,
                                                QList<ChatMessage>) -> QCoro::Task<QString> {
    ChapterWriterDeps deps;
    deps.client = [client] { return client; };
    deps.land = land;
    deps.canon = canon;
    ChapterWriter writer(std::move(deps), root, projectId);
    const std::function<void(const FallbackStatus&)> report = [emitStatus](const FallbackStatus& s) {
      AgentStatusEvent e;
      // Any kind other than "tool" and "final" is reported as an error step.
      e.kind = s.kind == QStringLiteral("tool")    ? AgentStatusKind::tool
               : s.kind == QStringLiteral("final") ? AgentStatusKind::final
                                                   : AgentStatusKind::error;
      e.text = s.text;
      e.toolName = s.toolName;
      if (emitStatus) emitStatus(e);
    };
    // A statement of its own: temporaries inside a co_await expression are
    // destroyed twice by g++ 12.
    auto writing = runChapterFallback(writer, goal, report);
    co_return co_await std::move(writing);
  };
}

const QString kAi = QStringLiteral("[ai] ");
constexpr qsizetype kMaxMessageChars = 50000;
constexpr qsizetype kAttachedFileChars = 6000;
constexpr int64_t kContinueHintChars = 3000;
constexpr std::chrono::milliseconds kReviewWaitStep{300};
const QString kNextChapterInstruction =
    QStringLiteral("请阅读小说资料中的设定与前情，续写下一章并保存到 章节内容/ 目录。");

// Gives a reply its resting state: running steps are frozen and both activity flags cleared. It
// changes only the copy it was given, so the caller must store the result; other fields, such as
// the stopped mark, are kept.
ThreadMessage finishedForm(ThreadMessage m) {
  m.toolSteps = freezeStatusEvents(m.toolSteps);
  m.pending = false;
  m.working = false;
  return m;
}

// The empty reply a turn fills. While pending is set, selectHistoryWindow skips it, so a
// half-written reply is not sent back to the model.
ThreadMessage placeholder() {
  ThreadMessage m;
  m.pending = true;
  m.working = true;
  return m;
}

QString continueHint() {
  return QStringLiteral(
      "\n\n---\n这一轮已经产出不少内容（含已经写好的文件改动）。**建议直接输入「继续」**让我接着做完 —— "
      "重新生成会从头再来一遍，既费额度，也可能把已经写好的部分丢掉。");
}

// Missing usage and a prompt count below 1 both become 0.
int64_t contextTokensOf(const std::optional<TokenUsage>& usage) {
  return usage && usage->promptTokens >= 1 ? usage->promptTokens : 0;
}

}  // namespace

// What tells an agent turn from the next-chapter run.
struct TurnRunner::AgentTurnKind {
  // Goes into the failure text that landFailure shows in the reply.
  QString failurePrefix;
  bool continueHint = true;
  // Trash in a dialog and the skill readers (the next-chapter run asks
  // through the question tool instead and reads no skills).
  bool writerTools = true;
  // The log text for a run that ends when no valid reply is left to receive it.
  QString missingReplyLog;
};

TurnRunner::TurnRunner(AssistantSessionInputs& inputs, AssistantThread& thread, ConversationSession& conversations,
                       QObject* parent)
    : QObject(parent), in_(inputs), thread_(thread), conversations_(conversations), root_(in_.projectRoot) {
  // The review queue knows only paths; these two hooks let it look up the staged edit and show it.
  // They capture this, so the destructor has to take them out again.
  thread_.reviewQueue.openDocument = [this](QString path) { return findPendingEdit(std::move(path)); };
  thread_.reviewQueue.review = [this](PendingEdit edit) { return reviewPendingEdit(std::move(edit)); };
  // The timer calls whatever publishNow_ holds at that moment. A plain chat turn sets it while it
  // streams and clears it afterwards, so a late timeout does nothing.
  publish_.setSingleShot(true);
  connect(&publish_, &QTimer::timeout, this, [this] {
    if (publishNow_) publishNow_();
  });
}

TurnRunner::~TurnRunner() {
  // The review steps call into this runner; nothing reviews after it.
  thread_.reviewQueue.openDocument = nullptr;
  thread_.reviewQueue.review = nullptr;
}

void TurnRunner::setReviewsShown(bool shown) {
  reviewsShown_ = shown;
  // Edits left while the novel was in the background are reviewed now,
  // after the view that shows them is up.
  if (shown) QTimer::singleShot(0, this, [this] { ensureDraining(); });
}

void TurnRunner::freezeReply() {
  // Does nothing unless a turn is running and its reply still exists. The run itself is not
  // cancelled here.
  if (thread_.running && replyValid()) thread_.messages[replyIndex_] = finishedForm(thread_.messages[replyIndex_]);
}

QString TurnRunner::messageTooLongNotice(qsizetype count) {
  // Sets a comma before each group of three digits, working from the right: for 1234567 the commas
  // go in at 4 and then at 1, giving 1,234,567.
  QString digits = QString::number(count);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u',');
  return QStringLiteral("单条消息最多 5 万字（当前 ") + digits +
         QStringLiteral(" 字）：请拆成两条发，或用 # 引用要改的章节让它自己去读。");
}

QString TurnRunner::fullPath(const QString& relativePath) const {
  return root_ + u'/' + relativePath;
}

std::shared_ptr<LlmClient> TurnRunner::activeClient() const {
  // The registry, when there is one, decides at each call, so two calls may return different
  // clients. The fixed client is used only without a registry.
  if (in_.registry) return in_.registry->resolveActiveClient();
  return in_.client;
}

// A blank answer is not reported as cut off, even when the client gives "length" as its finish
// reason.
bool TurnRunner::hitLengthLimit(const QString& answer) const {
  auto client = activeClient();
  return client && !answer.trimmed().isEmpty() && client->lastFinishReason() == QStringLiteral("length");
}

// replyIndex_ is a plain position in a list that also changes elsewhere, so it is checked before
// each use. An index that now points at a user message is refused as well.
bool TurnRunner::replyValid() const {
  return replyIndex_ >= 0 && replyIndex_ < thread_.messages.size() && !thread_.messages[replyIndex_].isUser;
}

// The plain chat and the agent turn without a novel later read this text from the registry for
// their system prompt.
void TurnRunner::setProjectHeader() {
  if (!in_.registry) return;
  in_.registry->projectContextText =
      QStringLiteral("项目名称：") + in_.projectName + QStringLiteral("\n项目 ID：") + in_.projectId;
}

QCoro::Task<std::optional<QString>> TurnRunner::resolveProjectRoot() {
  // A copy: co_return moves from what it is given.
  if (!root_.isEmpty()) co_return std::optional<QString>(root_);
  // Without a project id or a finder there is nothing to look up; the caller gets nullopt, as it
  // does for a failed search.
  if (in_.projectId.isEmpty() || !in_.findProjectRoot) co_return std::nullopt;
  QPointer<TurnRunner> self(this);
  const std::optional<QString> found = co_await in_.findProjectRoot(in_.projectId);
  if (!self || !found || found->isEmpty()) co_return std::nullopt;
  // The found folder is kept, so later calls return at the first check and the edit hooks, which
  // read root_, begin to work.
  root_ = *found;
  co_return std::optional<QString>(root_);
}

// For agent turns: earlier tool work goes out as real calls and results. A memoryless thread sends
// no history at all.
QList<ChatMessage> TurnRunner::historyWindow() const {
  if (thread_.memoryless) return {};
  return selectHistoryWindow(thread_.messages, historyCharBudget(in_.aiPrefs), true);
}

// For requests without tools: the same messages and budget, but earlier tool work appears only as
// a summary line inside the reply text.
QList<ChatMessage> TurnRunner::historyForModel() const {
  if (thread_.memoryless) return {};
  return selectHistoryWindow(thread_.messages, historyCharBudget(in_.aiPrefs), false);
}

QCoro::Task<void> TurnRunner::sendMessage(std::optional<QString> given) {
  // Text passed in is used as it is; only the composer text is trimmed. A blank composer or a
  // running turn ends the call without a message.
  const QString text = given ? *given : thread_.choices.composerText.trimmed();
  if (text.isEmpty() || thread_.running) co_return;
  if (text.size() > kMaxMessageChars) {
    Q_EMIT toast(messageTooLongNotice(text.size()));
    co_return;
  }
  // Cleared only after the checks have passed, so a text that was refused stays in the composer.
  // Text passed by the caller leaves the composer alone.
  if (!given) thread_.choices.composerText.clear();
  // A draft pick gets the bare instruction: attached files, chosen skills and the web search note
  // are added only on the other path.
  if (thread_.choices.draftPick) {
    co_await runDraftPick(text);
    co_return;
  }
  co_await runTurn(composeTurnText(text), true);
}

QCoro::Task<void> TurnRunner::resendTurn(int userIndex, int replyIndex) {
  // The reply must come after its instruction and both must lie inside the list. Nothing has been
  // removed yet when this fails.
  if (thread_.running || userIndex < 0 || replyIndex <= userIndex || replyIndex >= thread_.messages.size()) co_return;
  // Copied now, because the message it comes from may be removed below.
  const QString turn = thread_.messages[userIndex].content;
  if (turn.trimmed().isEmpty()) co_return;
  // The reply has the higher index, so removing it first leaves userIndex pointing at the same
  // message.
  thread_.messages.removeAt(replyIndex);
  // The instruction comes back with the new turn; when it directly preceded
  // the reply it is taken out, so the thread reads as before.
  if (userIndex == int(thread_.messages.size()) - 1) thread_.messages.removeAt(userIndex);
  thread_.autosaveSignature.clear();
  co_await runTurn(turn, true);
}

// Puts the reference files, skills and web search note of this turn ahead of the writer's text,
// parted from it by a divider. With none of them chosen the text comes back unchanged.
QString TurnRunner::composeTurnText(const QString& text) {
  QStringList parts;
  if (!thread_.choices.attachedFiles.isEmpty()) {
    QString block = QStringLiteral("【本轮参考资料】");
    if (!root_.isEmpty()) {
      for (const QString& path : std::as_const(thread_.choices.attachedFiles)) {
        // Only a path inside the novel is read; anything else reads as unreadable.
        const std::optional<QString> inside = confinedPath(root_, path);
        QString body = (inside ? readUtf8File(*inside) : std::nullopt).value_or(QStringLiteral("（读不到这个文件）"));
        body = body.trimmed();
        // The right side is built before body is assigned, so the count in the note is the full
        // length. A file of 9000 characters gives its first 6000 and a note that names both 9000
        // and 6000.
        if (body.size() > kAttachedFileChars)
          body = body.left(kAttachedFileChars) + QStringLiteral("…\n（这个文件正文约 ") + QString::number(body.size()) +
                 QStringLiteral(" 字，这里只给了前 ") + QString::number(kAttachedFileChars) +
                 QStringLiteral(" 字；要读后面的，改用 file_read 并指定 start。）");
        block += QStringLiteral("\n===== ") + path + QStringLiteral(" =====\n") + body + u'\n';
      }
    }
    parts << block.trimmed();
  }
  if (!thread_.choices.selectedSkills.isEmpty())
    parts << QStringLiteral("【本轮要用的技能】") + thread_.choices.selectedSkills.join(QStringLiteral("、")) +
                 QStringLiteral("（先用 skill_lookup 把它们的正文读出来，再动手。）");
  if (thread_.choices.webSearch)
    parts << QStringLiteral(
        "【联网搜索已开启】需要外部/最新信息时，先用 web_search 工具查，再回答；查到的内容要标明来源与时间，查不到就直说查不到。");
  // Files and skills hold for one turn and are cleared here, also when no part was made. The web
  // search choice is left as it is.
  thread_.choices.attachedFiles.clear();
  thread_.choices.selectedSkills.clear();
  if (parts.isEmpty()) return text;
  return parts.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n---\n") + text;
}

// Opens a turn and returns the tag that later steps check. The placeholder is appended last, so
// its index is the last position. Both signals go out after the thread is complete, so a listener
// sees a running turn with its reply in place.
TurnRunner::TurnTag TurnRunner::beginTurn(const QString& userText, bool addUserMessage) {
  thread_.statistics.nextRound();
  if (addUserMessage) thread_.messages.append(ThreadMessage::user(userText));
  thread_.messages.append(placeholder());
  replyIndex_ = int(thread_.messages.size()) - 1;
  thread_.running = true;
  stopRequested_ = false;
  // The serial rises with every turn, so an older turn that is still waiting can tell that a newer
  // one has begun.
  const TurnTag tag{thread_.activeConversationId, ++thread_.turnSerial};
  Q_EMIT changed();
  Q_EMIT scrollToLatestRequested(true);
  return tag;
}

QCoro::Task<void> TurnRunner::runTurn(QString turnText, bool addUserMessage) {
  // Both histories are taken before the new message joins the thread.
  const QList<ChatMessage> history = historyWindow();
  auto client = activeClient();
  // Plain chat is used only outside a novel, and only when the client is missing, cannot call
  // tools or is not configured. Inside a novel the turn is an agent turn whatever the client can
  // do.
  const bool plain = in_.projectId.isEmpty() && (!client || !client->supportsTools() || !client->isConfigured());
  const QList<ChatMessage> plainHistory = plain && !history.isEmpty() ? historyForModel() : QList<ChatMessage>();
  const TurnTag tag = beginTurn(turnText, addUserMessage);
  QPointer<TurnRunner> self(this);
  try {
    if (plain)
      co_await runPlainChatTurn(turnText, tag, plainHistory);
    else
      co_await runAgentTurn(turnText, tag, history,
                            AgentTurnKind{QStringLiteral("这一步没做完"), true, true,
                                          QStringLiteral("工具循环收尾找不到助手气泡")});
  } catch (...) {
    // Catches what the two turn kinds let through, such as the missing client of a plain turn. The
    // placeholder is already in the thread, so the failure has a reply to land in.
    if (self) landFailure(tag, std::current_exception(), QStringLiteral("这一步没做完"), false);
  }
  // The early returns of a turn that has lost its conversation leave running set; this releases
  // it.
  if (self) releaseForeignTurn(tag);
  if (self && in_.playCompletionSound) in_.playCompletionSound();
}

// Streams one completion without tools into the placeholder. Pieces gather in local strings and
// are published at intervals; at the end the reply gets its final form, is counted and is saved.
QCoro::Task<void> TurnRunner::runPlainChatTurn(QString text, TurnTag tag, QList<ChatMessage> history) {
  QPointer<TurnRunner> self(this);
  const QString context = in_.registry ? in_.registry->projectContextText : QString();
  thread_.requestTokenEstimate = estimateRequestTokens(assistantSystemPrompt(context, in_.experience, text));
  auto client = activeClient();
  // The fallback number applies only when no AI preferences were supplied.
  const int64_t maxOut = in_.aiPrefs ? in_.aiPrefs->outputCapTokens() : 131072;
  QElapsedTimer clock;
  clock.start();
  QString answer;
  QString thinking;
  std::optional<std::chrono::milliseconds> firstToken;
  // Set once a failure landed: the final form keeps that text.
  std::optional<QString> failureText;
  bool failed = false;
  // Writes the failure above the text shown so far and stores the result in failureText. From then
  // on publish does nothing, and the final form uses the stored text instead of the bare answer.
  const auto landFailureText = [&](const std::exception_ptr& error) {
    if (!self || !owns(tag) || !replyValid()) return;
    ThreadMessage m = finishedForm(thread_.messages[replyIndex_]);
    const QString live = liveReplyText(m);
    m.content = appendAfterDivider(
        describeAiError(error, false, QString(), QStringLiteral("这次回复中断了"), QString(), !live.isEmpty()), live);
    m.failureAction = classifyAiError(error).recoveryAction();
    failureText = m.content;
    thread_.messages[replyIndex_] = m;
    Q_EMIT changed();
  };
  // Thrown before the try block below, so it passes out of this coroutine and runTurn lands it as
  // a failure.
  if (!client) throw std::runtime_error("没有可用的模型");
  // The active client's plain completion: system prompt, history, message.
  QList<ChatMessage> request{ChatMessage::system(assistantSystemPrompt(context, in_.experience, text))};
  request += history;
  request.append(ChatMessage::user(text));
  ReplyStream stream = guardReasoningOnlyOutput(std::make_shared<ReplyNormalizer>(false),
                                                client->streamText(maxOut, request, aiProcessValues().samplingTemperature));
  // The stop ends a silent stream at once, not at its next piece.
  cancelPlainStream_ = [&stream] { stream.cancel(); };
  bool lastWasThinking = false;
  QElapsedTimer sincePublish;
  sincePublish.start();
  // Copies the text gathered so far into the reply. It stops the timer first, so a direct call
  // also cancels the delayed one, and it leaves the reply alone after a failure or once the turn
  // no longer owns the thread.
  const auto publish = [&] {
    publish_.stop();
    sincePublish.restart();
    if (!replyValid() || failureText || !owns(tag)) return;
    ThreadMessage m = thread_.messages[replyIndex_];
    m.content = answer;
    m.processContent = thinking;
    m.pending = true;
    m.working = lastWasThinking;
    thread_.messages[replyIndex_] = m;
    Q_EMIT changed();
    Q_EMIT scrollToLatestRequested(false);
  };
  // publish refers to locals of this coroutine, so the member has to be emptied before they go;
  // the paths below do this whenever the runner is still alive.
  publishNow_ = publish;
  try {
    while (true) {
      std::optional<ReplyStreamEvent> event = co_await stream.next();
      if (!self) co_return;
      // Checked after every wait: the stop or the change of conversation may have come while
      // next() was suspended. The piece that just arrived is dropped.
      if (stopRequested_ || !owns(tag)) {
        stream.cancel();
        break;
      }
      if (!event || std::holds_alternative<ReplyDoneEvent>(*event)) break;
      if (!firstToken) firstToken = std::chrono::milliseconds(clock.elapsed());
      if (const auto* error = std::get_if<ReplyErrorEvent>(&*event)) {
        failed = true;
        landFailureText(error->error ? error->error
                                     : std::make_exception_ptr(std::runtime_error(error->message.toStdString())));
        // An error event does not end the loop; reading goes on until the stream closes or reports
        // that it is done.
        continue;
      }
      const NormalizedBlock& block = std::get<ReplyBlockEvent>(*event).block;
      lastWasThinking = block.type == NormalizedBlockType::process;
      (lastWasThinking ? thinking : answer) += block.text;
      // Limits redraws to about one per kPublishMs. A piece that comes sooner starts the timer if
      // it is not already running, so the last pieces of a burst are shown even when nothing
      // follows.
      if (sincePublish.elapsed() >= kPublishMs) publish();
      else if (!publish_.isActive()) publish_.start(kPublishMs);
    }
  } catch (...) {
    if (!self) co_return;
    publishNow_ = nullptr;
    publish_.stop();
    failed = true;
    landFailureText(std::current_exception());
  }
  if (!self) co_return;
  publishNow_ = nullptr;
  publish_.stop();
  cancelPlainStream_ = nullptr;
  // The client is told how many characters of answer and thinking had arrived. The cancel runs on
  // its own, so the reply does not wait for it.
  if (stopRequested_ && client)
    spawnGuarded(client->cancel(int64_t(answer.size() + thinking.size())), QStringLiteral("model cancel"));
  const auto elapsed = std::chrono::milliseconds(clock.elapsed());
  std::optional<TokenUsage> usage;
  bool truncated = false;
  // After a failure the usage and the length mark stay unset, so figures from the client are not
  // tied to a call that did not finish.
  if (!failed && client) {
    usage = client->lastUsage();
    truncated = hitLengthLimit(answer);
  }
  // Statistics ask only for the serial, not for owns(tag): a call still counts for the thread when
  // its reply can no longer land, as long as no newer turn began.
  if (tag.serial == thread_.turnSerial) thread_.statistics.recordModelCall(elapsed, usage, firstToken);
  if (!owns(tag)) co_return;
  if (replyValid()) {
    // Starts from the stored message, so the stopped mark set by stopGeneration survives. After a
    // stop the content is the answer received up to then.
    ThreadMessage m = finishedForm(thread_.messages[replyIndex_]);
    m.content = failureText.value_or(answer);
    m.processContent = thinking;
    m.contextTokens = contextTokensOf(usage);
    m.truncatedByLength = truncated;
    thread_.messages[replyIndex_] = m;
  }
  thread_.running = false;
  Q_EMIT changed();
  save();
}

// Finds the novel's folder, builds toolbox, runner and system prompt, and waits for the run.
// Success goes to landAgentResult and an exception to landFailure; both end the turn and save.
// Without a project id the root stays empty and the run works with no novel open.
QCoro::Task<void> TurnRunner::runAgentTurn(QString text, TurnTag tag, QList<ChatMessage> history, AgentTurnKind kind) {
  QPointer<TurnRunner> self(this);
  QString root;
  if (!in_.projectId.isEmpty()) {
    const std::optional<QString> found = co_await resolveProjectRoot();
    if (!self || !owns(tag)) co_return;
    if (!found) {
      // A novel whose folder cannot be found never runs without its tools.
      if (replyValid()) {
        ThreadMessage m;
        m.content = QStringLiteral("读不到这本小说的目录（项目记录可能损坏），这一轮没能带上工具。回总览重新打开《") +
                    (in_.projectName.isEmpty() ? QStringLiteral("这本书") : in_.projectName) +
                    QStringLiteral("》再试。");
        // A fresh message replaces the placeholder, so pending and working fall back to false.
        thread_.messages[replyIndex_] = m;
      }
      thread_.running = false;
      Q_EMIT changed();
      save();
      co_return;
    }
    root = *found;
  }
  const QString title = in_.projectName.isEmpty() ? QStringLiteral("未命名项目") : in_.projectName;
  // The toolbox has to exist before the runner, yet its question hook must recognise that runner.
  // The shared cell is filled once the runner is made, and it holds a weak pointer because a
  // strong one would close a circle: runner, toolbox, hook, runner.
  auto thisRun = std::make_shared<std::weak_ptr<AgentRunner>>();
  std::shared_ptr<AgentToolbox> box = makeToolbox(root, tag, kind, thisRun);
  std::shared_ptr<AgentRunner> runner = makeRunner(root, tag, kind, box);
  *thisRun = runner;
  // This is the handle stopGeneration cancels and resets. The local pointer keeps the runner alive
  // until run() returns, even after that reset.
  thread_.runner = runner;

  // Asked for only after makeToolbox has set every hook and option, and used for both the prompt
  // and the token estimate.
  const QList<ToolDefinition> tools = box->toolDefinitions();
  const QString system =
      root.isEmpty() ? assistantSystemPrompt(in_.registry ? in_.registry->projectContextText : QString(),
                                             in_.experience, text)
                     : buildAgentSystemPrompt(extraPromptRules(in_.skills, thread_.choices.autoApply),
                                              buildProjectFileMap(root, title), title, tools);
  thread_.requestTokenEstimate = estimateRequestTokens(system, {}, tools);
  AgentRunResult result;
  try {
    result = co_await runner->run(history, system, text);
  } catch (...) {
    // The catch lands the failure itself, so nothing reaches the handler in runTurn or
    // continueNextChapter from here.
    if (self) landFailure(tag, std::current_exception(), kind.failurePrefix, kind.continueHint);
    co_return;
  }
  // The result of a run that lost its conversation is dropped.
  if (!self || !owns(tag)) co_return;
  co_await landAgentResult(tag, std::move(result), std::move(kind));
}

// Connects the agent's tools to this runner. The hooks may be called after the runner is gone, so
// each one that uses this tests self first and answers with a refusal, nullopt, a null page or the
// skip text. The tag and the cell of the runner go only into the question hook.
std::shared_ptr<AgentToolbox> TurnRunner::makeToolbox(const QString& root, const TurnTag& tag,
                                                      const AgentTurnKind& kind,
                                                      std::shared_ptr<std::weak_ptr<AgentRunner>> thisRun) {
  QPointer<TurnRunner> self(this);
  auto box = std::make_shared<AgentToolbox>();
  box->projectRoot = root;
  box->fileStore = in_.files;
  box->noNovelOpen = root.isEmpty();
  box->webSearchEnabled = thread_.choices.webSearch;
  registerProjectFileTools(*box);
  if (in_.web) registerWebTools(*box, *in_.web);
  // The toolbox writes through applyEditDirectly whenever it is set, so it
  // is set only with confirmation switched off.
  box->stagePendingEdit = [self, this](QString path, QString t) -> QCoro::Task<bool> {
    if (!self) co_return false;
    co_return co_await stagePendingEdit(path, t);
  };
  if (thread_.choices.autoApply)
    box->applyEditDirectly = [self, this](QString path, QString t) -> QCoro::Task<bool> {
      if (!self) co_return false;
      co_return co_await applyEditDirectly(path, t);
    };
  box->createNewFile = [self, this](QString path, QString t) -> QCoro::Task<bool> {
    if (!self) co_return false;
    co_return co_await createNewFile(path, t);
  };
  box->pendingContentFor = [self, this](QString path) -> std::optional<QString> {
    if (!self) return std::nullopt;
    return pendingContentFor(path);
  };
  // Asked at each use: the view that shows the novel brings its own.
  box->openPages = [self, this]() -> OpenPages* { return self && in_.openPages ? in_.openPages() : nullptr; };
  // For the next-chapter run these hooks stay unset; see AgentTurnKind.
  if (kind.writerTools) {
    box->confirmTrash = [self, this](QString path) -> QCoro::Task<bool> {
      if (!self || !in_.confirmTrash) co_return false;
      co_return co_await in_.confirmTrash(path);
    };
    const SkillRegistry* skills = in_.skills;
    if (skills) {
      box->lookupSkillText = [skills](QString name) { return skillSummaryText(skills, name); };
      box->readSkillReference = [skills](QString name, QString path) { return readSkillReference(skills, name, path); };
    }
  }
  box->askQuestion = [self, this, tag, thisRun](QString question, QStringList options) -> QCoro::Task<QString> {
    if (!self) co_return QStringLiteral("跳过");
    // Read when the question is asked, by which time runAgentTurn has filled the cell.
    const std::weak_ptr<AgentRunner> run = *thisRun;
    // The reply so far is closed above the question; the rest of the turn
    // lands in a new reply below the writer's answer.
    if (owns(tag) && replyValid()) {
      const ThreadMessage& r = thread_.messages[replyIndex_];
      // A placeholder that has received nothing is removed, so no blank bubble stands above the
      // question. Anything else is kept in its finished form.
      if (r.content.isEmpty() && r.processContent.isEmpty() && r.toolSteps.isEmpty())
        thread_.messages.removeAt(replyIndex_);
      else
        thread_.messages[replyIndex_] = finishedForm(r);
    }
    const QString answer = co_await waitForUserAnswer(question, options);
    // The wait may have ended through a stop, which clears both running and thread_.runner; then
    // no new placeholder is added. Otherwise the rest of the run needs one, and replyIndex_ moves
    // to it so that later status events land below the answer.
    if (self && owns(tag) && (thread_.running || (thread_.runner && thread_.runner == run.lock()))) {
      thread_.messages.append(placeholder());
      replyIndex_ = int(thread_.messages.size()) - 1;
      Q_EMIT changed();
    }
    co_return answer;
  };
  return box;
}

// Creates the runner for one turn. The client is resolved once here, so the fallback writer uses
// the same one as the run. The callbacks carry the tag, which keeps late reports of an old turn
// away from a newer one.
std::shared_ptr<AgentRunner> TurnRunner::makeRunner(const QString& root, const TurnTag& tag,
                                                    const AgentTurnKind& kind, std::shared_ptr<AgentToolbox> box) {
  QPointer<TurnRunner> self(this);
  auto client = activeClient();
  auto runner = AgentRunner::create(client, std::move(box));
  runner->configure(in_.aiPrefs);
  // Without a novel open the nudge budget is 0.
  runner->settings.nudgeBudget = root.isEmpty() ? 0 : 2;
  runner->settings.stagnantLimit = 12;
  runner->settings.streamIdleTimeout = in_.streamIdleTimeout;
  if (!root.isEmpty()) runner->journal = AgentRunJournal::forProject(root);
  // A channel that cannot call tools still writes: the next chapter the
  // deterministic way, within the model's own context window.
  if (!root.isEmpty() && kind.writerTools && in_.land)
    runner->fallback = chapterFallback(client, root, in_.projectId, in_.land, in_.canon);
  runner->statusCallback = [self, this, tag](const AgentStatusEvent& e) {
    if (self) landStatus(tag, e);
  };
  // No first-token time is known for these calls, so recordModelCall counts their full duration as
  // generation time.
  runner->modelCallCallback = [self, this, tag](const std::optional<TokenUsage>& usage, std::chrono::milliseconds d) {
    if (self && tag.serial == thread_.turnSerial) thread_.statistics.recordModelCall(d, usage, std::nullopt);
  };
  runner->toolStepCallback = [self, this, tag](std::chrono::milliseconds d) {
    if (self && tag.serial == thread_.turnSerial) thread_.statistics.addToolTime(d);
  };
  return runner;
}

// Puts the result of a finished run into the reply, frees the thread, queues the staged edits and
// saves. The steps and exchanges are copied out first because the reply is later replaced as a
// whole.
QCoro::Task<void> TurnRunner::landAgentResult(TurnTag tag, AgentRunResult result, AgentTurnKind kind) {
  QPointer<TurnRunner> self(this);
  QList<TimelineStep> steps;
  QList<ToolExchange> exchanges;
  const bool replyThere = replyValid();
  if (replyThere) {
    steps = thread_.messages[replyIndex_].toolSteps;
    exchanges = thread_.messages[replyIndex_].toolExchanges;
  } else {
    logLine(kAi, kind.missingReplyLog + QStringLiteral("（index=%1，共 %2 条）—— 步骤按空处理")
                                            .arg(replyIndex_)
                                            .arg(thread_.messages.size()));
  }
  QString finalText = result.text;
  // A run can end with tool work but no words. The model is then asked for a short account, and
  // since that waits, ownership is checked again and replyValid() is asked anew below.
  if (finalText.trimmed().isEmpty() && !stopRequested_) {
    finalText = co_await summarizeRoundForUser(steps);
    if (!self || !owns(tag)) co_return;
  }
  if (stopRequested_) {
    // A stopped run keeps what the reply already shows; its result text is not used.
    if (replyValid()) thread_.messages[replyIndex_] = finishedForm(thread_.messages[replyIndex_]);
  } else if (replyValid()) {
    const ParsedReply parsed = parseReplyThinking(finalText);
    // Built from new, so pending, working and any failure action are back at their defaults; what
    // must survive has to be copied here by hand.
    ThreadMessage done;
    done.content = parsed.answer;
    done.processContent = parsed.thinking;
    done.toolSteps = steps;
    done.toolExchanges = exchanges;
    done.contextTokens = contextTokensOf(result.usage);
    done.truncatedByLength = hitLengthLimit(parsed.answer);
    thread_.messages[replyIndex_] = done;
  }
  // Must come before queuePendingReviews, because ensureDraining refuses to open reviews while a
  // turn is running.
  thread_.running = false;
  thread_.runner.reset();
  Q_EMIT changed();
  Q_EMIT scrollToLatestRequested(false);
  try {
    // A failure to queue is only logged, so the reply is still saved.
    queuePendingReviews();
  } catch (const std::exception& e) {
    logLine(kAi, QStringLiteral("待确认改动排队失败（不影响这一轮写作）："), QString::fromUtf8(e.what()));
  }
  save();
}

// Asks the model to tell the writer in a few sentences what the steps did. Returns an empty string
// when there is no timeline or registry, or when the request fails; the reply then simply has no
// text.
QCoro::Task<QString> TurnRunner::summarizeRoundForUser(QList<TimelineStep> timeline) {
  if (timeline.isEmpty() || !in_.registry) co_return QString();
  QStringList steps;
  // Only the first 20 steps go into the prompt, which limits its length on long runs.
  for (qsizetype i = 0; i < std::min<qsizetype>(20, timeline.size()); ++i)
    steps << QStringLiteral("- [") + timeline[i].kind + QStringLiteral("] ") + timeline[i].text;
  QStringList pending;
  // Lists every edit pending for the novel, so ones left by earlier turns are named too.
  if (!root_.isEmpty() && in_.pendingEdits)
    for (const PendingEdit& e : in_.pendingEdits->pendingEditsForProject(root_)) pending << e.relativePath;
  const QString pendingLine =
      pending.isEmpty() ? QStringLiteral("（这一轮没有产生待确认的文件改动）")
                        : QStringLiteral("（这一轮有待确认的改动：") + pending.join(QStringLiteral("、")) +
                              QStringLiteral(" —— 注意：这些文件**还没有变**，要用户打开文档确认之后才会替换）");
  const QString prompt =
      QStringLiteral("你刚才为了完成用户的请求，执行了下面这些步骤：\n") + steps.join(u'\n') + QStringLiteral("\n\n") +
      pendingLine +
      QStringLiteral("\n\n现在用两三句中文向用户交代：做了什么、动了哪些文件、下一步建议。如果写了文件，必须说清\"文件还没变，"
                     "打开文档看到改前/改后对照、确认后才会替换\"。不要客套，不要复述这段指令。");
  QString collected;
  try {
    TextStream stream = streamAssistantText(*in_.registry, in_.experience, prompt);
    while (auto piece = co_await stream.next()) collected += *piece;
  } catch (...) {
    co_return QString();
  }
  co_return collected.trimmed();
}

// Shows one runtime event in the live reply. It builds a changed copy from the old message and
// stores it once, so steps, exchanges and text change together.
void TurnRunner::landStatus(const TurnTag& tag, const AgentStatusEvent& event) {
  if (!owns(tag) || !replyValid()) return;
  const ThreadMessage& old = thread_.messages[replyIndex_];
  const TimelineStep step = timelineStepFrom(event);
  const bool isFinal = event.kind == AgentStatusKind::final;
  const ParsedReply parsed = parseReplyThinking(event.text);
  ThreadMessage m = old;
  // Until the final event the content stays as it was, and liveReplyText falls back to the newest
  // streamed step if it is empty. Thinking is replaced, not added to, and only by a text that has
  // some.
  if (isFinal) m.content = parsed.answer;
  if (!parsed.thinking.isEmpty()) m.processContent = parsed.thinking;
  // Stays true even for the final event: the reply counts as done only when landAgentResult or
  // landFailure stores it.
  m.pending = true;
  m.working = !isFinal;
  m.toolSteps = mergeStatusEvent(old.toolSteps, step);
  m.toolExchanges = captureToolExchange(old.toolExchanges, step);
  thread_.messages[replyIndex_] = m;
  Q_EMIT changed();
  Q_EMIT scrollToLatestRequested(false);
}

// Ends a turn that threw. The failure text goes above whatever was already written, divided from
// it, so no output is lost. It does nothing when the turn no longer owns the thread.
void TurnRunner::landFailure(const TurnTag& tag, const std::exception_ptr& error, const QString& prefix,
                                           bool withContinueHint) {
  if (!owns(tag)) return;
  // A stopped turn ends quietly: what it produced stays, its running steps freeze.
  if (stopRequested_) {
    if (replyValid()) thread_.messages[replyIndex_] = finishedForm(thread_.messages[replyIndex_]);
  } else if (replyValid()) {
    const ThreadMessage& old = thread_.messages[replyIndex_];
    // Read from the old message before its content is overwritten below.
    const QString live = liveReplyText(old);
    // The hint to continue needs more than 3000 characters in content, thinking and step texts
    // together: 3000 gives none, 3001 does.
    const QString suffix =
        withContinueHint && messageTextLength(thread_.messages, replyIndex_) > kContinueHintChars ? continueHint()
                                                                                                   : QString();
    ThreadMessage m = finishedForm(old);
    m.content = appendAfterDivider(describeAiError(error, false, QString(), prefix, suffix, !live.isEmpty()), live);
    // The reply now carries a failure and its recovery action, so the mark for a length cut is
    // taken off.
    m.truncatedByLength = false;
    m.failureAction = classifyAiError(error).recoveryAction();
    thread_.messages[replyIndex_] = m;
  } else {
    logLine(kAi, QStringLiteral("这一轮还没建起占位气泡就失败了（index=%1）").arg(replyIndex_));
  }
  thread_.running = false;
  thread_.runner.reset();
  Q_EMIT changed();
  // The edits the turn staged before it failed are reviewed now; a stop
  // leaves them to the writer (the banner, the chapter's strip).
  if (!stopRequested_) ensureDraining();
  save();
}

QCoro::Task<void> TurnRunner::continueNextChapter() {
  if (in_.projectId.isEmpty() || thread_.running) co_return;
  QPointer<TurnRunner> self(this);
  const std::optional<QString> root = co_await resolveProjectRoot();
  // Checked a second time, since another turn may have begun while the folder was being looked up.
  if (!self || thread_.running) co_return;
  if (!root) {
    ThreadMessage m;
    m.content = QStringLiteral("读不到这本小说的目录（项目记录可能损坏）。回总览重新打开《") +
                (in_.projectName.isEmpty() ? QStringLiteral("这本书") : in_.projectName) + QStringLiteral("》再试。");
    thread_.messages.append(m);
    Q_EMIT changed();
    Q_EMIT scrollToLatestRequested(true);
    co_return;
  }
  // Taken before beginTurn adds the new message, so the instruction is not sent twice.
  const QList<ChatMessage> history = historyWindow();
  const TurnTag tag = beginTurn(QStringLiteral("🤖 交给 AI 自主创作下一章"), true);
  // Failures of the run itself land inside it; this catches the rest.
  try {
    // The model receives the full instruction, while the thread shows only the short line passed
    // to beginTurn.
    co_await runAgentTurn(kNextChapterInstruction, tag, history,
                          AgentTurnKind{QStringLiteral("这一章没写出来"), false, false,
                                        QStringLiteral("续写收尾找不到助手气泡")});
  } catch (...) {
    if (self) landFailure(tag, std::current_exception(), QStringLiteral("这一章没写出来"), false);
  }
  if (self) releaseForeignTurn(tag);
}

void TurnRunner::releaseForeignTurn(const TurnTag& tag) {
  // A turn whose conversation is no longer shown lands nothing, but the
  // thread must not stay busy after it: no newer turn began, so it ends here.
  if (owns(tag) || tag.serial != thread_.turnSerial || !thread_.running) return;
  thread_.running = false;
  thread_.runner.reset();
  Q_EMIT changed();
}

// Offers several drafts for one instruction and adds the chosen one as a reply. The history is
// taken before the instruction joins the thread, because each draft request carries the
// instruction itself. No placeholder is made: the drafts live in the dialog until one is picked.
QCoro::Task<void> TurnRunner::runDraftPick(QString instruction) {
  const QList<ChatMessage> history = historyForModel();
  thread_.messages.append(ThreadMessage::user(instruction));
  thread_.autosaveSignature.clear();
  stopRequested_ = false;
  Q_EMIT changed();
  Q_EMIT scrollToLatestRequested(true);
  QPointer<TurnRunner> self(this);
  DraftLaneFactory lanes = [self, this, history](QString text) -> TextStream {
    // The dialog gets a stream that fails at once, so it can treat a missing model like any other
    // failed draft.
    if (!self || !in_.registry) return TextStream::failing(std::make_exception_ptr(std::runtime_error("没有可用的模型")));
    const int64_t maxOut = in_.aiPrefs ? in_.aiPrefs->outputCapTokens() : 131072;
    auto source = std::make_shared<TextStream>(
        streamAssistantText(*in_.registry, in_.experience, text, maxOut, aiProcessValues().samplingTemperature, history));
    auto client = activeClient();
    // Every lane is one model call of the thread's statistics.
    return TextStream([self, this, source, client](StreamSink<QString> sink) {
      // Passes a cancel from the reader of the wrapper on to the model's stream.
      sink.token().onCancel([source] { source->cancel(); });
      // The state goes in as parameters, not captures. The lambda is a temporary that dies at the
      // end of this statement, while parameters are copied into the coroutine's own frame and live
      // as long as it runs.
      spawnGuarded(
          [](QPointer<TurnRunner> self, TurnRunner* runner,
             std::shared_ptr<TextStream> source, std::shared_ptr<LlmClient> client,
             StreamSink<QString> sink) -> QCoro::Task<void> {
            QElapsedTimer clock;
            clock.start();
            std::optional<std::chrono::milliseconds> first;
            std::exception_ptr failure;
            try {
              while (auto piece = co_await source->next()) {
                if (!first) first = std::chrono::milliseconds(clock.elapsed());
                sink.push(*piece);
              }
            } catch (...) {
              // Held until after the statistics are recorded, so a failed draft is counted too,
              // though without usage.
              failure = std::current_exception();
            }
            if (self)
              runner->thread_.statistics.recordModelCall(std::chrono::milliseconds(clock.elapsed()),
                                                         failure || !client ? std::nullopt : client->lastUsage(), first);
            if (failure)
              sink.fail(failure);
            else
              sink.finish();
          }(self, this, source, client, sink),
          QStringLiteral("draft pick lane"));
    });
  };
  std::optional<QString> chosen;
  if (in_.showDraftPick) chosen = co_await in_.showDraftPick(instruction, lanes);
  if (!self) co_return;
  // With nothing chosen the instruction stays in the thread and is saved without a reply.
  if (!chosen) {
    save();
    Q_EMIT toast(QStringLiteral("三路都没选，这次抽卡作废。"));
    co_return;
  }
  // The drafts are raw model text, so think tags are parted from the answer only now.
  const ParsedReply parsed = parseReplyThinking(*chosen);
  ThreadMessage reply;
  reply.content = parsed.answer;
  reply.processContent = parsed.thinking;
  thread_.messages.append(reply);
  thread_.autosaveSignature.clear();
  Q_EMIT changed();
  Q_EMIT scrollToLatestRequested(true);
  save();
}

// Settles an open question first, then marks the turn as stopped and cancels whatever is running.
// The turn's own coroutine still wakes up later, sees stopRequested_ and gives the reply its
// finished form.
void TurnRunner::stopGeneration() {
  logLine(kAi, QStringLiteral("用户取消生成（项目 ") + in_.projectId + QStringLiteral("）"));
  if (thread_.questionSlot && !thread_.questionSlot->completed()) {
    // The normal way goes through answerQuestion, which also records the skip in the thread. If
    // the stored index no longer fits the list, the slot is completed directly so that the waiting
    // tool is still released.
    if (thread_.questionIndex && *thread_.questionIndex >= 0 && *thread_.questionIndex < thread_.messages.size()) {
      answerQuestion(*thread_.questionIndex, QStringLiteral("跳过"));
    } else {
      // A copy keeps the slot alive while the thread's own pointers are cleared ahead of the
      // callback.
      auto slot = thread_.questionSlot;
      thread_.questionSlot.reset();
      thread_.questionIndex.reset();
      slot->complete(QStringLiteral("跳过"));
    }
  }
  stopRequested_ = true;
  // The reply of the turn says it was stopped, whatever it holds.
  if (thread_.running && replyValid() && !thread_.messages[replyIndex_].isUser)
    thread_.messages[replyIndex_].stopped = true;
  // The member is emptied before the call, so the cancel function runs at most once even if it
  // leads back here.
  if (cancelPlainStream_) std::exchange(cancelPlainStream_, nullptr)();
  if (thread_.runner) {
    thread_.runner->cancel();
    thread_.runner.reset();
  }
  thread_.running = false;
  Q_EMIT changed();
}

// Closes a question bubble and adds the answer as a user message. A bubble that was already
// answered, or has no slot, is left alone, so a second click adds nothing.
void TurnRunner::answerQuestion(int index, const QString& answer) {
  if (index < 0 || index >= thread_.messages.size()) return;
  ThreadMessage& q = thread_.messages[index];
  if (q.answered || !q.answerSlot) return;
  // The slot is copied and all changes to q are made before the append, because append may move
  // the list's storage and leave q dangling.
  auto slot = q.answerSlot;
  q.content.clear();
  q.isUser = false;
  q.answered = true;
  thread_.messages.append(ThreadMessage::user(answer));
  Q_EMIT changed();
  Q_EMIT scrollToLatestRequested(true);
  if (thread_.questionSlot == slot) {
    thread_.questionSlot.reset();
    thread_.questionIndex.reset();
  }
  // Comes last, since it releases the waiting tool: by then the thread already holds the answer
  // and no open question.
  slot->complete(answer);
}

// Shows a question bubble and suspends the calling tool until its slot is completed, by an answer
// or by a stop. The bubble and the thread share one slot, so either way in releases the same wait.
QCoro::Task<QString> TurnRunner::waitForUserAnswer(QString question, QStringList options) {
  auto slot = std::make_shared<AnswerSlot>();
  thread_.questionSlot = slot;
  ThreadMessage bubble;
  bubble.isQuestion = true;
  bubble.question = question;
  bubble.options = options;
  bubble.answerSlot = slot;
  thread_.messages.append(bubble);
  thread_.questionIndex = int(thread_.messages.size()) - 1;
  Q_EMIT changed();
  Q_EMIT scrollToLatestRequested(true);
  // A listener of the signals above may already have answered. Waiting then would never end, as
  // the callback is set only below.
  if (!slot->completed()) {
    // Turns the one-shot callback into something that can be awaited. The callback holds the
    // promise by shared pointer, so it lives as long as the slot may still call it.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    slot->onComplete = [promise](const QString& a) {
      promise->addResult(a);
      promise->finish();
    };
    co_await future;
  }
  // Clears only its own question, in case the thread has moved on to another slot during the wait.
  if (thread_.questionSlot == slot) {
    thread_.questionSlot.reset();
    thread_.questionIndex.reset();
  }
  co_return slot->answer().value_or(QStringLiteral("跳过"));
}

QCoro::Task<bool> TurnRunner::stagePendingEdit(QString path, QString text) {
  if (root_.isEmpty() || !in_.pendingEdits) co_return false;
  // A file that cannot be read, such as a new one, gets an empty before-text.
  const QString before = readUtf8File(fullPath(path)).value_or(QString());
  QPointer<TurnRunner> self(this);
  const auto added = co_await in_.pendingEdits->add(root_, path, before, text);
  // The edit is stored whether or not the runner still lives, so the agent gets the true outcome,
  // but the thread and its queue are not touched any more.
  if (!self) co_return added.isSuccess();
  if (!added.isSuccess()) co_return false;
  Q_EMIT changed();
  thread_.reviewQueue.enqueue(path);
  // During a turn this opens nothing; the path waits in the queue for the turn's end.
  ensureDraining();
  co_return true;
}

QCoro::Task<bool> TurnRunner::createNewFile(QString path, QString text) {
  // Every change of the agent waits for the writer, a new file too (its
  // before-text is empty), unless the writer switched confirmation off.
  if (thread_.choices.autoApply) co_return co_await applyEditDirectly(path, text);
  co_return co_await stagePendingEdit(path, text);
}

// Writes the agent's text to the novel at once, through the same landing function the chapter
// fallback uses. Returns false when there is no folder or landing function, or when the write
// fails.
QCoro::Task<bool> TurnRunner::applyEditDirectly(QString path, QString text) {
  if (root_.isEmpty() || !in_.land) co_return false;
  QPointer<TurnRunner> self(this);
  ProgramText write;
  write.root = root_;
  write.relativePath = path;
  write.text = text;
  write.reason = QStringLiteral("AI 直改前");
  // Started in a statement of its own, which keeps temporaries out of the co_await expression as
  // in chapterFallback.
  auto landing = in_.land(std::move(write));
  const MutationResult<QString> written = co_await std::move(landing);
  if (!written.isSuccess()) {
    logLine(kAi, QStringLiteral("直写失败 ") + path + QStringLiteral("：") + written.errorOrNull()->message());
    co_return false;
  }
  // Only the signals need the runner; the file is written either way, so the result stays true.
  if (self) {
    Q_EMIT projectFilesChanged();
    Q_EMIT changed();
  }
  co_return true;
}

std::optional<QString> TurnRunner::pendingContentFor(const QString& path) const {
  if (root_.isEmpty() || !in_.pendingEdits) return std::nullopt;
  // Hands back the proposed text of the staged edit, not what is on disk.
  if (auto e = in_.pendingEdits->findEdit(root_, path)) return e->after;
  return std::nullopt;
}

// Queues every edit pending for the novel, also those from earlier turns, then begins the reviews
// if nothing holds them back.
void TurnRunner::queuePendingReviews() {
  if (root_.isEmpty() || !in_.pendingEdits) return;
  for (const PendingEdit& e : in_.pendingEdits->pendingEditsForProject(root_))
    thread_.reviewQueue.enqueue(e.relativePath);
  ensureDraining();
}

void TurnRunner::ensureDraining() {
  // While a turn runs its staged edits wait in the queue, shown by the
  // banner and the chapter's strip: a review opening by itself would cover
  // the steps the writer is watching. The turn's end drains the queue.
  if (!reviewsShown_ || thread_.running || thread_.reviewQueue.running || thread_.reviewQueue.paths.isEmpty()) return;
  spawnGuarded(thread_.reviewQueue.drain(), QStringLiteral("assistant review queue"));
}

QCoro::Task<std::optional<PendingEdit>> TurnRunner::findPendingEdit(QString path) {
  // nullopt tells the queue that no edit is pending for this path, for instance because it was
  // settled in the meantime.
  if (root_.isEmpty() || !in_.pendingEdits) co_return std::nullopt;
  co_return in_.pendingEdits->findEdit(root_, path);
}

// Shows one staged edit and reports how it went. "handled" means the review is over, accepted or
// not; "blocked" means it could not be shown now and has to be tried again.
QCoro::Task<ReviewOutcome> TurnRunner::reviewPendingEdit(PendingEdit edit) {
  if (root_.isEmpty() || !in_.showReviewDialog) co_return ReviewOutcome::handled;
  // The novel went to the background: its edit waits for its view.
  if (!reviewsShown_) co_return ReviewOutcome::blocked;
  // A file the agent proposes that is not on disk yet has no page to open
  // and no earlier text to keep: its review is all there is of it.
  const bool newFile = !QFileInfo(fullPath(edit.relativePath)).isFile();
  // An existing file is opened before the dialog. Whether it exists was decided above, ahead of
  // the dialog, because accepting writes the file and the later messages still need the earlier
  // state.
  if (in_.openDocument && !newFile) in_.openDocument(edit.relativePath);
  const QString name = edit.relativePath.section(u'/', -1);
  Q_EMIT toast(newFile ? QStringLiteral("AI 写好了新文件「") + name + QStringLiteral("」，对照确认之后才会写进项目。")
                       : QStringLiteral("AI 写好了「") + name + QStringLiteral("」，对照确认之后才会替换。"));
  QPointer<TurnRunner> self(this);
  const std::optional<bool> accepted = co_await in_.showReviewDialog(edit, root_);
  // No value means the dialog was not available, which differs from a refusal. The wait is spawned
  // and not awaited: it goes on while the queue is running, and this call is part of that run, so
  // awaiting it would never end.
  if (!accepted) {
    if (self) spawnGuarded(waitOutBlockedReview(), QStringLiteral("assistant review wait"));
    co_return ReviewOutcome::blocked;
  }
  if (*accepted && self) {
    Q_EMIT projectFilesChanged();
    if (newFile) {
      Q_EMIT toast(QStringLiteral("已把「") + name + QStringLiteral("」写进项目。"));
      // A new file could not be opened earlier; now that it has been accepted, it can.
      if (in_.openDocument) in_.openDocument(edit.relativePath);
    } else {
      Q_EMIT toast(QStringLiteral("已用 AI 的版本替换「") + name + QStringLiteral("」，替换前的内容存成了版本「") +
                   keptVersionReason(edit) + QStringLiteral("」，在「修改记录」里能找回。"));
    }
  }
  co_return ReviewOutcome::handled;
}

QCoro::Task<void> TurnRunner::waitOutBlockedReview() {
  // One waiter is enough for the thread; further blocked reviews return here.
  if (thread_.reviewWaiting) co_return;
  thread_.reviewWaiting = true;
  QPointer<TurnRunner> self(this);
  // The thread goes with its session: cleared only while the runner lives.
  struct Clear {
    QPointer<TurnRunner> runner;
    AssistantThread* t;
    ~Clear() {
      if (runner) t->reviewWaiting = false;
    }
  } clear{self, &thread_};
  // At least one step, and on while a drain runs: the drain that met the
  // open dialog ends first and keeps its path at the front for the next.
  do {
    // The wait can be supplied from outside; without one a real timer is used.
    if (in_.wait)
      co_await in_.wait(kReviewWaitStep);
    else
      co_await QCoro::sleepFor(kReviewWaitStep);
    if (!self) co_return;
  } while (thread_.reviewQueue.running || (in_.openReviewDialogs && in_.openReviewDialogs() > 0));
  // Checked again after the last sleep: a turn may have begun meanwhile, and its end drains the
  // queue itself.
  if (!thread_.running && !thread_.reviewQueue.running && !thread_.reviewQueue.paths.isEmpty())
    co_await thread_.reviewQueue.drain();
}

}  // namespace pnd
