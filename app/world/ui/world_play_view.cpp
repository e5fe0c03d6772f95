/*
 * Shows a running world simulation in one stacked widget with three pages: an empty state when
 * there is no controller, a lobby, and the play page with header, action bar, transcript,
 * suggestions and input. Controller and settings signals only ask for a refresh; a single-shot
 * timer gathers them and then either rebuilds the current page or, while a turn streams, touches
 * just the streaming entry. What is already on screen is remembered as a stamp and several
 * signature strings, so each step can skip work whose input has not changed. These have to be
 * cleared whenever the widgets they describe are thrown away, as a palette change does. User
 * actions run as coroutines that hold the view through QPointer, because it can be destroyed while
 * a dialog or a turn is awaited.
 */
#include "world/ui/world_play_view.h"

#include "shell/ui/controls.h"
#include "core/endpoint_config.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/settings_service.h"
#include "core/text.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/chat/chat_input_bar.h"
#include "shell/ui/chat/chat_transcript_view.h"
#include "shell/ui/chat/follow_latest_scroller.h"
#include "shell/ui/markup_text.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/workspace/window_frame.h"
#include "library/ui/shelf_dialogs.h"
#include "world/ui/world_action_row.h"
#include "world/ui/world_bubbles.h"
#include "world/ui/world_layout.h"
#include "world/ui/world_lobby.h"
#include "world/ui/world_saves_page.h"
#include "world/ui/world_state_panel.h"
#include "world/ui/world_text.h"
#include "world/ui/world_transcript_column.h"
#include "world/world_chat_controller.h"
#include "world/world_lines.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace pnd {

namespace {

// Below this height refreshPlay hides the action bar and the suggestions, which leaves the room to
// the transcript: 419 hides them, 420 shows them.
constexpr int kTallFrom = 420;
// Compared with the width the host gives, or the view's own; below it the message count disappears
// and the model chip gets a different limit.
constexpr int kWideFrom = 420;

// Used both as the disabled reason on built bubbles and as the notice when a confirmed delete is
// turned down, so the two read the same.
const QString kTurnDeleteRefusal = QStringLiteral("这一回合还在生成，等它结束再删。");

// A frame at 60 Hz: refreshes come at most this often.
constexpr int kFrameMs = 16;

// The running turn is not part of it: its buttons change in place.
QString messageSignature(const WorldMessage& m, int index, bool regenerable) {
  // The index is part of the signature because an entry's object names and its delete and
  // regenerate callbacks are built from it; the same text at another position needs a new widget.
  // The last letter covers the regenerate button, which depends on the message before this one.
  QString s = m.role + u'|' + QString::number(m.createdAt.micros()) + u'|' + QString::number(qHash(m.content)) + u'|' +
              QString::number(qHash(m.thinking)) + u'|' + QString::number(index) + (regenerable ? u'r' : u'-');
  // Title and body are joined with a separator before hashing, so moving characters from one to
  // the other still changes the hash input.
  for (const WorldStatusBar& b : m.statusBars) s += u'|' + QString::number(qHash(b.title + u'\x1f' + b.body));
  return s;
}

}  // namespace

// Without a controller there is no refresh timer and no signal connection, and the view stays on
// the empty page. The first rebuild comes before followTheme is installed, so a palette callback
// finds the page already built.
WorldPlayView::WorldPlayView(WorldChatController* controller, SettingsService* settings, ModelChannels* channels,
                             WorldPlayInputs in, QWidget* parent)
    : QWidget(parent), controller_(controller), settings_(settings), channels_(channels), in_(std::move(in)) {
  stack_ = new QStackedLayout(this);
  empty_ = new QWidget(this);
  empty_->setObjectName(QStringLiteral("world-panel-empty-state"));
  {
    auto* col = new QVBoxLayout(empty_);
    col->addStretch(1);
    auto* icon = new QLabel(empty_);
    icon->setPixmap(glyphIcon(Glyph::simulator, qcolor(AppPalette::of(parent).textTertiary), 28).pixmap(28, 28));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto* text = worldLabel(QStringLiteral("世界模拟服务还没起来。"), WorldType::body, AppPalette::of(parent).textSecondary, empty_);
    text->setAlignment(Qt::AlignCenter);
    col->addWidget(text);
    col->addStretch(1);
  }
  stack_->addWidget(empty_);
  if (controller_) {
    // Streaming notifies per chunk: one refresh per frame at most.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setObjectName(QStringLiteral("world-refresh-timer"));
    refreshTimer_->setSingleShot(true);
    connect(refreshTimer_, &QTimer::timeout, this, [this] { onRefreshTimer(); });
    connect(controller_, &WorldChatController::changed, this, [this] {
      // Runs at once rather than with the timer, since it is cheap and leaves the field alone
      // while the user is in it.
      syncHistoryRowsField(false);
      scheduleRefresh(false);
    });
    // A settings change asks for a full refresh: the selected channel decides the free-model
    // notice, and playStamp does not record it.
    if (settings_) connect(settings_, &SettingsService::changed, this, [this] { scheduleRefresh(true); });
  }
  rebuild();
  followTheme(this, [this] { followPalette(); });
}

// Colours are baked into style sheets and labels when the pages are built, so a new palette means
// dropping both pages and building again. The first call only records the palette, and a call with
// an equal palette does nothing.
void WorldPlayView::followPalette() {
  const AppPalette now = AppPalette::of(this);
  if (!builtPalette_) {
    builtPalette_ = now;
    return;
  }
  if (*builtPalette_ == now) return;
  builtPalette_ = now;
  // Read before the input bar goes, and put back after the rebuild, so a theme switch does not
  // lose a half-written message.
  const QString typed = input_ ? input_->text() : QString();
  // Has to come before the scroll area it was made for is removed below.
  if (scroller_) scroller_->release();
  for (QWidget* built : {static_cast<QWidget*>(play_), static_cast<QWidget*>(lobbyScroll_)})
    if (built) {
      // Taking the page out of the stack and hiding it acts at once, whereas deleteLater waits for
      // the event loop. Until then the old page must neither show nor be found by the stack.
      stack_->removeWidget(built);
      built->hide();
      built->deleteLater();
    }
  if (barrier_) barrier_->deleteLater();
  // From here on each pointer into the old pages has to be nulled. The null tests on play_ and
  // lobby_ are what make rebuild create new ones, and a pointer left behind would dangle once the
  // deferred deletion runs. A new widget member built in buildPlay belongs in this list too.
  play_ = nullptr;
  lobbyScroll_ = nullptr;
  lobby_ = nullptr;
  title_ = subtitle_ = loadNoticeLabel_ = persistNote_ = emptyTranscript_ = errorNote_ = nullptr;
  chip_ = freeNotice_ = actionBar_ = transcriptArea_ = narrativeBody_ = streamingEntry_ = suggestions_ = floatLayer_ = nullptr;
  railLeft_ = railRight_ = railState_ = nullptr;
  actionRow_ = nullptr;
  savesChips_.clear();
  historyField_ = nullptr;
  narrative_ = nullptr;
  entries_ = nullptr;
  column_ = nullptr;
  // Without a stamp the timer cannot choose the stream-only path, so the next refresh is a full
  // one.
  shownStamp_.reset();
  streamingThinking_ = nullptr;
  streamingBubble_ = nullptr;
  streamingBars_ = nullptr;
  input_ = nullptr;
  scroller_ = nullptr;
  jumps_ = nullptr;
  // The new widgets start empty. A signature kept from the old ones would match the unchanged
  // data, and the refresh would return early, leaving the status cards or suggestions blank.
  streamingBarsSignature_.clear();
  suggestionsSignature_.clear();
  floatSignature_.clear();
  railsSignature_.clear();
  shownLineId_.clear();
  // No real message count is -1, so the next growthCheck sees a change and scrolls the new
  // transcript to its end if it is following.
  lastMessageCount_ = -1;
  rebuild();
  if (input_ && !typed.isEmpty()) input_->setText(typed);
}

