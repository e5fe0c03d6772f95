#pragma once
// The bar above the workspace's content while an AI draft of a whole
// project document waits for the writer: what was written, where it will
// be saved, what the model is doing and its reasoning, and the choice
// between saving and cancelling. The workspace owns the draft and the
// pending decision (DraftReviewState); the bar only shows them.
#include "projects/workspace/draft_review.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTextBrowser;
class QToolButton;

namespace pnd {

class ElidedLabel;
class WorkspaceScreen;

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
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void fitHeader();

  std::function<void(bool)> onFinish_;
  std::function<void()> onHistory_;
  PreviewDraft draft_;
  std::optional<DraftRunView> run_;
  bool expanded_ = false;
  bool thinkingOpen_ = false;

  QWidget* header_ = nullptr;
  QWidget* headerScroll_ = nullptr;
  ElidedLabel* title_ = nullptr;
  QPushButton* view_ = nullptr;
  QLabel* running_ = nullptr;
  QWidget* body_ = nullptr;
  QTextBrowser* content_ = nullptr;
  QWidget* thinking_ = nullptr;
  QToolButton* thinkingToggle_ = nullptr;
  QTextBrowser* reasoning_ = nullptr;
};

// The strip the workspace shows between its tab strip and its document
// area: it follows the screen's draft review; "取消修改" and "确认并保存" end
// the review through the screen, "历史版本" takes the world rules document
// back to a version (disabled where the screen has no way to).
QWidget* makeWorkspaceDraftStrip(WorkspaceScreen& screen, QWidget* parent);

}  // namespace pnd
