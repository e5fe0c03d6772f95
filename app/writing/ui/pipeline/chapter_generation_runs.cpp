// The runs of the AI writing box: the first chapter, the next chapter and
// the three draft lanes.
#include "writing/ui/pipeline/chapter_generation_panel.h"
#include "writing/ui/pipeline/chapter_generation_texts.h"

#include "ai/ai_exception.h"
#include "ai/llm_client_registry.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/text.h"
#include "projects/workspace/project_files_signal.h"
#include "shell/app_palette.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"
#include "writing/chapter_document.h"
#include "writing/ui/pipeline/adopt_compare_dialog.h"
#include "writing/ui/pipeline/draft_pick_dialog.h"
#include "writing/ui/pipeline/selection_rewrite.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace pnd {

using namespace generation_panel;

// Starts the chapter generations as coroutines and carries each from its checks through the
// streamed text to a candidate card or an error. A run takes a number from runId_ and keeps its
// own copy; after a wait it first checks that the panel still exists and then that its number is
// still the newest, and otherwise leaves without touching anything. Stopping cancels the shared
// runToken_ and raises runId_, so late events of the old run fall away. The draft lanes use a
// numbered run only to gather their context and leave the streaming to the pick dialog.
void ChapterGenerationPanel::startSafeGeneration() {
  spawnGuarded(runSafeGeneration(), QStringLiteral("start chapter generation"));
}

// Saves the chapter first, because the flow is given the file's path and not the text in the
// editor. Events then feed the box until the stream ends, and the finished candidate is read back
// from the flow's record.
QCoro::Task<void> ChapterGenerationPanel::runSafeGeneration() {
  // The panel can be destroyed during any wait, so self must be tested before a member is used
  // again.
  QPointer<ChapterGenerationPanel> self(this);
  const std::optional<QString> request = startableRequest();
  if (!request) co_return;
  const QString instruction = *request;
  ChapterDocument* doc = page_.document;
  if (doc->dirty()) {
    auto saving = doc->runSaveLoop();
    co_await std::move(saving);
    if (!self) co_return;
    // The save loop can come back with the text still unsaved; generating then would work from an
    // outdated file.
    if (doc->dirty()) {
      setError(QStringLiteral("文档没保存成功，请先解决保存问题再生成"));
      co_return;
    }
  }
  const int run = beginBoxRun(QString());
  runToken_ = CancelToken();
  // A later run replaces runToken_, while this copy stays with the run it was made for.
  CancelToken token = runToken_;
  try {
    SafeGenerationFlow* flow = generationFlow();
    // Caught below: this text goes to the log only, and the writer sees the general failure
    // message.
    if (!flow || !doc->document()) throw std::runtime_error("缺少项目目录或章节文件，无法启动安全生成");
    const ProjectDocument open = *doc->document();
    ProgressStream events = flow->run({page_.projectId, open.id, open.filePath, instruction});
    // Ends the stream even while the loop is waiting for its next event. Declared after events, so
    // it is destroyed first and never refers to a stream that is gone.
    CancelHookGuard hook(token, [&events] { events.cancel(); });
    while (auto e = co_await events.next()) {
      if (!self || run != runId_) co_return;
      // Text chunks add up, while a message replaces the progress line; an empty message leaves
      // the last one standing.
      if (e->textChunk) generatedText_ += *e->textChunk;
      if (!e->message.isEmpty()) progressLine_ = e->message;
      if (e->stage == FirstChapterStage::failed) {
        endBoxRun(e->message, e->failureAction);
        co_return;
      }
      render();
    }
    if (!self || run != runId_) co_return;
    const auto w = flow->reload(page_.projectId);
    generating_ = false;
    // A record without a candidate ends the run quietly: no card and no error, and the streamed
    // text stays in the box.
    if (w && w->candidateId) {
      progressLine_.clear();
      // The text now stands on the card; the box need not show it twice.
      const QString streamed = std::exchange(generatedText_, QString());
      showCandidate(draftFor(*w->candidateId, w->chapterId, w->candidateContent.value_or(streamed), w->updatedAt),
                    CandidateOrigin::flow);
    }
    render();
    co_return;
  } catch (const std::exception& e) {
    logLine(kLog, QStringLiteral("安全生成失败"), QString::fromUtf8(e.what()));
  }
  // A failure that arrives after a stop or a newer run is logged but not shown, as it would land
  // on the wrong run.
  if (!self || run != runId_) co_return;
  endBoxRun(kGenerationFailed);
}