void WorldPlayView::scheduleRefresh(bool full) {
  // Sticky until the timer fires: a streaming change that comes after a settings change must not
  // turn the pending full refresh into a partial one.
  fullRefreshPending_ = fullRefreshPending_ || full;
  if (refreshTimer_->isActive()) return;
  // The first change after a quiet spell shows at once; a stream of them
  // shows once a frame.
  const qint64 since = sinceRefresh_.isValid() ? sinceRefresh_.elapsed() : kFrameMs;
  // If the last refresh began 5 ms ago the timer waits 11 ms; if it began 40 ms ago, 16 - 40 is
  // clamped to 0 and it fires on the next pass of the event loop. An active timer is never
  // restarted, so a steady stream cannot keep pushing the refresh back.
  refreshTimer_->start(int(std::clamp<qint64>(kFrameMs - since, 0, kFrameMs)));
}

void WorldPlayView::onRefreshTimer() {
  // The flag is taken and cleared before any work, so a full request made during the refresh stays
  // pending for the next one.
  const bool full = fullRefreshPending_;
  fullRefreshPending_ = false;
  sinceRefresh_.start();
  // The short path needs all of this: no full request, the play page on screen, a line open, a
  // turn running, and a stamp equal to that of the last full refresh. Should a message be added or
  // the turn end, the full rebuild runs.
  if (!full && controller_ && play_ && stack_->currentWidget() == play_ && !showsLobby() && controller_->turnRunning() &&
      shownStamp_ && *shownStamp_ == playStamp()) {
    refreshStreamOnly();
    return;
  }
  rebuild();
}

// Records what a full refresh depends on apart from the streamed text, which is left out on
// purpose: it grows with nearly each chunk and would defeat the short path. Anything new that
// refreshPlay shows and that can change during a turn has to be added here, or it stays stale
// until the turn ends.
WorldPlayView::PlayStamp WorldPlayView::playStamp() const {
  PlayStamp s;
  const WorldLine* line = controller_ ? controller_->currentLine() : nullptr;
  if (!line) return s;
  s.lineId = line->id;
  s.updatedAt = line->updatedAt.micros();
  s.messages = line->messages.size();
  // Folds times and lengths instead of the texts themselves, because this runs on each timed
  // refresh of a running turn and a long line would be costly to hash in full.
  size_t h = 0;
  for (const WorldMessage& m : line->messages)
    h = qHashMulti(h, m.createdAt.micros(), m.content.size(), m.thinking.size(), m.statusBars.size(), m.suggestions.size());
  s.fingerprint = h;
  s.busy = controller_->turnRunning();
  s.status = controller_->statusText();
  s.persistFailed = controller_->persistFailed();
  s.cardsLoading = controller_->cardsLoading();
  s.cardsLoaded = controller_->cardsLoaded();
  s.cards = controller_->cards().size();
  s.saves = controller_->saves().size();
  return s;
}

// Expects a current line and a built play page. onRefreshTimer has checked both: showsLobby
// answers true when there is no line, so passing that test means the pointer is not null.
void WorldPlayView::refreshStreamOnly() {
  const WorldLine* line = controller_->currentLine();
  // May run before the new text is set, since the scrolling it asks for is put off to the event
  // loop.
  growthCheck(int(line->messages.size()), controller_->streamingProse().size());
  // The simulator shows the streamed modules in its rails.
  if (refreshStreaming() && in_.presentation == WorldPanelPresentation::simulator) refreshState();
}

WorldPlayView::~WorldPlayView() {
  // Done here because the base class destructor deletes the child widgets, the scroll area among
  // them, only after this body has run.
  if (scroller_) scroller_->release();
}

// With no line open there is nothing to play, so the lobby shows. Otherwise a request for the
// lobby holds only for the line that was open when it was made: asked for on line A, it lapses as
// soon as line B becomes current, and the play page appears with no further call.
bool WorldPlayView::showsLobby() const {
  if (!controller_) return false;
  const WorldLine* line = controller_->currentLine();
  if (!line) return true;
  return lobbyRequested_ && line->id == lobbyLineId_;
}

void WorldPlayView::requestLobby() {
  lobbyRequested_ = true;
  const WorldLine* line = controller_ ? controller_->currentLine() : nullptr;
  // Remembers which line the request belongs to; with no line the id is empty, so the first line
  // opened with an id of its own leaves the lobby.
  lobbyLineId_ = line ? line->id : QString();
  rebuild();
}

// Leaves the lobby and shows the newest message. Following is switched on and the count reset
// before the rebuild, because growthCheck runs inside it and reads both.
void WorldPlayView::enterLine() {
  if (scroller_) scroller_->setFollowing(true);
  lastMessageCount_ = -1;
  if (lobbyRequested_) {
    lobbyRequested_ = false;
    rebuild();
  } else {
    rebuild();
  }
}

// Only the step from inactive to active does anything. It clears the once-only flag, so each
// activation loads the cards afresh, and active_ is set first because scheduleCardLoad refuses to
// run without it.
void WorldPlayView::setActive(bool active) {
  const bool was = active_;
  active_ = active;
  if (active && !was) {
    cardLoadScheduled_ = false;
    scheduleCardLoad(true);
    if (scroller_) scroller_->setFollowing(true);
  }
}

// The number itself is not shown here; a value different from the last one acts as a signal to go
// to the lobby.
void WorldPlayView::setWorldEntryCount(int count) {
  if (count == worldEntryCount_) return;
  worldEntryCount_ = count;
  requestLobby();
}

