/*
 * Drives one assistant chat thread: it turns the writer's text into an agent run, shows the run's
 * progress in the reply bubble, and carries the agent's file changes to review or to disk. A turn
 * goes from sendMessage through runAgentTurn, whose callbacks come back through landStatus, and it
 * ends in runAgentTurn itself or in landFailure. The thread holds the messages, the runner, the
 * open question and the review queue, while replyIndex_ says which bubble the current turn writes
 * to. Each turn carries a tag that is checked before results land, so late output of an older turn
 * is dropped. initialize() must run once after construction, since it fills the thread and starts
 * the autosave timer.
 */
#include "assistant/assistant_panel_controller.h"

#include "agent/agent_prompts.h"
#include "agent/file_tools.h"
#include "ai/failure_mapping.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/version_history_store.h"
#include "projects/workspace/pending_edits_store.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

namespace pnd {

namespace {

const QString kAi = QStringLiteral("[ai] ");
// Counted in UTF-16 units of the writer's own text, before composeTurnText adds references.
// messageTooLongNotice spells the limit out in words, so the two must change together.
constexpr qsizetype kMaxMessageChars = 50000;

// Takes the message by value, so callers may pass the very list element they are about to
// overwrite. Clearing both flags and freezing the steps keeps a bubble from looking busy after its
// turn has ended.
ThreadMessage finishedForm(ThreadMessage m) {
  m.toolSteps = freezeStatusEvents(m.toolSteps);
  m.pending = false;
  m.working = false;
  return m;
}

// The empty reply bubble that a turn fills in. It has to be in the list before replyIndex_ is set
// to the last position.
ThreadMessage placeholder() {
  ThreadMessage m;
  m.pending = true;
  m.working = true;
  return m;
}

}  // namespace

// The review queue belongs to the thread, not to this controller, so constructing a controller
// points the queue's two callbacks at the new one. The autosave timer is set up here but starts in
// initialize().
AssistantPanelController::AssistantPanelController(AssistantPanelInputs inputs, AssistantThread* thread,
                                                   QObject* parent)
    : QObject(parent), in_(std::move(inputs)), thread_(thread) {
  thread_->reviewQueue.openDocument = [this](QString path) { return findPendingEdit(std::move(path)); };
  thread_->reviewQueue.review = [this](PendingEdit edit) { return reviewPendingEdit(std::move(edit)); };
  autosave_.setInterval(2000);
  connect(&autosave_, &QTimer::timeout, this, &AssistantPanelController::saveIfChanged);
}

void AssistantPanelController::initialize() {
  if (in_.conversationList && in_.conversationList->loaded) {
    // The list was loaded earlier, so the thread's messages are kept as they are. An emptied
    // signature makes the next saveIfChanged see a difference and write the thread again.
    thread_->autosaveSignature.clear();
    ensureDraining();
  } else {
    loadConversations();
  }
  autosave_.start();
}

QString AssistantPanelController::messageTooLongNotice(qsizetype count) {
  QString digits = QString::number(count);
  // Inserts from the right so that earlier insertions do not shift the positions still to come:
  // 1234567 has 7 digits, gets a comma at 4 and then at 1, and becomes 1,234,567. The test i > 0
  // prevents a leading comma, as with 123456, where i goes from 3 to 0.
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, u',');
  return QStringLiteral("单条消息最多 5 万字（当前 ") + digits +
         QStringLiteral(" 字）：请拆成两条发，或用 # 引用要改的章节让它自己去读。");
}

QString AssistantPanelController::fullPath(const QString& relativePath) const {
  return in_.projectRoot + u'/' + relativePath;
}

