/*
 * Turns a selected passage into a ready request for the assistant. One function shortens the
 * chapter's path for display, the other places path and passage in one of two fixed texts, chosen
 * by the kind of rewrite. Both only build strings and touch no file.
 */
#include "writing/ui/pipeline/selection_rewrite.h"

#include "core/text.h"

#include <QStringList>

namespace pnd {

// With the root "D:\book", the file "D:\book\ch\1.md" is cut to "\ch\1.md" and ends as "ch/1.md".
// The root is compared as given, so both arguments must use the same separators.
QString chapterRelativePath(const QString& filePath, const QString& projectRoot) {
  if (filePath.isEmpty()) return {};
  QString path = filePath;
  if (!projectRoot.isEmpty() && path.startsWith(projectRoot)) path = path.mid(projectRoot.size());
  // Done before the leading slashes are removed, so a backslash left over from the cut goes too.
  path.replace(u'\\', u'/');
  while (path.startsWith(u'/')) path.remove(0, 1);
  return path;
}

QString buildSelectionRewritePrompt(const QString& relativePath, SelectionRewriteKind kind, const QString& passage) {
  const QString text = trimmed(passage);
  const QString path = trimmed(relativePath);
  // Without a path the request speaks only of "这一段" and names no file.
  const QString place = path.isEmpty() ? QStringLiteral("这一段") : u'`' + path + QStringLiteral("` 里的这一段");
  QStringList lines;
  // Only the plot kind gets this text; whatever else is passed falls to the polishing request
  // below.
  if (kind == SelectionRewriteKind::plot) {
    lines = {QStringLiteral("请结合这个项目的设定与上下文，改下面这一段**的剧情**（") + place + QStringLiteral("）。"),
             QString(),
             QStringLiteral("【要改的这一段】"),
             text,
             QString(),
             QStringLiteral("动手前先把这些读一遍（有哪份读哪份，没有就跳过）："),
             QStringLiteral("`小说资料/世界观.md`、`小说资料/人物库.md`、`小说资料/故事大纲.md`、"),
             QStringLiteral("`小说资料/每章细纲.md`，以及这一段所在的整章正文（看前后文）。"),
             QString(),
             QStringLiteral("要求："),
             QStringLiteral("- 改的是**剧情**（事件走向、因果、人物动机、冲突推进），不是单纯换词。"),
             QStringLiteral("- 和已有设定与前后章节保持一致；改动会牵连别的文件时，先列出受影响的文件，再一个文件一次地改。"),
             QStringLiteral("- 一律用 `file_edit` 写回，不要整篇重写；落盘前把「改前 / 改后」给我看。"),
             QStringLiteral("- 动手前先用一两句话告诉我你打算怎么改。")};
  } else {
    lines = {QStringLiteral("请**只润色**下面这一段（") + place + QStringLiteral("），别的地方一个字都不要改。"),
             QString(),
             QStringLiteral("【要润色的原文】"),
             text,
             QString(),
             QStringLiteral("要求："),
             QStringLiteral("- 保持原意、情节走向、人物与设定不变；不增删情节，不改人名专有名词。"),
             QStringLiteral("- 只改语言：更自然、更有人味，去掉套话、机械排比和均匀的段落节奏。"),
             QStringLiteral("- 改完用 `file_edit` 把这一段替换掉（`old_string` 用上面的原文，**不要整篇重写**）。"),
             QStringLiteral("- 落盘前先把「改前 / 改后」给我看。")};
  }
  return trimmed(lines.join(u'\n') + u'\n');
}

}  // namespace pnd
