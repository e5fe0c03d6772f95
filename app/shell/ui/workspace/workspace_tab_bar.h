#pragma once

// The bar above the document area: the sections of the open novel, then the
// open documents with move and close buttons.

#include "core/enum_names.h"
#include "projects/store/project_document.h"

#include <QList>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;

namespace pnd {

QString projectTabLabel(ProjectTab tab);
const QList<ProjectTab>& visibleSections();

struct WorkspaceTabBarInputs {
  ProjectTab currentTab = ProjectTab::overview;
  QList<ProjectDocument> documents;
  std::optional<QString> activeDocumentId;
  QSet<QString> missingIds;
};

class WorkspaceTabBar : public QWidget {
  Q_OBJECT
 public:
  explicit WorkspaceTabBar(QWidget* parent = nullptr);
  void setInputs(WorkspaceTabBarInputs inputs);
  const WorkspaceTabBarInputs& inputs() const { return in_; }
  // Whether everything scrolls as one row (the sections do not fit).
  bool singleRow() const { return singleRow_; }
  int requiredWidth() const;

  std::function<void(ProjectTab)> onSelectSection;
  std::function<void(int)> onActivateDocument;
  std::function<void(int)> onCloseDocument;
  std::function<void(int, int)> onMoveDocument;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void rebuild();
  QWidget* makeSections(QWidget* parent);
  QWidget* makeDocuments(QWidget* parent);

  WorkspaceTabBarInputs in_;
  bool singleRow_ = false;
  QWidget* content_ = nullptr;
};

}  // namespace pnd
