/*
 * Drives one chapter generation from reading the material to a stored candidate, then applies the
 * writer's decision to it. The current record is shared: the running coroutine, cancel, reject,
 * adopt and reload read or replace it and mirror it to the store. A candidate can be adopted or
 * rejected while its id matches that record, so a run or a reload has to come first. Since the
 * flow may be destroyed while a coroutine is suspended, its coroutines test a QPointer to it after
 * awaiting, before touching members again.
 */
#include "writing/pipeline/safe_generation_flow.h"

#include "ai/failure_mapping.h"
#include "core/error_hooks.h"
#include "core/log.h"

#include <QPointer>

namespace pnd {

// The store takes its root from service_, which works because service_ is declared before store_
// and is therefore initialised first.
SafeGenerationFlow::SafeGenerationFlow(std::unique_ptr<ChapterWorkflowService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)), store_(service_->rootPath()) {}

// For places where the outcome is already settled (a failure, a cancel, an adoption): an exception
// from the store is logged and must not replace that outcome.
void SafeGenerationFlow::saveQuietly(const FirstChapterWorkflow& w) {
  try {
    store_.save(w);
  } catch (const std::exception& e) {
    logLine(QStringLiteral("SafeGenerationFlow"), QStringLiteral("生成记录没能保存"), QString::fromUtf8(e.what()));
  }
}

ProgressStream SafeGenerationFlow::run(SafeGenerationRequest request) {
  QPointer<SafeGenerationFlow> self(this);
  return ProgressStream([self, request](StreamSink<FirstChapterProgress> sink) {
    // The stream's callback holds a guarded pointer, so if the flow is gone when it runs, the
    // stream ends without events.
    if (!self) {
      sink.finish();
      return;
    }
    spawnGuarded(self->produce(sink, request), QStringLiteral("SafeGenerationFlow.run"));
  });
}