void WorldPlayView::showNotice(const QString& text) {
  notices_.append(text);
  if (in_.showNotice) in_.showNotice(text);
}

// Loads at most once per activation: the flag is set here and cleared in setActive, so the many
// lobby rebuilds in between cost nothing.
void WorldPlayView::scheduleCardLoad(bool force) {
  if (!active_ || !controller_ || cardLoadScheduled_) return;
  cardLoadScheduled_ = true;
  QPointer<WorldPlayView> self(this);
  // Deferred so that a rebuild or activation finishes before the load starts and its change
  // signals arrive.
  QTimer::singleShot(0, this, [self, force] {
    if (self && self->controller_) spawnGuarded(self->controller_->loadCards(force), QStringLiteral("world cards"));
  });
}

QString WorldPlayView::boundNovelName(const WorldLine& line) const {
  // The namespace prefix is needed: inside this method the plain name finds the member, not the
  // free function. A line with no book reference is looked up with an empty string.
  return pnd::boundNovelName(openNovels(), line.bookRef.value_or(QString()));
}

void WorldPlayView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The title's elision, the chip's limit and the hiding of the tall-only parts are computed from
  // the size, so layouts alone do not keep them right.
  if (play_ && stack_->currentWidget() == play_) refreshPlay();
  else if (lobby_ && stack_->currentWidget() == lobbyScroll_) lobby_->rebuild();
}

// Picks the page to show, builds it on first use and refreshes it after that. Both pages stay in
// the stack once built, so switching between them keeps what they hold until the palette changes.
void WorldPlayView::rebuild() {
  if (!controller_) {
    stack_->setCurrentWidget(empty_);
    return;
  }
  if (showsLobby()) {
    if (!lobby_) {
      lobbyScroll_ = new QScrollArea(this);
      lobbyScroll_->setWidgetResizable(true);
      lobbyScroll_->setFrameShape(QFrame::NoFrame);
      lobbyScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      WorldLobbyHost host;
      QPointer<WorldPlayView> self(this);
      host.enterLine = [self] {
        if (self) self->enterLine();
      };
      host.stayInLobby = [self] {
        if (!self) return;
        // An emptied id equals that of no line with a real id, so the lobby then holds just as
        // long as no such line is current.
        self->lobbyRequested_ = true;
        self->lobbyLineId_.clear();
        self->rebuild();
      };
      host.showNotice = [self](QString t) {
        if (self) self->showNotice(t);
      };
      host.boundNovelName = [self](const WorldLine& l) { return self ? self->boundNovelName(l) : QString(); };
      host.channels = channels_;
      lobby_ = new WorldLobby(controller_, std::move(host), lobbyScroll_);
      lobbyScroll_->setWidget(lobby_);
      stack_->addWidget(lobbyScroll_);
    } else {
      lobby_->rebuild();
    }
    stack_->setCurrentWidget(lobbyScroll_);
    // Does nothing while the view is inactive or when this activation has already asked for the
    // cards.
    scheduleCardLoad(false);
    return;
  }
  if (!play_) buildPlay();
  stack_->setCurrentWidget(play_);
  refreshPlay();
}

// ---- the play layout ----

