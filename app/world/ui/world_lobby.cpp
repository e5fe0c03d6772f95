/*
 * Builds the world lobby: the saved lines, the cards a new line can start from, and the dialogs
 * behind picking, renaming and deleting. rebuild() clears the whole layout and makes it again from
 * the controller's present state. Tap and button handlers carry their own copy of a line or card
 * and reach the lobby through a guarded pointer. The three dialog actions run as coroutines, so
 * they check the lobby and its controller again after the wait before they act. What follows an
 * action, such as entering a line or showing a notice, goes through the host's callbacks, each of
 * which may be empty.
 */
#include "world/ui/world_lobby.h"

#include "core/server_api.h"

#include "shell/ui/controls.h"
#include "core/api_url.h"
#include "core/endpoint_config.h"
#include "core/error_hooks.h"
#include "core/text.h"
#include "library/ui/shelf_dialogs.h"
#include "model_settings/ui/model_menu.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/workspace/window_frame.h"
#include "world/ui/world_action_row.h"
#include "world/ui/world_opening_form.h"
#include "world/ui/world_text.h"
#include "world/world_chat_controller.h"
#include "world/world_cover_cache.h"
#include "world/world_lines.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

constexpr QRgb kErrorRed = 0xFFDC2626;  // (220, 38, 38)

// A frame that reacts to a click on any part not taken by a button.
class TapFrame : public QFrame {
 public:
  using QFrame::QFrame;
  // Left empty, it makes the frame inert, as for a card that cannot be played.
  std::function<void()> onTap;

 protected:
  // Acts on release, and only inside the frame, so dragging off before letting go cancels the tap.
  // The base handler still runs after onTap, so the frame has to outlive that call.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (onTap && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) onTap();
    QFrame::mouseReleaseEvent(e);
  }
};

// The key is both the object name and the style selector, which keeps the border and background
// off the labels inside; a label is a QFrame too and would match a bare QFrame rule.
QFrame* moduleBox(const QString& key, const AppPalette& pal, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(key);
  box->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 10px; background: %3; }")
                         .arg(key, cssColor(pal.border), cssColor(withAlpha(pal.surfaceAlt, 0.6))));
  return box;
}

QToolButton* iconButton(Glyph glyph, const QString& tip, const QString& key, const AppPalette&, QWidget* parent) {
  return worldIconButton(glyph, tip, key, parent);
}

}  // namespace

// ---- cover ----

WorldCardCover::WorldCardCover(const WorldCard& card, int radius, QWidget* parent)
    : QFrame(parent), radius_(radius), url_(resolveApiUrl(card.coverUrl)) {
  // The placeholder name is only for a card without an address. A cover that is still loading, or
  // has failed, already carries the key of its picture.
  setObjectName(url_.isEmpty() ? QStringLiteral("world-cover-placeholder-") + card.id
                               : worldCoverKey(url_, cardCoverGeneration()));
  setProperty("cardId", card.id);
  // The vertical policy is fixed because resizeEvent() derives the height from the width.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setMinimumHeight(40);
  if (url_.isEmpty()) return;
  WorldCoverCache& cache = WorldCoverCache::instance();
  // Connected before the request below, so a result reported during that call is not missed. The
  // cache is shared and signals for every address, hence the comparison with this cover's own.
  connect(&cache, &WorldCoverCache::settled, this, [this](const QString& url) {
    if (url == url_) update();
  });
  cache.request(url_);
}

// Tells whether the picture is ready, not whether the card has one: loading and failed covers give
// false, as does a card without an address.
bool WorldCardCover::showsPicture() const {
  return !url_.isEmpty() && WorldCoverCache::instance().state(url_) == WorldCoverCache::State::ready;
}

