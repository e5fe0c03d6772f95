#pragma once

// What the composer and its chips need of a session that is not a widget:
// the chips' labels, states and tooltips (联网, @技能, #文件, 抽卡, 免确认,
// 无记忆), their switches with the notice each one gives, the pickers'
// results and the way a composed text goes out. The choices live in the
// session, so a panel made again shows them as the writer left them.

#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel_hooks.h"

#include <QList>
#include <QString>

namespace pnd {

struct ChipState {
  QString key;
  QString label;
  bool active = false;
  bool enabled = true;
  QString tooltip;
};

class ComposerModel {
 public:
  // The hooks say which pickers exist; they must outlive the model.
  ComposerModel(AssistantSession& session, const AssistantPanelHooks* hooks, bool hasOpenNovel);

  AssistantSession& session() const { return session_; }
  TurnChoices& choices() const { return session_.thread().choices; }
  bool busy() const { return session_.thread().running; }

  // The six chips in their order.
  QList<ChipState> chips() const;
  // Flips the chip's switch; the notice to show (empty: none).
  QString toggle(const QString& key);
  // The pickers' results: at most 10 files, every skill.
  void setAttachedFiles(const QStringList& paths);
  void setSkills(const QStringList& ids);
  // The file chip without a novel: a note in the thread instead of a picker.
  // False when there is a novel to pick from.
  bool noteNoNovelForFiles();

  enum class Route { none, draftPick, turn };
  // Where the composer's text goes: nothing while a turn runs or for a
  // blank text; the draft pick hook when the switch is on and the text fits.
  Route routeFor(const QString& text, qsizetype limit) const;

 private:
  AssistantSession& session_;
  const AssistantPanelHooks* hooks_;
  bool hasOpenNovel_;
};

}  // namespace pnd
