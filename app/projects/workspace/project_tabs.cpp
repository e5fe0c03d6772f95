/*
 * Holds an ordered list of open novels and the index of the active one, with -1 while the list is
 * empty. Both changes end in the changed signal, except a close with an index outside the list.
 */
#include "projects/workspace/project_tabs.h"

namespace pnd {

ProjectTabs::ProjectTabs(QObject* parent) : QObject(parent) {}

std::optional<ProjectTabs::Tab> ProjectTabs::activeTab() const {
  if (active_ < 0 || active_ >= tabs_.size()) return std::nullopt;
  return tabs_.at(active_);
}

void ProjectTabs::activate(const Project& project) {
  int found = -1;
  for (int i = 0; i < tabs_.size(); ++i) {
    const Tab& t = tabs_.at(i);
    // Either match is enough: replacing the whole entry then refreshes both its id and its folder.
    if (t.projectId == project.id || t.project.directoryPath == project.directoryPath) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    tabs_.append(Tab{project.id, project});
    active_ = int(tabs_.size()) - 1;
  } else {
    tabs_[found] = Tab{project.id, project};
    active_ = found;
  }
  Q_EMIT changed();
}

void ProjectTabs::closeAt(int index) {
  if (index < 0 || index >= tabs_.size()) return;
  tabs_.removeAt(index);
  // With A, B, C open and C active, closing A moves the index from 2 to 1, which is still C.
  if (tabs_.isEmpty())
    active_ = -1;
  else if (active_ > index || active_ >= tabs_.size())
    active_ = std::max(0, active_ - 1);
  Q_EMIT changed();
}

}  // namespace pnd