// A given text is sent as it stands and leaves the composer alone; without one the trimmed
// composer text is used and then cleared. Empty text, or a turn already running on the thread,
// ends the call silently. An overlong text stays in the composer, so the writer can split it.
QCoro::Task<void> AssistantPanelController::sendMessage(std::optional<QString> given) {
  const QString text = given ? *given : composerText.trimmed();
  if (text.isEmpty() || thread_->running) co_return;
  if (text.size() > kMaxMessageChars) {
    Q_EMIT toast(messageTooLongNotice(text.size()));
    co_return;
  }
  if (!given) composerText.clear();
  // This also uses up the attached files and selected skills, so it must run once per turn and
  // after the checks above.
  const QString turnText = composeTurnText(text);
  thread_->statistics.nextRound();
  thread_->messages.append(ThreadMessage::user(turnText));
  thread_->messages.append(placeholder());
  // The index of the placeholder just appended: in an empty thread the user message is 0 and the
  // reply is 1.
  replyIndex_ = int(thread_->messages.size()) - 1;
  thread_->running = true;
  stopRequested_ = false;
  // Raising the serial makes this turn distinct from earlier ones in the same conversation,
  // including a stopped one whose coroutine has yet to wind down.
  const TurnTag tag{thread_->activeConversationId, ++thread_->turnSerial};
  Q_EMIT changed();
  QPointer<AssistantPanelController> self(this);
  try {
    co_await runAgentTurn(turnText, tag);
  } catch (...) {
    // Anything thrown while the turn is set up or run ends here, so that the thread does not stay
    // marked as running.
    if (self) landFailure(tag, std::current_exception());
  }
}

