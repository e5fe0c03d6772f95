#pragma once

// The candidate-first generation of a chapter: read the novel's material,
// stream a draft into a candidate, wait for the writer, write the chapter
// only on adoption. Every stage is recorded in first_chapter.json before it
// is reported, so a page opened later (or after a restart) can pick it up.

#include "writing/pipeline/chapter_workflow_service.h"

#include <QObject>
#include <memory>

namespace pnd {

using ProgressStream = EventStream<FirstChapterProgress>;

class SafeGenerationFlow : public QObject {
 public:
  SafeGenerationFlow(std::unique_ptr<ChapterWorkflowService> service, QObject* parent = nullptr);

  ChapterWorkflowService& service() { return *service_; }
  FirstChapterWorkflowStore& store() { return store_; }
  const std::optional<FirstChapterWorkflow>& current() const { return current_; }

  // Never fails: a failure becomes a `failed` event and a failed record.
  ProgressStream run(SafeGenerationRequest request);
  void cancel();
  // Throws PipelineStateError when the candidate cannot be rejected.
  void reject(const QString& candidateId);
  QCoro::Task<AdoptOutcome> adopt(QString candidateId, AdoptOptions options = {});
  std::optional<FirstChapterWorkflow> reload(const QString& projectId);

  // The request that generates the recorded chapter again, with its
  // instruction and its own target file.
  std::optional<SafeGenerationRequest> retryRequest() const;

 private:
  QCoro::Task<void> produce(StreamSink<FirstChapterProgress> sink, SafeGenerationRequest request);
  void saveQuietly(const FirstChapterWorkflow& w);

  std::unique_ptr<ChapterWorkflowService> service_;
  FirstChapterWorkflowStore store_;
  std::optional<FirstChapterWorkflow> current_;
  bool cancelled_ = false;
  TextStream* activeText_ = nullptr;
};

struct ResumeDecision {
  GenerationResume action = GenerationResume::nothing;
  QString instruction;
  QString message;  // the status or error text the page shows
};

// What a chapter page that opens `openChapterId` does with the recorded
// generation: start it, offer to restart a stalled one (older than 61 s),
// show its candidate or its failure.
ResumeDecision resumeDecision(const std::optional<FirstChapterWorkflow>& record, const QString& openChapterId,
                              const QDateTime& now = QDateTime::currentDateTimeUtc());

}  // namespace pnd
