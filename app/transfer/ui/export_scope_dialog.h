#pragma once
// "选择要导出的文件": the novel's Markdown files as a tree with three-state
// boxes, search, sort and select all.
#include "projects/store/novel_layout.h"
#include "projects/store/novel_folder_scan.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace pnd {

class AppDialog;

class ExportScopePanel : public QWidget {
  Q_OBJECT
 public:
  ExportScopePanel(AppDialog& dialog, QString novelFolder, QSet<QString> selection, QWidget* parent = nullptr);
  const QSet<QString>& selection() const { return selection_; }
  void setTree(QList<ProjectFileNode> tree);
  // Reads the novel's files again; the selection stays as it is.
  void reload();

 private:
  void rebuildRows();
  void refreshCounts();
  AppDialog& dialog_;
  QString folder_;
  QSet<QString> selection_;
  QList<ProjectFileNode> tree_;
  QSet<QString> expanded_{layout::materialsFolder(), layout::chaptersFolder()};
  bool ascending_ = true;
  bool loading_ = true;
  QLineEdit* search_ = nullptr;
  QToolButton* sort_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
};

// The new selection, or nothing when cancelled or dismissed.
QCoro::Task<std::optional<QStringList>> showExportScopeDialog(QWidget* context, QStringList selection,
                                                              QString novelFolder);

}  // namespace pnd