// Builds the toolbox and the runner, awaits the run, then writes the result into the reply bubble.
// The local runner handle keeps the run going even after stopGeneration has reset the thread's
// handle.
QCoro::Task<void> AssistantPanelController::runAgentTurn(QString text, TurnTag tag) {
  auto box = std::make_shared<AgentToolbox>();
  box->projectRoot = in_.projectRoot;
  box->fileStore = in_.files;
  box->noNovelOpen = in_.projectRoot.isEmpty();
  registerProjectFileTools(*box);
  box->webSearchEnabled = webSearch;
  if (in_.extendToolbox) in_.extendToolbox(*box);
  // The callbacks below may be called after the panel is gone, so each tests this pointer before
  // it uses a member. A vanished panel answers with refusal, no content or a skipped question.
  QPointer<AssistantPanelController> self(this);
  // The toolbox writes through applyEditDirectly whenever it is set, so it
  // is set only with confirmation switched off.
  box->stagePendingEdit = [self, this](QString path, QString t) -> QCoro::Task<bool> {
    if (!self) co_return false;
    co_return co_await stagePendingEdit(path, t);
  };
  if (autoApply)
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
  box->confirmTrash = [self, this](QString path) -> QCoro::Task<bool> {
    // With no confirmation callback supplied the answer is no, so nothing is trashed without the
    // writer's consent.
    if (!self || !in_.confirmTrash) co_return false;
    co_return co_await in_.confirmTrash(path);
  };
  box->askQuestion = [self, this, tag](QString question, QStringList options) -> QCoro::Task<QString> {
    if (!self) co_return QStringLiteral("跳过");
    // The reply so far is closed above the question; the rest of the turn
    // lands in a new reply below the writer's answer.
    if (owns(tag) && replyIndex_ >= 0 && replyIndex_ < thread_->messages.size()) {
      const ThreadMessage& r = thread_->messages[replyIndex_];
      // A placeholder that received nothing is removed, so no blank bubble is left above the
      // question. One with content, thinking or steps is kept in finished form.
      if (r.content.isEmpty() && r.processContent.isEmpty() && r.toolSteps.isEmpty())
        thread_->messages.removeAt(replyIndex_);
      else
        thread_->messages[replyIndex_] = finishedForm(r);
    }
    const QString answer = co_await waitForUserAnswer(question, options);
    // A turn stopped while the question was open gets its answer as well, but running is false by
    // then and no new placeholder is opened.
    if (self && owns(tag) && thread_->running) {
      thread_->messages.append(placeholder());
      replyIndex_ = int(thread_->messages.size()) - 1;
      Q_EMIT changed();
    }
    co_return answer;
  };

  auto runner = AgentRunner::create(in_.client, box);
  runner->settings.nudgeBudget = in_.projectRoot.isEmpty() ? 0 : 2;
  runner->settings.stagnantLimit = 12;
  runner->settings.streamIdleTimeout = std::chrono::seconds(60);
  if (!in_.projectRoot.isEmpty()) runner->journal = AgentRunJournal::forProject(in_.projectRoot);
  runner->statusCallback = [self, this, tag](const AgentStatusEvent& e) {
    if (self) landStatus(tag, e);
  };
  runner->modelCallCallback = [self, this, tag](const std::optional<TokenUsage>& usage, std::chrono::milliseconds d) {
    if (self && owns(tag)) thread_->statistics.recordModelCall(d, usage, std::nullopt);
  };
  runner->toolStepCallback = [self, this, tag](std::chrono::milliseconds d) {
    if (self && owns(tag)) thread_->statistics.addToolTime(d);
  };
  thread_->runner = runner;

  const QString title = in_.projectName.isEmpty() ? QStringLiteral("未命名项目") : in_.projectName;
  std::optional<QString> fileMap;
  if (!in_.projectRoot.isEmpty()) {
    const QStringList files = listProjectMarkdownFiles(in_.projectRoot);
    // When no next chapter number can be worked out from the files, the map is rendered with 1.
    fileMap = renderProjectFileMap(files, nextChapterNumber(files).value_or(1), title);
  }
  const QString system =
      buildAgentSystemPrompt(extraPromptRules(nullptr, autoApply), fileMap, title, box->toolDefinitions());
  const AgentRunResult result = co_await runner->run({}, system, text);
  // The run may end after the panel was closed or another turn took over. Nothing of the thread
  // may be touched then, because running and runner could belong to the newer turn.
  if (!self || !owns(tag)) co_return;

  QList<TimelineStep> steps;
  QList<ToolExchange> exchanges;
  const bool replyThere = replyIndex_ >= 0 && replyIndex_ < thread_->messages.size() &&
                          !thread_->messages[replyIndex_].isUser;
  // The final message is built anew below, so the steps and exchanges that landStatus gathered
  // must be copied out first or they would be lost.
  if (replyThere) {
    steps = thread_->messages[replyIndex_].toolSteps;
    exchanges = thread_->messages[replyIndex_].toolExchanges;
  } else {
    logLine(kAi, QStringLiteral("工具循环收尾找不到助手气泡（index=%1，共 %2 条）—— 步骤按空处理")
                     .arg(replyIndex_)
                     .arg(thread_->messages.size()));
  }
  // After a stop the bubble keeps what had already arrived, and the text returned by the run is
  // ignored.
  if (stopRequested_) {
    if (replyThere) thread_->messages[replyIndex_] = finishedForm(thread_->messages[replyIndex_]);
  } else if (replyThere) {
    const ParsedReply parsed = parseReplyThinking(result.text);
    ThreadMessage done;
    done.content = parsed.answer;
    done.processContent = parsed.thinking;
    done.toolSteps = steps;
    done.toolExchanges = exchanges;
    done.contextTokens = result.usage && result.usage->promptTokens > 0 ? result.usage->promptTokens : 0;
    // Marks a reply cut off by the output limit. It is set only if there is an answer to show, so
    // a reply of pure thinking does not count as truncated.
    done.truncatedByLength = !parsed.answer.isEmpty() && in_.client->lastFinishReason() == QStringLiteral("length");
    thread_->messages[replyIndex_] = done;
  }
  thread_->running = false;
  thread_->runner.reset();
  Q_EMIT changed();
  // The reply has already landed, so a queueing error is only logged. If it escaped, sendMessage
  // would pass it to landFailure, which would turn the finished reply into an error message.
  try {
    queuePendingReviews();
  } catch (const std::exception& e) {
    logLine(kAi, QStringLiteral("待确认改动排队失败（不影响这一轮写作）："), QString::fromUtf8(e.what()));
  }
  saveIfChanged();
}