QCoro::Task<void> SafeGenerationFlow::produce(StreamSink<FirstChapterProgress> sink, SafeGenerationRequest request) {
  QPointer<SafeGenerationFlow> self(this);
  // Clears a cancel left from an earlier run, which would otherwise end this one at its first
  // check.
  cancelled_ = false;
  std::exception_ptr failure;
  try {
    FirstChapterWorkflow w;
    w.projectId = request.projectId;
    w.chapterId = request.chapterId;
    w.targetFilePath = request.targetFilePath;
    // Kept from the start, so a retry or a resumed run asks for the same chapter.
    if (!request.instruction.isEmpty()) w.instruction = request.instruction;
    w.stage = FirstChapterStage::readingAssets;
    w.updatedAt = QDateTime::currentDateTimeUtc();
    current_ = w;
    // Not saveQuietly: if the record cannot be written, the exception leads to the failed stage
    // below and the event for this stage is not sent.
    store_.save(w);
    sink.push({FirstChapterStage::readingAssets, QStringLiteral("正在读取项目资产"), {}, {}, {}});

    const auto prepared = co_await service_->prepareChapterWrite(request.chapterId, request.instruction);
    if (!self) co_return;
    // Checked before the result, so a cancelled preparation ends the stream quietly and is not
    // reported as a failure.
    if (cancelled_ || sink.cancelled()) {
      sink.finish();
      co_return;
    }
    if (!prepared.isOk()) throw PipelineException(*prepared.error());

    current_ = current_->copyWith(FirstChapterStage::generating, std::nullopt, std::nullopt,
                                  prepared.value().sourceVersion, true);
    store_.save(*current_);
    sink.push({FirstChapterStage::generating, QStringLiteral("正在生成候选稿"), {}, {}, {}});

    {
      TextStream text = service_->writeStep(request.chapterId, prepared.value().bundle, prepared.value().sourceVersion,
                                            kChapterTemperature);
      // Lets cancel() reach the local stream, so the pointer must be cleared before the stream's
      // scope is left for good.
      activeText_ = &text;
      // Declared after text and so destroyed before it; the hook's reference to text stays valid
      // for as long as the guard exists.
      CancelHookGuard hook(sink.token(), [&text] { text.cancel(); });
      while (auto piece = co_await text.next()) {
        if (!self) co_return;
        if (cancelled_ || sink.cancelled()) break;
        sink.push({FirstChapterStage::generating, QStringLiteral("正在生成候选稿"), {}, *piece, {}});
      }
      // The loop can also end because next() gave nothing, a path that skips the check inside the
      // loop, so the flow may already be gone here.
      if (self) activeText_ = nullptr;
    }
    if (!self) co_return;
    if (cancelled_ || sink.cancelled()) {
      sink.finish();
      co_return;
    }
    const QList<ChapterDraft> drafts = service_->listCandidates(request.chapterId);
    if (drafts.isEmpty()) throw PipelineStateError(QStringLiteral("生成完成但未找到候选稿"));
    // Takes the first entry as the new draft, which relies on listCandidates putting the newest
    // first.
    const ChapterDraft& latest = drafts.first();
    current_ = current_->copyWith(FirstChapterStage::candidateReady, latest.id, latest.content);
    store_.save(*current_);
    sink.push({FirstChapterStage::candidateReady, QStringLiteral("候选稿已生成"), latest.id, {}, {}});
    current_ = current_->copyWith(FirstChapterStage::waitingForConfirmation);
    store_.save(*current_);
    sink.push({FirstChapterStage::waitingForConfirmation, QStringLiteral("等待作者确认"), latest.id, {}, {}});
    sink.finish();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure may have surfaced after a suspension, so the flow's existence is checked before
  // the stream pointer is cleared. That pointer still refers to the destroyed local stream if
  // writing threw.
  if (!self) co_return;
  activeText_ = nullptr;
  // An error that arrives after a cancel counts as part of the cancel: no failed event is sent and
  // no failed record is written.
  if (cancelled_ || sink.cancelled()) {
    sink.finish();
    co_return;
  }
  QString message;
  std::optional<RecoveryAction> action;
  try {
    std::rethrow_exception(failure);
  } catch (const PipelineException& p) {
    message = p.error().message;
    action = p.recoveryAction();
  } catch (const PipelineStateError& s) {
    message = s.message();
  } catch (...) {
    // Anything that is not a pipeline exception goes through the AI error mapping; the longer
    // detail text is preferred, with the short message used when the detail is empty.
    const UserFacingError classified = classifyAiError(failure);
    message = classified.detail().isEmpty() ? classified.message() : classified.detail();
    action = classified.recoveryAction();
  }
  FirstChapterWorkflow base = current_.value_or(FirstChapterWorkflow{request.projectId, request.chapterId,
                                                                     request.targetFilePath, FirstChapterStage::failed,
                                                                     QDateTime::currentDateTimeUtc(), {}, {}, {}, {},
                                                                     request.instruction.isEmpty()
                                                                         ? std::nullopt
                                                                         : std::optional(request.instruction)});
  current_ = base.copyWith(FirstChapterStage::failed, std::nullopt, std::nullopt, std::nullopt, false, message);
  saveQuietly(*current_);
  sink.push({FirstChapterStage::failed, message, {}, {}, action});
  sink.finish();
}

// The flag is set first, so that when the run resumes from the cancelled service or text stream it
// already sees the cancel and finishes its sink. No event is pushed from here; the cancelled stage
// is visible in the record.
void SafeGenerationFlow::cancel() {
  cancelled_ = true;
  service_->cancel();
  if (activeText_) activeText_->cancel();
  if (current_) {
    current_ = current_->copyWith(FirstChapterStage::cancelled);
    saveQuietly(*current_);
  }
}

void SafeGenerationFlow::reject(const QString& candidateId) {
  // A candidate that is not the recorded one is ignored without an error.
  if (!current_ || current_->candidateId != candidateId) return;
  const auto r = service_->rejectCandidate(candidateId);
  // Thrown before the record changes, so after a failed rejection the stage is as it was and the
  // candidate can still be decided on.
  if (!r.isOk()) throw PipelineStateError(r.error()->message);
  current_ = current_->copyWith(FirstChapterStage::rejected);
  store_.save(*current_);
}

QCoro::Task<AdoptOutcome> SafeGenerationFlow::adopt(QString candidateId, AdoptOptions options) {
  if (!current_ || current_->candidateId != candidateId)
    co_return AdoptOutcome{false, QStringLiteral("候选稿不存在或已过期"), pipeline_codes::kInvalidState};
  QPointer<SafeGenerationFlow> self(this);
  // A copy taken before the await, because current_ can be replaced while the adoption is
  // suspended; the results below are built from these copies.
  const FirstChapterWorkflow before = *current_;
  const FirstChapterWorkflow writing = before.copyWith(FirstChapterStage::writing, std::nullopt, std::nullopt,
                                                       std::nullopt, true);
  current_ = writing;
  saveQuietly(writing);
  const auto result = co_await service_->adoptCandidate(candidateId, before.chapterId, before.targetFilePath, options);
  AdoptOutcome outcome = result.isOk() ? AdoptOutcome{true, QStringLiteral("已安全采纳"), {}}
                                       : AdoptOutcome{false, result.error()->message, result.error()->code};
  if (!self) co_return outcome;
  // A failed adoption returns to waiting with the error text in the record, so resumeDecision
  // shows the candidate again together with that message.
  current_ = outcome.ok ? writing.copyWith(FirstChapterStage::completed)
                        : before.copyWith(FirstChapterStage::waitingForConfirmation, std::nullopt, std::nullopt,
                                          std::nullopt, false, outcome.message);
  saveQuietly(*current_);
  co_return outcome;
}

// Replaces the current record even when nothing was loaded; adopt and reject then refuse whatever
// candidate they are given.
std::optional<FirstChapterWorkflow> SafeGenerationFlow::reload(const QString& projectId) {
  current_ = store_.load(projectId);
  return current_;
}

std::optional<SafeGenerationRequest> SafeGenerationFlow::retryRequest() const {
  if (!current_) return std::nullopt;
  return SafeGenerationRequest{current_->projectId, current_->chapterId, current_->targetFilePath,
                               current_->instruction.value_or(QString())};
}

ResumeDecision resumeDecision(const std::optional<FirstChapterWorkflow>& record, const QString& openChapterId,
                              const QDateTime& now) {
  ResumeDecision d;
  // No record, or one for another chapter, yields the default decision: do nothing, with empty
  // texts.
  if (!record || record->chapterId != openChapterId) return d;
  d.instruction = record->instruction.value_or(QString());
  switch (record->stage) {
    case FirstChapterStage::idle:
      d.action = GenerationResume::start;
      break;
    case FirstChapterStage::readingAssets:
    case FirstChapterStage::generating:
      // An unfinished record updated 60 seconds ago still gives start, while one updated 61
      // seconds ago asks first. A time later than now gives a negative difference and so also
      // start.
      if (record->updatedAt.secsTo(now) < 61) {
        d.action = GenerationResume::start;
      } else {
        d.action = GenerationResume::askRestart;
        d.message = QStringLiteral("上次生成未完成，是否重新生成？");
      }
      break;
    case FirstChapterStage::candidateReady:
    case FirstChapterStage::waitingForConfirmation:
      // Without a candidate id there is nothing to show, and the action stays at nothing.
      if (record->candidateId) {
        d.action = GenerationResume::showCandidate;
        d.message = record->error.value_or(QString());
      }
      break;
    case FirstChapterStage::failed:
      d.action = GenerationResume::showFailure;
      d.message = record->error.value_or(QStringLiteral("生成失败"));
      break;
    // Stages such as writing, completed, cancelled and rejected need no action from the page,
    // though the instruction is still filled in.
    default:
      break;
  }
  return d;
}

}  // namespace pnd