void WorldPlayView::buildPlay() {
  // Builds the widgets once, mostly blank; refreshPlay fills them in. Labels whose text depends on
  // state are made with an empty string here, and the layout order from header to input is the
  // order of the addWidget calls on col.
  const AppPalette pal = AppPalette::of(this);
  play_ = new QWidget(this);
  play_->setObjectName(QStringLiteral("world-play"));
  auto* col = new QVBoxLayout(play_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  QPointer<WorldPlayView> self(this);

  // Header.
  auto* header = new QWidget(play_);
  header->setObjectName(QStringLiteral("world-panel-header-row"));
  auto* hrow = new QHBoxLayout(header);
  hrow->setContentsMargins(8, 6, 8, 6);
  hrow->setSpacing(6);
  auto* back = worldIconButton(Glyph::chevronLeft, QStringLiteral("回世界模拟主页面（看全部存档）"), QStringLiteral("world-panel-back"), header, 16);
  connect(back, &QToolButton::clicked, this, [this] { requestLobby(); });
  hrow->addWidget(back);
  auto* titleRow = new QWidget(header);
  titleRow->setObjectName(QStringLiteral("world-panel-title-row"));
  auto* trow = new QHBoxLayout(titleRow);
  trow->setContentsMargins(0, 0, 0, 0);
  trow->setSpacing(6);
  title_ = worldLabel(QString(), WorldType::body, pal.textPrimary, titleRow, true);
  title_->setObjectName(QStringLiteral("world-panel-title"));
  // The same 40 is the lower bound in refreshHeader, so the maximum set there cannot fall below
  // this minimum.
  title_->setMinimumWidth(40);
  trow->addWidget(title_);
  subtitle_ = worldLabel(QString(), WorldType::small, pal.textSecondary, titleRow);
  subtitle_->setObjectName(QStringLiteral("world-panel-subtitle"));
  trow->addWidget(subtitle_);
  trow->addStretch(1);
  hrow->addWidget(titleRow, 1);
  chip_ = makeWorldModelChip(channels_, header);
  // The chip can be null, which is why refreshHeader tests it as well.
  if (chip_) hrow->addWidget(chip_);
  hrow->addStretch(1);
  col->addWidget(header);

  // Free-model notice.
  freeNotice_ = new QFrame(play_);
  freeNotice_->setObjectName(QStringLiteral("world-free-short-rules-notice"));
  freeNotice_->setStyleSheet(QStringLiteral("QFrame#world-free-short-rules-notice { border: 1px solid %1; border-radius: 8px; background: %2; }")
                                 .arg(cssColor(withAlpha(pal.accent, 0.5)), cssColor(withAlpha(pal.accent, 0.08))));
  {
    auto* row = new QHBoxLayout(freeNotice_);
    row->setContentsMargins(10, 6, 10, 6);
    auto* text = worldLabel(QStringLiteral("公益模型（免费）= 删减版：受限于模型性能，正文篇幅明显更短；完整精品版本请在上面切到官方模型。免费模型不稳定，刷不出状态栏或输出混乱时请重试。"),WorldType::small, pal.textPrimary, freeNotice_);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    auto* dismiss = new QPushButton(QStringLiteral("收起"), freeNotice_);
    dismiss->setObjectName(QStringLiteral("world-free-notice-dismiss"));
    dismiss->setToolTip(QStringLiteral("收起这条提示"));
    dismiss->setFlat(true);
    connect(dismiss, &QPushButton::clicked, this, [this] {
      freeNoticeDismissed_ = true;
      refreshPlay();
    });
    row->addWidget(dismiss, 0, Qt::AlignTop);
  }
  // The layout makes this host the parent of the notice. refreshPlay shows and hides
  // freeNotice_->parentWidget(), so the margins vanish with the notice instead of leaving a gap.
  auto* noticeHost = new QWidget(play_);
  auto* nrow = new QVBoxLayout(noticeHost);
  nrow->setContentsMargins(10, 0, 10, 4);
  nrow->addWidget(freeNotice_);
  col->addWidget(noticeHost);

  // Action bar. Every container is made inside the view, never loose and
  // placed after: what is built in it takes its colours from where it is
  // (AppPalette::of), and a loose widget sees only the installed theme,
  // not the one of a window themed on its own.
  auto* row = new QWidget(play_);
  actionRow_ = new QHBoxLayout(row);
  actionRow_->setContentsMargins(10, 2, 10, 6);
  actionRow_->setSpacing(6);
  buildNovelActions(row);
  // Chips made here are also collected in savesChips_, which refreshActionBar disables while a
  // turn or a save runs. The references it captures are used only during buildPlay; the connection
  // keeps its own copy of tap.
  auto addChip = [&](Glyph g, const QString& label, const QString& tip, const QString& key, std::function<void()> tap) {
    auto* chip = new WorldActionChip(g, label, key, row);
    chip->setToolTip(tip);
    connect(chip, &QToolButton::clicked, this, [tap] { tap(); });
    actionRow_->addWidget(chip);
    savesChips_.append(chip);
  };
  addChip(Glyph::check, QStringLiteral("存档"), QStringLiteral("把这一刻存下来（可以起个名字）"), QStringLiteral("world-action-save"), [self] {
    if (self) spawnGuarded(self->saveHere(), QStringLiteral("world save here"));
  });
  addChip(Glyph::refresh, QStringLiteral("读档"), QStringLiteral("回到某一条存档那一刻（之后的回合会移除）"), QStringLiteral("world-action-load"), [self] {
    if (self) spawnGuarded(self->openSaves(false), QStringLiteral("world open saves"));
  });
  addChip(Glyph::folder, QStringLiteral("管理"), QStringLiteral("存档管理：改名 / 删除 / 读档"), QStringLiteral("world-action-manage-saves"), [self] {
    if (self) spawnGuarded(self->openSaves(true), QStringLiteral("world manage saves"));
  });
  auto* history = worldLabel(QStringLiteral("历史"), WorldType::nav, pal.textSecondary, row);
  history->setObjectName(QStringLiteral("world-history-label"));
  history->setToolTip(QStringLiteral("发给 AI 的最近对话条数：你的每句话算 1 条、AI 的每次回复也算 1 条，从后往前数；带得越多越记得住，也越费 token。上限：公益模型最多 4 条（≈2 轮）；官方模型最多 60 条（≈30 轮）。"));
  history->setProperty("hintKey", QStringLiteral("world-history-hint"));
  actionRow_->addWidget(history);
  historyField_ = new QLineEdit(row);
  historyField_->setObjectName(QStringLiteral("world-history-rows-input"));
  // Admits up to three digits and also an empty field. An empty field therefore still ends editing
  // normally, and applyHistoryRowsField restores the number.
  historyField_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,3}")), historyField_));
  historyField_->setAlignment(Qt::AlignCenter);
  historyField_->setFixedWidth(44);
  historyField_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 11px; padding: 1px 4px; }")
                                   .arg(cssColor(pal.border)));
  setWorldType(historyField_, WorldType::nav);
  // Emitted on Enter and on loss of focus, so the value is not applied at each keystroke.
  connect(historyField_, &QLineEdit::editingFinished, this, [this] { applyHistoryRowsField(); });
  actionRow_->addWidget(historyField_);
  loadNoticeLabel_ = worldLabel(QString(), WorldType::small, pal.textTertiary, row);
  loadNoticeLabel_->setObjectName(QStringLiteral("world-load-notice"));
  actionRow_->addWidget(loadNoticeLabel_);
  persistNote_ = worldLabel(QStringLiteral("存档没写进磁盘，重启后这一条可能会丢。"), WorldType::small, StatusColors::caution, row);
  persistNote_->setObjectName(QStringLiteral("world-persist-note"));
  actionRow_->addWidget(persistNote_);
  actionRow_->addStretch(1);
  auto* bar = new WorldActionBarScroll(row, pal.surface, play_);
  // Polishing first makes the size hint count the styled fonts. The fixed height is the hint plus
  // 10 but at least 40: a hint of 36 gives 46, a hint of 24 gives 40.
  row->ensurePolished();
  bar->setFixedHeight(std::max(40, row->sizeHint().height() + 10));
  actionBar_ = new QWidget(play_);
  actionBar_->setObjectName(QStringLiteral("world-action-bar"));
  auto* abox = new QVBoxLayout(actionBar_);
  abox->setContentsMargins(0, 0, 0, 0);
  abox->addWidget(bar);
  col->addWidget(actionBar_);

  // Transcript area.
  transcriptArea_ = new QWidget(play_);
  transcriptArea_->setObjectName(QStringLiteral("world-transcript-area"));
  auto* area = new QHBoxLayout(transcriptArea_);
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(0);
  narrative_ = new QScrollArea(transcriptArea_);
  narrative_->setObjectName(QStringLiteral("world-narrative"));
  narrative_->setWidgetResizable(true);
  narrative_->setFrameShape(QFrame::NoFrame);
  narrative_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  narrativeBody_ = new QWidget(narrative_);
  narrativeBody_->setObjectName(QStringLiteral("world-narrative-body"));
  auto* outer = new QVBoxLayout(narrativeBody_);
  outer->setContentsMargins(kTranscriptSideMargin, 8, kTranscriptSideMargin, 12);
  outer->setSpacing(10);
  emptyTranscript_ = worldLabel(QStringLiteral("还没有内容。说一句开始这场世界吧。"), WorldType::nav, pal.textSecondary, narrativeBody_);
  emptyTranscript_->setObjectName(QStringLiteral("world-empty-transcript"));
  emptyTranscript_->setAlignment(Qt::AlignCenter);
  outer->addWidget(emptyTranscript_);
  // Filled by column_, not here. Keeping the finished messages in a layout of their own lets the
  // streaming entry stay below them however many are added or removed.
  entries_ = new QVBoxLayout;
  entries_->setSpacing(10);
  outer->addLayout(entries_);
  // The streaming entry, kept and refreshed in place.
  streamingEntry_ = new QWidget(narrativeBody_);
  streamingEntry_->setObjectName(QStringLiteral("world-streaming-entry"));
  {
    auto* scol = new QVBoxLayout(streamingEntry_);
    scol->setContentsMargins(0, 0, 0, 0);
    scol->setSpacing(4);
    streamingThinking_ = new WorldThinkingBlock(QStringLiteral("world-streaming-thinking-text"), streamingEntry_);
    streamingThinking_->setProperty("elementKey", QString(QStringLiteral("world-streaming-thinking")));
    scol->addWidget(streamingThinking_);
    // Plain and without buttons, because the text is replaced at each refresh and the running turn
    // is not yet a message that could be copied, deleted or regenerated.
    WorldBubbleInputs b;
    b.plain = true;
    b.showActions = false;
    b.key = QStringLiteral("world-streaming-bubble");
    b.bodyKey = QStringLiteral("world-streaming-text");
    streamingBubble_ = new WorldMessageBubble(b, streamingEntry_);
    scol->addWidget(streamingBubble_);
    streamingBars_ = new QVBoxLayout;
    streamingBars_->setSpacing(4);
    scol->addLayout(streamingBars_);
  }
  streamingEntry_->hide();
  outer->addWidget(streamingEntry_);
  outer->addStretch(1);
  narrative_->setWidget(narrativeBody_);
  scroller_ = new FollowLatestScroller(narrative_, this);
  {
    // The simulator shows status modules in its rails, so height estimates must leave them out
    // there, just as buildEntry does.
    const bool statusCards = in_.presentation != WorldPanelPresentation::simulator;
    column_ = new WorldTranscriptColumn(
        narrative_, entries_, scroller_, [this](int i, QWidget* parent) { return buildEntry(i, parent); },
        [this, statusCards](int i, int width) {
          const WorldLine* line = controller_ ? controller_->currentLine() : nullptr;
          // The column may ask about an index that the current line no longer has; such an entry
          // is estimated at no height.
          if (!line || i >= line->messages.size()) return 0;
          return estimatedWorldEntryHeight(line->messages[i], width, entryMetrics_, statusCards);
        },
        narrative_);
    // Tells the column about the widget that follows its entries in the same scroll area.
    column_->setBelow(streamingEntry_);
  }
  jumps_ = new ChatTranscriptView(narrative_, scroller_, QStringLiteral("world"), narrative_);

  if (in_.presentation == WorldPanelPresentation::simulator) {
    // The key serves as object name and as the style selector, so the border applies to the rail
    // itself and not to scroll areas inside it.
    auto rail = [&](const QString& key) {
      auto* r = new QScrollArea(transcriptArea_);
      r->setObjectName(key);
      r->setWidgetResizable(true);
      r->setFrameShape(QFrame::NoFrame);
      r->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      r->setStyleSheet(QStringLiteral("QScrollArea#%1 { border-left: 1px solid %2; border-right: 1px solid %2; }")
                           .arg(key, cssColor(withAlpha(pal.border, 0.6))));
      return r;
    };
    railLeft_ = rail(QStringLiteral("world-studio-rail-l"));
    railRight_ = rail(QStringLiteral("world-studio-rail-r"));
    railState_ = rail(QStringLiteral("world-studio-state-rail"));
    area->addWidget(railLeft_);
    area->addWidget(narrative_);
    area->addWidget(railRight_);
    area->addWidget(railState_);
  } else {
    area->addWidget(narrative_, 1);
  }
  col->addWidget(transcriptArea_, 1);

  // Suggestions, over the bottom of the transcript area.
  suggestions_ = new QWidget(play_);
  suggestions_->setObjectName(QStringLiteral("world-suggestions-band"));
  // A layout built with a widget as parent installs itself there, so no pointer is kept;
  // refreshSuggestions reaches it through layout().
  new QVBoxLayout(suggestions_);
  suggestions_->layout()->setContentsMargins(12, 4, 12, 4);
  suggestions_->layout()->setSpacing(4);
  col->addWidget(suggestions_);

  errorNote_ = worldLabel(QString(), WorldType::small, StatusColors::error, play_);
  errorNote_->setObjectName(QStringLiteral("world-error-note"));
  errorNote_->setWordWrap(true);
  errorNote_->setContentsMargins(12, 2, 12, 2);
  // Room for four lines of text plus 6 pixels, so a long error cannot push the transcript off the
  // page: a line spacing of 15 gives 66.
  errorNote_->setMaximumHeight(errorNote_->fontMetrics().lineSpacing() * 4 + 6);
  col->addWidget(errorNote_);

  input_ = new ChatInputBar(false, play_);
  input_->setObjectName(QStringLiteral("world-input-bar"));
  input_->setHint(QStringLiteral("你要做什么？（Enter 发送，Shift + Enter 换行）"));
  input_->onSend = [self] {
    if (self) spawnGuarded(self->send(), QStringLiteral("world send"));
  };
  input_->onStop = [self] {
    if (self && self->controller_) spawnGuarded(self->controller_->stop(), QStringLiteral("world stop"));
  };
  col->addWidget(input_);
  stack_->addWidget(play_);
  // Forced, since the field has just been made and is still blank.
  syncHistoryRowsField(true);
}