// Merges one progress event into the reply bubble. The index is checked each time because
// askQuestion can remove or close the bubble between events.
void AssistantPanelController::landStatus(const TurnTag& tag, const AgentStatusEvent& event) {
  if (!owns(tag) || replyIndex_ < 0 || replyIndex_ >= thread_->messages.size()) return;
  const ThreadMessage& old = thread_->messages[replyIndex_];
  if (old.isUser) return;
  const TimelineStep step = timelineStepFrom(event);
  const bool isFinal = event.kind == AgentStatusKind::final;
  const ParsedReply parsed = parseReplyThinking(event.text);
  ThreadMessage m = old;
  // Answer text is taken from the final event alone; earlier events add steps and thinking. Empty
  // thinking does not erase what an earlier event brought.
  if (isFinal) m.content = parsed.answer;
  if (!parsed.thinking.isEmpty()) m.processContent = parsed.thinking;
  // Even the final event leaves the bubble pending, because the turn is closed later, by
  // runAgentTurn or landFailure.
  m.pending = true;
  m.working = !isFinal;
  m.toolSteps = mergeStatusEvent(old.toolSteps, step);
  m.toolExchanges = captureToolExchange(old.toolExchanges, step);
  thread_->messages[replyIndex_] = m;
  Q_EMIT changed();
}

// Ends a turn that threw. The error text is written into the reply bubble together with the text
// that had already arrived, so partial work is not lost.
void AssistantPanelController::landFailure(const TurnTag& tag, const std::exception_ptr& error) {
  if (!owns(tag)) return;
  // A stopped turn ends quietly: what it produced stays, its running steps freeze.
  if (stopRequested_) {
    if (replyIndex_ >= 0 && replyIndex_ < thread_->messages.size() && !thread_->messages[replyIndex_].isUser)
      thread_->messages[replyIndex_] = finishedForm(thread_->messages[replyIndex_]);
  } else if (replyIndex_ >= 0 && replyIndex_ < thread_->messages.size() && !thread_->messages[replyIndex_].isUser) {
    const ThreadMessage& old = thread_->messages[replyIndex_];
    const QString live = liveReplyText(old);
    // Above 3000 characters of output the message advises typing 继续 instead of regenerating; at
    // 3000 or fewer there is no such advice.
    const QString suffix =
        messageTextLength(thread_->messages, replyIndex_) > 3000
            ? QStringLiteral("\n\n---\n这一轮已经产出不少内容（含已经写好的文件改动）。**建议直接输入「继续」**让我接着做完 —— "
                             "重新生成会从头再来一遍，既费额度，也可能把已经写好的部分丢掉。")
            : QString();
    ThreadMessage m = finishedForm(old);
    m.content = appendAfterDivider(
        describeAiError(error, false, QString(), QStringLiteral("这一步没做完"), suffix, !live.isEmpty()), live);
    thread_->messages[replyIndex_] = m;
  }
  thread_->running = false;
  thread_->runner.reset();
  Q_EMIT changed();
  saveIfChanged();
}

// Stops in a set order: first an open question is answered with 跳过, so the coroutine waiting on it
// can go on, then the stop is flagged and the runner cancelled. The flag is set before cancel() so
// that whichever path ends the turn treats it as a stop and not as an error.
void AssistantPanelController::stopGeneration() {
  logLine(kAi, QStringLiteral("用户取消生成（项目 ") + in_.projectId + QStringLiteral("）"));
  if (thread_->questionSlot && !thread_->questionSlot->completed()) {
    if (thread_->questionIndex && *thread_->questionIndex >= 0 && *thread_->questionIndex < thread_->messages.size()) {
      answerQuestion(*thread_->questionIndex, QStringLiteral("跳过"));
    } else {
      // No valid bubble belongs to the question, so the slot is completed directly. The local copy
      // keeps it alive once the thread's pointer is reset.
      auto slot = thread_->questionSlot;
      thread_->questionSlot.reset();
      thread_->questionIndex.reset();
      slot->complete(QStringLiteral("跳过"));
    }
  }
  stopRequested_ = true;
  if (thread_->runner) {
    thread_->runner->cancel();
    thread_->runner.reset();
  }
  thread_->running = false;
  Q_EMIT changed();
}

