/*
 * Builds the play view's novel buttons from scratch on each call, out of the controller's current
 * line and the state the view hands in. No result is kept, so the list must be rebuilt when the
 * line, a running turn or the open novel changes. The bind item gets its title through
 * boundNovelName.
 */
#include "world/world_novel_actions.h"

#include "core/text.h"
#include "world/world_chat_controller.h"

namespace pnd {

// The empty check must come before the comparison: with no novel open, openId is empty too and a
// blank reference would match it. An unset tabNameById gives an empty name, since calling an empty
// std::function throws.
QString boundNovelName(const WorldOpenNovels& novels, const QString& bookRef) {
  const QString ref = trimmed(bookRef);
  if (ref.isEmpty()) return {};
  if (ref == novels.openId) return novels.openName;
  return novels.tabNameById ? novels.tabNameById(ref) : QString();
}

QList<WorldActionItem> worldNovelActions(const WorldNovelActionState& state, const WorldChatController& controller) {
  const WorldLine* line = controller.currentLine();
  const bool novelOpen = !state.novels.openId.isEmpty();
  const bool bound = line && line->isBound();
  const bool content = controller.hasWritableContent();
  // A running turn or novel job disables all the items, but gives no reason of its own: with
  // content present, disabledReason stays empty.
  const bool busy = controller.turnRunning() || state.makingNovel || state.bindingNovel;
  const QString noContent = content ? QString() : kWorldNoContentReason;

  QList<WorldActionItem> items;
  WorldActionItem make;
  make.id = QStringLiteral("novel-from-world");
  make.label = QStringLiteral("成书");
  make.icon = WorldNovelIcon::openBook;
  make.tooltip = QStringLiteral("基于本世界已有故事内容创建小说");
  make.enabled = content && !busy;
  make.disabledReason = noContent;
  make.emphasised = true;
  items << make;

  WorldActionItem cont;
  cont.id = QStringLiteral("chapter-from-dialogue");
  cont.label = QStringLiteral("续写");
  cont.icon = WorldNovelIcon::notePlus;
  cont.tooltip = QStringLiteral("把最新这轮对话生成提示词，交给 AI 助手接着往下写新章节");
  cont.enabled = (novelOpen || bound) && content && !busy;
  // The missing book is reported before missing content, so a writer who lacks both is first told
  // to open or bind one.
  cont.disabledReason = !novelOpen && !bound
                            ? QStringLiteral("「续写」要落进一本书里：先打开一本书，或先把这条世界线绑定到一本书上。")
                            : noContent;
  items << cont;

  WorldActionItem bind;
  bind.id = QStringLiteral("bind-novel");
  bind.icon = WorldNovelIcon::link;
  if (bound) {
    // `bound` implies a current line with a non-blank bookRef, so both dereferences hold here.
    const QString name = boundNovelName(state.novels, *line->bookRef);
    bind.label = name.isEmpty() ? QStringLiteral("已绑定小说 · 改绑")
                                : QStringLiteral("已绑定《") + name + QStringLiteral("》· 改绑");
    bind.tooltip = QStringLiteral("这条世界线已经绑了一本小说；点它可以改绑到别的书上");
  } else {
    bind.label = QStringLiteral("绑定");
    bind.tooltip = QStringLiteral("把这条世界线绑到一本已经存在的小说上");
  }
  bind.enabled = !busy;
  items << bind;

  if (bound) {
    WorldActionItem unbind;
    unbind.id = QStringLiteral("unbind-novel");
    unbind.label = QStringLiteral("解绑");
    unbind.icon = WorldNovelIcon::brokenLink;
    unbind.tooltip = QStringLiteral("解绑：这条世界线就不再属于任何小说（内容都还在）");
    unbind.enabled = !busy;
    items << unbind;
  }
  return items;
}

}  // namespace pnd
