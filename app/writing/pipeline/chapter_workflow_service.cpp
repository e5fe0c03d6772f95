/*
 * Carries one chapter draft from gathered context through the model's stream to a stored
 * candidate, and from there into the chapter file or to rejection. The source version taken while
 * preparing travels with the candidate and is compared again at adoption, which is how a chapter
 * edited in between is noticed. The stage machine, the book's runtime state and the candidate
 * store are shared by the steps and change as each one succeeds or fails. The coroutines keep a
 * QPointer to the service and test it after waiting, because the page that owns it may close
 * meanwhile.
 */
#include "writing/pipeline/chapter_workflow_service.h"

#include "ai/ai_exception.h"
#include "ai/failure_mapping.h"
#include "ai/llm_client_registry.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/text.h"
#include "projects/store/document_service.h"
#include "writing/pipeline/thinking_filter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace pnd {

namespace {

// Rethrows the stored exception to get its type back. PipelineException derives from
// std::exception, so its handler has to stand before the general one, or what() would be shown in
// place of the plain message. Something that is no std::exception gets the fixed sentence at the
// end.
QString exceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const PipelineStateError& s) {
    return s.message();
  } catch (const PipelineException& p) {
    return p.error().message;
  } catch (const std::exception& x) {
    return QString::fromUtf8(x.what());
  } catch (...) {
  }
  return QStringLiteral("未知错误");
}

// The text shown for a failed model call.
QString aiDetail(const std::exception_ptr& e) {
  // Our own refusals of a reply carry the sentence to show, and so does a
  // store that refused to write (a novel folder that leads out of it): that
  // is no fault of the model's.
  try {
    std::rethrow_exception(e);
  } catch (const PipelineStateError& s) {
    return s.message();
  } catch (const AIException& a) {
    // produceDraft throws this kind for an empty reply and for an error sentence sent as text, and
    // there the message is already what the writer should read. Other types fall through to the
    // classification below.
    if (a.type() == AIExceptionType::unknown && !a.message().isEmpty()) return a.message();
  } catch (...) {
  }
  const UserFacingError classified = classifyAiError(e);
  return classified.detail().isEmpty() ? classified.message() : classified.detail();
}

// Releases the lock on every path out of adoption. A service dropped while
// adoption waited has released it in its own destructor already.
struct LockRelease {
  // Becomes null when the service is destroyed, so the destructor below does not touch a dead
  // lock.
  QPointer<ChapterWorkflowService> service;
  ~LockRelease() {
    if (service) service->lock().release();
  }
};

}  // namespace

// Members are built in the order the class declares them, not the order listed here. root_ has to
// stay declared before candidates_, lock_ and runtime_, which are built from it.
ChapterWorkflowService::ChapterWorkflowService(ChapterWorkflowDeps deps, QString rootPath, QString projectId,
                                               QObject* parent)
    : QObject(parent),
      deps_(std::move(deps)),
      root_(std::move(rootPath)),
      projectId_(std::move(projectId)),
      candidates_(root_),
      lock_(pipelinePath(root_, QStringLiteral("project.lock")), ProjectLock::kDefaultStaleSeconds, root_),
      runtime_(root_) {}

// A file changed 5000 ms after the epoch and 2048 bytes long gives "5000_2048". An unknown
// document, a failed lookup and a missing file give an empty string, which adoptLocked takes as
// "not known" and does not compare.
QCoro::Task<QString> ChapterWorkflowService::sourceVersion(QString chapterId) {
  if (!deps_.documents) co_return QString();
  const auto doc = co_await deps_.documents->getDocument(chapterId);
  if (!doc.isSuccess() || !doc.value()) co_return QString();
  const QFileInfo fi(doc.value()->filePath);
  if (!fi.exists()) co_return QString();
  co_return QString::number(fi.lastModified().toMSecsSinceEpoch()) + u'_' + QString::number(fi.size());
}

QString ChapterWorkflowService::marketContext() const { return marketContextFor(root_, deps_.marketCacheFolder); }