// Brings the whole play page up to date with the controller. It does nothing without a line, so
// callers may use it after an await without checking which page is showing.
void WorldPlayView::refreshPlay() {
  if (!controller_ || !play_) return;
  const WorldLine* line = controller_->currentLine();
  if (!line) return;
  // Works on a copy, so the header, the count and the signatures describe one state even if a call
  // below makes the controller replace its line.
  const WorldLine current = *line;
  // Entries of another line are dropped outright instead of being compared, and the reset count
  // makes growthCheck treat the new line as grown.
  if (current.id != shownLineId_) {
    shownLineId_ = current.id;
    column_->clear();
    lastMessageCount_ = -1;
  }
  // A height of 0 counts as tall: the widget has not been laid out yet, and hiding parts then
  // would make them flicker in later.
  const bool tall = height() >= kTallFrom || height() == 0;
  // The length is -1 with no turn and 0 for a turn without text yet, so the mere start of a turn
  // already counts as growth and scrolls down.
  growthCheck(int(current.messages.size()), controller_->turnRunning() ? controller_->streamingProse().size() : -1);
  refreshHeader(current);
  bool freeDue = false;
  if (settings_) {
    // Reading the provider may throw. The notice then stays hidden and the rest of the page is
    // still refreshed.
    try {
      freeDue = settings_->selectedProvider() == kFreeChannelId && !freeNoticeDismissed_;
    } catch (const std::exception& e) {
      logLine(QStringLiteral("[world-panel] "), QStringLiteral("读当前渠道失败：") + QString::fromUtf8(e.what()));
    }
  }
  freeNotice_->parentWidget()->setVisible(freeDue);
  actionBar_->setVisible(tall);
  refreshActionBar();
  refreshTranscript(current);
  refreshStreaming();
  suggestions_->setVisible(tall && !controller_->latestSuggestions().isEmpty());
  refreshSuggestions();
  errorNote_->setText(controller_->statusText());
  errorNote_->setVisible(!controller_->statusText().isEmpty());
  input_->setBusy(controller_->turnRunning());
  refreshState();
  // Taken last, once everything it describes is on screen; onRefreshTimer compares against it to
  // decide whether the stream alone has changed.
  shownStamp_ = playStamp();
}

