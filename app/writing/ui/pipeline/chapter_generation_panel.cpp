/*
 * Runs the AI writing controls of a chapter page and decides what they show. State lives in a few
 * members, such as the generating flags, the streamed text, the error and the shown candidate;
 * methods change these and then call render, which derives visibility, labels and enabled states
 * from them. Opening a document restores its recorded generation once, which may resume a run,
 * show an error or show a candidate. The input box, the candidate card and the generation flow are
 * created on first use, so code that touches them has to allow for null.
 */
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


ChapterGenerationPanel::ChapterGenerationPanel(std::shared_ptr<const ChapterGenerationServices> services,
                                               GenerationPageContext page, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), page_(std::move(page)) {
  setObjectName(QStringLiteral("ai-writing-panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildStrip());
  column->addWidget(buildRows());

  // The host is a child of the panel's parent and is not in the panel's own layout, so it can be
  // placed elsewhere on the page.
  cardHost_ = new QWidget(parent);
  cardHost_->setObjectName(QStringLiteral("ai-candidate-host"));
  auto* hostLayout = new QVBoxLayout(cardHost_);
  hostLayout->setContentsMargins(16, 8, 16, 8);
  // A short chapter is still a chapter: its warning stands over the
  // candidate in the warning colour, without a failure's advice.
  warningLine_ = plainLabel(QString(), cardHost_);
  warningLine_->setObjectName(QStringLiteral("ai-candidate-warning"));
  warningLine_->setWordWrap(true);
  warningLine_->setStyleSheet(QStringLiteral("color: #B45309;"));
  warningLine_->hide();
  hostLayout->addWidget(warningLine_);
  cardHost_->hide();

  // The writer may configure a model while the page is open.
  modelCheck_ = new QTimer(this);
  // Every two seconds render asks again whether a model is configured, so the notice and buttons
  // follow a change in the settings.
  modelCheck_->setInterval(2000);
  connect(modelCheck_, &QTimer::timeout, this, [this] { render(); });
  modelCheck_->start();

  // Both signals may fire often; maybeRestore compares document ids and ignores repeats.
  if (page_.document) {
    connect(page_.document, &ChapterDocument::changed, this, [this] { maybeRestore(); });
    connect(page_.document, &ChapterDocument::textReplaced, this, [this] { maybeRestore(); });
  }
  followTheme(this, [this] { restyle(); });
  render();
  // Covers a document that was already open before the signals were connected.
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
  // Shortens long lines: 81 characters become the first 80 plus three dots, while 80 stay whole.
  return QStringLiteral("💭 ") + (line.size() > 80 ? line.left(80) + QStringLiteral("...") : line);
}

// The active client is looked up on each call instead of being kept, so a changed choice counts at
// once.
bool ChapterGenerationPanel::modelReady() const {
  if (!services_ || !services_->clients) return false;
  return services_->clients->resolveActiveClient()->isConfigured();
}

// Returns the reason why generation cannot start, or nothing when the target is usable. The
// document check comes after the project id, so the writer is told of the more basic lack first.
std::optional<QString> ChapterGenerationPanel::checkGenerationTarget() const {
  if (page_.projectId.isEmpty()) return QStringLiteral("请先打开一个项目");
  if (!page_.document || !page_.document->document()) return QStringLiteral("请先选择一个章节");
  if (page_.projectRoot.isEmpty() || !QDir(page_.projectRoot).exists())
    return QStringLiteral("这本书的文件夹不可用，重新打开项目再试");
  return std::nullopt;
}

void ChapterGenerationPanel::setBoxOpen(bool open) {
  // The box must exist before request_ can take the focus below.
  if (open) ensureBox();
  boxOpen_ = open;
  render();
  if (open) request_->setFocus();
}

void ChapterGenerationPanel::ensureBox() {
  if (box_) return;
  // Between the strip and the rows, where it always stood.
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, buildBox());
  // The new box missed the earlier styling, so the current theme is applied again.
  restyle();
}

// Sets or clears the error. Passing no message also drops the recovery action, so an action never
// stands without its error.
void ChapterGenerationPanel::setError(std::optional<QString> message, std::optional<RecoveryAction> action) {
  generationError_ = std::move(message);
  errorAction_ = generationError_ ? action : std::nullopt;
  restyleErrorRow();
  render();
}

// Draws the whole panel from its members and may be called at any time, even when nothing changed,
// as the timer does. Code that changes a member shown here has to call it afterwards.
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
  if (box_) renderBox(ready, why);
  // The warning belongs to a candidate, so it is hidden when none is shown.
  warningLine_->setVisible(chapterWarning_.has_value() && shownCandidate_.has_value());
  warningLine_->setText(chapterWarning_.value_or(QString()));
  firstStatusRow_->setVisible(firstChapterRunning_);
  firstStatusText_->setText(QStringLiteral("◌ ") + firstChapterStatus_);
  firstStream_->setVisible(firstChapterRunning_ && !generatedText_.isEmpty());
  // Compared first because the timer also comes through here: without new text, keepAtEnd is not
  // called again.
  if (firstChapterRunning_ && firstStreamText_->text() != generatedText_) {
    firstStreamText_->setText(generatedText_);
    keepAtEnd(firstStream_);
  }
  // With the box open its error bar speaks; closed, the row does (a
  // resumed generation's question comes while the box is closed).
  errorRow_->setVisible(!boxOpen_ && !firstChapterRunning_ && generationError_ && !shownCandidate_ && flow_);
  errorRowText_->setText(generationError_.value_or(QString()));
  cardHost_->setVisible(shownCandidate_.has_value());
  if (card_) card_->setBusy(adopting_);
}

