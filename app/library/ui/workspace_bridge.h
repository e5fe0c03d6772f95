#pragma once

// What the shelf asks of the workspace screen: open a novel in the
// workbench, close the open novel (after it went to the recycle bin), and
// carry out the novel switcher's choice.

#include "library/ui/novel_switcher_dialog.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace pnd {

class WorkspaceScreen;

// The workbench shows the novel, loaded with its session.
void openNovelInWorkbench(WorkspaceScreen& screen, const QString& folder);
// Closes the screen's current novel; the next novel tab becomes active, or
// the workbench is emptied. `trashed` picks the notices of a novel that
// went to the recycle bin.
void closeCurrentNovel(WorkspaceScreen& screen, bool trashed);
// The switcher over the screen, and its choice carried out.
QCoro::Task<void> runNovelSwitcher(WorkspaceScreen* screen, NovelSwitcherInputs inputs);

}  // namespace pnd
