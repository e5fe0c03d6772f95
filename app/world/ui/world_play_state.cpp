// The play view's state panels: the simulator's module and state rails, and
// the float chips and panels over the side panel's transcript.
#include "world/ui/world_play_view.h"

#include "shell/app_palette.h"
#include "shell/ui/chat/chat_transcript_view.h"
#include "shell/ui/markup_text.h"
#include "shell/ui/workspace/window_frame.h"
#include "world/ui/world_action_row.h"
#include "world/ui/world_bubbles.h"
#include "world/ui/world_layout.h"
#include "world/ui/world_state_panel.h"
#include "world/ui/world_text.h"
#include "world/world_chat_controller.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>

namespace pnd {

namespace {

// Swallows a click over the transcript: the barrier under open float panels.
class Barrier : public QWidget {
 public:
  explicit Barrier(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("world-state-float-barrier"));
  }

 protected:
  // The base handler is not called, so the press stays accepted and does not travel on to the
  // transcript underneath.
  void mousePressEvent(QMouseEvent*) override {
    if (onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

// A card that is found decides alone, even with no sections. Without the card, the top-level keys
// of the state form one kv section: {"hp": 3, "gold": 5} gives a single section with the keys hp
// and gold.
QList<WorldPanelSection> stateSectionsFor(const WorldChatController& c, const Json& state) {
  const WorldLine* line = c.currentLine();
  if (!line) return {};
  if (const WorldCard* card = c.findCard(line->cardId)) return card->panelSections;
  if (!state.is_object() || state.empty()) return {};
  WorldPanelSection all;
  all.title = QStringLiteral("世界状态");
  all.type = QStringLiteral("kv");
  for (auto it = state.begin(); it != state.end(); ++it) all.keys.append(fromStd(it.key()));
  return {all};
}

// Bars streamed by the running turn come first. Until the first one arrives, the newest earlier
// reply that has bars is shown, so the rails do not go blank at the start of a turn.
QList<WorldStatusBar> studioModules(const WorldChatController& c) {
  if (c.turnRunning() && !c.streamingStatusBars().isEmpty()) return c.streamingStatusBars();
  const WorldLine* line = c.currentLine();
  if (!line) return {};
  for (qsizetype i = line->messages.size() - 1; i >= 0; --i)
    if (!line->messages[i].isPlayer() && !line->messages[i].statusBars.isEmpty()) return line->messages[i].statusBars;
  return {};
}

Glyph glyphOfSection(PanelSectionKind kind) {
  switch (kind) {
    case PanelSectionKind::kv: return Glyph::note;
    case PanelSectionKind::bars: return Glyph::arrowUp;
    case PanelSectionKind::list: return Glyph::menu;
    default: return Glyph::book;
  }
}

}  // namespace

// Needs controller_ to be set. The state is read once here, so the choice of sections and their
// contents come from the same snapshot.
void WorldPlayView::refreshState() {
  const Json state = controller_->currentState();
  const QList<WorldPanelSection> sections = stateSectionsFor(*controller_, state);
  if (in_.presentation == WorldPanelPresentation::simulator) refreshStudioRails(state, sections);
  else refreshFloatPanels(state, sections);
}

// The simulator's module rails beside the narrative and its state rail.
void WorldPlayView::refreshStudioRails(const Json& state, const QList<WorldPanelSection>& sections) {
  const AppPalette pal = AppPalette::of(this);
  // The view's own width: the area is laid out after this resize.
  const StudioWidths w = studioWidths(width());
  // Widths are set before the signature check, so a resize takes effect even when the contents are
  // unchanged and not rebuilt.
  railLeft_->setFixedWidth(w.side);
  railRight_->setFixedWidth(w.side);
  railState_->setFixedWidth(w.state);
  narrative_->setFixedWidth(w.centre);
  const QList<WorldStatusBar> modules = studioModules(*controller_);
  // The control characters keep neighbouring texts apart: title "ab" with body "c" must not read
  // like "a" with "bc". An equal signature keeps the present widgets.
  QString sig = QString::fromStdString(state.dump()) + u'\x1d' + QString::number(sections.size());
  for (const WorldStatusBar& b : modules) sig += b.title + u'\x1f' + b.body + u'\x1e';
  if (sig == railsSignature_) return;
  railsSignature_ = sig;
  // The left rail takes the odd one: 5 modules give half = 3, so 0 to 2 go left and 3 to 4 right.
  // A single module goes left and the right rail shows its placeholder.
  const int half = int((modules.size() + 1) / 2);
  for (const auto& [rail, side, from, to] : {std::tuple{railLeft_, QStringLiteral("l"), 0, half},
                                             std::tuple{railRight_, QStringLiteral("r"), half, int(modules.size())}}) {
    // Made inside the rail: the cards read their colours from where they are.
    auto* body = new QWidget(rail);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(8);
    if (from >= to) {
      // With no modules at all, the left rail carries the longer hint and the right one the short
      // text.
      auto* e = worldLabel(modules.isEmpty() && side == u"l" ? QStringLiteral("这一回合还没有状态栏模块 —— 开一局、说第一句话之后就长出来了。")
                                                         : QStringLiteral("（本侧暂无模块）"),WorldType::small, pal.textTertiary, body);
      e->setObjectName(QStringLiteral("world-studio-rail-empty-") + side);
      e->setWordWrap(true);
      col->addWidget(e);
    }
    for (int j = from; j < to; ++j) {
      // Numbers restart on each side: with 5 modules, module 3 is "r-0".
      auto* card = new WorldStatusCard(true, QStringLiteral("world-studio-status-body-") + side + u'-' + QString::number(j - from), body);
      card->setProperty("elementKey", QString(QStringLiteral("world-studio-status-") + side + u'-' + QString::number(j - from)));
      card->setModule(modules[j]);
      col->addWidget(card);
    }
    col->addStretch(1);
    // The rail's width is the formula's: the content wraps into it.
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // QScrollArea deletes its previous widget here, so the old body needs no cleanup. The layout
    // has to be in place before this call.
    static_cast<QScrollArea*>(rail)->setWidget(body);
  }
  auto* body = new QWidget(railState_);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(10, 8, 10, 8);
  col->setSpacing(8);
  if (sections.isEmpty()) {
    auto* e = worldLabel(QStringLiteral("这张世界卡没有状态面板。"), WorldType::small, pal.textTertiary, body);
    e->setObjectName(QStringLiteral("world-studio-state-empty"));
    col->addWidget(e);
  }
  for (int i = 0; i < sections.size(); ++i) {
    auto* card = new QFrame(body);
    card->setObjectName(QStringLiteral("world-studio-state-") + QString::number(i));
    // The selector names this one card; a plain QFrame rule would also put the border on the
    // labels inside, since QLabel is a QFrame.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
                            .arg(card->objectName(), cssColor(pal.border), cssColor(pal.surfaceAlt)));
    auto* ccol = new QVBoxLayout(card);
    ccol->setContentsMargins(10, 8, 10, 8);
    ccol->addWidget(new WorldStatePanel({sections[i]}, state, card));
    col->addWidget(card);
  }
  col->addStretch(1);
  body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  static_cast<QScrollArea*>(railState_)->setWidget(body);
}

// Float chips and panels over the panel's transcript.
void WorldPlayView::refreshFloatPanels(const Json& state, const QList<WorldPanelSection>& sections) {
  const AppPalette pal = AppPalette::of(this);
  const WorldLine* line = controller_->currentLine();
  const QString lineId = line ? line->id : QString();
  // The indices count the sections of the line they were opened on, so they are dropped when
  // another line is current.
  if (floatPanelsLineId_ != lineId) {
    QSet<int> none;
    if (!expandedFloatPanels_.isEmpty()) expandedFloatPanels_ = none;
  }
  QSet<int> open;
  // Indices past the end are left out, because sections[i] is read with them below; a state or
  // card with fewer sections may have come in since the tap.
  if (floatPanelsLineId_ == lineId)
    for (int i : expandedFloatPanels_)
      if (i >= 0 && i < sections.size()) open.insert(i);
  const int W = narrative_->width();
  const int H = narrative_->height();
  const int A = floatPanelWidth(W);
  QList<int> openSorted = open.values();
  // A QSet has no fixed order. Sorted, the same open panels always give the same signature, and
  // the panels stack in section order.
  std::sort(openSorted.begin(), openSorted.end());
  // The size belongs to the signature because the geometry below is computed from it. Empty state,
  // 3 sections, 320 by 600 and panels 0 and 2 open begin as "{}|3|320x600|0,2,".
  QString sig = QString::fromStdString(state.dump()) + u'|' + QString::number(sections.size()) + u'|' + QString::number(W) +
                u'x' + QString::number(H) + u'|';
  for (int i : openSorted) sig += QString::number(i) + u',';
  for (const WorldPanelSection& s : sections) sig += s.title + u'\x1f';
  if (sig == floatSignature_ && floatLayer_) return;
  floatSignature_ = sig;
  // Hidden at once, since deleteLater waits for the event loop and the old layer would show beside
  // the new one until then.
  if (floatLayer_) {
    floatLayer_->hide();
    floatLayer_->deleteLater();
    floatLayer_ = nullptr;
  }
  if (barrier_) {
    barrier_->hide();
    barrier_->deleteLater();
  }
  // The chips keep a lane of their own at the right of the transcript, so
  // no bubble (the player's sit on the right) and none of its buttons lies
  // under them.
  const auto setLane = [this](int width) {
    if (QLayout* body = narrativeBody_ ? narrativeBody_->layout() : nullptr) {
      QMargins m = body->contentsMargins();
      // Counted from the constant, not from the present margin, so repeated calls do not add up.
      m.setRight(kTranscriptSideMargin + width);
      if (m != body->contentsMargins()) body->setContentsMargins(m);
    }
  };
  // Nothing to float: the lane goes back to the transcript.
  if (sections.isEmpty() || A <= 0) {
    setLane(0);
    return;
  }
  QPointer<WorldPlayView> self(this);
  // The barrier exists just while a panel is open; a press on it closes all panels.
  if (!open.isEmpty()) {
    auto* barrier = new Barrier(
        [self] {
          if (!self) return;
          self->expandedFloatPanels_.clear();
          self->floatSignature_.clear();
          // Put off until the press has been handled, because the refresh removes the barrier that
          // is reporting it.
          QTimer::singleShot(0, self, [self] {
            if (self) self->refreshPlay();
          });
        },
        narrative_);
    barrier->setGeometry(0, 0, W, H);
    barrier->show();
    barrier_ = barrier;
  }
  auto* layer = new QScrollArea(narrative_);
  layer->setObjectName(QStringLiteral("world-state-float-layer"));
  layer->setWidgetResizable(true);
  layer->setFrameShape(QFrame::NoFrame);
  layer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layer->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* body = new QWidget(layer);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  // At 12 pixels the formula gives 23, so the minimum of 26 holds; at 16 pixels it gives 27.
  const int chipH = std::max(26, int(1.1 * worldTypePixels(body, WorldType::nav) + 10));
  int chipsWidth = 0;
  for (int i = 0; i < sections.size(); ++i) {
    const QString title = sections[i].title;
    auto* chip = new WorldActionChip(glyphOfSection(sections[i].kind()), title, QStringLiteral("world-state-float-") + QString::number(i), body);
    chip->setToolTip(plainToolTip(QStringLiteral("展开 / 收起「") + title + QStringLiteral("」")));
    chip->setSelected(open.contains(i));
    chip->setMinimumHeight(chipH);
    chip->setMaxChipWidth(A);
    connect(chip, &QToolButton::clicked, this, [self, i, lineId] {
      if (!self) return;
      // The first tap on another line adopts that line's id. Without this, the next refresh would
      // ignore the index just opened.
      if (self->floatPanelsLineId_ != lineId) {
        self->floatPanelsLineId_ = lineId;
        self->expandedFloatPanels_.clear();
      }
      // remove() reports whether the index was there, so this one line toggles it.
      if (!self->expandedFloatPanels_.remove(i)) self->expandedFloatPanels_.insert(i);
      QTimer::singleShot(0, self, [self] {
        if (self) self->refreshPlay();
      });
    });
    col->addWidget(chip, 0, Qt::AlignRight);
    // Capped like the chip itself; the widest chip sets the lane and the closed column.
    chipsWidth = std::max(chipsWidth, std::min(A, chip->sizeHint().width()));
  }
  for (int i : openSorted) {
    auto* panel = new QFrame(body);
    panel->setObjectName(QStringLiteral("world-state-float-panel-") + QString::number(i));
    panel->setFixedWidth(A);
    panel->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 10px; background: %3; }")
                             .arg(panel->objectName(), cssColor(pal.border), cssColor(pal.solidSurface())));
    auto* pcol = new QVBoxLayout(panel);
    pcol->setContentsMargins(10, 6, 8, 10);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    auto* close = worldIconButton(Glyph::close, QStringLiteral("收起"), QStringLiteral("world-state-float-close-") + QString::number(i), panel, 12);
    connect(close, &QToolButton::clicked, this, [self, i] {
      if (!self) return;
      // The open indices are part of the signature, so the refresh sees a change and rebuilds the
      // layer without this panel.
      self->expandedFloatPanels_.remove(i);
      QTimer::singleShot(0, self, [self] {
        if (self) self->refreshPlay();
      });
    });
    top->addWidget(close);
    pcol->addLayout(top);
    pcol->addWidget(new WorldStatePanel({sections[i]}, state, panel));
    col->addWidget(panel, 0, Qt::AlignRight);
  }
  col->addStretch(1);
  layer->setWidget(body);
  // Leaves 8 pixels above and below. Closed, 3 chips of 26 pixels want 3 * 26 + 2 * 8 = 94; with a
  // panel open the layer takes the full height and scrolls inside.
  const int D = std::max(0, H - 16);
  const int wanted = open.isEmpty() ? int(sections.size()) * chipH + int(sections.size() - 1) * 8 : D;
  // Closed, the column is as wide as its chips: the rest of the transcript
  // takes its own clicks.
  const int columnWidth = open.isEmpty() ? std::max(chipsWidth, 1) : A;
  const int scrollBar = narrative_->verticalScrollBar()->isVisible() ? narrative_->verticalScrollBar()->width() : 0;
  // Kept 8 pixels clear of a visible scroll bar: width 400, column 90 and bar 10 give x = 292, so
  // the column ends at 382.
  layer->setGeometry(W - columnWidth - 8 - scrollBar, 8, columnWidth, std::min(D, std::max(wanted, chipH)));
  // The lane follows the chips even when panels are open. Panels lie over the transcript, so
  // opening one does not wrap the text anew.
  setLane(chipsWidth + 8);
  layer->show();
  // Must lie above the barrier, or the chips and close buttons would lose their clicks to it.
  layer->raise();
  floatLayer_ = layer;
  if (jumps_) jumps_->raise();
}

}  // namespace pnd
