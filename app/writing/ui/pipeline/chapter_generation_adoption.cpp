// The candidate of the AI writing box: discard, regenerate, adoption into
// the chapter, and a selection handed on for rewriting.
#include "writing/ui/pipeline/chapter_generation_panel.h"
#include "writing/ui/pipeline/chapter_generation_texts.h"

#include "ai/ai_exception.h"
#include "ai/llm_client_registry.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/text.h"
#include "projects/store/project_paths.h"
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

// Rejects the candidate by the route it came from, then hides it. A nextChapter candidate has no
// reject step here and is only hidden.
void ChapterGenerationPanel::discardCandidate() {
  if (!shownCandidate_) return;
  try {
    if (origin_ == CandidateOrigin::flow && flow_) {
      flow_->reject(shownCandidate_->id);
    } else if (origin_ == CandidateOrigin::lanes && flow_) {
      const auto r = flow_->service().rejectCandidate(shownCandidate_->id);
      // Turns a failed result into the exception the other route may throw, so one catch handles
      // both.
      if (!r.isOk()) throw PipelineStateError(r.error()->message);
    }
  } catch (const PipelineStateError& e) {
    // The draft stays on disk as it was; the card goes all the same.
    logLine(kLog, QStringLiteral("候选稿没能标记为放弃"), e.message());
  }
  hideCandidate();
}

void ChapterGenerationPanel::regenerate() {
  // The origin is read first because discardCandidate ends in hideCandidate, which clears origin_.
  const bool next = origin_ == CandidateOrigin::nextChapter;
  const bool lanes = origin_ == CandidateOrigin::lanes;
  discardCandidate();
  if (next) continueNextChapter();
  else if (lanes) startLanes();
  else startSafeGeneration();
}

// The mode is ignored: whatever the card passes, the whole candidate goes through runAdopt.
void ChapterGenerationPanel::adopt(AdoptMode) {
  // Keeps a second click from starting a parallel adoption, and guarantees the candidate that
  // runAdopt dereferences.
  if (adopting_ || !shownCandidate_) return;
  spawnGuarded(runAdopt(), QStringLiteral("adopt candidate"));
}

// Makes one attempt and reports it as an AdoptOutcome, whichever route the candidate takes.
// runAdopt calls it once with default options and a second time, with the first option set, after
// the writer agreed.
QCoro::Task<AdoptOutcome> ChapterGenerationPanel::adoptOnce(ChapterDraft candidate, AdoptOptions options) {
  SafeGenerationFlow* flow = generationFlow();
  if (!flow) co_return AdoptOutcome{false, QStringLiteral("缺少项目目录，无法采纳"), pipeline_codes::kInvalidState};
  if (origin_ == CandidateOrigin::flow) {
    auto adopting = flow->adopt(candidate.id, options);
    co_return co_await std::move(adopting);
  }
  // Stays empty when no chapter is open; the service is then handed an empty path.
  const QString path = page_.document && page_.document->document() ? page_.document->document()->filePath : QString();
  auto adopting = flow->service().adoptCandidate(candidate.id, candidate.chapterId, path, options);
  const auto r = co_await std::move(adopting);
  co_return r.isOk() ? AdoptOutcome{true, QStringLiteral("已安全采纳"), {}}
                     : AdoptOutcome{false, r.error()->message, r.error()->code};
}

QCoro::Task<void> ChapterGenerationPanel::runAdopt() {
  // The panel can be destroyed while this coroutine is suspended, so self is checked after each
  // wait before members are touched again.
  QPointer<ChapterGenerationPanel> self(this);
  // A copy, because the member may be cleared during a wait while the text is still needed for the
  // comparison and the second attempt.
  const ChapterDraft candidate = *shownCandidate_;
  // Set before the first wait, so that render disables the card's answers and adopt turns further
  // calls away.
  adopting_ = true;
  render();
  if (origin_ == CandidateOrigin::nextChapter) {
    QString failure;
    try {
      // Kept apart because hideCandidate below resets nextChapter_, yet the message still needs
      // the number.
      const int number = nextChapter_->number;
      auto writing = writeNextChapterFile(services_, page_.projectRoot, page_.projectId, *nextChapter_);
      const QString path = co_await std::move(writing);
      if (!self) co_return;
      adopting_ = false;
      hideCandidate();
      generationError_.reset();
      render();
      if (page_.filesSignal) page_.filesSignal->bump();
      // Which chapter it became, and where it lies in the novel.
      const QString written = QStringLiteral("已经写进文件：第%1章（").arg(number) +
                              relativeToProject(page_.projectRoot, path).value_or(path) + QStringLiteral("）");
      writtenText_->setText(written);
      writtenRow_->show();
      if (page_.notice) page_.notice(written);
      co_return;
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    logLine(kLog, QStringLiteral("下一章没能写进文件"), failure);
    adopting_ = false;
    // The writer sees the general message, and the cause goes to the log. The candidate stays
    // shown, so adopting can be tried again.
    setError(kCommitFailed);
    co_return;
  }
  auto first = adoptOnce(candidate, {});
  AdoptOutcome outcome = co_await std::move(first);
  if (!self) co_return;
  // Only this code leads to the question; other failures go straight to the error below.
  if (!outcome.ok && outcome.code == pipeline_codes::kNeedsConfirmation) {
    // A shorter candidate would cut the chapter: the writer sees both first.
    QString before;
    // The old text is read from disk, not from the editor. If the file cannot be opened, it stays
    // empty.
    if (page_.document && page_.document->document()) {
      QFile f(page_.document->document()->filePath);
      if (f.open(QIODevice::ReadOnly)) before = QString::fromUtf8(f.readAll());
    }
    // A confirmReplace supplied by the services takes the place of the built-in dialog.
    auto asking = services_->confirmReplace ? services_->confirmReplace(this, before, candidate.content)
                                            : confirmReplaceLonger(this, before, candidate.content);
    const bool confirmed = co_await std::move(asking);
    if (!self) co_return;
    // A refusal is not an error: the candidate stays and can be adopted later.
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
  // Cleared here rather than through hideCandidate, so that an old error goes too and everything
  // is drawn once.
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
  // Negative or equal positions mean that nothing is selected.
  if (start < 0 || end < 0 || start == end) {
    notice(QStringLiteral("先在正文里选中要改的那一段，再点这个按钮"));
    return;
  }
  const QString text = page_.document ? page_.document->currentText() : QString();
  // Positions are clamped to the current text. In a text of 30 characters, 10 to 50 becomes 10 to
  // 30, while 40 to 50 becomes 30 to 30 and is refused below as empty. A start behind the end is
  // refused there as well.
  start = int(qMin<qsizetype>(start, text.size()));
  end = int(qMin<qsizetype>(end, text.size()));
  if (start >= end) {
    notice(QStringLiteral("选中的内容是空的"));
    return;
  }
  // Has to come before services_ is used for the prefill.
  if (!rewriteAvailable()) return;
  const QString path = page_.document && page_.document->document() ? page_.document->document()->filePath : QString();
  // The prompt carries the chapter's path relative to the project, the kind of rewrite and the
  // chosen passage. It is only put into the assistant's input.
  services_->prefillAssistant(
      buildSelectionRewritePrompt(chapterRelativePath(path, page_.projectRoot), kind, text.mid(start, end - start)));
  notice(kind == SelectionRewriteKind::polish ? QStringLiteral("已放进 AI 助手输入框，可以补充要求后自己提交")
                                              : QStringLiteral("已放进 AI 助手输入框（AI 会先读设定资料再改）"));
}

}  // namespace pnd
