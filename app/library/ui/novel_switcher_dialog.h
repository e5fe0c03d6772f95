#pragma once

// "切换小说项目": the novels of the works root with the open one marked,
// rename and move to the recycle bin in place, and five commands; whatever
// changes the workbench goes back to the workspace as a choice.

#include "library/novel_shelf.h"
#include "projects/store/project.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace pnd {

class ProjectRepository;

struct NovelSwitcherChoice {
  enum class Kind { open, newNovel, importPackage, exportCurrent, recycleBin, currentTrashed, closeCurrent };
  Kind kind = Kind::open;
  QString folder;  // for open
};

struct NovelSwitcherInputs {
  QString worksRoot;
  std::optional<QString> currentNovelPath;
  ProjectRepository* repository = nullptr;
  // Lands pending chapter saves before the open novel's folder moves.
  std::function<QCoro::Task<void>()> flushOpenChapters;
  // The new-novel flow, run after the switcher closed with "新建小说";
  // unset: that choice is shown disabled.
  std::function<void()> startNewNovel;
  // "导入项目包" and "导出这本", run after the switcher closed; unset:
  // shown disabled.
  std::function<void()> importPackage;
  std::function<void()> exportCurrent;
};

class NovelSwitcherView : public QWidget {
  Q_OBJECT
 public:
  explicit NovelSwitcherView(NovelSwitcherInputs inputs, QWidget* parent = nullptr);
  QCoro::Task<void> reload();
  QCoro::Task<void> rename(Project project);
  QCoro::Task<void> confirmMoveToRecycleBin(Project project);
  void tapRow(const Project& project);
  bool isCurrent(const Project& project) const;
  const QList<Project>& novels() const { return novels_; }
  QString message() const { return message_; }
  std::function<void(std::optional<NovelSwitcherChoice>)> onChoose;

 Q_SIGNALS:
  void reloaded();

 private:
  void choose(std::optional<NovelSwitcherChoice> choice);
  void showMessage(const QString& m);
  void rebuild();
  NovelSwitcherInputs in_;
  NovelShelf shelf_;
  QList<Project> novels_;
  QString message_;
  QVBoxLayout* list_;
  QLabel* messageLabel_;
};

QCoro::Task<std::optional<NovelSwitcherChoice>> showNovelSwitcher(NovelSwitcherInputs inputs, QWidget* context);

}  // namespace pnd
