/*
 * Holds at most one draft together with the callback its producer waits on, plus the run behind
 * it. present() fills the slot, shownDraft() works out what is visible from draft and run, and
 * finish() empties the slot and answers.
 */
#include "projects/workspace/draft_review.h"

#include "projects/store/novel_layout.h"

namespace pnd {

PreviewDraft DraftReviewState::worldRulesPlaceholder() {
  return {QStringLiteral("世界规则"), QString(), QString(), layout::materialFile(layout::worldFileName())};
}

QString DraftReviewState::cancelNotice() { return QStringLiteral("已取消，没有改动任何文件。"); }

void DraftReviewState::present(PreviewDraft draft, std::function<void(bool)> decision) {
  if (decision_) {
    // The earlier producer is told no: its draft is replaced unseen.
    auto earlier = std::move(decision_);
    decision_ = nullptr;
    earlier(false);
  }
  draft_ = std::move(draft);
  decision_ = std::move(decision);
}

std::optional<PreviewDraft> DraftReviewState::shownDraft() const {
  if (draft_) return draft_;
  if (run_ && run_->running) return worldRulesPlaceholder();
  return std::nullopt;
}

std::optional<QString> DraftReviewState::finish(bool adopt) {
  // Everything is cleared before the callback runs, so a callback that calls present() again keeps
  // its new draft.
  std::function<void(bool)> decision = std::move(decision_);
  decision_ = nullptr;
  draft_.reset();
  if (!adopt) run_.reset();
  if (decision) decision(adopt);
  if (!adopt) return cancelNotice();
  return std::nullopt;
}

}  // namespace pnd
