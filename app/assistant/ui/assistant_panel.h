#pragma once

// The assistant panel on the right of the workspace: header (title, the
// "Agent 模式" pill, the model chip, the conversation-list toggle), the
// quick-tools bar, the message list or the welcome view, the pending-edit
// banner and the composer with its chips and live figures.
//
// The panel is a view of its novel's session: it draws the session's
// thread and can go at any time (another novel in front, the panel closed)
// while the session, a running turn included, goes on; a panel made again
// shows the session as it stands. Changes arrive as the session's changed
// signal and are coalesced into one rebuild per frame time; a rebuild re-renders only the bubbles whose message (or what the
// bubble shows of the thread: streaming, context size, elapsed seconds)
// differs from what it drew last time.

#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel_hooks.h"
#include "assistant/ui/composer_model.h"
#include "assistant/ui/message_actions.h"
#include "assistant/ui/message_bubbles.h"
#include "projects/workspace/pending_edit.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace pnd {

class ActionChips;
class ChatInputBar;
class ChatTranscriptView;
class FollowLatestScroller;
class ModelChannels;
class SnackBar;
class WelcomeView;

struct AssistantPanelViewInputs {
  std::optional<QString> projectId;
  std::optional<QString> projectName;
  AssistantPanelHooks hooks;
  ModelChannels* channels = nullptr;  // none: the model chip is disabled
  PendingEditsStore* pendingEdits = nullptr;
  // The model in use when a message is sent; none: no model configured.
  std::function<std::shared_ptr<LlmClient>()> activeClient;
  // Overrides for tests: the dialogs of the reply actions.
  MessageActionsDeps actionOverrides;
};

// The banner's line over the edits waiting in the novel: how many came from
// the AI and how many from the cloud sync, and the first chapters' names
// ("… 等 N 章" beyond three).
QString pendingBannerText(const QList<PendingEdit>& edits);

class AiAssistantPanel : public QFrame {
  Q_OBJECT
 public:
  // Shown this many messages at a time; the load-earlier row adds as many.
  static constexpr int kWindow = 300;

  AiAssistantPanel(AssistantPanelViewInputs view, AssistantSession& session, QWidget* parent = nullptr);
  ~AiAssistantPanel() override;

  AssistantSession& session() const { return *session_; }
  ComposerModel& composerModel() const { return *model_; }
  ChatInputBar* composer() const { return composer_; }
  ActionChips* chips() const { return chips_; }
  MessageActions& actions() { return *actions_; }
  FollowLatestScroller* scroller() const { return scroller_; }
  QScrollArea* messageArea() const { return list_; }

  // The first thread index shown.
  int firstShownIndex() const;
  // Rebuilds now instead of at the next coalesced tick, showing the whole
  // thread.
  void rebuildNow();
  // How many bubbles the last rebuild created (tests, benchmark).
  int lastRenderedCount() const { return lastRendered_; }
  // How many bubbles the last rebuild showed a newer state in, in place.
  int lastRefreshedCount() const { return lastRefreshed_; }
  // How many of the shown messages have a bubble now; the others hold
  // their place until they scroll into sight.
  int builtCount() const;
  void showToast(const QString& text);
  // Sends the composer's text (Enter, the send button).
  void send();
  // Sends an instruction of the panel's own (the welcome view).
  void sendText(const QString& text);

 Q_SIGNALS:
  // Every floating notice the panel shows.
  void toastShown(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString panelSheet() const;
  // A shown message: its bubble, or none while it is out of sight (a
  // spacer of its estimated height holds its place in its block).
  struct ShownItem {
    QWidget* widget = nullptr;
    ThreadMessage message;
    QString extra;
    int estimate = 0;
    // The bubble's height at heightWidth (-1: not measured yet).
    int height = -1;
    int heightWidth = 0;
  };

  QWidget* buildHeader();
  QWidget* buildQuickTools();
  QWidget* buildBanner();
  void scheduleRebuild();
  void prepareBubbles();
  void prepareStep(int step);
  // paced: the coalesced rebuild of a change, which may leave part of it to
  // the next one (a running turn's new bubbles, one a rebuild); otherwise
  // everything is shown at once.
  void rebuild(bool paced = false);
  void syncMessages(bool paced);
  void refreshBanner();
  QString bubbleExtra(const ThreadMessage& m, int index) const;
  ContextLengthInfo contextFor(const ThreadMessage& m) const;
  int64_t contextEstimate() const;
  void openQuickTool(const QString& id);
  // Takes the model in use; false (told) when there is none.
  bool prepareClient();

  AssistantPanelViewInputs view_;
  AssistantSession* session_;
  std::unique_ptr<ComposerModel> model_;
  std::unique_ptr<MessageActions> actions_;
  BubbleActions bubbleActions_;
  QTimer rebuildTimer_;
  QTimer tick_;
  QStackedWidget* body_ = nullptr;
  WelcomeView* welcome_ = nullptr;
  QScrollArea* list_ = nullptr;
  QWidget* listContent_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QPushButton* loadMore_ = nullptr;
  QFrame* banner_ = nullptr;
  QLabel* bannerText_ = nullptr;
  ChatInputBar* composer_ = nullptr;
  ActionChips* chips_ = nullptr;
  FollowLatestScroller* scroller_ = nullptr;
  ChatTranscriptView* jumps_ = nullptr;
  SnackBar* toast_ = nullptr;
  // The bubbles in blocks of kBlock: a changed bubble lays out its block
  // again, not the whole thread.
  static constexpr int kBlock = 16;
  // A thread of at most this many shown messages is built whole.
  static constexpr int kBuiltWhole = 40;
  QVBoxLayout* blockFor(int k);
  void trimBlocks();
  // Puts the bubble `w` (none: a spacer of the slot's estimate) in slot k,
  // in place of what held it.
  void placeSlot(int k, QWidget* w);
  QWidget* buildSlot(int k, const BubbleContext& ctx);
  int slotHeight(int k);
  int columnWidth() const;
  // Builds the bubbles of the slots in sight (and a screen above and
  // below); a bubble built above the top keeps the shown ones still.
  // Gives how many it built.
  int buildShownSlots();
  // Bubbles this many screens above or below the view are dropped.
  static constexpr int kKeptScreens = 3;
  void dropFarSlots(bool atEnd, int view);
  void scheduleBuildShown();
  QTimer buildShownTimer_;
  // The built bubble nearest the top of the view and its distance from it.
  void noteAnchor();
  void keepAnchor();
  // Keeps the anchor in place when it moves.
  bool eventFilter(QObject* watched, QEvent* event) override;
  QPointer<QWidget> anchor_;
  int anchorOffset_ = 0;
  bool holdingAnchor_ = false;
  QList<QWidget*> blocks_;
  QList<ShownItem> shown_;
  int shownFrom_ = 0;
  std::optional<int> earliestShownOverride_;
  std::optional<QString> shownConversation_;
  bool restyleBubbles_ = false;
  bool bubblesPrepared_ = false;
  // The bubbles made out of sight while the first question is typed.
  QList<ThreadMessage> preparing_;
  QPointer<QWidget> prepared_;
  mutable QString estimateKey_;
  mutable int64_t estimate_ = 0;
  bool estimateFresh_ = false;
  int lastRendered_ = 0;
  // A send of this panel's is being shown: its new bubbles come a rebuild
  // apart.
  bool pacingSend_ = false;
  int lastRefreshed_ = 0;
};

}  // namespace pnd