void WorldCardCover::paintEvent(QPaintEvent*) {
  const AppPalette pal = AppPalette::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  // Inset by half a pixel so the antialiased rounded edge falls inside the widget; square corners
  // use the full rectangle.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (radius_ > 0) clip.addRoundedRect(r, radius_, radius_);
  else clip.addRect(QRectF(rect()));
  const QImage picture = url_.isEmpty() ? QImage() : WorldCoverCache::instance().image(url_);
  // The null check also keeps the divisions below from a zero width or height, which a null image
  // has.
  if (!picture.isNull()) {
    // Scaled to cover the box, the middle kept.
    const double scale = std::max(double(width()) / picture.width(), double(height()) / picture.height());
    // A 400 by 400 picture in a 112 by 63 box takes the larger scale, 0.28, and is drawn 112 by
    // 112 from y = -24.5. The clip then cuts the same amount from top and bottom.
    const QSizeF drawn(picture.width() * scale, picture.height() * scale);
    const QRectF target((width() - drawn.width()) / 2.0, (height() - drawn.height()) / 2.0, drawn.width(), drawn.height());
    p.setClipPath(clip);
    p.drawImage(target, picture);
    return;
  }
  // The placeholder while nothing is shown: no address, loading, failed.
  p.fillPath(clip, qcolor(withAlpha(pal.accent, 0.14)));
  // The glyph takes a third of the shorter side: in a 112 by 63 box it is 21 wide and starts at
  // (45.5, 21).
  const int side = std::min(width(), height()) / 3;
  paintGlyph(p, QRectF(width() / 2.0 - side / 2.0, height() / 2.0 - side / 2.0, side, side), Glyph::book, qcolor(pal.accent));
}

void WorldCardCover::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  // Keeps the cover at 16:9: a width of 112 gives 112 * 9 / 16 = 63. Narrow covers stop at 40, so
  // a width of 60 gives 40 and not 33. Setting the height causes another resize, but the result
  // depends on the width alone and so settles.
  const int h = width() * 9 / 16;
  if (height() != h) setFixedHeight(std::max(40, h));
}

// ---- line tile ----

