#pragma once

// The novel actions of the play view's action bar (成书, 续写, 绑定 or 改绑,
// and 解绑 while the line is bound): what each shows, whether it can be
// tapped and why not. The view turns the id into the element key
// "world-action-" + id and runs the tap.

#include <QList>
#include <QString>
#include <functional>

namespace pnd {

class WorldChatController;
struct WorldLine;

inline const QString kWorldNoContentReason = QStringLiteral("这条世界线还没有可写的内容，先对话几轮。");

enum class WorldNovelIcon { openBook, notePlus, link, brokenLink };

struct WorldActionItem {
  QString id;
  QString label;
  WorldNovelIcon icon = WorldNovelIcon::openBook;
  QString tooltip;
  QString disabledReason;  // empty: none
  bool enabled = false;
  bool emphasised = false;
};

// What the workspace told the view about its novels.
struct WorldOpenNovels {
  QString openId;    // the novel open in the workspace, or empty
  QString openName;
  // The name of the project of an open novel tab by id, or empty.
  std::function<QString(const QString&)> tabNameById;
};

struct WorldNovelActionState {
  WorldOpenNovels novels;
  bool makingNovel = false;
  bool bindingNovel = false;
};

// The bound novel's name as far as the workspace has it at hand: the open
// novel, else an open tab; the novels folder is not searched.
QString boundNovelName(const WorldOpenNovels& novels, const QString& bookRef);

QList<WorldActionItem> worldNovelActions(const WorldNovelActionState& state, const WorldChatController& controller);

}  // namespace pnd
