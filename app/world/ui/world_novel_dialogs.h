#pragma once

// The four dialogs through which the writer steers a world line into a
// novel: the book picker that binds the line ("绑定小说"), the question that
// binds the open novel before 续写, the choice when a bound line is made a
// novel again, and the set-up of a new novel from the line. The workspace
// flows ask them through WorldNovelDialogs, so tests can answer in their
// place; the screen form shows them over a widget.

#include "core/mutation_result.h"
#include "projects/store/project.h"
#include "projects/store/project_directory.h"
#include "world/world_enums.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pnd {

// Both trimmed, possibly empty.
struct WorldNovelDialogResult {
  QString title;
  QString style;
};

// Lists the novels of a works root (ProjectDirectory.listProjects).
using WorldNovelLister = std::function<QCoro::Task<MutationResult<NovelListing>>(QString root)>;
WorldNovelLister directoryLister(ProjectRepository* repository);

class WorldNovelDialogs {
 public:
  virtual ~WorldNovelDialogs() = default;
  // The novel picked, or none.
  virtual QCoro::Task<std::optional<Project>> showBindNovelDialog(QString bookRef, QString novelsRoot) = 0;
  virtual QCoro::Task<bool> showContinueBindConfirm(Project openNovel) = 0;
  // cancel when closed without a choice.
  virtual QCoro::Task<WorldRebindChoice> showRebindChoiceDialog(QString boundName, bool found) = 0;
  virtual QCoro::Task<std::optional<WorldNovelDialogResult>> showWorldNovelSetupDialog(QString cardName, QString lineTitle,
                                                                                       QString defaultTitle) = 0;
};

// The dialogs on screen over `context` (a tap outside answers as 取消).
std::shared_ptr<WorldNovelDialogs> screenWorldNovelDialogs(QWidget* context, WorldNovelLister lister);

QCoro::Task<std::optional<Project>> showBindNovelDialog(QWidget* context, QString bookRef, QString novelsRoot,
                                                        WorldNovelLister lister);
QCoro::Task<bool> showContinueBindConfirm(QWidget* context, Project openNovel);
QCoro::Task<WorldRebindChoice> showRebindChoiceDialog(QWidget* context, QString boundName, bool found);
QCoro::Task<std::optional<WorldNovelDialogResult>> showWorldNovelSetupDialog(QWidget* context, QString cardName,
                                                                             QString lineTitle, QString defaultTitle);

}  // namespace pnd