// Closes a question bubble and adds the answer below it as a user message. A bad index, a bubble
// that is no question or one already answered is ignored, so a double click does not answer twice.
void AssistantPanelController::answerQuestion(int index, const QString& answer) {
  if (index < 0 || index >= thread_->messages.size()) return;
  ThreadMessage& q = thread_->messages[index];
  if (q.answered || !q.answerSlot) return;
  // Copied out before the append below, which may reallocate the list and leave q dangling. For
  // the same reason all changes to q come before that append.
  auto slot = q.answerSlot;
  q.content.clear();
  q.isUser = false;
  q.answered = true;
  thread_->messages.append(ThreadMessage::user(answer));
  Q_EMIT changed();
  if (thread_->questionSlot == slot) {
    thread_->questionSlot.reset();
    thread_->questionIndex.reset();
  }
  // Completed last, so that the waiting turn finds the answer in the thread and the question slot
  // cleared when it resumes.
  slot->complete(answer);
}

// Shows the question bubble and suspends the turn until its slot is completed, by answerQuestion
// or by stopGeneration.
QCoro::Task<QString> AssistantPanelController::waitForUserAnswer(QString question, QStringList options) {
  auto slot = std::make_shared<AnswerSlot>();
  thread_->questionSlot = slot;
  ThreadMessage bubble;
  bubble.isQuestion = true;
  bubble.question = question;
  bubble.options = options;
  bubble.answerSlot = slot;
  thread_->messages.append(bubble);
  thread_->questionIndex = int(thread_->messages.size()) - 1;
  Q_EMIT changed();
  // A handler of changed() may have answered already, in which case there is nothing to wait for.
  if (!slot->completed()) {
    // QPromise can be moved but not copied, so a shared pointer lets the callback hold it. It also
    // keeps the promise alive until the answer comes.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> future = promise->future();
    slot->onComplete = [promise](const QString& a) {
      promise->addResult(a);
      promise->finish();
    };
    co_await future;
  }
  if (thread_->questionSlot == slot) {
    thread_->questionSlot.reset();
    thread_->questionIndex.reset();
  }
  co_return slot->answer().value_or(QStringLiteral("跳过"));
}

// Records a proposed change without writing the file; true means that it was staged, not that the
// writer accepted it. A file that cannot be read counts as having an empty before-text, which is
// how new files pass through here.
QCoro::Task<bool> AssistantPanelController::stagePendingEdit(QString path, QString text) {
  if (in_.projectRoot.isEmpty() || !in_.pendingEdits) co_return false;
  const QString before = readUtf8File(fullPath(path)).value_or(QString());
  QPointer<AssistantPanelController> self(this);
  const auto added = co_await in_.pendingEdits->add(in_.projectRoot, path, before, text);
  // The edit may have been stored although the panel is gone. The true outcome is still reported,
  // but the thread and the signals are left alone.
  if (!self) co_return added.isSuccess();
  if (!added.isSuccess()) co_return false;
  Q_EMIT changed();
  // Only the path is queued. The text is looked up by findPendingEdit when its turn comes, so the
  // review shows the edit stored at that time.
  thread_->reviewQueue.enqueue(path);
  ensureDraining();
  co_return true;
}

QCoro::Task<bool> AssistantPanelController::createNewFile(QString path, QString text) {
  // Every change of the agent waits for the writer, a new file too (its
  // before-text is empty), unless the writer switched confirmation off.
  if (autoApply) co_return co_await applyEditDirectly(path, text);
  co_return co_await stagePendingEdit(path, text);
}

