// The play view's novel actions: 成书, 续写, 绑定 (改绑) and 解绑 in the action
// bar, and their taps. 成书, 续写 and 绑定 run the workspace's operations;
// 解绑 talks to the controller directly.

#include "core/error_hooks.h"
#include "shell/ui/workspace/window_frame.h"
#include "world/ui/world_action_row.h"
#include "world/ui/world_play_view.h"
#include "world/world_chat_controller.h"
#include "world/world_novel_actions.h"

#include <QHBoxLayout>

namespace pnd {

namespace {

// Makes the four novel chips and runs the coroutines behind them. buildNovelActions creates them
// without labels; refreshNovelActions then sets label, enabled state, tooltip and visibility from
// what worldNovelActions returns. A tap picks its coroutine by the chip's key. makeNovel,
// bindNovel and unbindNovel hold a ViewBusy, which sets a flag of the view and refreshes the chips
// at both ends, so the flag reaches the next WorldNovelActionState. continueWriting sets no such
// flag.
Glyph glyphOf(WorldNovelIcon icon) {
  switch (icon) {
    case WorldNovelIcon::openBook: return Glyph::book;
    case WorldNovelIcon::notePlus: return Glyph::note;
    case WorldNovelIcon::link: return Glyph::folder;
    case WorldNovelIcon::brokenLink: return Glyph::cross;
  }
  return Glyph::book;
}

// Clears a busy flag of the view at every end, while the view is there.
class ViewBusy {
 public:
  // The flag is set before the refresh, because the refresh reads it to work out the chips.
  ViewBusy(WorldPlayView* view, bool& flag, std::function<void()> refresh)
      : view_(view), flag_(flag), refresh_(std::move(refresh)) {
    flag_ = true;
    refresh_();
  }
  // The view may be destroyed while the coroutine waits, and flag_ refers to a member of that
  // view, so view_ is tested before the write. As a local of the coroutine, the guard also ends on
  // an exception.
  ~ViewBusy() {
    if (!view_) return;
    flag_ = false;
    refresh_();
  }
  // A copy would clear the flag when it ends, while the operation of the first guard is still
  // running.
  ViewBusy(const ViewBusy&) = delete;
  ViewBusy& operator=(const ViewBusy&) = delete;