// Serves both a resumed run and a retry; only a resumed one changes its status line with the
// stages. It does not go through beginBoxRun and so does the token, number and state changes
// itself.
QCoro::Task<void> ChapterGenerationPanel::runFirstChapter(SafeGenerationRequest request, bool resumed) {
  QPointer<ChapterGenerationPanel> self(this);
  SafeGenerationFlow* flow = generationFlow();
  if (!flow || firstChapterRunning_ || generating_) co_return;
  firstChapterRunning_ = true;
  firstChapterStatus_ = kFirstChapterWorking;
  generationError_.reset();
  generatedText_.clear();
  // Has to come before the new token is assigned, since the earlier run's token can no longer be
  // reached through runToken_ afterwards.
  runToken_.cancel();
  const int run = ++runId_;
  runToken_ = CancelToken();
  CancelToken token = runToken_;
  render();
  try {
    ProgressStream events = flow->run(std::move(request));
    CancelHookGuard hook(token, [&events] { events.cancel(); });
    while (auto e = co_await events.next()) {
      if (!self || run != runId_) co_return;
      switch (e->stage) {
        case FirstChapterStage::readingAssets:
          if (resumed) firstChapterStatus_ = QStringLiteral("正在读取项目资产...");
          break;
        case FirstChapterStage::generating:
          if (e->textChunk) generatedText_ += *e->textChunk;
          if (resumed) firstChapterStatus_ = kFirstChapterWorking;
          break;
        case FirstChapterStage::candidateReady:
        case FirstChapterStage::waitingForConfirmation:
          // Either stage may bring the candidate. The first event with an id shows it and leaves
          // the loop, so a second such event cannot show it twice; one without an id just waits
          // on.
          if (e->candidateId) {
            const auto w = flow->reload(page_.projectId);
            firstChapterRunning_ = false;
            firstChapterStatus_.clear();
            // The recorded text is preferred and the streamed text is the fallback, so this must
            // be read before generatedText_ is cleared.
            const QString content = w && w->candidateContent ? *w->candidateContent : generatedText_;
            generatedText_.clear();
            showCandidate(draftFor(*e->candidateId, w ? w->chapterId : QStringLiteral("chapter-1"), content,
                                   w ? w->updatedAt : QDateTime::currentDateTime()),
                          CandidateOrigin::flow);
            co_return;
          }
          break;
        case FirstChapterStage::failed:
          firstChapterRunning_ = false;
          firstChapterStatus_.clear();
          setError(e->message, e->failureAction);
          co_return;
        default:
          break;
      }
      render();
    }
  } catch (const std::exception& e) {
    if (!self || run != runId_) co_return;
    firstChapterRunning_ = false;
    firstChapterStatus_.clear();
    setError(QString::fromUtf8(e.what()));
    co_return;
  }
  // Reached when the stream ends with neither a candidate nor a failure: the run closes without a
  // message.
  if (!self || run != runId_) co_return;
  firstChapterRunning_ = false;
  render();
}

void ChapterGenerationPanel::retryFirstChapter() {
  SafeGenerationFlow* flow = generationFlow();
  if (!flow || !page_.document || !page_.document->document() || page_.projectRoot.isEmpty()) return;
  // The retry regenerates the open chapter, with the instruction the
  // recorded run was started with.
  const ProjectDocument open = *page_.document->document();
  // The newest record of this chapter knows the instruction of its run,
  // also of one started from the box on this page.
  const auto& record = flow->current();
  // If the record belongs to another chapter or holds no instruction, the value remembered earlier
  // is used unchanged.
  if (record && record->chapterId == open.id && record->instruction) rememberedInstruction_ = *record->instruction;
  spawnGuarded(runFirstChapter({page_.projectId, open.id, open.filePath, rememberedInstruction_}, false),
               QStringLiteral("retry chapter generation"));
}

// Raising the number is what silences a run that is still waiting: run 4 wakes up, finds runId_ at
// 5 and returns. Text written so far is dropped. It tests flow_ directly, so stopping never
// creates a flow.
void ChapterGenerationPanel::stop() {
  runToken_.cancel();
  ++runId_;
  if (flow_) flow_->cancel();
  generating_ = false;
  firstChapterRunning_ = false;
  generatedText_.clear();
  progressLine_.clear();
  render();
}

void ChapterGenerationPanel::continueNextChapter() {
  spawnGuarded(runNextChapter(), QStringLiteral("continue next chapter"));
}

