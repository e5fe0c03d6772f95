#pragma once

// The three world operations that carry the current world line into the
// writer's novels, run on the workspace screen (they need its open novel,
// its novel tabs, its dialogs and its notices):
//   bindNovel               the book picker, then the line is bound
//   continueWritingInNovel  续写: the newest round into the bound (or open,
//                           after asking) novel, the assistant opened and the
//                           prompt shown for copying
//   makeNovelFromLine       成书: a new novel made by the new-novel flow's
//                           steps, the whole line written into it, the prompt
//                           shown, then the line bound to it; for a bound
//                           line first the choice (打开, 只生成提示词, 仍然新建)
// Each keeps the line current at its start, checks after every wait that the
// screen is still there, and a second call of the same operation does
// nothing while the first runs. Nothing here sends a prompt: the writer
// copies it, and what the assistant then writes waits as pending edits.

#include "library/ui/new_novel_flow.h"
#include "projects/store/project.h"
#include "world/ui/world_novel_dialogs.h"
#include "world/world_records.h"
#include "writing/manuscript_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class WorkspaceScreen;
class WorldChatController;

struct WorldNovelFlowServices {
  QPointer<WorldChatController> controller;  // none: the world simulation is not there
  NewNovelServices novels;                   // the works root and the novel creator
  ProgramTextLanding land;                   // the one door of the novel's document texts
  std::shared_ptr<WorldNovelDialogs> dialogs;
  WorldNovelLister lister;
  // The kickoff dialog (title, prompt, hint); default: over the screen.
  std::function<QCoro::Task<void>(QString title, QString prompt, QString hint)> kickoff;
};

class WorldNovelFlows : public QObject {
  Q_OBJECT
 public:
  WorldNovelFlows(WorkspaceScreen* screen, WorldNovelFlowServices services);

  QCoro::Task<void> bindNovel();
  QCoro::Task<void> continueWritingInNovel();
  QCoro::Task<void> makeNovelFromLine();

  bool continuingInNovel() const { return continuing_; }
  bool creatingNovelFromLine() const { return creating_; }

  // The project with that id: the open novel, an open tab, else the novels
  // folder; none when not found or the listing failed (logged).
  QCoro::Task<std::optional<Project>> findBoundNovel(QString bookRef);
  // Whether that novel is the open one afterwards.
  QCoro::Task<bool> ensureNovelOpen(Project project);
  // The open novel's overview with the AI assistant in the right panel.
  void showAssistantForWorld();

 private:
  bool shown() const { return !screen_.isNull(); }
  void notice(const QString& text);
  QCoro::Task<std::optional<Project>> resolveContinueTarget(WorldLine line);
  QCoro::Task<void> writeNewestRound(WorldLine line, Project target);
  QCoro::Task<void> makeNovelPromptOnly(WorldLine line, std::optional<Project> bound);
  QCoro::Task<void> createNovelForLine(WorldLine line);
  QCoro::Task<void> createNovelSteps(WorldLine line, WorldNovelDialogResult answer, QString name);
  Json stateOf(const WorldLine& line) const;

  QPointer<WorkspaceScreen> screen_;
  WorldNovelFlowServices s_;
  bool continuing_ = false;
  bool creating_ = false;
};

// The flows of a workspace screen, made on its first use and kept with it.
WorldNovelFlows* worldNovelFlowsOf(WorkspaceScreen& screen, const std::function<WorldNovelFlowServices()>& make);

}  // namespace pnd
