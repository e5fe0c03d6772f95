#pragma once
// The bar above the workspace's content while an AI draft of a whole
// project document waits for the writer: what was written, where it will
// be saved, what the model is doing and its reasoning, and the choice
// between saving and cancelling. The workspace owns the draft and the
// pending decision (DraftReviewState); the bar only shows them.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTextBrowser;
class QToolButton;

namespace pnd {

class ElidedLabel;

struct PreviewDraft {
  QString title;
  QString content;
  QString reasoning;   // may be empty
  QString targetPath;  // project-relative
  bool operator==(const PreviewDraft&) const = default;
};

// The generation behind a draft, as far as the bar shows it.
struct DraftRunView {
  bool running = false;
  QStringList steps;  // each step's text, oldest first
};

// What the workspace holds while a draft is reviewed.
class DraftReviewState {
 public:
  // The bar's draft during the world-rules generation, before any draft.
  static PreviewDraft worldRulesPlaceholder();
  static QString cancelNotice();  // 已取消，没有改动任何文件。

  // A new draft and the one-shot decision its producer waits for (a draft
  // still waiting is answered false first, so no producer waits forever).
  void present(PreviewDraft draft, std::function<void(bool adopt)> decision);
  void setRun(std::optional<DraftRunView> run) { run_ = std::move(run); }

  // The draft the bar shows, or none when the bar is hidden.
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

class DraftPreviewBar : public QWidget {
  Q_OBJECT
 public:
  // `onHistory` may be empty: the history button is then disabled.
  DraftPreviewBar(std::function<void(bool adopt)> onFinish, std::function<void()> onHistory, QWidget* parent = nullptr);

  void setDraft(const PreviewDraft& draft);
  void setRun(const std::optional<DraftRunView>& run);
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();

  std::function<void(bool)> onFinish_;
  std::function<void()> onHistory_;
  PreviewDraft draft_;
  std::optional<DraftRunView> run_;
  bool expanded_ = false;
  bool thinkingOpen_ = false;

  ElidedLabel* title_ = nullptr;
  QPushButton* view_ = nullptr;
  QLabel* running_ = nullptr;
  QWidget* body_ = nullptr;
  QTextBrowser* content_ = nullptr;
  QWidget* thinking_ = nullptr;
  QToolButton* thinkingToggle_ = nullptr;
  QTextBrowser* reasoning_ = nullptr;
};

}  // namespace pnd