// The request is optional here, so this run makes its own checks instead of using
// startableRequest. The result belongs to another chapter than the page's, which is why
// nextChapter_ keeps it beside the card.
QCoro::Task<void> ChapterGenerationPanel::runNextChapter() {
  QPointer<ChapterGenerationPanel> self(this);
  if (generating_ || firstChapterRunning_) co_return;
  if (page_.projectRoot.isEmpty() || !QDir(page_.projectRoot).exists() || !services_ || !services_->files) {
    setError(QStringLiteral("项目目录不可用，无法续写下一章"));
    co_return;
  }
  nextTarget_ = nextChapterNumberOf(services_, page_.projectRoot, page_.projectId);
  const int run = beginBoxRun(QStringLiteral("正在读取人物库/世界观与最近章节…"));
  // The stop aborts the model's request itself, not only what the box shows.
  runToken_ = CancelToken();
  const CancelToken token = runToken_;
  // The field does not exist until the box first opens; that counts as no request, as does one of
  // blanks only.
  const QString request = request_ ? trimmed(request_->toPlainText()) : QString();
  // The chapter grows in the box as it streams, as a safe generation's does.
  const auto streamed = [self, this, run](const QString& piece) {
    // A piece may still arrive after a stop, after a newer run began or once this run has ended;
    // the three tests cover these cases.
    if (!self || run != runId_ || !generating_) return;
    // The reading is over once the chapter itself arrives.
    progressLine_.clear();
    generatedText_ += piece;
    render();
  };
  try {
    auto generating = generateNextChapter(services_, page_.projectRoot, page_.projectId,
                                          request.isEmpty() ? std::nullopt : std::optional(request), streamed, token);
    NextChapterResult result = co_await std::move(generating);
    if (!self || run != runId_) co_return;
    // Blank text counts as a failure, and the warnings then become the error message. With real
    // text the same warnings go to chapterWarning_ beside the candidate.
    if (trimmed(result.text).isEmpty()) {
      endBoxRun(result.warnings.isEmpty() ? QStringLiteral("没有生成出正文，请重试或换成非推理模型")
                                          : result.warnings.join(u'\n'));
      co_return;
    }
    // The text now stands on the card; the box need not show it twice.
    generatedText_.clear();
    endBoxRun(std::nullopt);
    // Taken out before result is moved into nextChapter_, as its fields may be empty after that.
    // Number 12 gives the id "loop-ch12" and the chapter name "第12章".
    const int n = result.number;
    const QString text = result.text;
    const QStringList warnings = result.warnings;
    nextChapter_ = std::move(result);
    showCandidate(draftFor(QStringLiteral("loop-ch") + QString::number(n), QStringLiteral("第%1章").arg(n), text,
                           QDateTime::currentDateTime()),
                  CandidateOrigin::nextChapter);
    chapterWarning_ = warnings.isEmpty() ? std::nullopt : std::optional(warnings.join(u'\n'));
    render();
    co_return;
  } catch (const std::exception& e) {
    logLine(kLog, QStringLiteral("续写下一章失败"), QString::fromUtf8(e.what()));
  }
  if (!self || run != runId_) co_return;
  endBoxRun(kNextFailed);
}

void ChapterGenerationPanel::startLanes() { spawnGuarded(runLanes(), QStringLiteral("draft lanes")); }

// The box run covers only the gathering and ends before the dialog opens; from then on only the
// panel's existence is checked, not the run number.
QCoro::Task<void> ChapterGenerationPanel::runLanes() {
  QPointer<ChapterGenerationPanel> self(this);
  const std::optional<QString> request = startableRequest();
  if (!request) co_return;
  const QString instruction = *request;
  SafeGenerationFlow* flow = generationFlow();
  if (!flow) co_return;
  // A copy, so the pick is stored under the chapter the lanes were started from, even if the
  // page's document changes while the dialog is open.
  const ProjectDocument open = *page_.document->document();
  const int run = beginBoxRun(QStringLiteral("正在读取项目资产"));
  PreparedChapterWrite prepared;
  try {
    auto gathering = flow->service().gatherChapterContext(open.id, instruction);
    prepared = co_await std::move(gathering);
  } catch (const std::exception& e) {
    if (!self || run != runId_) co_return;
    endBoxRun(QStringLiteral("准备失败: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  if (!self || run != runId_) co_return;
  endBoxRun(std::nullopt);
  LlmClientRegistry* clients = services_->clients;
  const QList<ChatMessage> messages = prepared.bundle.chapterMessages();
  // Captures the registry pointer and the messages by value and nothing of the panel. The client
  // is looked up anew for each stream, and without a configured model the stream itself fails, so
  // the error reaches the lane instead of being thrown from the factory.
  DraftLanes::StreamFactory factory = [clients, messages](const QString&) -> TextStream {
    std::shared_ptr<LlmClient> client = clients ? clients->resolveActiveClient() : NoModelClient::shared();
    if (!client->isConfigured())
      return TextStream::failing(std::make_exception_ptr(AIException(AIExceptionType::noApiKey, NoModelClient::noModelMessage(), false)));
    return visibleTextOf(client->streamText(kChapterMaxTokens, messages, kChapterTemperature));
  };
  auto picking = showDraftPickDialog(this, instruction, std::move(factory));
  const std::optional<QString> picked = co_await std::move(picking);
  if (!self) co_return;
  if (!picked) {
    if (page_.notice) page_.notice(QStringLiteral("三路都没选，这次抽卡作废。"));
    co_return;
  }
  try {
    // The source version dates from the gathering, not from the moment of the pick, so the
    // candidate records which text it was written from. The card appears only after the pick is
    // stored; if that fails, only the error is shown.
    const ChapterDraft draft =
        flow->service().candidates().create(open.id, trimmed(*picked), Json{{"source_version", toStd(prepared.sourceVersion)}},
                                            clients ? clients->activeProvider() : QString());
    showCandidate(draft, CandidateOrigin::lanes);
  } catch (const std::exception& e) {
    setError(QStringLiteral("候选稿没能保存：") + QString::fromUtf8(e.what()));
  }
}

// ---- the candidate's answers -------------------------------------------------------

}  // namespace pnd