QCoro::Task<PreparedChapterWrite> ChapterWorkflowService::gatherChapterContext(QString chapterId,
                                                                               QString instruction) {
  // The service can be destroyed during each wait below. The pointer is tested before a member is
  // used again, and the throw ends the gathering with a message that callers can show.
  QPointer<ChapterWorkflowService> self(this);
  ChapterContextSources sources;
  if (deps_.documents) {
    const auto doc = co_await deps_.documents->getDocument(chapterId);
    if (!self) throw PipelineStateError(QStringLiteral("页面已关闭"));
    // A failed lookup stops the gathering, while a successful one without a document just leaves
    // the recent text empty.
    if (doc.isFailure()) throw std::runtime_error(doc.errorOrNull()->message().toStdString());
    if (doc.value()) {
      const auto text = co_await deps_.documents->readText(doc.value()->filePath);
      if (!self) throw PipelineStateError(QStringLiteral("页面已关闭"));
      if (text.isFailure()) throw std::runtime_error(text.errorOrNull()->message().toStdString());
      sources.recentText = text.value();
    }
    const auto others = co_await deps_.documents->listIndexed(projectId_);
    if (!self) throw PipelineStateError(QStringLiteral("页面已关闭"));
    // The list of other chapters is a help and no requirement: if it fails, the context is built
    // without summaries.
    if (others.isSuccess())
      for (const ProjectDocument& d : others.value()) {
        // Skipped before the count is tested, so the chapter itself does not use up one of the ten
        // places.
        if (d.id == chapterId) continue;
        if (sources.summaryEntries.size() >= 10) break;
        sources.summaryEntries.append({d.title, d.title + QStringLiteral(" (%1字)").arg(d.wordCount)});
      }
  }
  const ChapterContextBuilder builder(sources, CreativeCompassStore(root_).read());
  PreparedChapterWrite prepared;
  prepared.bundle = builder.build(chapterId, marketContext(), projectId_, instruction);
  prepared.sourceVersion = co_await sourceVersion(chapterId);
  if (!self) throw PipelineStateError(QStringLiteral("页面已关闭"));
  co_return prepared;
}