// Writes straight to disk, with a version saved first when the old file has more than whitespace
// in it. The result of that save is not checked, so a reported failure there does not hold back
// the write.
QCoro::Task<bool> AssistantPanelController::applyEditDirectly(QString path, QString text) {
  if (in_.projectRoot.isEmpty() || !in_.files) co_return false;
  const QString file = fullPath(path);
  if (const auto old = readUtf8File(file); old && !old->trimmed().isEmpty() && in_.versions)
    (void)in_.versions->saveVersion(*old, path, in_.projectRoot, QStringLiteral("AI 直改前"));
  // The agent may name a file in a folder that does not exist yet, so the folder is made before
  // the write.
  QDir().mkpath(QFileInfo(file).absolutePath());
  QPointer<AssistantPanelController> self(this);
  const VoidResult written = co_await in_.files->writeText(file, text);
  if (!written.isSuccess()) {
    logLine(kAi, QStringLiteral("直写失败 ") + path + QStringLiteral("：") + written.errorOrNull()->message());
    co_return false;
  }
  if (self) {
    Q_EMIT projectFilesChanged();
    Q_EMIT changed();
  }
  co_return true;
}

// A staged edit is not on disk yet, so this gives the toolbox the proposed text. No value means
// that nothing is staged for the path or that no project is open.
std::optional<QString> AssistantPanelController::pendingContentFor(const QString& path) const {
  if (in_.projectRoot.isEmpty() || !in_.pendingEdits) return std::nullopt;
  if (auto e = in_.pendingEdits->findEdit(in_.projectRoot, path)) return e->after;
  return std::nullopt;
}

// Queues every edit the store still holds for the project, so those left from earlier turns come
// up for review too.
void AssistantPanelController::queuePendingReviews() {
  if (in_.projectRoot.isEmpty() || !in_.pendingEdits) return;
  for (const PendingEdit& e : in_.pendingEdits->pendingEditsForProject(in_.projectRoot))
    thread_->reviewQueue.enqueue(e.relativePath);
  ensureDraining();
}

void AssistantPanelController::ensureDraining() {
  // One drain at a time: a path added while one is running is left to that drain, so two review
  // dialogs do not compete.
  if (thread_->reviewQueue.running || thread_->reviewQueue.paths.isEmpty()) return;
  spawnGuarded(thread_->reviewQueue.drain(), QStringLiteral("assistant review queue"));
}

QCoro::Task<std::optional<PendingEdit>> AssistantPanelController::findPendingEdit(QString path) {
  if (in_.projectRoot.isEmpty() || !in_.pendingEdits) co_return std::nullopt;
  co_return in_.pendingEdits->findEdit(in_.projectRoot, path);
}

// Opens the document, shows the comparison and reports the outcome to the queue. Accepting and
// rejecting both count as handled, while no decision gives blocked. This method writes no file
// itself; after acceptance it only announces the change.
QCoro::Task<ReviewOutcome> AssistantPanelController::reviewPendingEdit(PendingEdit edit) {
  if (in_.projectRoot.isEmpty() || !in_.showReviewDialog) co_return ReviewOutcome::handled;
  if (in_.openDocument) in_.openDocument(edit.relativePath);
  const QString name = edit.relativePath.section(u'/', -1);
  Q_EMIT toast(QStringLiteral("AI 写好了「") + name + QStringLiteral("」，对照确认之后才会替换。"));
  QPointer<AssistantPanelController> self(this);
  const std::optional<bool> accepted = co_await in_.showReviewDialog(edit, in_.projectRoot);
  if (!accepted) co_return ReviewOutcome::blocked;
  if (*accepted && self) {
    Q_EMIT projectFilesChanged();
    Q_EMIT toast(QStringLiteral("已用 AI 的版本替换「") + name + QStringLiteral("」。"));
  }
  co_return ReviewOutcome::handled;
}

// Fills the thread and the shared list from the store. An empty store yields one fresh
// conversation, so the search below has at least one element to fall back on.
void AssistantPanelController::loadConversations() {
  if (!in_.conversationList || !in_.conversationStore) return;
  LoadedConversations loaded = in_.conversationStore->load();
  if (loaded.conversations.isEmpty()) {
    AiConversation fresh;
    fresh.id = newConversationId();
    loaded.conversations = {fresh};
    loaded.activeId = fresh.id;
  }
  auto it = std::find_if(loaded.conversations.begin(), loaded.conversations.end(),
                         [&](const AiConversation& c) { return c.id == loaded.activeId; });
  // The stored active id may match no conversation; the first one is opened then.
  if (it == loaded.conversations.end()) it = loaded.conversations.begin();
  thread_->activeConversationId = it->id;
  thread_->messages = threadMessagesOf(it->messages);
  in_.conversationList->conversations = loaded.conversations;
  in_.conversationList->loaded = true;
  // Both signatures start from the loaded state, so the autosave does not rewrite a conversation
  // that has not changed.
  thread_->savedSignature = conversationSignature(thread_->messages);
  thread_->autosaveSignature = thread_->savedSignature;
  Q_EMIT changed();
}

