#include "writing/ui/pipeline/chapter_generation_panel.h"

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

namespace {

const QString kLog = QStringLiteral("ChapterGeneration");
const QString kNoModel = QStringLiteral("还没有配置模型：去「设置 → AI 提供商」添加并选中一个模型，AI 写作才能用。");
const QString kGenerationFailed = QStringLiteral(
    "这一章没生成出来。再点一次「开始生成」；要是还不行，去「设置 → AI 提供商」点一下「测试连接」看哪里不通。");
const QString kNextFailed = QStringLiteral(
    "没续写出下一章。再点一次「AI 续写下一章」；要是还不行，去「设置 → AI 提供商」点一下「测试连接」看哪里不通。");
const QString kCommitFailed = QStringLiteral(
    "这一章没能写进文件。再点一次「采纳」；要是还不行，检查一下这本书的文件夹是不是只读、磁盘还有没有空间。");
const QString kFirstChapterWorking = QStringLiteral("AI 正在创作第一章...");

void keepAtEnd(QScrollArea* area) {
  QTimer::singleShot(0, area, [a = QPointer<QScrollArea>(area)] {
    if (a) a->verticalScrollBar()->setValue(a->verticalScrollBar()->maximum());
  });
}

}  // namespace

ChapterGenerationPanel::ChapterGenerationPanel(std::shared_ptr<const ChapterGenerationServices> services,
                                               GenerationPageContext page, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), page_(std::move(page)) {
  setObjectName(QStringLiteral("ai-writing-panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildStrip());
  column->addWidget(buildBox());
  column->addWidget(buildRows());

  cardHost_ = new QWidget(parent);
  cardHost_->setObjectName(QStringLiteral("ai-candidate-host"));
  auto* hostLayout = new QVBoxLayout(cardHost_);
  hostLayout->setContentsMargins(16, 8, 16, 8);
  QPointer<ChapterGenerationPanel> self(this);
  CandidateCardActions actions;
  actions.onAdopt = [self](AdoptMode m) {
    if (self) self->adopt(m);
  };
  actions.onDiscard = [self] {
    if (self) self->discardCandidate();
  };
  actions.onRegenerate = [self] {
    if (self) self->regenerate();
  };
  // A short chapter is still a chapter: its warning stands over the
  // candidate in the warning colour, without a failure's advice.
  warningLine_ = plainLabel(QString(), cardHost_);
  warningLine_->setObjectName(QStringLiteral("ai-candidate-warning"));
  warningLine_->setWordWrap(true);
  warningLine_->setStyleSheet(QStringLiteral("color: #B45309;"));
  warningLine_->hide();
  hostLayout->addWidget(warningLine_);
  card_ = new CandidateCard(std::move(actions), cardHost_);
  hostLayout->addWidget(card_);
  cardHost_->hide();

  // The writer may configure a model while the page is open.
  modelCheck_ = new QTimer(this);
  modelCheck_->setInterval(2000);
  connect(modelCheck_, &QTimer::timeout, this, [this] { render(); });
  modelCheck_->start();

  if (page_.document) {
    connect(page_.document, &ChapterDocument::changed, this, [this] { maybeRestore(); });
    connect(page_.document, &ChapterDocument::textReplaced, this, [this] { maybeRestore(); });
  }
  followTheme(this, [this] { restyle(); });
  render();
  maybeRestore();
}

ChapterGenerationPanel::~ChapterGenerationPanel() {
  // The model request ends with the page, but the record keeps its stage:
  // a page opened again soon resumes the run, a later one offers to
  // generate again (only "停止" records a cancel).
  runToken_.cancel();
}

// ---- state and drawing ----------------------------------------------------------

QString ChapterGenerationPanel::progressText(const QString& line) {
  return QStringLiteral("💭 ") + (line.size() > 80 ? line.left(80) + QStringLiteral("...") : line);
}

bool ChapterGenerationPanel::modelReady() const {
  if (!services_ || !services_->clients) return false;
  return services_->clients->resolveActiveClient()->isConfigured();
}

std::optional<QString> ChapterGenerationPanel::checkGenerationTarget() const {
  if (page_.projectId.isEmpty()) return QStringLiteral("请先打开一个项目");
  if (!page_.document || !page_.document->document()) return QStringLiteral("请先选择一个章节");
  if (page_.projectRoot.isEmpty() || !QDir(page_.projectRoot).exists())
    return QStringLiteral("这本书的文件夹不可用，重新打开项目再试");
  return std::nullopt;
}

void ChapterGenerationPanel::setBoxOpen(bool open) {
  boxOpen_ = open;
  render();
  if (open) request_->setFocus();
}

void ChapterGenerationPanel::setError(std::optional<QString> message) {
  generationError_ = std::move(message);
  render();
}

void ChapterGenerationPanel::render() {
  const bool wired = services_ && services_->clients && services_->documents;
  const bool ready = wired && modelReady();
  const QString why = !wired ? QStringLiteral("AI 写作还没接上这一页，暂时不能用") : kNoModel;
  strip_->setVisible(!boxOpen_);
  // The strip is one short line; the whole sentence is its tooltip.
  stripNotice_->setText(ready ? QString()
                        : wired ? QStringLiteral("还没有配置模型（设置 → AI 提供商）")
                                : QStringLiteral("AI 写作还没接上这一页"));
  stripNotice_->setToolTip(ready ? QString() : why);
  box_->setVisible(boxOpen_);
  const bool busy = generating_ || firstChapterRunning_ || adopting_;
  start_->setVisible(!generating_);
  next_->setVisible(!generating_);
  lanes_->setVisible(!generating_);
  stop_->setVisible(generating_);
  for (QPushButton* b : {start_, next_, lanes_}) {
    b->setEnabled(ready && !busy);
    b->setToolTip(ready ? QString() : why);
  }
  modelNotice_->setVisible(!ready);
  modelNotice_->setText(why);
  errorBar_->setVisible(generationError_.has_value());
  errorDetail_->setText(generationError_.value_or(QString()));
  errorPartial_->setVisible(!generatedText_.isEmpty());
  warningLine_->setVisible(chapterWarning_.has_value() && shownCandidate_.has_value());
  warningLine_->setText(chapterWarning_.value_or(QString()));
  const bool streaming = !generatedText_.isEmpty() || !progressLine_.isEmpty();
  streamBox_->setVisible(streaming && !firstChapterRunning_);
  streamProgress_->setVisible(!progressLine_.isEmpty());
  streamProgress_->setText(progressText(progressLine_));
  if (streamText_->text() != generatedText_) {
    streamText_->setText(generatedText_);
    keepAtEnd(streamBox_);
  }
  firstStatusRow_->setVisible(firstChapterRunning_);
  firstStatusText_->setText(QStringLiteral("◌ ") + firstChapterStatus_);
  firstStream_->setVisible(firstChapterRunning_ && !generatedText_.isEmpty());
  if (firstChapterRunning_ && firstStreamText_->text() != generatedText_) {
    firstStreamText_->setText(generatedText_);
    keepAtEnd(firstStream_);
  }
  // With the box open its error bar speaks; closed, the row does (a
  // resumed generation's question comes while the box is closed).
  errorRow_->setVisible(!boxOpen_ && !firstChapterRunning_ && generationError_ && !shownCandidate_ && flow_);
  errorRowText_->setText(generationError_.value_or(QString()));
  cardHost_->setVisible(shownCandidate_.has_value());
  card_->setBusy(adopting_);
}

ChapterDraft ChapterGenerationPanel::draftFor(const QString& id, const QString& chapterId, const QString& content,
                                              const QDateTime& createdAt) const {
  ChapterDraft d;
  d.id = id;
  d.chapterId = chapterId;
  d.content = content;
  d.status = CandidateStatus::pending;
  d.model = services_ && services_->clients ? services_->clients->activeProvider() : QString();
  d.createdAt = createdAt;
  return d;
}

void ChapterGenerationPanel::showCandidate(ChapterDraft draft, CandidateOrigin origin) {
  card_->setContent(draft.content);
  shownCandidate_ = std::move(draft);
  origin_ = origin;
  render();
}

void ChapterGenerationPanel::hideCandidate() {
  shownCandidate_.reset();
  chapterWarning_.reset();
  origin_.reset();
  nextChapter_.reset();
  generatedText_.clear();
  render();
}

SafeGenerationFlow* ChapterGenerationPanel::generationFlow() {
  if (flow_) return flow_;
  if (!services_ || page_.projectId.isEmpty() || page_.projectRoot.isEmpty()) return nullptr;
  ChapterWorkflowDeps deps;
  deps.documents = services_->documents;
  deps.land = services_->land;
  deps.clients = services_->clients;
  deps.marketCacheFolder = services_->marketCacheFolder;
  QPointer<ChapterGenerationPanel> self(this);
  deps.flushEditor = [self](QString path) -> QCoro::Task<bool> {
    if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
    return self->flushOpenChapter(std::move(path));
  };
  auto service = std::make_unique<ChapterWorkflowService>(std::move(deps), page_.projectRoot, page_.projectId);
  flow_ = new SafeGenerationFlow(std::move(service), this);
  return flow_;
}

QCoro::Task<bool> ChapterGenerationPanel::flushOpenChapter(QString absolutePath) {
  QPointer<ChapterGenerationPanel> self(this);
  ChapterDocument* d = page_.document;
  if (!d || !d->document() || QDir::cleanPath(d->document()->filePath) != QDir::cleanPath(absolutePath)) co_return true;
  // The save loop writes what was typed since the generation started; a
  // file changed on disk meanwhile shows its conflict and stops adoption.
  if (d->dirty() || d->loopRunning()) {
    auto saving = d->runSaveLoop();
    co_await std::move(saving);
  }
  if (!self) co_return false;
  co_return !d->dirty() && !d->diskText() && !d->saveError();
}

// ---- restoring a recorded generation ----------------------------------------------

void ChapterGenerationPanel::maybeRestore() {
  if (!page_.document || !page_.document->document()) return;
  const QString id = page_.document->document()->id;
  if (id == restoredFor_) return;
  restoredFor_ = id;
  restoreWorkflow();
}

void ChapterGenerationPanel::restoreWorkflow() {
  SafeGenerationFlow* flow = generationFlow();
  if (!flow || !page_.document->document()) return;
  const ProjectDocument& open = *page_.document->document();
  const ResumeDecision d = resumeDecision(flow->reload(page_.projectId), open.id);
  if (d.action == GenerationResume::nothing) return;
  rememberedInstruction_ = d.instruction;
  const FirstChapterWorkflow& w = *flow->current();
  switch (d.action) {
    case GenerationResume::start:
      spawnGuarded(runFirstChapter({w.projectId, w.chapterId, open.filePath, d.instruction}, true),
                   QStringLiteral("resume chapter generation"));
      break;
    case GenerationResume::askRestart:
    case GenerationResume::showFailure:
      firstChapterRunning_ = false;
      setError(d.message);
      break;
    case GenerationResume::showCandidate:
      showCandidate(draftFor(*w.candidateId, w.chapterId, w.candidateContent.value_or(QString()), w.updatedAt),
                    CandidateOrigin::flow);
      setError(d.message.isEmpty() ? std::nullopt : std::optional(d.message));
      break;
    case GenerationResume::nothing:
      break;
  }
}

// ---- the runs ---------------------------------------------------------------------

std::optional<QString> ChapterGenerationPanel::startableRequest() {
  if (generating_ || firstChapterRunning_) return std::nullopt;
  if (const auto reason = checkGenerationTarget()) {
    setError(*reason);
    return std::nullopt;
  }
  const QString instruction = trimmed(request_->toPlainText());
  if (instruction.isEmpty()) {
    setError(QStringLiteral("请输入写作要求"));
    return std::nullopt;
  }
  return instruction;
}

int ChapterGenerationPanel::beginBoxRun(const QString& progress) {
  generating_ = true;
  generationError_.reset();
  chapterWarning_.reset();
  generatedText_.clear();
  progressLine_ = progress;
  render();
  return ++runId_;
}

void ChapterGenerationPanel::endBoxRun(std::optional<QString> error) {
  generating_ = false;
  progressLine_.clear();
  if (error) setError(std::move(error));
  else render();
}

void ChapterGenerationPanel::startSafeGeneration() {
  spawnGuarded(runSafeGeneration(), QStringLiteral("start chapter generation"));
}

QCoro::Task<void> ChapterGenerationPanel::runSafeGeneration() {
  QPointer<ChapterGenerationPanel> self(this);
  const std::optional<QString> request = startableRequest();
  if (!request) co_return;
  const QString instruction = *request;
  ChapterDocument* doc = page_.document;
  if (doc->dirty()) {
    auto saving = doc->runSaveLoop();
    co_await std::move(saving);
    if (!self) co_return;
    if (doc->dirty()) {
      setError(QStringLiteral("文档没保存成功，请先解决保存问题再生成"));
      co_return;
    }
  }
  const int run = beginBoxRun(QString());
  runToken_ = CancelToken();
  CancelToken token = runToken_;
  try {
    SafeGenerationFlow* flow = generationFlow();
    if (!flow || !doc->document()) throw std::runtime_error("缺少项目目录或章节文件，无法启动安全生成");
    const ProjectDocument open = *doc->document();
    ProgressStream events = flow->run({page_.projectId, open.id, open.filePath, instruction});
    CancelHookGuard hook(token, [&events] { events.cancel(); });
    while (auto e = co_await events.next()) {
      if (!self || run != runId_) co_return;
      if (e->textChunk) generatedText_ += *e->textChunk;
      if (!e->message.isEmpty()) progressLine_ = e->message;
      if (e->stage == FirstChapterStage::failed) {
        endBoxRun(e->message);
        co_return;
      }
      render();
    }
    if (!self || run != runId_) co_return;
    const auto w = flow->reload(page_.projectId);
    generating_ = false;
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
  if (!self || run != runId_) co_return;
  endBoxRun(kGenerationFailed);
}

QCoro::Task<void> ChapterGenerationPanel::runFirstChapter(SafeGenerationRequest request, bool resumed) {
  QPointer<ChapterGenerationPanel> self(this);
  SafeGenerationFlow* flow = generationFlow();
  if (!flow || firstChapterRunning_ || generating_) co_return;
  firstChapterRunning_ = true;
  firstChapterStatus_ = kFirstChapterWorking;
  generationError_.reset();
  generatedText_.clear();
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
          if (e->candidateId) {
            const auto w = flow->reload(page_.projectId);
            firstChapterRunning_ = false;
            firstChapterStatus_.clear();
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
          setError(e->message);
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
  if (record && record->chapterId == open.id && record->instruction) rememberedInstruction_ = *record->instruction;
  spawnGuarded(runFirstChapter({page_.projectId, open.id, open.filePath, rememberedInstruction_}, false),
               QStringLiteral("retry chapter generation"));
}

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

QCoro::Task<void> ChapterGenerationPanel::runNextChapter() {
  QPointer<ChapterGenerationPanel> self(this);
  if (generating_ || firstChapterRunning_) co_return;
  if (page_.projectRoot.isEmpty() || !QDir(page_.projectRoot).exists() || !services_ || !services_->files) {
    setError(QStringLiteral("项目目录不可用，无法续写下一章"));
    co_return;
  }
  const int run = beginBoxRun(QStringLiteral("正在读取人物库/世界观与最近章节…"));
  const QString request = trimmed(request_->toPlainText());
  try {
    auto generating = generateNextChapter(services_, page_.projectRoot, page_.projectId,
                                          request.isEmpty() ? std::nullopt : std::optional(request));
    NextChapterResult result = co_await std::move(generating);
    if (!self || run != runId_) co_return;
    if (trimmed(result.text).isEmpty()) {
      endBoxRun(result.warnings.isEmpty() ? QStringLiteral("没有生成出正文，请重试或换成非推理模型")
                                          : result.warnings.join(u'\n'));
      co_return;
    }
    endBoxRun(std::nullopt);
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

QCoro::Task<void> ChapterGenerationPanel::runLanes() {
  QPointer<ChapterGenerationPanel> self(this);
  const std::optional<QString> request = startableRequest();
  if (!request) co_return;
  const QString instruction = *request;
  SafeGenerationFlow* flow = generationFlow();
  if (!flow) co_return;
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
  DraftLanes::StreamFactory factory = [clients, messages](const QString&) -> TextStream {
    std::shared_ptr<LlmClient> client = clients ? clients->resolveActiveClient() : NoModelClient::shared();
    if (!client->isConfigured())
      return TextStream::failing(std::make_exception_ptr(AIException(AIExceptionType::noApiKey, kNoModel, false)));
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
    const ChapterDraft draft =
        flow->service().candidates().create(open.id, trimmed(*picked), Json{{"source_version", toStd(prepared.sourceVersion)}},
                                            clients ? clients->activeProvider() : QString());
    showCandidate(draft, CandidateOrigin::lanes);
  } catch (const std::exception& e) {
    setError(QStringLiteral("候选稿没能保存：") + QString::fromUtf8(e.what()));
  }
}

// ---- the candidate's answers -------------------------------------------------------

void ChapterGenerationPanel::discardCandidate() {
  if (!shownCandidate_) return;
  try {
    if (origin_ == CandidateOrigin::flow && flow_) {
      flow_->reject(shownCandidate_->id);
    } else if (origin_ == CandidateOrigin::lanes && flow_) {
      const auto r = flow_->service().rejectCandidate(shownCandidate_->id);
      if (!r.isOk()) throw PipelineStateError(r.error()->message);
    }
  } catch (const PipelineStateError& e) {
    // The draft stays on disk as it was; the card goes all the same.
    logLine(kLog, QStringLiteral("候选稿没能标记为放弃"), e.message());
  }
  hideCandidate();
}

void ChapterGenerationPanel::regenerate() {
  const bool next = origin_ == CandidateOrigin::nextChapter;
  const bool lanes = origin_ == CandidateOrigin::lanes;
  discardCandidate();
  if (next) continueNextChapter();
  else if (lanes) startLanes();
  else startSafeGeneration();
}

void ChapterGenerationPanel::adopt(AdoptMode) {
  if (adopting_ || !shownCandidate_) return;
  spawnGuarded(runAdopt(), QStringLiteral("adopt candidate"));
}

QCoro::Task<AdoptOutcome> ChapterGenerationPanel::adoptOnce(ChapterDraft candidate, AdoptOptions options) {
  SafeGenerationFlow* flow = generationFlow();
  if (!flow) co_return AdoptOutcome{false, QStringLiteral("缺少项目目录，无法采纳"), pipeline_codes::kInvalidState};
  if (origin_ == CandidateOrigin::flow) {
    auto adopting = flow->adopt(candidate.id, options);
    co_return co_await std::move(adopting);
  }
  const QString path = page_.document && page_.document->document() ? page_.document->document()->filePath : QString();
  auto adopting = flow->service().adoptCandidate(candidate.id, candidate.chapterId, path, options);
  const auto r = co_await std::move(adopting);
  co_return r.isOk() ? AdoptOutcome{true, QStringLiteral("已安全采纳"), {}}
                     : AdoptOutcome{false, r.error()->message, r.error()->code};
}

QCoro::Task<void> ChapterGenerationPanel::runAdopt() {
  QPointer<ChapterGenerationPanel> self(this);
  const ChapterDraft candidate = *shownCandidate_;
  adopting_ = true;
  render();
  if (origin_ == CandidateOrigin::nextChapter) {
    QString failure;
    try {
      auto writing = writeNextChapterFile(services_, page_.projectRoot, page_.projectId, *nextChapter_);
      const QString path = co_await std::move(writing);
      if (!self) co_return;
      adopting_ = false;
      hideCandidate();
      generationError_.reset();
      render();
      if (page_.filesSignal) page_.filesSignal->bump();
      if (page_.notice) page_.notice(QStringLiteral("已经写进文件：") + path);
      co_return;
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    logLine(kLog, QStringLiteral("下一章没能写进文件"), failure);
    adopting_ = false;
    setError(kCommitFailed);
    co_return;
  }
  auto first = adoptOnce(candidate, {});
  AdoptOutcome outcome = co_await std::move(first);
  if (!self) co_return;
  if (!outcome.ok && outcome.code == pipeline_codes::kNeedsConfirmation) {
    // A shorter candidate would cut the chapter: the writer sees both first.
    QString before;
    if (page_.document && page_.document->document()) {
      QFile f(page_.document->document()->filePath);
      if (f.open(QIODevice::ReadOnly)) before = QString::fromUtf8(f.readAll());
    }
    auto asking = services_->confirmReplace ? services_->confirmReplace(this, before, candidate.content)
                                            : confirmReplaceLonger(this, before, candidate.content);
    const bool confirmed = co_await std::move(asking);
    if (!self) co_return;
    if (!confirmed) {
      adopting_ = false;
      render();
      co_return;
    }
    auto second = adoptOnce(candidate, {true});
    outcome = co_await std::move(second);
    if (!self) co_return;
  }
  adopting_ = false;
  if (!outcome.ok) {
    // The candidate stays, so the writer can still copy it.
    setError(outcome.message);
    co_return;
  }
  shownCandidate_.reset();
  origin_.reset();
  generatedText_.clear();
  generationError_.reset();
  chapterWarning_.reset();
  render();
  if (page_.notice) page_.notice(outcome.message);
  if (page_.filesSignal) page_.filesSignal->bump();
  if (page_.document) {
    // A clean page takes the adopted text; one typed on meanwhile shows the conflict.
    auto reloading = page_.document->reloadIfChangedOnDisk();
    co_await std::move(reloading);
  }
}

// ---- a passage to the assistant ---------------------------------------------------

void ChapterGenerationPanel::sendSelectionForRewrite(SelectionRewriteKind kind, int start, int end) {
  auto notice = [this](const QString& t) {
    if (page_.notice) page_.notice(t);
  };
  if (start < 0 || end < 0 || start == end) {
    notice(QStringLiteral("先在正文里选中要改的那一段，再点这个按钮"));
    return;
  }
  const QString text = page_.document ? page_.document->currentText() : QString();
  start = int(qMin<qsizetype>(start, text.size()));
  end = int(qMin<qsizetype>(end, text.size()));
  if (start >= end) {
    notice(QStringLiteral("选中的内容是空的"));
    return;
  }
  if (!rewriteAvailable()) return;
  const QString path = page_.document && page_.document->document() ? page_.document->document()->filePath : QString();
  services_->prefillAssistant(
      buildSelectionRewritePrompt(chapterRelativePath(path, page_.projectRoot), kind, text.mid(start, end - start)));
  notice(kind == SelectionRewriteKind::polish ? QStringLiteral("已放进 AI 助手输入框，可以补充要求后自己提交")
                                              : QStringLiteral("已放进 AI 助手输入框（AI 会先读设定资料再改）"));
}

}  // namespace pnd