QWidget* makeWorldLineTile(const WorldLineTileInputs& in, QWidget* parent) {
  const AppPalette pal = AppPalette::of(parent);
  const QString id = in.line.id;
  auto* tile = new TapFrame(parent);
  tile->setObjectName(QStringLiteral("world-session-") + id);
  tile->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
                          .arg(tile->objectName(), cssColor(in.isCurrent ? pal.accent : pal.border), cssColor(pal.surface)));
  // Without onOpen the tile shows no hand cursor, takes no taps and, further down, gets no action
  // label.
  if (in.onOpen) {
    tile->onTap = in.onOpen;
    tile->setCursor(Qt::PointingHandCursor);
  }
  auto* outer = new QVBoxLayout(tile);
  outer->setContentsMargins(10, 8, 10, 8);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* icon = new QLabel(tile);
  icon->setPixmap(glyphIcon(Glyph::book, qcolor(pal.accent), 18).pixmap(18, 18));
  icon->setStyleSheet(QStringLiteral("border: none;"));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  auto* first = new QHBoxLayout;
  auto* title = worldWrappedLabel(worldLineLabel(in.line), WorldType::body, pal.textPrimary, tile, true);
  title->setObjectName(QStringLiteral("world-session-title-") + id);
  first->addWidget(title, 1);
  if (in.isCurrent) first->addWidget(worldWrappedLabel(QStringLiteral("进行中"), WorldType::small, pal.accent, tile), 0, Qt::AlignTop);
  col->addLayout(first);
  QStringList parts;
  if (!trimmed(in.line.cardName).isEmpty()) parts.append(trimmed(in.line.cardName));
  // The message count and the update time are always in the line below the title. The card's name
  // and the bound novel join them only when present, all separated by dots.
  parts.append(QStringLiteral("共 ") + QString::number(in.line.messages.size()) + QStringLiteral(" 条"));
  parts.append(QStringLiteral("更新 ") + formatMonthDayTime(in.line.updatedAt));
  // A blank reference counts as unbound. A bound novel whose name is not known still shows, with a
  // general wording in place of its title.
  if (in.line.bookRef && !trimmed(*in.line.bookRef).isEmpty()) {
    const QString name = trimmed(in.boundNovelName);
    parts.append(name.isEmpty() ? QStringLiteral("已绑定小说") : QStringLiteral("已绑定《") + name + QStringLiteral("》"));
  }
  auto* sub = worldWrappedLabel(parts.join(QStringLiteral(" · ")), WorldType::small, pal.textSecondary, tile);
  sub->setObjectName(QStringLiteral("world-session-sub-") + id);
  col->addWidget(sub);
  row->addLayout(col, 1);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(2);
  if (in.onRename) {
    auto* b = iconButton(Glyph::note, QStringLiteral("改名"), QStringLiteral("world-session-rename-") + id, pal, tile);
    // The callback is copied because the inputs belong to the caller and need not outlive this
    // call; rebuild() passes a loop local.
    QObject::connect(b, &QToolButton::clicked, tile, [f = in.onRename] { f(); });
    actions->addWidget(b);
  }
  if (in.onDelete) {
    auto* b = iconButton(Glyph::trash, QStringLiteral("删掉这条世界线（连同它的全部存档）"), QStringLiteral("world-session-delete-") + id,
                         pal, tile);
    QObject::connect(b, &QToolButton::clicked, tile, [f = in.onDelete] { f(); });
    actions->addWidget(b);
  }
  if (in.onOpen) {
    // Only a caption: it has no handler of its own, and opening is the work of the tile's onTap.
    auto* label = worldWrappedLabel(in.actionLabel, WorldType::nav, pal.accent, tile);
    label->setWordWrap(false);
    label->setObjectName(QStringLiteral("world-session-action-") + id);
    actions->addWidget(label);
  }
  outer->addLayout(row);
  // The actions have no parent layout until one of these branches adds them: below the text and
  // pushed right when compact, otherwise beside it.
  if (in.compact) {
    auto* under = new QHBoxLayout;
    under->addStretch(1);
    under->addLayout(actions);
    outer->addLayout(under);
  } else {
    row->addLayout(actions);
  }
  return tile;
}

QWidget* makeWorldModelChip(ModelChannels* channels, QWidget* parent) {
  // Without channels there is no chip, and rebuild() leaves its place in the header empty.
  if (!channels) return nullptr;
  auto* chip = new ModelSelectorChip(*channels, false, parent);
  chip->setObjectName(QStringLiteral("world-model-chip"));
  QPointer<ModelSelectorChip> guard(chip);
  // The chip is guarded, but the channels are held as a bare pointer and so have to outlive it.
  chip->onOpenMenu = [channels, guard] {
    if (!guard) return;
    spawnGuarded(showModelSwitchDialog(*channels, std::nullopt, QSet<QString>{kOfficialChannelId, kFreeChannelId}, guard),
                 QStringLiteral("world model menu"));
  };
  return chip;
}

// ---- lobby ----

WorldLobby::WorldLobby(WorldChatController* controller, WorldLobbyHost host, QWidget* parent)
    : QFrame(parent), controller_(controller), host_(std::move(host)) {
  setObjectName(QStringLiteral("world-panel-start-view"));
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(16, 14, 16, 14);
  content_->setSpacing(12);
  // Comes last, since rebuild() fills the layout made just above.
  rebuild();
}

// The model chip's room beside the title: the lobby's width less the
// title's, never so little that the model's name shrinks to a letter.
int WorldLobby::chipWidthFor(int lobbyWidth) { return std::clamp(lobbyWidth - 144, 160, 280); }

// The lobby is built before it has its width: the chip follows the width
// it gets.
void WorldLobby::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The chip is looked up by name because each rebuild() makes a new one. Its room is the width
  // less 144, held between 160 and 280: a lobby of 360 gives 216, one of 300 gives 160 and one of
  // 500 gives 280.
  if (auto* chip = findChild<QWidget*>(QStringLiteral("world-model-chip"))) chip->setMaximumWidth(chipWidthFor(width()));
}

