/*
 * Builds a row of chip buttons and keeps their look in step with the composer model, which holds
 * the actual choices. A click either starts a picker coroutine or toggles the chip's key in the
 * model, and both ways end in refresh(), which redraws each chip from the states the model
 * returns. The model and hooks are held as plain pointers, so both must outlive this widget.
 */
#include "assistant/ui/action_chips.h"

#include "assistant/ui/flow_row.h"
#include "assistant/ui/panel_style.h"
#include "core/error_hooks.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QPointer>

namespace pnd {

ActionChips::ActionChips(ComposerModel* model, const AssistantPanelHooks* hooks,
                         std::function<void(const QString&)> toast, QWidget* parent)
    : QWidget(parent), model_(model), hooks_(hooks), toast_(std::move(toast)) {
  setObjectName(QStringLiteral("ai-action-chips"));
  // Must come before the first addChip(), which adds its button through layout().
  auto* flow = new FlowRow(this, 8, 4);
  (void)flow;
  addChip(QStringLiteral("ai-action-web"), QStringLiteral("◎"));
  addChip(QStringLiteral("ai-action-skills"), QStringLiteral("✧"));
  addChip(QStringLiteral("ai-action-files"), QStringLiteral("✎"));
  addChip(QStringLiteral("ai-action-gacha"), QStringLiteral("⚅"));
  addChip(QStringLiteral("ai-action-auto-apply"), QStringLiteral("ϟ"));
  addChip(QStringLiteral("ai-action-memoryless"), QStringLiteral("⚙"));
  for (auto it = chips_.cbegin(); it != chips_.cend(); ++it) {
    const QString key = it.key();
    connect(it.value(), &QPushButton::clicked, this, [this, key] {
      if (key == QStringLiteral("ai-action-skills")) {
        spawnGuarded(pickSkills(), QStringLiteral("assistant skill picker"));
      } else if (key == QStringLiteral("ai-action-files")) {
        spawnGuarded(attachFiles(), QStringLiteral("assistant file picker"));
      } else {
        const QString notice = model_->toggle(key);
        if (!notice.isEmpty()) toast_(notice);
      }
      // A picker may still be open here, since its coroutine has only been started; its result is
      // drawn later by the refresh() in applyPickedSkills() or applyAttachedFiles().
      refresh();
    });
  }
  followTheme(this, [this] { refresh(); });
}

QPushButton* ActionChips::addChip(const QString& key, const QString& icon) {
  auto* b = new QPushButton(this);
  b->setObjectName(key);
  b->setCursor(Qt::PointingHandCursor);
  chips_.insert(key, b);
  icons_.insert(key, icon);
  layout()->addWidget(b);
  return b;
}

void ActionChips::setChip(const ChipState& state) {
  // The key must be one added in the constructor: operator[] would insert a null button for any
  // other.
  QPushButton* b = chips_[state.key];
  b->setText(icons_[state.key] + u' ' + state.label);
  b->setEnabled(state.enabled);
  // A chip that is active but disabled is drawn as inactive.
  b->setProperty("pndActive", state.active && state.enabled);
  b->setToolTip(emphasisMarkup(state.tooltip));
  setSheetIfChanged(b, pillCss(QStringLiteral("QPushButton"), AppPalette::of(this), state.active && state.enabled));
}

void ActionChips::refresh() {
  // Set before the loop, because setChip() reads the icon from icons_.
  icons_[QStringLiteral("ai-action-auto-apply")] = model_->choices().autoApply ? QStringLiteral("⚡") : QStringLiteral("ϟ");
  for (const ChipState& state : model_->chips()) setChip(state);
}

void ActionChips::applyAttachedFiles(const QStringList& paths) {
  model_->setAttachedFiles(paths);
  refresh();
}

void ActionChips::applyPickedSkills(const QStringList& ids) {
  model_->setSkills(ids);
  refresh();
}

QCoro::Task<void> ActionChips::pickSkills() {
  if (!hooks_->pickSkill) co_return;
  // The panel can be destroyed while the picker is open, so after the co_await self is tested
  // before any member is used.
  QPointer<ActionChips> self(this);
  auto picking = hooks_->pickSkill(window(), model_->choices().selectedSkills);
  const std::optional<QStringList> picked = co_await std::move(picking);
  if (self && picked) applyPickedSkills(*picked);
}

QCoro::Task<void> ActionChips::attachFiles() {
  if (!hooks_->pickContextFiles) co_return;
  if (model_->noteNoNovelForFiles()) co_return;
  QPointer<ActionChips> self(this);
  auto picking = hooks_->pickContextFiles(window(), model_->choices().attachedFiles);
  const std::optional<QStringList> picked = co_await std::move(picking);
  if (self && picked) applyAttachedFiles(*picked);
}

}  // namespace pnd
