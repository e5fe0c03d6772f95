#include "assistant/ui/action_chips.h"

#include "assistant/ui/flow_row.h"
#include "assistant/ui/panel_style.h"
#include "core/error_hooks.h"
#include "shell/ui/controls.h"
#include "shell/ui/theme_controller.h"

#include <QPointer>

namespace pnd {

namespace {
constexpr int kMaxAttachedFiles = 10;
const QString kNotReady = QStringLiteral("这一版还没接上这项功能，暂时不能用。");
}  // namespace

ActionChips::ActionChips(AssistantPanelController* controller, const AssistantPanelHooks* hooks, bool hasOpenNovel,
                         std::function<void(const QString&)> toast, QWidget* parent)
    : QWidget(parent), controller_(controller), hooks_(hooks), hasOpenNovel_(hasOpenNovel), toast_(std::move(toast)) {
  setObjectName(QStringLiteral("ai-action-chips"));
  auto* flow = new FlowRow(this, 8, 4);
  (void)flow;
  addChip(QStringLiteral("ai-action-web"), QStringLiteral("◎"));
  addChip(QStringLiteral("ai-action-skills"), QStringLiteral("✧"));
  addChip(QStringLiteral("ai-action-files"), QStringLiteral("✎"));
  addChip(QStringLiteral("ai-action-gacha"), QStringLiteral("⚅"));
  addChip(QStringLiteral("ai-action-auto-apply"), QStringLiteral("ϟ"));
  addChip(QStringLiteral("ai-action-memoryless"), QStringLiteral("⚙"));
  auto on = [this](const QString& key, std::function<void()> run) {
    connect(chips_[key], &QPushButton::clicked, this, [this, run] {
      run();
      refresh();
    });
  };
  on(QStringLiteral("ai-action-web"), [this] { controller_->webSearch = !controller_->webSearch; });
  on(QStringLiteral("ai-action-skills"), [this] { spawnGuarded(pickSkills(), QStringLiteral("assistant skill picker")); });
  on(QStringLiteral("ai-action-files"), [this] { spawnGuarded(attachFiles(), QStringLiteral("assistant file picker")); });
  on(QStringLiteral("ai-action-gacha"), [this] { controller_->draftPick = !controller_->draftPick; });
  on(QStringLiteral("ai-action-auto-apply"), [this] {
    controller_->autoApply = !controller_->autoApply;
    toast_(controller_->autoApply ? QStringLiteral("修改免确认已打开：AI 会直接改文件。")
                                  : QStringLiteral("修改免确认已关闭：AI 的改动会先弹对照窗等你确认。"));
  });
  on(QStringLiteral("ai-action-memoryless"), [this] {
    bool& m = controller_->thread().memoryless;
    m = !m;
    toast_(m ? QStringLiteral("无记忆模式已打开：历史对话不再发给 AI。它需要资料会自己读文件，这样省 token；代价是它不记得你们刚聊过什么。")
             : QStringLiteral("无记忆模式已关闭：AI 又能看到之前的对话了（token 花费也会回到原来的水平）。"));
  });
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

void ActionChips::setChip(const QString& key, const QString& label, bool active, bool enabled, const QString& tooltip) {
  QPushButton* b = chips_[key];
  b->setText(icons_[key] + u' ' + label);
  b->setEnabled(enabled);
  b->setProperty("pndActive", active && enabled);
  b->setToolTip(emphasisMarkup(tooltip));
  setSheetIfChanged(b, pillCss(QStringLiteral("QPushButton"), AppPalette::of(this), active && enabled));
}

void ActionChips::refresh() {
  AssistantPanelController* c = controller_;
  setChip(QStringLiteral("ai-action-web"), QStringLiteral("联网"), c->webSearch, true,
          c->webSearch ? QStringLiteral("联网搜索已打开：AI 需要外部信息时会先去查")
                       : QStringLiteral("打开后，AI 遇到需要外部/最新信息时会去查"));
  const qsizetype skills = c->selectedSkills.size();
  const bool canPickSkill = bool(hooks_->pickSkill);
  setChip(QStringLiteral("ai-action-skills"),
          skills > 0 ? QStringLiteral("@技能 · ") + QString::number(skills) : QStringLiteral("@技能"), skills > 0,
          canPickSkill, canPickSkill ? QStringLiteral("挑几个技能，这一轮让 AI 用上") : kNotReady);
  const qsizetype files = c->attachedFiles.size();
  const bool canPickFiles = hasOpenNovel_ && bool(hooks_->pickContextFiles);
  setChip(QStringLiteral("ai-action-files"),
          files > 0 ? QStringLiteral("#文件 · ") + QString::number(files) : QStringLiteral("#文件"), files > 0,
          canPickFiles,
          !hasOpenNovel_ ? QStringLiteral("要先把项目里的 .md 挂上来当资料 —— 得**先打开一本小说**才有文件可选")
          : canPickFiles ? QStringLiteral("把项目里的 .md 当资料，随这一轮一起发给 AI")
                         : kNotReady);
  const bool canDraft = bool(hooks_->pickDraft);
  setChip(QStringLiteral("ai-action-gacha"), QStringLiteral("抽卡"), c->draftPick, canDraft,
          !canDraft        ? kNotReady
          : c->draftPick ? QStringLiteral("抽卡模式已打开：下次发送会同时开三路，你挑一版用")
                         : QStringLiteral("打开后，发送的指令会同时开三路生成，挑一版满意的用"));
  icons_[QStringLiteral("ai-action-auto-apply")] = c->autoApply ? QStringLiteral("⚡") : QStringLiteral("ϟ");
  setChip(QStringLiteral("ai-action-auto-apply"), QStringLiteral("免确认"), c->autoApply, hasOpenNovel_,
          !hasOpenNovel_ ? QStringLiteral("免确认只对「AI 直接改文件」有意义 —— **先打开一本小说**再来开它")
          : c->autoApply ? QStringLiteral("已打开：AI 会**直接改文件**，不再一份一份弹对照窗")
                         : QStringLiteral("打开后 AI 直接改文件，不再弹对照窗等你确认（改动仍会留历史版本）"));
  const bool m = c->thread().memoryless;
  setChip(QStringLiteral("ai-action-memoryless"), QStringLiteral("无记忆"), m, true,
          m ? QStringLiteral("无记忆模式已打开：这一轮**不带任何历史对话**发给 AI。AI 要资料会自己读文件——省 token；代价是它不记得你们刚聊过什么。")
            : QStringLiteral("打开后不把历史对话发给 AI：它需要什么资料会自己 file_read 去读，**省 token 花费**；代价是它不记得你们之前聊过什么。"));
}

void ActionChips::applyAttachedFiles(const QStringList& paths) {
  controller_->attachedFiles = paths.mid(0, kMaxAttachedFiles);
  refresh();
}

void ActionChips::applyPickedSkills(const QStringList& ids) {
  controller_->selectedSkills = ids;
  refresh();
}

QCoro::Task<void> ActionChips::pickSkills() {
  if (!hooks_->pickSkill) co_return;
  QPointer<ActionChips> self(this);
  auto picking = hooks_->pickSkill(window(), controller_->selectedSkills);
  const std::optional<QStringList> picked = co_await std::move(picking);
  if (self && picked) applyPickedSkills(*picked);
}

QCoro::Task<void> ActionChips::attachFiles() {
  if (!hooks_->pickContextFiles) co_return;
  if (controller_->inputs().projectRoot.isEmpty()) {
    ThreadMessage note;
    note.content = QStringLiteral("还没有打开小说，没有项目文件可选。");
    controller_->thread().messages.append(note);
    Q_EMIT controller_->changed();
    co_return;
  }
  QPointer<ActionChips> self(this);
  auto picking = hooks_->pickContextFiles(window(), controller_->attachedFiles);
  const std::optional<QStringList> picked = co_await std::move(picking);
  if (self && picked) applyAttachedFiles(*picked);
}

}  // namespace pnd
