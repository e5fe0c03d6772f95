#pragma once

// The world simulation screen, in the workbench's right panel or as the
// full-width simulator page: the lobby while no line is open or the writer
// asked for it, else the line being played — header with the model chip,
// action bar, transcript with the streaming reply, suggestions, the error
// note and the input bar; the world state as float panels (panel) or as
// rails beside the transcript (simulator). It owns no world data: all of it
// is the controller's, and the view rebuilds on its notifications.

#include "shell/app_palette.h"
#include "world/ui/world_bubbles.h"
#include "world/world_card.h"
#include "world/world_enums.h"
#include "world/world_novel_actions.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QVBoxLayout;
class QHBoxLayout;

namespace pnd {

class ChatInputBar;
class ChatTranscriptView;
class FollowLatestScroller;
class ModelChannels;
class SettingsService;
class WorldChatController;
class WorldActionChip;
class WorldLobby;
class WorldThinkingBlock;
class WorldMessageBubble;
class WorldTranscriptColumn;
struct WorldLine;

struct WorldPlayInputs {
  WorldPanelPresentation presentation = WorldPanelPresentation::panel;
  std::optional<int> width;
  QString projectId;     // the novel open in the workspace, or empty
  QString projectTitle;
  std::function<void()> showWorldPanel;
  std::function<void(QString)> showNotice;  // the screen's message bar; empty: none
  // The name of an open novel by project id, or empty.
  std::function<QString(const QString&)> novelNameById;
  // The workspace's three world operations (成书, 续写, 绑定). Empty: the
  // view is not in a workspace, and those actions stay disabled.
  std::function<QCoro::Task<void>()> makeNovelFromLine;
  std::function<QCoro::Task<void>()> continueWritingInNovel;
  std::function<QCoro::Task<void>()> bindNovel;
};

class WorldPlayView : public QWidget {
  Q_OBJECT
 public:
  WorldPlayView(WorldChatController* controller, SettingsService* settings, ModelChannels* channels, WorldPlayInputs in,
                QWidget* parent = nullptr);
  ~WorldPlayView() override;

  // New parameters from the workspace.
  void setActive(bool active);
  void setWorldEntryCount(int count);
  bool showsLobby() const;
  void requestLobby();
  void enterLine();
  void showNotice(const QString& text);
  const QStringList& noticesShown() const { return notices_; }
  // The workspace's open novel changed (empty id: none).
  void setOpenNovel(const QString& projectId, const QString& title);

  // The novel actions' taps: 成书, 续写, 绑定 (or 改绑), 解绑.
  QCoro::Task<void> makeNovel();
  QCoro::Task<void> continueWriting();
  QCoro::Task<void> bindNovel();
  QCoro::Task<void> unbindNovel();
  bool makingNovel() const { return makingNovel_; }
  bool bindingNovel() const { return bindingNovel_; }

