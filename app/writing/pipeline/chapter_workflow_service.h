#pragma once

// The candidate pipeline of one novel: prepare a chapter's context, stream a
// draft from the model into a candidate, adopt it (through the mutation
// protocol, under the project lock, after the chapter's open editor was
// saved) or reject it.

#include "writing/manuscript_store.h"
#include "ai/llm_client.h"
#include "writing/pipeline/context_bundle.h"
#include "writing/pipeline/pipeline_records.h"
#include "writing/pipeline/pipeline_stores.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

namespace pnd {

class DocumentService;
class LlmClientRegistry;
class MutationProtocol;

struct PreparedChapterWrite {
  ChapterContextBundle bundle;
  QString sourceVersion;
};

// A failed pipeline step inside a stream.
class PipelineException : public std::exception {
 public:
  // `recovery`: for a failed model call, what the writer can do about it.
  explicit PipelineException(PipelineError error, std::optional<RecoveryAction> recovery = std::nullopt)
      : error_(std::move(error)), recovery_(recovery), what_(error_.toString().toStdString()) {}
  const PipelineError& error() const { return error_; }
  std::optional<RecoveryAction> recoveryAction() const { return recovery_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  PipelineError error_;
  std::optional<RecoveryAction> recovery_;
  std::string what_;
};

// Saves the open editor of a chapter file before adoption replaces it.
// Answers false when the save met a conflict (the file changed on disk
// meanwhile) or failed; true when saved or nothing is open.
using EditorFlush = std::function<QCoro::Task<bool>(QString absolutePath)>;

struct AdoptOptions {
  // The writer saw the before/after of a candidate shorter than the chapter
  // and still wants it to replace the whole chapter.
  bool confirmedReplaceLonger = false;
};

struct ChapterWorkflowDeps {
  DocumentService* documents = nullptr;
  // Where an adopted draft is written: the open chapter's page, or the
  // manuscript store (the chapter's previous text kept as a version first).
  ProgramTextLanding land;
  LlmClientRegistry* clients = nullptr;
  QString marketCacheFolder;
  EditorFlush flushEditor;
};

class ChapterWorkflowService : public QObject {
 public:
  ChapterWorkflowService(ChapterWorkflowDeps deps, QString rootPath, QString projectId, QObject* parent = nullptr);

  const QString& rootPath() const { return root_; }
  const QString& projectId() const { return projectId_; }
  CandidateStore& candidates() { return candidates_; }
  RuntimeStateStore& runtime() { return runtime_; }
  PipelineMachine& machine() { return machine_; }
  ProjectLock& lock() { return lock_; }

  void saveCandidate(const ChapterDraft& candidate) { candidates_.save(candidate); }
  QList<ChapterDraft> listCandidates(const QString& chapterId) const { return candidates_.listForChapter(chapterId); }

  QCoro::Task<PipelineResult<PreparedChapterWrite>> prepareChapterWrite(QString chapterId, QString instruction);
  // The context and source version of a chapter request without a pipeline
  // run (the draft lanes ask three times for the same context). Throws on
  // failure.
  QCoro::Task<PreparedChapterWrite> gatherChapterContext(QString chapterId, QString instruction);
  // The draft's pieces as they arrive; a failure ends the stream with a
  // PipelineException (AI_ERROR). Cancelling the stream cancels the model
  // request and makes no candidate.
  TextStream writeStep(QString chapterId, ChapterContextBundle bundle, QString sourceVersion,
                       double temperature = kChapterTemperature);
  QCoro::Task<PipelineResult<QString>> adoptCandidate(QString candidateId, QString chapterId, QString targetFilePath,
                                                      AdoptOptions options = {});
  PipelineResult<NoValue> rejectCandidate(const QString& candidateId);
  void cancel() {}

  // Modification time in ms, "_", size in bytes; empty without a file.
  QCoro::Task<QString> sourceVersion(QString chapterId);
  QString marketContext() const;
  // The target relative to the novel folder, case kept, or none outside it.
  std::optional<QString> relativeTargetPath(const QString& targetFilePath) const;

 private:
  QCoro::Task<void> produceDraft(StreamSink<QString> sink, QString chapterId, ChapterContextBundle bundle,
                                 QString sourceVersion, double temperature);
  QCoro::Task<PipelineResult<QString>> adoptLocked(QString candidateId, QString chapterId, QString targetFilePath,
                                                   AdoptOptions options);

  ChapterWorkflowDeps deps_;
  QString root_;
  QString projectId_;
  CandidateStore candidates_;
  ProjectLock lock_;
  RuntimeStateStore runtime_;
  PipelineMachine machine_;
};

}  // namespace pnd