// The layout is cleared before the controller is checked, so a lobby whose controller is gone ends
// up empty instead of showing old tiles.
void WorldLobby::rebuild() {
  clearLayout(content_);
  if (!controller_) return;
  WorldChatController* c = controller_;
  const AppPalette pal = AppPalette::of(this);
  auto* header = new QHBoxLayout;
  auto* title = worldWrappedLabel(QStringLiteral("世界模拟"), WorldType::title, pal.textPrimary, this, true);
  title->setWordWrap(false);
  title->setObjectName(QStringLiteral("world-page-title"));
  header->addWidget(title);
  header->addStretch(1);
  if (QWidget* chip = makeWorldModelChip(host_.channels, this)) {
    chip->setMaximumWidth(chipWidthFor(width()));
    header->addWidget(chip);
  }
  content_->addLayout(header);
  content_->addWidget(worldWrappedLabel(QStringLiteral("挑一条世界线继续推演，或者开一局新的。"), WorldType::nav, pal.textSecondary, this));

  // The lines.
  const QList<WorldLine> lines = c->linesByRecent();
  auto* saves = moduleBox(QStringLiteral("world-module-saves"), pal, this);
  auto* scol = new QVBoxLayout(saves);
  scol->setContentsMargins(12, 10, 12, 12);
  scol->setSpacing(8);
  auto* heading = worldWrappedLabel(lines.isEmpty() ? QStringLiteral("存档") : QStringLiteral("存档（") + QString::number(lines.size()) + QStringLiteral(" 条）"),WorldType::body, pal.textPrimary, saves, true);
  heading->setObjectName(QStringLiteral("world-saves-heading"));
  scol->addWidget(heading);
  scol->addWidget(worldWrappedLabel(QStringLiteral("一条世界线就是一条存档（都在这台机器上）；点进去看它的分支存档。"), WorldType::small, pal.textSecondary, saves));
  // This note and the next are tested separately from the list, so they can stand above saved
  // lines as well as above the empty state.
  if (const QString copy = c->brokenFileCopyName(); !copy.isEmpty()) {
    // The lines did not vanish: the file was unreadable and is kept whole.
    auto* broken = worldWrappedLabel(QStringLiteral("原来的世界线文件读不出来，已原样另存为「") + copy +
                                         QStringLiteral("」（在程序数据文件夹里），这里先从空的开始。"),WorldType::nav, kErrorRed, saves);
    broken->setObjectName(QStringLiteral("world-saves-broken-note"));
    scol->addWidget(broken);
  }
  if (!c->unreadableFileReason().isEmpty()) {
    // Nothing is lost yet, and nothing will be written over it (the
    // system's reason is in the log).
    auto* unreadable = worldWrappedLabel(QStringLiteral("世界线文件 world_chat.json 现在读不出来。里面的世界线没有动，"
                                                        "这里的改动先不写进去；把文件修好后重开程序就能回来。"),WorldType::nav, kErrorRed, saves);
    unreadable->setObjectName(QStringLiteral("world-saves-unreadable-note"));
    scol->addWidget(unreadable);
  }
  if (lines.isEmpty()) {
    auto* empty = new QFrame(saves);
    empty->setObjectName(QStringLiteral("world-saved-empty"));
    auto* ecol = new QVBoxLayout(empty);
    auto* icon = new QLabel(empty);
    icon->setPixmap(glyphIcon(Glyph::folder, qcolor(pal.textTertiary), 22).pixmap(22, 22));
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("border: none;"));
    ecol->addWidget(icon);
    auto* t1 = worldWrappedLabel(QStringLiteral("还没有存档"), WorldType::body, pal.textPrimary, empty, true);
    t1->setAlignment(Qt::AlignCenter);
    ecol->addWidget(t1);
    auto* t2 = worldWrappedLabel(QStringLiteral("开一局新的 —— 开局就会自动有一条存档。"), WorldType::small, pal.textSecondary, empty);
    t2->setAlignment(Qt::AlignCenter);
    ecol->addWidget(t2);
    scol->addWidget(empty);
  }
  for (const WorldLine& line : lines) {
    WorldLineTileInputs in;
    in.line = line;
    // Being current decides the tile's border colour, its badge and whether its action reads as
    // continuing or loading.
    in.isCurrent = line.id == c->currentLineId();
    in.boundNovelName = host_.boundNovelName ? host_.boundNovelName(line) : QString();
    in.actionLabel = in.isCurrent ? QStringLiteral("继续") : QStringLiteral("读档");
    QPointer<WorldLobby> self(this);
    // The line is captured by value: the loop variable refers into a list that ends with this
    // function. The handler therefore holds the line as it was when the tile was built.
    in.onOpen = [self, line] {
      if (self) self->continueLine(line);
    };
    in.onRename = [self, line] {
      if (self) self->renameLine(line);
    };
    in.onDelete = [self, line] {
      if (self) self->deleteLine(line);
    };
    scol->addWidget(makeWorldLineTile(in, saves));
  }
  content_->addWidget(saves);

  // The cards.
  auto* fresh = moduleBox(QStringLiteral("world-module-new"), pal, this);
  auto* ncol = new QVBoxLayout(fresh);
  ncol->setContentsMargins(12, 10, 12, 12);
  ncol->setSpacing(8);
  ncol->addWidget(worldWrappedLabel(QStringLiteral("开一局新的"), WorldType::body, pal.textPrimary, fresh, true));
  ncol->addWidget(worldWrappedLabel(QStringLiteral("每张卡是一个时代：点一下选中它，接着建你的角色（这一步只是选卡，不会建小说）。"), WorldType::small,
                        pal.textSecondary, fresh));
  const QList<WorldCard>& cards = c->cards();
  // The loading text shows only while there are no cards yet. During a reload the cards already
  // known stay on screen.
  if (c->cardsLoading() && cards.isEmpty()) {
    auto* loading = worldWrappedLabel(QStringLiteral("正在加载世界卡…"), WorldType::nav, pal.textSecondary, fresh);
    loading->setObjectName(QStringLiteral("world-cards-loading"));
    ncol->addWidget(loading);
  } else {
    // This has to come before the general error test, which would match the same text and add a
    // retry button. An error does not hide the cards: those already loaded are still listed below
    // it.
    if (c->cardsError() == kNoServerConfigured) {
      // What the build lacks, said once: no 重试 that could never help.
      auto* error = worldWrappedLabel(c->cardsError(), WorldType::nav, pal.textSecondary, fresh);
      error->setObjectName(QStringLiteral("world-cards-error"));
      ncol->addWidget(error);
    } else if (!c->cardsError().isEmpty()) {
      auto* error = worldWrappedLabel(c->cardsError(), WorldType::nav, kErrorRed, fresh);
      error->setObjectName(QStringLiteral("world-cards-error"));
      ncol->addWidget(error);
      auto* retry = new QPushButton(glyphIcon(Glyph::refresh, qcolor(pal.accent), 14), QStringLiteral("重试"), fresh);
      retry->setObjectName(QStringLiteral("world-cards-retry"));
      QPointer<WorldChatController> guard(c);
      // The controller is guarded on its own, since the button may be clicked after the controller
      // is gone.
      connect(retry, &QPushButton::clicked, this, [guard] {
        if (guard) spawnGuarded(guard->loadCards(true), QStringLiteral("world cards retry"));
      });
      auto* r = new QHBoxLayout;
      r->addWidget(retry);
      r->addStretch(1);
      ncol->addLayout(r);
    } else if (cards.isEmpty()) {
      // Reached only when nothing is loading and no error is set, so an empty list here is a real
      // answer.
      auto* empty = worldWrappedLabel(QStringLiteral("暂时没有可用的世界卡。"), WorldType::nav, pal.textSecondary, fresh);
      empty->setObjectName(QStringLiteral("world-cards-empty"));
      ncol->addWidget(empty);
    }
    for (const WorldCard& card : cards) {
      auto* tile = new TapFrame(fresh);
      tile->setObjectName(QStringLiteral("world-pick-card-") + card.id);
      tile->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 8px; background: %3; }")
                              .arg(tile->objectName(), cssColor(pal.border), cssColor(pal.surface)));
      auto* row = new QHBoxLayout(tile);
      row->setContentsMargins(8, 8, 8, 8);
      row->setSpacing(10);
      auto* cover = new WorldCardCover(card, 6, tile);
      // The width settles the height too, through the cover's resizeEvent(): 112 gives 63.
      cover->setFixedWidth(112);
      row->addWidget(cover, 0, Qt::AlignTop);
      auto* col = new QVBoxLayout;
      col->setSpacing(3);
      auto* name = worldWrappedLabel(card.name, WorldType::body, pal.textPrimary, tile, true);
      name->setObjectName(QStringLiteral("world-pick-name-") + card.id);
      col->addWidget(name);
      if (!card.summary.isEmpty()) {
        auto* summary = worldWrappedLabel(card.summary, WorldType::small, pal.textSecondary, tile);
        summary->setObjectName(QStringLiteral("world-pick-summary-") + card.id);
        col->addWidget(summary);
      }
      if (!card.tags.isEmpty()) col->addWidget(worldWrappedLabel(card.tags.join(QStringLiteral(" · ")), WorldType::small, pal.textTertiary, tile));
      if (!card.available)
        col->addWidget(worldWrappedLabel(QStringLiteral("这张卡现在还不能开局（下架 / 还没上线）。"), WorldType::small, StatusColors::caution, tile));
      col->addStretch(1);
      row->addLayout(col, 1);
      if (card.available) {
        tile->setCursor(Qt::PointingHandCursor);
        QPointer<WorldLobby> self(this);
        // The card is copied, so the handler does not depend on the controller's list, to which
        // the loop variable refers.
        tile->onTap = [self, card] {
          if (self) self->pickCard(card);
        };
      } else {
        // An unavailable card stays listed at half opacity with no tap handler. The tile owns the
        // effect once it is set.
        auto* fade = new QGraphicsOpacityEffect(tile);
        fade->setOpacity(0.5);
        tile->setGraphicsEffect(fade);
        tile->setProperty("unavailable", true);
      }
      ncol->addWidget(tile);
    }
  }
  content_->addWidget(fresh);
  // Takes up the spare height, so the two boxes stay at the top.
  content_->addStretch(1);
}

