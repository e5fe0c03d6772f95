/*
 * Describes the chips from the choices kept in a session's thread and writes clicks and picks back
 * into that thread. The chip keys link the two directions: chips() hands them out and toggle()
 * matches on them, so both must change together. No copy of the choices is kept here, so a change
 * shows the next time chips() is called.
 */
#include "assistant/ui/composer_model.h"

namespace pnd {

namespace {
constexpr int kMaxAttachedFiles = 10;
const QString kComposerNotReady = QStringLiteral("这一版还没接上这项功能，暂时不能用。");
}  // namespace

ComposerModel::ComposerModel(AssistantSession& session, const AssistantPanelHooks* hooks, bool hasOpenNovel)
    : session_(session), hooks_(hooks), hasOpenNovel_(hasOpenNovel) {}

QList<ChipState> ComposerModel::chips() const {
  const TurnChoices& c = choices();
  QList<ChipState> out;
  out.append({QStringLiteral("ai-action-web"), QStringLiteral("联网"), c.webSearch, true,
              c.webSearch ? QStringLiteral("联网搜索已打开：AI 需要外部信息时会先去查")
                          : QStringLiteral("打开后，AI 遇到需要外部/最新信息时会去查")});
  // The count joins the label only above zero: two skills read "@技能 · 2" and light the chip.
  const qsizetype skills = c.selectedSkills.size();
  const bool canPickSkill = bool(hooks_->pickSkill);
  out.append({QStringLiteral("ai-action-skills"),
              skills > 0 ? QStringLiteral("@技能 · ") + QString::number(skills) : QStringLiteral("@技能"), skills > 0,
              canPickSkill, canPickSkill ? QStringLiteral("挑几个技能，这一轮让 AI 用上") : kComposerNotReady});
  const qsizetype files = c.attachedFiles.size();
  // Two things can block this chip; the tooltip names a missing novel before a missing picker.
  const bool canPickFiles = hasOpenNovel_ && bool(hooks_->pickContextFiles);
  out.append({QStringLiteral("ai-action-files"),
              files > 0 ? QStringLiteral("#文件 · ") + QString::number(files) : QStringLiteral("#文件"), files > 0,
              canPickFiles,
              !hasOpenNovel_ ? QStringLiteral("要先把项目里的 .md 挂上来当资料 —— 得**先打开一本小说**才有文件可选")
              : canPickFiles ? QStringLiteral("把项目里的 .md 当资料，随这一轮一起发给 AI")
                             : kComposerNotReady});
  const bool canDraft = bool(hooks_->pickDraft);
  out.append({QStringLiteral("ai-action-gacha"), QStringLiteral("抽卡"), c.draftPick, canDraft,
              !canDraft      ? kComposerNotReady
              : c.draftPick ? QStringLiteral("抽卡模式已打开：下次发送会同时开三路，你挑一版用")
                            : QStringLiteral("打开后，发送的指令会同时开三路生成，挑一版满意的用")});
  out.append({QStringLiteral("ai-action-auto-apply"), QStringLiteral("免确认"), c.autoApply, hasOpenNovel_,
              !hasOpenNovel_ ? QStringLiteral("免确认只对「AI 直接改文件」有意义 —— **先打开一本小说**再来开它")
              : c.autoApply  ? QStringLiteral("已打开：AI 会**直接改文件**，不再一份一份弹对照窗")
                             : QStringLiteral("打开后 AI 直接改文件，不再弹对照窗等你确认（改动仍会留历史版本）")});
  // This switch sits on the thread itself, not among its TurnChoices.
  const bool m = session_.thread().memoryless;
  out.append({QStringLiteral("ai-action-memoryless"), QStringLiteral("无记忆"), m, true,
              m ? QStringLiteral("无记忆模式已打开：这一轮**不带任何历史对话**发给 AI。AI 要资料会自己读文件——省 token；代价是它不记得你们刚聊过什么。")
                : QStringLiteral("打开后不把历史对话发给 AI：它需要什么资料会自己 file_read 去读，**省 token 花费**；代价是它不记得你们之前聊过什么。")});
  return out;
}

// The web and draft switches fall through to the empty result, while the other two return their
// notice from their own branch. A key without a branch, such as the skill chip's, changes nothing.
QString ComposerModel::toggle(const QString& key) {
  TurnChoices& c = choices();
  if (key == QStringLiteral("ai-action-web")) {
    c.webSearch = !c.webSearch;
  } else if (key == QStringLiteral("ai-action-gacha")) {
    c.draftPick = !c.draftPick;
  } else if (key == QStringLiteral("ai-action-auto-apply")) {
    c.autoApply = !c.autoApply;
    return c.autoApply ? QStringLiteral("修改免确认已打开：AI 会直接改文件。")
                       : QStringLiteral("修改免确认已关闭：AI 的改动会先弹对照窗等你确认。");
  } else if (key == QStringLiteral("ai-action-memoryless")) {
    bool& m = session_.thread().memoryless;
    m = !m;
    return m ? QStringLiteral("无记忆模式已打开：历史对话不再发给 AI。它需要资料会自己读文件，这样省 token；代价是它不记得你们刚聊过什么。")
             : QStringLiteral("无记忆模式已关闭：AI 又能看到之前的对话了（token 花费也会回到原来的水平）。");
  }
  return {};
}

// Of 12 paths the first 10 stay; the rest are dropped without a notice.
void ComposerModel::setAttachedFiles(const QStringList& paths) { choices().attachedFiles = paths.mid(0, kMaxAttachedFiles); }

void ComposerModel::setSkills(const QStringList& ids) { choices().selectedSkills = ids; }

// Goes by the session's project root, not by hasOpenNovel_. The note is in the thread before
// notifyChanged(), so listeners find it there.
bool ComposerModel::noteNoNovelForFiles() {
  if (!session_.inputs().projectRoot.isEmpty()) return false;
  ThreadMessage note;
  note.content = QStringLiteral("还没有打开小说，没有项目文件可选。");
  session_.thread().messages.append(note);
  session_.notifyChanged();
  return true;
}

ComposerModel::Route ComposerModel::routeFor(const QString& text, qsizetype limit) const {
  if (busy() || text.trimmed().isEmpty()) return Route::none;
  // The untrimmed length counts: at a limit of 5, six characters go out as a normal turn. The hook
  // is tested again because toggle() flips the switch without it.
  if (choices().draftPick && hooks_->pickDraft && text.size() <= limit) return Route::draftPick;
  return Route::turn;
}

}  // namespace pnd
