#pragma once

// The start of a new novel from the shelf or the workbench: the chooser,
// then the chat-first novel (未命名小说, 未命名小说2 …) or the setup sheet's
// novel, created in the works root and opened in the workbench on its
// overview tab. Also the opening of a folder that may be a copy of a
// registered novel (it first takes an identity of its own).

#include "library/novel_creation.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class ProjectRepository;
class WorkspaceScreen;

struct NewNovelServices {
  // The works folder, asked when a novel is made (it may have moved).
  std::function<QString()> worksRoot;
  QString worksFolder() const { return worksRoot ? worksRoot() : QString(); }
  std::shared_ptr<const NovelCreator> creator;
  ProjectRepository* repository = nullptr;
  // Hands the chat-start instruction to the assistant panel; true when the
  // panel took it (the kickoff dialog is then not shown). Empty until the
  // panel exists.
  std::function<bool(QString instruction)> handToAssistant;
  // The world simulation's start; empty: its choice is shown disabled.
  std::function<void(WorkspaceScreen&)> showWorldPanel;
};

QCoro::Task<void> startNewNovel(QPointer<WorkspaceScreen> screen, NewNovelServices services);
// Ignored while an earlier chat start of the same screen still runs.
QCoro::Task<void> createChatFirstNovel(QPointer<WorkspaceScreen> screen, NewNovelServices services);
QCoro::Task<void> createNovelFromTemplate(QPointer<WorkspaceScreen> screen, NewNovelServices services,
                                          GenreTemplate genre);
// The setup sheet's two steps for a brief made elsewhere (a world line's
// novel): created in `folder`, then shown on its overview tab. The text of
// the failure, or none; a novel that was made but did not open was told
// about by the screen.
QCoro::Task<std::optional<QString>> createNovelAndShow(QPointer<WorkspaceScreen> screen, NewNovelServices services,
                                                       ProjectBrief brief, QString folder);
// Opens the folder in the workbench on its overview tab; a copy of a
// registered novel is asked about ("检测到重复副本") and adopts an identity of
// its own first.
QCoro::Task<void> loadNovelAdoptingCopies(QPointer<WorkspaceScreen> screen, NewNovelServices services, QString folder);
// Every other open of a folder (the shelf, the switcher, the folder picker):
// the same question for a copy, then the novel opens with its session.
QCoro::Task<void> openNovelAdoptingCopies(QPointer<WorkspaceScreen> screen, NewNovelServices services, QString folder);

}  // namespace pnd