// The title falls back from the line's own title to the card name and then to a fixed text, blank
// ones being skipped. The full title goes to the tooltip because the label may show it shortened.
void WorldPlayView::refreshHeader(const WorldLine& line) {
  QString title = trimmed(line.title);
  if (title.isEmpty()) title = trimmed(line.cardName);
  if (title.isEmpty()) title = QStringLiteral("世界模拟");
  title_->setToolTip(plainToolTip(title));
  const int w = in_.width.value_or(width());
  // What remains for the title after margins, button, chip and count: with 600 for both widths and
  // a chip 200 wide, 600 - 16 - 40 - 200 - 90 leaves 254. The smaller of the two widths is used in
  // case the host's figure exceeds the real one.
  const int room = std::max(40, std::min(w, width()) - 16 - 40 - (chip_ ? chip_->width() : 0) - 90);
  title_->setMaximumWidth(room);
  title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, room));
  const bool narrow = w < kWideFrom;
  subtitle_->setText(QStringLiteral("· 共 ") + QString::number(line.messages.size()) + QStringLiteral(" 条"));
  subtitle_->setVisible(!narrow);
  // At width 600 the chip could have 312 and is held to 280; at 400 the count is hidden and it
  // gets 184; at 250 the sum gives 34 and the floor of 64 applies.
  if (chip_) chip_->setMaximumWidth(std::clamp(narrow ? w - 16 - 200 : w - 16 - 272, 64, 280));
}

void WorldPlayView::refreshActionBar() {
  refreshNovelActions();
  // saveHere sets saveBusy_ around its write, so the save chips are off for that as well as for a
  // running turn.
  const bool busy = controller_->turnRunning() || saveBusy_;
  for (QWidget* chip : savesChips_) chip->setEnabled(!busy);
  loadNoticeLabel_->setText(loadNotice_);
  loadNoticeLabel_->setVisible(!loadNotice_.isEmpty());
  persistNote_->setVisible(controller_->persistFailed());
}

void WorldPlayView::refreshTranscript(const WorldLine& line) {
  const int n = int(line.messages.size());
  const bool busy = controller_->turnRunning();
  // During the first turn the line can still be empty, but the streaming entry is then in view, so
  // the hint would be wrong.
  emptyTranscript_->setVisible(n == 0 && !busy);
  // Measured once for the whole line: the estimates of every entry not
  // built count with it.
  QFont body = narrativeBody_->font();
  body.setPixelSize(worldTypePixels(narrativeBody_, WorldType::body));
  entryMetrics_ = worldEntryMetrics(body);
  QStringList signatures;
  signatures.reserve(n);
  for (int i = 0; i < n; ++i) {
    const WorldMessage& m = line.messages[i];
    // Only a reply directly after a player's message can be regenerated, so an opening message
    // cannot. buildEntry repeats this test; if the two differ, the signature no longer tells when
    // the button must appear or go.
    const bool regenerable = !m.isPlayer() && i > 0 && line.messages[i - 1].isPlayer();
    signatures.append(messageSignature(m, i, regenerable));
  }
  // The signatures tell the column which entries still fit their message; it makes entries through
  // buildEntry when it needs them.
  column_->sync(signatures);
  // A turn starting or ending changes the built bubbles' buttons in place;
  // the others are built in the state of their time.
  if (busy != entriesBusy_) {
    entriesBusy_ = busy;
    for (int i = 0; i < column_->count(); ++i)
      if (QWidget* e = column_->entry(i))
        if (auto* bubble = e->findChild<WorldMessageBubble*>()) bubble->setTurnRunning(busy, kTurnDeleteRefusal);
  }
}

QWidget* WorldPlayView::buildEntry(int i, QWidget* parent) {
  // Called by the column with a position in the current line. The message is read afresh from the
  // controller, not from the copy refreshPlay worked on, hence the range check below.
  auto* entry = new QWidget(parent);
  entry->setObjectName(QStringLiteral("world-entry-") + QString::number(i));
  const WorldLine* line = controller_ ? controller_->currentLine() : nullptr;
  // The line changed since the last refresh: the next one builds it again.
  if (!line || i >= line->messages.size()) return entry;
  const WorldMessage& m = line->messages[i];
  const bool busy = controller_->turnRunning();
  const bool regenerable = !m.isPlayer() && i > 0 && line->messages[i - 1].isPlayer();
  const bool simulator = in_.presentation == WorldPanelPresentation::simulator;
  QPointer<WorldPlayView> self(this);
  auto* ecol = new QVBoxLayout(entry);
  ecol->setContentsMargins(0, 0, 0, 0);
  ecol->setSpacing(4);
  if (!m.isPlayer() && !trimmed(m.thinking).isEmpty()) {
    auto* thinking = new WorldThinkingBlock(QStringLiteral("world-message-thinking-text-") + QString::number(i), entry);
    thinking->setProperty("elementKey", QString(QStringLiteral("world-message-thinking-") + QString::number(i)));
    thinking->setThinking(m.thinking, false);
    ecol->addWidget(thinking);
  }
  WorldBubbleInputs b;
  b.content = m.content;
  b.isPlayer = m.isPlayer();
  b.key = QStringLiteral("world-message-") + QString::number(i);
  b.bodyKey = QStringLiteral("world-message-text-") + QString::number(i);
  // Copied into the callback because m refers into the controller's line, which may have changed
  // or gone by the time of the click.
  const QString content = m.content;
  b.onCopy = [self, content] {
    QApplication::clipboard()->setText(content);
    if (self) self->showNotice(QStringLiteral("已复制这条内容。"));
  };
  b.onDelete = [self, i] {
    if (self) self->deleteMessage(i);
  };
  // Regenerate and delete stay off while a turn runs.
  if (busy) b.deleteRefusal = kTurnDeleteRefusal;
  if (regenerable) {
    b.onRegenerate = [self, i] {
      if (self) spawnGuarded(self->regenerate(i), QStringLiteral("world regenerate"));
    };
  }
  ecol->addWidget(new WorldMessageBubble(b, entry));
  // In the simulator the modules appear in the rails instead.
  if (!m.isPlayer() && !simulator) {
    for (int j = 0; j < m.statusBars.size(); ++j) {
      auto* card = new WorldStatusCard(false, QStringLiteral("world-message-status-body-") + QString::number(i) + u'-' + QString::number(j), entry);
      card->setProperty("elementKey", QString(QStringLiteral("world-message-status-") + QString::number(i) + u'-' + QString::number(j)));
      card->setModule(m.statusBars[j]);
      ecol->addWidget(card);
    }
  }
  return entry;
}