 private:
  QPointer<WorldPlayView> view_;
  bool& flag_;
  std::function<void()> refresh_;
};

}  // namespace

WorldOpenNovels WorldPlayView::openNovels() const {
  WorldOpenNovels n;
  n.openId = in_.projectId;
  n.openName = in_.projectTitle;
  n.tabNameById = in_.novelNameById;
  return n;
}

void WorldPlayView::setOpenNovel(const QString& projectId, const QString& title) {
  // A new title alone is enough for a rebuild; the same pair again does nothing.
  if (projectId == in_.projectId && title == in_.projectTitle) return;
  in_.projectId = projectId;
  in_.projectTitle = title;
  rebuild();
}

void WorldPlayView::buildNovelActions(QWidget* row) {
  novelChips_.clear();
  QPointer<WorldPlayView> self(this);
  // These ids must equal the ids of the items from worldNovelActions: refreshNovelActions looks
  // chips up by them, skips an item without a chip and hides a chip without an item.
  const std::pair<const char*, WorldNovelIcon> chips[] = {{"novel-from-world", WorldNovelIcon::openBook},
                                                           {"chapter-from-dialogue", WorldNovelIcon::notePlus},
                                                           {"bind-novel", WorldNovelIcon::link},
                                                           {"unbind-novel", WorldNovelIcon::brokenLink}};
  for (const auto& [id, icon] : chips) {
    const QString key = QString::fromLatin1(id);
    auto* chip = new WorldActionChip(glyphOf(icon), QString(), QStringLiteral("world-action-") + key, row);
    // The last branch takes any key not named before it, so a chip added to the table needs a
    // branch of its own or it would unbind.
    connect(chip, &QToolButton::clicked, this, [self, key] {
      if (!self) return;
      if (key == u"novel-from-world") spawnGuarded(self->makeNovel(), QStringLiteral("world make novel"));
      else if (key == u"chapter-from-dialogue") spawnGuarded(self->continueWriting(), QStringLiteral("world continue"));
      else if (key == u"bind-novel") spawnGuarded(self->bindNovel(), QStringLiteral("world bind novel"));
      else spawnGuarded(self->unbindNovel(), QStringLiteral("world unbind novel"));
    });
    actionRow_->addWidget(chip);
    novelChips_.insert(key, chip);
  }
  refreshNovelActions();
}

void WorldPlayView::refreshNovelActions() {
  if (!controller_ || novelChips_.isEmpty()) return;
  WorldNovelActionState state;
  state.novels = openNovels();
  state.makingNovel = makingNovel_;
  state.bindingNovel = bindingNovel_;
  const QList<WorldActionItem> items = worldNovelActions(state, *controller_);
  // Outside a workspace the three operations are not there.
  const bool hosted = in_.makeNovelFromLine && in_.continueWritingInNovel && in_.bindNovel;
  QSet<QString> shown;
  for (const WorldActionItem& item : items) {
    WorldActionChip* chip = novelChips_.value(item.id);
    if (!chip) continue;
    shown.insert(item.id);
    chip->setLabel(item.label);
    chip->setEmphasised(item.emphasised);
    // Unbinding needs just the controller, so it stays usable with no workspace operations set,
    // while the other three chips are disabled even if their item is enabled.
    const bool enabled = item.enabled && (hosted || item.id == u"unbind-novel");
    chip->setEnabled(enabled);
    // The missing workspace is named first, then the item's own reason if it is disabled and has
    // one, else the normal tooltip.
    if (!hosted && item.id != u"unbind-novel") chip->setToolTip(QStringLiteral("这里没有接上工作台，成书、续写和绑定要在工作台的世界模拟里用。"));
    else chip->setToolTip(!enabled && !item.disabledReason.isEmpty() ? item.disabledReason : item.tooltip);
    chip->setVisible(true);
  }
  // Chips are hidden, not deleted, so a later refresh can show them again.
  for (auto it = novelChips_.begin(); it != novelChips_.end(); ++it)
    if (!shown.contains(it.key())) it.value()->setVisible(false);
}

QCoro::Task<void> WorldPlayView::makeNovel() {
  if (!controller_ || !controller_->hasWritableContent()) {
    showNotice(kWorldNoContentReason);
    co_return;
  }
  // A copy in the coroutine's frame: the callable and its captures must last until the wait ends,
  // even if the view and its in_ are gone by then.
  const auto op = in_.makeNovelFromLine;
  if (!op) co_return;
  QPointer<WorldPlayView> self(this);
  ViewBusy busy(this, makingNovel_, [self] {
    if (self) self->refreshNovelActions();
  });
  auto running = op();
  co_await std::move(running);
}

QCoro::Task<void> WorldPlayView::continueWriting() {
  if (!controller_) co_return;
  const WorldLine* line = controller_->currentLine();
  // A bound line passes without an open book; an unbound one needs a project id.
  if (!(line && line->isBound()) && in_.projectId.isEmpty()) {
    showNotice(QStringLiteral("先打开一本书，再把这条世界线接着写下去。"));
    co_return;
  }
  if (!controller_->hasWritableContent()) {
    showNotice(kWorldNoContentReason);
    co_return;
  }
  const auto op = in_.continueWritingInNovel;
  if (!op) co_return;
  auto running = op();
  co_await std::move(running);
}

QCoro::Task<void> WorldPlayView::bindNovel() {
  const auto op = in_.bindNovel;
  if (!op) co_return;
  QPointer<WorldPlayView> self(this);
  ViewBusy busy(this, bindingNovel_, [self] {
    if (self) self->refreshNovelActions();
  });
  auto running = op();
  co_await std::move(running);
}

QCoro::Task<void> WorldPlayView::unbindNovel() {
  if (!controller_) co_return;
  const WorldLine* line = controller_->currentLine();
  if (!line) co_return;
  QPointer<WorldPlayView> self(this);
  // Shares bindingNovel_ with bindNovel, so the chips see one busy state for both directions.
  ViewBusy busy(this, bindingNovel_, [self] {
    if (self) self->refreshNovelActions();
  });
  // An empty reference takes the book off the line. Nothing is awaited here, so the busy state
  // spans this call and the notice.
  const bool ok = controller_->setBookRef(line->id, std::nullopt);
  showNotice(ok ? QStringLiteral("已经解绑：这条世界线不再属于任何小说。") : QStringLiteral("解绑没成功，请再试一次。"));
  co_return;
}

}  // namespace pnd
