#pragma once

#include "projects/store/project.h"

#include <QList>
#include <QObject>
#include <optional>

namespace pnd {

// The tabs of the open novels and which one is active.
class ProjectTabs : public QObject {
  Q_OBJECT

 public:
  struct Tab {
    QString projectId;
    Project project;
  };

  explicit ProjectTabs(QObject* parent = nullptr);

  QList<Tab> tabs() const { return tabs_; }
  int activeIndex() const { return active_; }
  std::optional<Tab> activeTab() const;

  // The novel's tab (same id or same folder) is replaced in place, or a new
  // tab is appended; either becomes the active one.
  void activate(const Project& project);
  // Removes a tab; the active index moves to the previous tab when needed.
  void closeAt(int index);

 Q_SIGNALS:
  void changed();

 private:
  QList<Tab> tabs_;
  int active_ = -1;
};

}  // namespace pnd