  QCoro::Task<void> send();
  QCoro::Task<void> saveHere();
  QCoro::Task<void> openSaves(bool manage);
  FollowLatestScroller* scroller() const { return scroller_; }
  // The transcript's entries (tests, the bench): how many are built.
  WorldTranscriptColumn* transcriptColumn() const { return column_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:

  void rebuild();
  // At most one refresh per frame; `full` also when only the streamed
  // reply changed.
  void scheduleRefresh(bool full);
  void onRefreshTimer();
  // What a refresh shows besides the streamed reply: while it stays the
  // same, a notification only updates the streaming entry.
  struct PlayStamp {
    QString lineId;
    qint64 updatedAt = 0;
    qsizetype messages = 0;
    size_t fingerprint = 0;
    bool busy = false;
    QString status;
    bool persistFailed = false;
    bool cardsLoading = false;
    bool cardsLoaded = false;
    qsizetype cards = 0;
    qsizetype saves = 0;
    bool operator==(const PlayStamp&) const = default;
  };
  PlayStamp playStamp() const;
  void refreshStreamOnly();
  QWidget* buildEntry(int index, QWidget* parent);
  // The screens bake the palette into their own sheets: after a theme switch
  // they are built again in the new one, the writer's typing kept.
  void followPalette();
  void buildPlay();
  void refreshPlay();
  void refreshHeader(const WorldLine& line);
  void refreshActionBar();
  void buildNovelActions(QWidget* row);
  void refreshNovelActions();
  WorldOpenNovels openNovels() const;
  void refreshTranscript(const WorldLine& line);
  // Gives whether the streamed modules changed.
  bool refreshStreaming();
  void refreshSuggestions();
  void refreshState();
  void refreshStudioRails(const Json& state, const QList<WorldPanelSection>& sections);
  void refreshFloatPanels(const Json& state, const QList<WorldPanelSection>& sections);
  void growthCheck(int count, qsizetype streamLength);
  void syncHistoryRowsField(bool force);
  void applyHistoryRowsField();
  void scheduleCardLoad(bool force);
  void deleteMessage(int index);
  QCoro::Task<void> regenerate(int index);
  QString boundNovelName(const WorldLine& line) const;

  QPointer<WorldChatController> controller_;
  SettingsService* settings_;
  ModelChannels* channels_;
  WorldPlayInputs in_;
  bool active_ = false;
  int worldEntryCount_ = 0;
  bool lobbyRequested_ = false;
  QString lobbyLineId_;
  bool freeNoticeDismissed_ = false;
  bool saveBusy_ = false;
  bool cardLoadScheduled_ = false;
  QString loadNotice_;
  int lastMessageCount_ = 0;
  qsizetype lastStreamLength_ = -1;
  QSet<int> expandedFloatPanels_;
  QString floatPanelsLineId_;
  QStringList notices_;
  QString shownLineId_;

  QStackedLayout* stack_;
  QWidget* empty_ = nullptr;
  QScrollArea* lobbyScroll_ = nullptr;
  WorldLobby* lobby_ = nullptr;
  QWidget* play_ = nullptr;
  // The play layout's parts, built once and refreshed in place.
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QWidget* chip_ = nullptr;
  QWidget* freeNotice_ = nullptr;
  QWidget* actionBar_ = nullptr;
  QHBoxLayout* actionRow_ = nullptr;
  QList<QWidget*> savesChips_;
  QHash<QString, WorldActionChip*> novelChips_;
  bool makingNovel_ = false;
  bool bindingNovel_ = false;
  QLineEdit* historyField_ = nullptr;
  QLabel* loadNoticeLabel_ = nullptr;
  QLabel* persistNote_ = nullptr;
  QWidget* transcriptArea_ = nullptr;
  QScrollArea* narrative_ = nullptr;
  QWidget* narrativeBody_ = nullptr;
  QVBoxLayout* entries_ = nullptr;
  QLabel* emptyTranscript_ = nullptr;
  WorldTranscriptColumn* column_ = nullptr;
  // The body type's measures the estimates of this refresh count with.
  WorldEntryMetrics entryMetrics_;
  bool entriesBusy_ = false;
  QTimer* refreshTimer_ = nullptr;
  QElapsedTimer sinceRefresh_;
  bool fullRefreshPending_ = true;
  std::optional<PlayStamp> shownStamp_;
  QWidget* streamingEntry_ = nullptr;
  WorldThinkingBlock* streamingThinking_ = nullptr;
  WorldMessageBubble* streamingBubble_ = nullptr;
  QVBoxLayout* streamingBars_ = nullptr;
  QString streamingBarsSignature_;
  QWidget* suggestions_ = nullptr;
  QString suggestionsSignature_;
  bool suggestionsBusy_ = false;
  QLabel* errorNote_ = nullptr;
  ChatInputBar* input_ = nullptr;
  FollowLatestScroller* scroller_ = nullptr;
  ChatTranscriptView* jumps_ = nullptr;
  QWidget* floatLayer_ = nullptr;
  QPointer<QWidget> barrier_;
  QString floatSignature_;
  QWidget* railLeft_ = nullptr;
  QWidget* railRight_ = nullptr;
  QWidget* railState_ = nullptr;
  QString railsSignature_;
  std::optional<AppPalette> builtPalette_;
};

}  // namespace pnd