void WorldLobby::pickCard(const WorldCard& card) {
  // Repeats the check made when the tile was built, so other callers cannot start a line from an
  // unavailable card either.
  if (!card.available) return;
  QPointer<WorldLobby> self(this);
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine's frame. Captures would die with the temporary lambda while the dialog is still
  // open. The rename and delete coroutines below rely on the same form.
  spawnGuarded(
      [](QPointer<WorldLobby> self, WorldCard card) -> QCoro::Task<void> {
        auto asking = showCharacterCreationDialog(card, self);
        const std::optional<OpeningFormResult> result = co_await std::move(asking);
        // No result means the dialog was left without an answer. The lobby or its controller may
        // also have gone while it was open.
        if (!result || !self || !self->controller_) co_return;
        // The line starts from the card in the form's result, not from the one that was tapped.
        self->controller_->startLine(result->card, result->values, result->title);
        // What startLine() did is judged by whether a current line exists now; without one the
        // lobby stays as it is. The pointers are tested again because that call may itself have
        // changed the screen.
        if (self && self->controller_ && self->controller_->currentLine() && self->host_.enterLine) self->host_.enterLine();
      }(self, card),
      QStringLiteral("world pick card"));
}

void WorldLobby::continueLine(const WorldLine& line) {
  if (!controller_) return;
  // The current line is already open in the controller, so only the screen changes and openLine()
  // is skipped.
  if (line.id == controller_->currentLineId()) {
    if (host_.enterLine) host_.enterLine();
    return;
  }
  // On failure the lobby stays, with a notice if the host can show one; enterLine is reached only
  // after a successful opening.
  if (!controller_->openLine(line.id)) {
    if (host_.showNotice) host_.showNotice(QStringLiteral("这条世界线没能打开，请再试一次。"));
    return;
  }
  if (host_.enterLine) host_.enterLine();
}