// Returns true only when the status modules differ from the last call, so refreshStreamOnly can
// spare the rails while just the prose grows. Thinking and prose are set each time.
bool WorldPlayView::refreshStreaming() {
  const bool busy = controller_->turnRunning();
  streamingEntry_->setVisible(busy);
  if (!busy) {
    // The entry is hidden already; emptying the block keeps the last turn's thinking from showing
    // when the next one starts.
    streamingThinking_->setThinking(QString(), false);
    return false;
  }
  streamingThinking_->setThinking(controller_->streamingThinking(), true);
  streamingBubble_->setPlainContent(controller_->streamingProse());
  const QList<WorldStatusBar>& bars = controller_->streamingStatusBars();
  QString sig;
  // The separators keep neighbouring parts apart: title "ab" with body "c" and title "a" with body
  // "bc" would otherwise give the same string.
  for (const WorldStatusBar& b : bars) sig += b.title + u'\x1f' + b.body + u'\x1e';
  if (sig == streamingBarsSignature_) return false;
  streamingBarsSignature_ = sig;
  if (in_.presentation == WorldPanelPresentation::simulator) return true;
  // The cards there take their module in place (a module grows as it
  // streams); only new modules add a card.
  while (streamingBars_->count() > bars.size()) {
    // Surplus cards go from the end, so the remaining positions still match their modules. takeAt
    // hands over the layout item but not its widget, which is why each is disposed of separately.
    QLayoutItem* item = streamingBars_->takeAt(streamingBars_->count() - 1);
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (int j = 0; j < bars.size(); ++j) {
    auto* card = j < streamingBars_->count() ? qobject_cast<WorldStatusCard*>(streamingBars_->itemAt(j)->widget()) : nullptr;
    if (!card) {
      card = new WorldStatusCard(false, QStringLiteral("world-streaming-status-body-") + QString::number(j), streamingEntry_);
      card->setProperty("elementKey", QString(QStringLiteral("world-streaming-status-") + QString::number(j)));
      streamingBars_->addWidget(card);
    }
    card->setModule(bars[j]);
  }
  return true;
}

// Builds the chips again when the list or the running state changes; the latter matters because it
// decides both the text colour and whether a chip can be pressed.
void WorldPlayView::refreshSuggestions() {
  const QStringList list = controller_->latestSuggestions();
  const bool busy = controller_->turnRunning();
  const QString sig = list.join(u'\x1f');
  if (sig == suggestionsSignature_ && busy == suggestionsBusy_) return;
  suggestionsSignature_ = sig;
  suggestionsBusy_ = busy;
  clearLayout(suggestions_->layout());
  const AppPalette pal = AppPalette::of(this);
  auto* band = new QWidget(suggestions_);
  band->setObjectName(QStringLiteral("world-suggestions"));
  auto* bcol = new QVBoxLayout(band);
  bcol->setContentsMargins(0, 0, 0, 0);
  bcol->setSpacing(4);
  QPointer<WorldPlayView> self(this);
  for (const QString& s : list) {
    auto* chip = new QPushButton(band);
    chip->setObjectName(QStringLiteral("world-suggestion-") + s);
    auto* l = new QHBoxLayout(chip);
    l->setContentsMargins(10, 4, 10, 4);
    auto* text = worldLabel(s, WorldType::small, busy ? pal.textTertiary : pal.accent, chip);
    text->setWordWrap(true);
    // The label covers the button, so without this it would take the mouse events itself instead
    // of leaving them to the button.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(text);
    // A push button takes its size hint from its own text, which is empty here, so the height has
    // to come from the label.
    chip->setMinimumHeight(text->sizeHint().height() + 8);
    chip->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: 1px solid %1; border-radius: 12px; background: %2; }")
                            .arg(cssColor(withAlpha(pal.accent, 0.4)), cssColor(withAlpha(pal.accent, 0.06))));
    chip->setEnabled(!busy);
    connect(chip, &QPushButton::clicked, this, [self, s] {
      if (!self) return;
      // send reads its text from the input bar, so the suggestion goes through there. It replaces
      // anything typed, and comes back to the input if the turn is not taken.
      self->input_->setText(s);
      spawnGuarded(self->send(), QStringLiteral("world suggestion"));
    });
    bcol->addWidget(chip);
  }
  suggestions_->layout()->addWidget(band);
}

// Keeps the transcript at its end while the user is following it. It acts only if the message
// count or the streamed length has changed, so refreshes for other reasons do not move the view.
void WorldPlayView::growthCheck(int count, qsizetype streamLength) {
  if (count == lastMessageCount_ && streamLength == lastStreamLength_) return;
  lastMessageCount_ = count;
  lastStreamLength_ = streamLength;
  if (!scroller_ || !scroller_->following()) return;
  QPointer<WorldPlayView> self(this);
  // Waits for the event loop so that the layout can take in the new text before the scroll range
  // is read. Following is tested again because the user may have scrolled away meanwhile.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->scroller_ || !self->scroller_->following()) return;
    QScrollBar* bar = self->narrative_->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Looks once more about a frame later, for heights that settle after the first pass, and moves
    // only if the end is at least one pixel away.
    QTimer::singleShot(16, self, [self] {
      if (!self || !self->scroller_ || !self->scroller_->following()) return;
      QScrollBar* bar = self->narrative_->verticalScrollBar();
      if (bar->maximum() - bar->value() >= 1) bar->setValue(bar->maximum());
    });
  });
}

void WorldPlayView::syncHistoryRowsField(bool force) {
  if (!controller_ || !historyField_) return;
  // Unless forced, a field with focus is left alone, so a refresh during a turn cannot overwrite a
  // number being typed.
  if (!force && historyField_->hasFocus()) return;
  controller_->watchSettings();
  const QString text = QString::number(controller_->historyRowsFor(controller_->currentChannel()));
  // Setting the same text again would move the cursor for nothing. The number depends on the
  // current channel, so it can change without any edit here.
  if (historyField_->text() == text) return;
  historyField_->setText(text);
  historyField_->setCursorPosition(int(text.size()));
}

void WorldPlayView::applyHistoryRowsField() {
  if (!controller_ || !historyField_) return;
  bool ok = false;
  const qlonglong n = trimmed(historyField_->text()).toLongLong(&ok, 10);
  // Empty text does not parse, so the stored value stays as it is. The forced sync that follows
  // shows what the controller now holds, which also puts the old number back after an empty entry.
  if (ok) controller_->setHistoryRows(n);
  syncHistoryRowsField(true);
}

