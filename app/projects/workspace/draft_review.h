#pragma once
// What the workspace holds while an AI draft of a whole project document
// waits for the writer: the draft, the one-shot decision its producer waits
// for, and the generation run behind it. The strip that shows it belongs
// to the assistant's screens; the state lives here so the workspace, which
// those screens build on, can own it.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pnd {

struct PreviewDraft {
  QString title;
  QString content;
  QString reasoning;   // may be empty
  QString targetPath;  // project-relative
  bool operator==(const PreviewDraft&) const = default;
};

// The generation behind a draft, as far as the strip shows it.
struct DraftRunView {
  bool running = false;
  QStringList steps;  // each step's text, oldest first
};

class DraftReviewState {
 public:
  // The strip's draft during the world-rules generation, before any draft.
  static PreviewDraft worldRulesPlaceholder();
  static QString cancelNotice();  // 已取消，没有改动任何文件。

  // A new draft and the one-shot decision its producer waits for (a draft
  // still waiting is answered false first, so no producer waits forever).
  void present(PreviewDraft draft, std::function<void(bool adopt)> decision);
  void setRun(std::optional<DraftRunView> run) { run_ = std::move(run); }

  // The draft the strip shows, or none when the strip is hidden.
  std::optional<PreviewDraft> shownDraft() const;
  const std::optional<DraftRunView>& run() const { return run_; }
  bool pending() const { return static_cast<bool>(decision_); }

  // Ends the review: the draft and the decision are cleared (and the run
  // too when cancelled), the decision completes with `adopt`. Answers the
  // notice to show (cancelling only).
  std::optional<QString> finish(bool adopt);

 private:
  std::optional<PreviewDraft> draft_;
  std::function<void(bool)> decision_;
  std::optional<DraftRunView> run_;
};

}  // namespace pnd