QCoro::Task<PipelineResult<PreparedChapterWrite>> ChapterWorkflowService::prepareChapterWrite(QString chapterId,
                                                                                               QString instruction) {
  using R = PipelineResult<PreparedChapterWrite>;
  const BookState state = runtime_.loadBookState();
  // Both conditions are needed: a book in the settling stage without a blocking reason may go on
  // to the next chapter.
  if (!state.blockingReason.isEmpty() && state.stage == BookStage::settling)
    co_return R::fail(pipeline_codes::kNotSettled, QStringLiteral("上一章尚未完成结算，请先处理结算或重试结算"));
  QPointer<ChapterWorkflowService> self(this);
  QString failure;
  try {
    // Started inside the try, so a throw from the machine also comes back as a failed result.
    machine_.start(chapterId);
    auto gathering = gatherChapterContext(chapterId, instruction);
    PreparedChapterWrite prepared = co_await std::move(gathering);
    if (!self) co_return R::fail(pipeline_codes::kInvalidState, QStringLiteral("准备失败: 页面已关闭"));
    // Recorded once the context is complete; a gathering that failed leaves no such event in the
    // book's state.
    runtime_.recordBookEvent(QStringLiteral("prepare_chapter_write"), chapterId, BookStage::chapterPreflight);
    machine_.transition(PipelineStage::writing, QStringLiteral("context assembled"));
    co_return R::ok(std::move(prepared));
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  // When the page closed during the gathering, the throw ends up here with the service gone, and
  // machine_ went with it.
  if (self) machine_.fail(failure);
  co_return R::fail(pipeline_codes::kInvalidState, QStringLiteral("准备失败: ") + failure);
}

// The producer owns copies of the arguments, so the caller's values may go away before it runs. If
// the service is gone by then, the stream ends at once with no piece and no failure.
TextStream ChapterWorkflowService::writeStep(QString chapterId, ChapterContextBundle bundle, QString sourceVersion,
                                             double temperature) {
  QPointer<ChapterWorkflowService> self(this);
  return TextStream([self, chapterId, bundle, sourceVersion, temperature](StreamSink<QString> sink) {
    if (!self) {
      sink.finish();
      return;
    }
    spawnGuarded(self->produceDraft(sink, chapterId, bundle, sourceVersion, temperature),
                 QStringLiteral("ChapterWorkflowService.writeStep"));
  });
}

// Each visible piece goes to the consumer and into a buffer at the same time, and the candidate is
// made from the buffer after the stream has ended. A failure before that point therefore leaves no
// half-written candidate. Errors are caught, turned into one PipelineException and handed to the
// sink instead of leaving the coroutine.
QCoro::Task<void> ChapterWorkflowService::produceDraft(StreamSink<QString> sink, QString chapterId,
                                                       ChapterContextBundle bundle, QString sourceVersion,
                                                       double temperature) {
  QPointer<ChapterWorkflowService> self(this);
  // Kept beyond the handler because both the text shown and the recovery action are worked out
  // from it.
  std::exception_ptr failure;
  try {
    // Without a registry NoModelClient takes the client's place, so that case passes through the
    // same configuration check as a real client.
    std::shared_ptr<LlmClient> client = deps_.clients ? deps_.clients->resolveActiveClient() : NoModelClient::shared();
    if (!client->isConfigured())
      throw AIException(AIExceptionType::noApiKey, NoModelClient::noModelMessage(), false);
    const QString model = deps_.clients ? deps_.clients->activeProvider() : QString();
    QString buffer;
    {
      // The block ends the request before the candidate is saved. Its locals go in reverse order:
      // the cancel hook, which refers to the stream, is removed before the stream itself.
      PurposeScope purpose(*client, QStringLiteral("write_chapter"));
      TextStream stream = client->streamText(kChapterMaxTokens, bundle.chapterMessages(), temperature);
      // The consumer's cancel reaches the model request at once.
      CancelHookGuard hook(sink.token(), [&stream] { stream.cancel(); });
      // Failures arrive as the client's typed errors (HTTP status, error
      // events in the stream, time limits); the pieces themselves are novel
      // text and are not searched for error words.
      ThinkingFilter visible;
      while (auto piece = co_await stream.next()) {
        // Tested before the piece is used, so nothing is pushed after a cancel and no member is
        // reached after the service has gone.
        if (sink.cancelled() || !self) co_return;
        const QString text = visible.feed(*piece);
        // The filter may have nothing to show for a piece yet; what it still holds comes out of
        // finish() after the last one.
        if (text.isEmpty()) continue;
        buffer += text;
        sink.push(text);
      }
      if (const QString rest = visible.finish(); !rest.isEmpty()) {
        buffer += rest;
        sink.push(rest);
      }
    }
    // A cancel also stops the model's stream, so the loop may have ended for that reason and not
    // because the text is complete. Without this test the cut text would become a candidate.
    if (sink.cancelled() || !self) co_return;
    // The trimmed copy serves the two checks below: a reply of nothing but blanks counts as empty.
    const QString text = trimmed(buffer);
    if (text.isEmpty())
      throw AIException(AIExceptionType::unknown, QStringLiteral("模型未返回内容，请重试或切换模型"), true);
    // A reply that is nothing but one short sentence such as "rate limit
    // exceeded" is a relay's error passed off as text.
    if (looksLikeErrorText(text)) throw AIException(AIExceptionType::unknown, text, true);
    // The source version stored here is the one adoptLocked later compares with the chapter file.
    // The provider's name goes in as the model.
    ChapterDraft draft = candidates_.create(chapterId, text, Json{{"source_version", toStd(sourceVersion)}}, model);
    // Replaces the trimmed text by exactly the pieces the consumer was shown, leading and trailing
    // blanks included; the save below stores it.
    draft.content = buffer;
    draft.status = CandidateStatus::pending;
    candidates_.save(draft);
    // The run passes through reviewing on its way to awaitingAdoption, with no work done between
    // the two steps.
    machine_.transition(PipelineStage::reviewing, QStringLiteral("generation done"));
    machine_.transition(PipelineStage::awaitingAdoption, QStringLiteral("candidate ready"));
    runtime_.recordBookEvent(QStringLiteral("candidate_generated"), chapterId, BookStage::reviewAndRevise);
    sink.finish();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // After a cancel an error is most likely just the request breaking off, so it is neither
  // reported nor marked on the machine.
  if (sink.cancelled()) co_return;
  const QString detail = aiDetail(failure);
  // The sink does not belong to the service, so the consumer still learns of the failure below
  // when the service is gone.
  if (self) machine_.fail(detail);
  sink.fail(std::make_exception_ptr(
      PipelineException({pipeline_codes::kAiError, detail}, classifyAiError(failure).recoveryAction())));
}

// Compares path text without asking the disk. With the root "/novels/a", the target
// "/novels/a/./x/1.md" gives "x/1.md", while "/novels/a/../b/1.md" is first cleaned to
// "/novels/b/1.md" and gives none.
std::optional<QString> ChapterWorkflowService::relativeTargetPath(const QString& targetFilePath) const {
  // Case is kept (Linux names differ by case) and the prefix must end at a
  // "/", so "/novels/书" never claims "/novels/书二/…".
  const QString root = QDir::cleanPath(root_);
  const QString target = QDir::cleanPath(targetFilePath);
  if (!target.startsWith(root + u'/')) return std::nullopt;
  QString rest = target.mid(root.size());
  while (rest.startsWith(u'/')) rest.remove(0, 1);
  if (rest.isEmpty()) return std::nullopt;
  return rest;
}

// Works in a fixed order: save the open editor, take the project lock, then do the checks and the
// write in adoptLocked. Exceptions from that last part come back as a write error, so the caller
// has one kind of result to handle.
QCoro::Task<PipelineResult<QString>> ChapterWorkflowService::adoptCandidate(QString candidateId, QString chapterId,
                                                                            QString targetFilePath,
                                                                            AdoptOptions options) {
  using R = PipelineResult<QString>;
  QPointer<ChapterWorkflowService> self(this);
  // Text the writer typed into the open chapter since generation began is
  // saved first; it then counts as a change of the chapter and the version
  // check below refuses to overwrite it.
  if (deps_.flushEditor) {
    // The project lock is not held yet, so a slow save does not keep others out of the project.
    const bool saved = co_await deps_.flushEditor(targetFilePath);
    if (!self) co_return R::fail(pipeline_codes::kWriteError, QStringLiteral("采纳失败: 页面已关闭"));
    if (!saved)
      co_return R::fail(pipeline_codes::kEditorConflict,
                        QStringLiteral("编辑器中的修改还没能保存，已停止采纳，请先处理保存冲突"));
  }
  if (!lock_.acquire(QStringLiteral("adopt_candidate:") + candidateId)) {
    // A refusal text means the lock itself could not be taken for a stated reason. Without one the
    // project counts as busy, which the caller can tell apart by the code.
    if (!lock_.refusal().isEmpty())
      co_return R::fail(pipeline_codes::kWriteError, QStringLiteral("采纳失败: ") + lock_.refusal());
    co_return R::fail(pipeline_codes::kProjectBusy, QStringLiteral("项目正忙，无法采纳"));
  }
  // Created after acquire succeeded; earlier, a failed attempt would release a lock that this call
  // does not hold.
  LockRelease release{self};
  QString failure;
  try {
    // Awaited here and not handed on as a task, so that exceptions reach the handler below and the
    // lock lasts until the adoption is done.
    co_return co_await adoptLocked(candidateId, chapterId, targetFilePath, options);
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  co_return R::fail(pipeline_codes::kWriteError, QStringLiteral("采纳失败: ") + failure);
}

// Expects the project lock to be held by the caller. Refusals the writer can act on are returned
// with their own codes; unexpected trouble is thrown and turned into a result by adoptCandidate.
QCoro::Task<PipelineResult<QString>> ChapterWorkflowService::adoptLocked(QString candidateId, QString chapterId,
                                                                         QString targetFilePath, AdoptOptions options) {
  using R = PipelineResult<QString>;
  QPointer<ChapterWorkflowService> self(this);
  auto draft = candidates_.read(candidateId);
  if (!draft) co_return R::fail(pipeline_codes::kInvalidState, QStringLiteral("候选不存在: ") + candidateId);
  const Json* expected = jsonField(draft->metadata, {"source_version"});
  // A candidate without the entry, or with one that is not a string, counts as having no known
  // version.
  const QString expectedVersion = expected && expected->is_string() ? fromStd(expected->get<std::string>()) : QString();
  const QString currentVersion = co_await sourceVersion(chapterId);
  if (!self) co_return R::fail(pipeline_codes::kWriteError, QStringLiteral("采纳失败: 页面已关闭"));
  // "5000_2048" against "9000_2100" is refused. If either side is empty there is nothing to
  // compare, and the checks on length and on the expected text still follow.
  if (!expectedVersion.isEmpty() && !currentVersion.isEmpty() && expectedVersion != currentVersion)
    co_return R::fail(pipeline_codes::kSourceVersionConflict,
                      QStringLiteral("源章节在候选生成后被修改，不能覆盖人工编辑"));
  const auto relative = relativeTargetPath(targetFilePath);
  if (!relative) co_return R::fail(pipeline_codes::kWriteError, QStringLiteral("采纳失败: 目标文件不在小说目录内"));

  QFile target(targetFilePath);
  // Stays empty when the chapter has no file yet: the length check is then skipped and an empty
  // text is expected at the landing.
  std::optional<QString> current;
  if (target.exists()) {
    if (!target.open(QIODevice::ReadOnly)) throw std::runtime_error("无法读取当前章节");
    current = QString::fromUtf8(target.readAll());
    target.close();
    // A continuation or a partial draft would silently cut the chapter.
    if (draft->content.size() < current->size() && !options.confirmedReplaceLonger)
      co_return R::fail(pipeline_codes::kNeedsConfirmation,
                        QStringLiteral("候选稿比当前章节短，采纳会替换整章内容，请先查看前后对比再确认"));
  }

  if (!deps_.land) throw std::runtime_error("没有可用的文档服务");
  ProgramText write;
  write.root = root_;
  write.relativePath = *relative;
  write.text = draft->content;
  write.reason = QStringLiteral("采纳 AI 候选前");
  // The chapter as it was read above; anything written since wins.
  write.expected = current.value_or(QString());
  auto landing = deps_.land(std::move(write));
  const MutationResult<QString> landed = co_await std::move(landing);
  if (!self) co_return R::fail(pipeline_codes::kWriteError, QStringLiteral("采纳失败: 页面已关闭"));
  if (const auto* e = landed.errorOrNull()) {
    // The landing found text other than the expected one. It gets the same code as the version
    // check above, since for the writer both mean that the chapter changed.
    if (e->kind() == MutationErrorCode::revisionConflict)
      co_return R::fail(pipeline_codes::kSourceVersionConflict,
                        QStringLiteral("源章节在候选生成后被修改，不能覆盖人工编辑"));
    co_return R::fail(pipeline_codes::kWriteError, QStringLiteral("采纳失败: ") + e->message());
  }

  // Marked after the landing succeeded, so a failed write leaves the candidate open for another
  // try.
  draft->status = CandidateStatus::adopted;
  draft->updatedAt = QDateTime::currentDateTime();
  candidates_.save(*draft);
  runtime_.recordBookEvent(QStringLiteral("candidate_adopted"), chapterId, BookStage::settling);
  // The candidate may come from an earlier run, or there may be no run at all. The chapter is
  // already written, so the stage is moved where that is allowed and otherwise left alone.
  if (machine_.run() && PipelineMachine::canTransition(machine_.run()->currentStage, PipelineStage::adopted))
    machine_.transition(PipelineStage::adopted, QStringLiteral("adopted"));
  co_return R::ok(targetFilePath);
}

PipelineResult<NoValue> ChapterWorkflowService::rejectCandidate(const QString& candidateId) {
  try {
    candidates_.reject(candidateId);
    // The candidate is rejected whatever the stage of the run. The run itself goes back to idle by
    // way of rejected, and only from a stage that permits it.
    if (machine_.run() && PipelineMachine::canTransition(machine_.run()->currentStage, PipelineStage::rejected)) {
      machine_.transition(PipelineStage::rejected, QStringLiteral("user rejected"));
      machine_.transition(PipelineStage::idle, QStringLiteral("reset"));
    }
    return PipelineResult<NoValue>::ok({});
  } catch (...) {
    return PipelineResult<NoValue>::fail(pipeline_codes::kInvalidState,
                                         QStringLiteral("拒绝失败: ") + exceptionText(std::current_exception()));
  }
}

}  // namespace pnd