// Copies the thread's messages into its entry in the shared list and queues the list for saving. A
// conversation that is not in the list is not saved.
void AssistantPanelController::saveActiveConversation() {
  if (!in_.conversationList || !in_.conversationStore) return;
  auto& list = in_.conversationList->conversations;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const AiConversation& c) { return c.id == thread_->activeConversationId; });
  if (it == list.end()) return;
  it->messages = storedMessagesOf(thread_->messages);
  it->updatedAt = MicroTime::now();
  // Only an empty or default title is replaced, taken from the first user message that is not
  // blank, so a title set otherwise survives.
  if (it->title.isEmpty() || it->title == QStringLiteral("新对话"))
    for (const ThreadMessage& m : thread_->messages)
      if (m.isUser && !m.content.trimmed().isEmpty()) {
        it->title = conversationTitleFrom(m.content);
        break;
      }
  // Sorting moves the elements, so the iterator no longer stands for this conversation afterwards;
  // the save below goes by id.
  sortConversations(list);
  in_.conversationStore->enqueueSave(thread_->activeConversationId, list);
  thread_->savedSignature = conversationSignature(thread_->messages);
}

// Called by the timer every two seconds and at the end of a turn. The signature is noted before
// saving, so an unchanged thread costs a comparison and no write.
void AssistantPanelController::saveIfChanged() {
  const QString signature = conversationSignature(thread_->messages);
  if (signature == thread_->autosaveSignature) return;
  thread_->autosaveSignature = signature;
  saveActiveConversation();
}

// Puts the turn's references, skills and web search note above the writer's text, with a divider
// between them. The result is both the visible user message and what the agent receives; with
// nothing to add, the text comes back unchanged.
QString AssistantPanelController::composeTurnText(const QString& text) {
  QStringList parts;
  if (!attachedFiles.isEmpty()) {
    QString block = QStringLiteral("【本轮参考资料】");
    if (!in_.projectRoot.isEmpty()) {
      constexpr qsizetype kFileCut = 6000;
      for (const QString& path : attachedFiles) {
        QString body = readUtf8File(fullPath(path)).value_or(QStringLiteral("（读不到这个文件）")).trimmed();
        // The right side is worked out before the assignment, so the notice gives the full length:
        // a file of 8000 characters is cut to 6000 and reported as 8000. The notice also names
        // 6000 in words and must follow kFileCut.
        if (body.size() > kFileCut)
          body = body.left(kFileCut) + QStringLiteral("…\n（这个文件正文约 ") + QString::number(body.size()) +
                 QStringLiteral(" 字，这里只给了前 6000 字；要读后面的，改用 file_read 并指定 start。）");
        block += QStringLiteral("\n===== ") + path + QStringLiteral(" =====\n") + body + u'\n';
      }
    }
    parts << block.trimmed();
  }
  if (!selectedSkills.isEmpty())
    parts << QStringLiteral("【本轮要用的技能】") + selectedSkills.join(QStringLiteral("、")) +
                 QStringLiteral("（先用 skill_lookup 把它们的正文读出来，再动手。）");
  if (webSearch)
    parts << QStringLiteral("【联网搜索已开启】需要外部/最新信息时，先用 web_search 工具查，再回答；查到的内容要标明来源与时间，查不到就直说查不到。");
  // Files and skills count for one turn and are dropped here, while webSearch stays on for the
  // following turns.
  attachedFiles.clear();
  selectedSkills.clear();
  if (parts.isEmpty()) return text;
  return parts.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n---\n") + text;
}

}  // namespace pnd