void WorldLobby::renameLine(const WorldLine& line) {
  QPointer<WorldLobby> self(this);
  spawnGuarded(
      [](QPointer<WorldLobby> self, WorldLine line) -> QCoro::Task<void> {
        // The trimmed title serves both as the prefill and as the value the answer is compared
        // with. It is the title from when the tile was built.
        const QString current = trimmed(line.title);
        TextPrompt prompt;
        prompt.title = QStringLiteral("给这条世界线改个名字");
        prompt.prefill = current.isEmpty() ? QStringLiteral("未命名世界线") : current;
        prompt.placeholder = QStringLiteral("世界线名字");
        prompt.keyPrefix = QStringLiteral("world-rename");
        prompt.trimmedAnswer = true;
        auto asking = askText(prompt, self);
        const std::optional<QString> text = co_await std::move(asking);
        // An answer equal to the old title ends here without a write: with the title " Gate ",
        // answering "Gate" changes nothing. A cancelled prompt ends here too.
        if (!text || !self || !self->controller_ || trimmed(*text) == current) co_return;
        // Success is silent here: only a failed rename is reported, and the list is not rebuilt by
        // this method.
        if (!self->controller_->renameLine(line.id, *text) && self->host_.showNotice)
          self->host_.showNotice(QStringLiteral("改名没成功，请再试一次。"));
      }(self, line),
      QStringLiteral("world rename line"));
}