// The card is made for the first candidate the page shows.
void ChapterGenerationPanel::ensureCard() {
  if (card_) return;
  // The card sits in cardHost_, which belongs to the parent widget and may outlive the panel. The
  // callbacks therefore hold a guarded pointer instead of this.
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
  card_ = new CandidateCard(std::move(actions), cardHost_);
  cardHost_->layout()->addWidget(card_);
}

// Called from render, and only once the box exists.
void ChapterGenerationPanel::renderBox(bool ready, const QString& why) {
  box_->setVisible(boxOpen_);
  // An adoption also blocks new runs, but only generating_ swaps the start buttons for the stop
  // button.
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
  showErrorCard();
  // A known target for a next chapter is enough to open the stream area, so the writer sees where
  // the text will go before any arrives.
  const bool streaming = !generatedText_.isEmpty() || !progressLine_.isEmpty() || (generating_ && nextTarget_);
  streamBox_->setVisible(streaming && !firstChapterRunning_);
  const bool target = generating_ && nextTarget_.has_value();
  streamTarget_->setVisible(target);
  if (target) streamTarget_->setText(QStringLiteral("正在写第%1章：写成新的一章，这一页的正文不动").arg(*nextTarget_));
  streamProgress_->setVisible(!progressLine_.isEmpty());
  streamProgress_->setText(progressText(progressLine_));
  if (streamText_->text() != generatedText_) {
    streamText_->setText(generatedText_);
    keepAtEnd(streamBox_);
  }
}

// Wraps finished text as a pending draft. The model is the provider active now, also for a draft
// restored from an earlier run.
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

// For a next chapter, nextChapter_ must be set before this call, or the card gets no target
// number. The target goes to the card before the content because the card checks the first heading
// while taking the content.
void ChapterGenerationPanel::showCandidate(ChapterDraft draft, CandidateOrigin origin) {
  ensureCard();
  // A next chapter's card names the chapter it becomes, and marks a first
  // line that heads another chapter's number.
  const std::optional<int> becomes =
      origin == CandidateOrigin::nextChapter && nextChapter_ ? std::optional<int>(nextChapter_->number) : std::nullopt;
  card_->setTarget(becomes);
  card_->setContent(draft.content);
  // The draft is moved only after the card has read its content.
  shownCandidate_ = std::move(draft);
  origin_ = origin;
  render();
}

QString ChapterGenerationPanel::writtenLine() const {
  // isHidden looks at the row's own flag, so the line is still reported while the page around it
  // is not visible.
  return writtenRow_ && !writtenRow_->isHidden() ? writtenText_->text() : QString();
}

// Forgets the candidate together with its origin and next-chapter data; callers that need those
// afterwards must copy them first. An error message is left standing.
void ChapterGenerationPanel::hideCandidate() {
  shownCandidate_.reset();
  chapterWarning_.reset();
  origin_.reset();
  nextChapter_.reset();
  generatedText_.clear();
  render();
}