// ---- actions ----

QCoro::Task<void> WorldPlayView::send() {
  if (!controller_ || controller_->turnRunning() || !input_) co_return;
  const QString text = trimmed(input_->text());
  if (text.isEmpty()) co_return;
  // Cleared before the wait so the user can write the next message while the turn runs; the text
  // is kept in this coroutine in case it has to go back.
  input_->clear();
  if (scroller_) scroller_->setFollowing(true);
  // The notice about a loaded save stays up until the next message is sent.
  if (!loadNotice_.isEmpty()) {
    loadNotice_.clear();
    refreshActionBar();
  }
  QPointer<WorldPlayView> self(this);
  // Both objects may be gone when the wait ends, so after it only these guarded pointers are used,
  // not the members directly.
  QPointer<WorldChatController> c = controller_;
  auto sending = c->sendPlayerTurn(text);
  const bool ok = co_await std::move(sending);
  if (ok || !self || !c) co_return;  // a stopped turn counts as run
  // The turn did not take the text: it goes back to the input, unless the
  // writer has typed something new meanwhile.
  if (self->input_ && trimmed(self->input_->text()).isEmpty()) self->input_->setText(text);
  if (!c->statusText().isEmpty()) self->showNotice(c->statusText());
}

QCoro::Task<void> WorldPlayView::regenerate(int index) {
  if (!controller_) co_return;
  if (scroller_) scroller_->setFollowing(true);
  QPointer<WorldPlayView> self(this);
  QPointer<WorldChatController> c = controller_;
  auto running = c->regenerate(index);
  const bool ok = co_await std::move(running);
  // Only a failure with a status text is reported; there is no input to restore, as the player's
  // message is already in the line.
  if (!ok && self && c && !c->statusText().isEmpty()) self->showNotice(c->statusText());
}

void WorldPlayView::deleteMessage(int index) {
  if (!controller_) return;
  const WorldLine* line = controller_->currentLine();
  if (!line || index < 0 || index >= line->messages.size()) return;
  // Deleting removes this message and all that follow. With 10 messages, index 7 leaves 2 later
  // ones, and the dialog names that number.
  const int later = int(line->messages.size()) - index - 1;
  QPointer<WorldPlayView> self(this);
  // The coroutine takes its values as parameters, not captures. Parameters are copied into the
  // coroutine's frame, while captures would live in the temporary lambda, which is destroyed while
  // the dialog is still open.
  spawnGuarded(
      [](QPointer<WorldPlayView> self, int index, int later) -> QCoro::Task<void> {
        ConfirmRequest r;
        r.title = QStringLiteral("删掉这一条");
        r.text = later == 0 ? QStringLiteral("这一条会消失（自动存档里比它晚的也一起清掉，手动存档还在）。删了就找不回来了。")
                            : QString(QStringLiteral("这一条以及它之后的 ") + QString::number(later) +
                                  QStringLiteral(" 条都会消失（自动存档里比它晚的也一起清掉，手动存档还在）。删了就找不回来了。"));
        r.confirmLabel = QStringLiteral("删掉");
        r.confirmKey = QStringLiteral("world-message-delete-yes");
        r.cancelKey = QStringLiteral("world-message-delete-cancel");
        r.dialogKey = QStringLiteral("world-message-delete-confirm");
        auto asking = askConfirm(r, self);
        const bool yes = co_await std::move(asking);
        if (!yes || !self || !self->controller_) co_return;
        // A turn may have started while the dialog was open, so a refused delete is explained by
        // the same text the disabled button carries.
        if (!self->controller_->deleteMessagesFrom(index) && self->controller_->turnRunning())
          self->showNotice(kTurnDeleteRefusal);
      }(self, index, later),
      QStringLiteral("world delete message"));
}

QCoro::Task<void> WorldPlayView::saveHere() {
  if (!controller_) co_return;
  const WorldLine* line = controller_->currentLine();
  const QString time = formatMonthDayTime(MicroTime::now());
  // With 12 messages the proposed name holds 12 and the time; an empty or missing line gets a
  // general name with the time.
  const QString proposal = line && !line->messages.isEmpty()
                               ? QString(QStringLiteral("第 ") + QString::number(line->messages.size()) + QStringLiteral(" 条 · ") + time)
                               : QString(QStringLiteral("手动存档 · ") + time);
  TextPrompt prompt;
  prompt.title = QStringLiteral("把这一刻存下来");
  prompt.prefill = proposal;
  prompt.placeholder = QStringLiteral("存档名（例如：决战之前）");
  prompt.keyPrefix = QStringLiteral("world-save-name");
  QPointer<WorldPlayView> self(this);
  auto asking = askText(prompt, this);
  const std::optional<QString> answer = co_await std::move(asking);
  // No answer means the dialog was dismissed and nothing is saved; an empty answer is a different
  // case, handled next.
  if (!answer || !self || !self->controller_) co_return;
  // A blank name stores the proposal, as the saves page does.
  const QString name = trimmed(*answer).isEmpty() ? proposal : trimmed(*answer);
  // Set only after the dialog, so the chips are off just for the write itself. The refreshPlay at
  // the end turns them on again, for a failed save too.
  self->saveBusy_ = true;
  self->refreshActionBar();
  const bool ok = self->controller_->saveManual(name);
  self->saveBusy_ = false;
  if (ok) {
    self->showNotice(QStringLiteral("已经存档：") + name);
  } else {
    const QString status = self->controller_->statusText();
    self->showNotice(status.isEmpty() ? QStringLiteral("存档没成功，请再试一次。") : status);
  }
  self->refreshPlay();
}

// Serves both the load and the manage chip; the flag is passed on to the saves page. The result
// tells whether a save was loaded, and without one the view stays as it was.
QCoro::Task<void> WorldPlayView::openSaves(bool manage) {
  if (!controller_) co_return;
  WorldSavesInputs in;
  in.controller = controller_;
  in.manage = manage;
  in.showWorldPanel = in_.showWorldPanel;
  QPointer<WorldPlayView> self(this);
  in.showNotice = [self](QString t) {
    if (self) self->showNotice(t);
  };
  in.boundNovelName = [self](const WorldLine& l) { return self ? self->boundNovelName(l) : QString(); };
  auto showing = showWorldSavesPage(std::move(in), this);
  const bool loaded = co_await std::move(showing);
  if (!loaded || !self) co_return;
  // Comes first, so the rebuilt play page scrolls to the end of the restored line; the notice is
  // set afterwards and needs the extra refresh to appear.
  self->enterLine();
  self->loadNotice_ = QStringLiteral("已回到该存档那一刻，之后的回合已移除。");
  self->refreshPlay();
}

}  // namespace pnd