void WorldLobby::deleteLine(const WorldLine& line) {
  QPointer<WorldLobby> self(this);
  spawnGuarded(
      [](QPointer<WorldLobby> self, WorldLine line) -> QCoro::Task<void> {
        // The request names the line by the same label its tile shows, so the reader can tell
        // which one is about to go.
        ConfirmRequest r;
        r.title = QStringLiteral("删掉这条世界线");
        r.text = QStringLiteral("《") + worldLineLabel(line) +
                 QStringLiteral("》会被删掉：这条世界线的对话、以及它下面的全部存档（自动档 / 手动档）都会一起没，删了就找不回来了。确定吗？");
        r.confirmLabel = QStringLiteral("删掉");
        r.confirmKey = QStringLiteral("world-session-delete-yes");
        r.cancelKey = QStringLiteral("world-session-delete-cancel");
        r.dialogKey = QStringLiteral("world-session-delete-confirm");
        auto asking = askConfirm(r, self);
        // Nothing has been deleted up to this point; a refusal, or a lobby that vanished
        // meanwhile, leaves the line untouched.
        const bool yes = co_await std::move(asking);
        if (!yes || !self || !self->controller_) co_return;
        // A failed deletion shows its notice and ends here, so the host is not told to change
        // anything.
        if (!self->controller_->deleteLine(line.id)) {
          if (self->host_.showNotice) self->host_.showNotice(QStringLiteral("删除没成功，请再试一次。"));
          co_return;
        }
        // Deleting the current line can leave none current, and then the host is asked to remain
        // in the lobby. If another line is still current, the host is not called.
        if (!self->controller_->currentLine() && self->host_.stayInLobby) self->host_.stayInLobby();
      }(self, line),
      QStringLiteral("world delete line"));
}

}  // namespace pnd