// Creates the flow on first use and keeps it, with the panel as its QObject parent. Returns null
// while the services, the project id or the project root are missing, so callers have to check.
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
    // With the panel gone the answer is false, as nothing can confirm that the editor was saved.
    // The inner lambda captures nothing, so its coroutine does not depend on the temporary
    // closure.
    if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
    return self->flushOpenChapter(std::move(path));
  };
  auto service = std::make_unique<ChapterWorkflowService>(std::move(deps), page_.projectRoot, page_.projectId);
  flow_ = new SafeGenerationFlow(std::move(service), this);
  return flow_;
}

// Returns whether the file at this path agrees with the editor. A path other than the open
// chapter's has nothing to flush and returns true; cleaning both paths lets "a/./b" match "a/b".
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
  // Text still unsaved, a differing version from disk or a save error each turn the answer into
  // false.
  co_return !d->dirty() && !d->diskText() && !d->saveError();
}

// ---- restoring a recorded generation ----------------------------------------------

void ChapterGenerationPanel::maybeRestore() {
  if (!page_.document || !page_.document->document()) return;
  const QString id = page_.document->document()->id;
  if (id == restoredFor_) return;
  // Noted before restoring, so a change signal sent during the restore does not start it again.
  // Only the latest id is kept: going from one chapter to another and back restores the first one
  // anew.
  restoredFor_ = id;
  restoreWorkflow();
}

// Reloads the project's record and acts on the decision made for the open chapter.
void ChapterGenerationPanel::restoreWorkflow() {
  SafeGenerationFlow* flow = generationFlow();
  if (!flow || !page_.document->document()) return;
  const ProjectDocument& open = *page_.document->document();
  const ResumeDecision d = resumeDecision(flow->reload(page_.projectId), open.id);
  // Returns before flow->current() is dereferenced below.
  if (d.action == GenerationResume::nothing) return;
  rememberedInstruction_ = d.instruction;
  const FirstChapterWorkflow& w = *flow->current();
  switch (d.action) {
    case GenerationResume::start:
      // Continues the recorded run with its own instruction; nothing has to be typed again.
      spawnGuarded(runFirstChapter({w.projectId, w.chapterId, open.filePath, d.instruction}, true),
                   QStringLiteral("resume chapter generation"));
      break;
    case GenerationResume::askRestart:
    // Shares the branch above: both stop the running display and show the decision's message.
    case GenerationResume::showFailure:
      firstChapterRunning_ = false;
      setError(d.message);
      break;
    case GenerationResume::showCandidate:
      // Relies on this decision coming only with a candidate id, which is dereferenced unchecked;
      // missing content is shown as empty text.
      showCandidate(draftFor(*w.candidateId, w.chapterId, w.candidateContent.value_or(QString()), w.updatedAt),
                    CandidateOrigin::flow);
      // An empty message clears an older error instead of showing a blank one.
      setError(d.message.isEmpty() ? std::nullopt : std::optional(d.message));
      break;
    case GenerationResume::nothing:
      break;
  }
}

// ---- the runs ---------------------------------------------------------------------

std::optional<QString> ChapterGenerationPanel::startableRequest() {
  // While a run is active the request is dropped without a message. The other refusals set an
  // error before returning nothing.
  if (generating_ || firstChapterRunning_) return std::nullopt;
  if (const auto reason = checkGenerationTarget()) {
    setError(*reason);
    return std::nullopt;
  }
  // The input exists only once the box has been built; without it the request counts as empty.
  const QString instruction = request_ ? trimmed(request_->toPlainText()) : QString();
  if (instruction.isEmpty()) {
    setError(QStringLiteral("请输入写作要求"));
    return std::nullopt;
  }
  return instruction;
}

// Clears what the last run left, shows the first progress line and returns this run's number.
int ChapterGenerationPanel::beginBoxRun(const QString& progress) {
  generating_ = true;
  generationError_.reset();
  chapterWarning_.reset();
  generatedText_.clear();
  progressLine_ = progress;
  render();
  // Counts up first: if runId_ was 4, it becomes 5 and 5 is returned. A run can compare its number
  // with runId_ to notice that a later one has begun.
  return ++runId_;
}

// Ends the running state but keeps generatedText_, so text that already arrived stays visible.
// setError draws by itself, so render is called only when there is no error.
void ChapterGenerationPanel::endBoxRun(std::optional<QString> error, std::optional<RecoveryAction> action) {
  generating_ = false;
  progressLine_.clear();
  if (error) setError(std::move(error), action);
  else render();
}

}  // namespace pnd
