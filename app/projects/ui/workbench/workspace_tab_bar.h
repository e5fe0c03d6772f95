#pragma once

// The bar above the document area: the sections of the open novel, then the
// open documents with move and close buttons.

#include "shell/shell_enums.h"
#include "projects/store/project_document.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QMimeData;
class QScrollArea;

namespace pnd {

QString projectTabLabel(ProjectTab tab);
const QList<ProjectTab>& visibleSections();

// A dragged document tab carries its bar's token and its index under this
// type; a drop target of the same bar reads the index back, and anything
// without the token (another program's drag) gives none.
inline constexpr char kTabIndexMimeType[] = "application/x-pendraleth-document-tab";
QByteArray tabDragData(const QByteArray& token, int index);
std::optional<int> tabDragIndex(const QMimeData* data, const QByteArray& token);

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
  // Whether the sections show their icons alone (their labels do not fit
  // beside the documents).
  bool compactSections() const { return compact_; }
  // The widest a chapter tab's title is drawn: narrower than its full cap
  // while the sections keep their labels in a tight bar.
  int titleCap() const { return titleCap_; }
  int requiredWidth() const;
  int compactWidth() const;
  // What this bar's tab drags start with (random per bar).
  const QByteArray& dragToken() const { return dragToken_; }

  std::function<void(ProjectTab)> onSelectSection;
  std::function<void(int)> onActivateDocument;
  std::function<void(int)> onCloseDocument;
  std::function<void(int, int)> onMoveDocument;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  enum class Fit { labelled, compact, singleRow };
  Fit fitFor(int width) const;
  // The title cap for the chapter tabs beside labelled sections at a width.
  int titleCapFor(int width) const;
  int documentsWidthAt(int cap) const;
  int activeTabWidthAt(int cap) const;
  int sectionsWidth(bool compact) const;
  void rebuild();
  QWidget* makeSections(QWidget* parent);
  QWidget* makeDocuments(QWidget* parent);
  // Sections and documents in one row that scrolls sideways as a whole,
  // after the bar's 8-pixel gap.
  QWidget* compactRow(QWidget* documents, const QString& activeTabKey);

  QByteArray dragToken_;
  WorkspaceTabBarInputs in_;
  bool singleRow_ = false;
  bool compact_ = false;
  int documentsWidth_ = 0;
  int titleCap_ = 84;
  QWidget* content_ = nullptr;
};

}  // namespace pnd
