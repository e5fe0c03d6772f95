#pragma once
// The tabs of the open novels, in the middle of the window's title bar.
#include "projects/workspace/project_tabs.h"
#include "shell/workspace/screen_scope.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QScrollArea;

namespace pnd {


// The tabs of the open novels.
class NovelTabStrip : public QWidget {
  Q_OBJECT
 public:
  NovelTabStrip(ProjectTabs* tabs, std::function<void(int)> open, std::function<void(int)> close,
                QWidget* parent = nullptr);
  int itemCount() const;
  void rebuild();

 private:
  QPointer<ProjectTabs> tabs_;
  std::function<void(int)> open_, close_;
  QScrollArea* scroll_;
  QWidget* row_;
  ScreenScope scope_;
};

}  // namespace pnd
