/*
 * Declares the question an import asks about where its text goes: a panel that works inside an
 * AppDialog, and a coroutine that gives the chosen ImportDestination or nothing. importIntoProject
 * awaits that coroutine after the file has been read and before the document is created.
 */
#pragma once
// "导入到项目里的哪里？": where inside the novel an imported text goes.
#include "projects/store/novel_folder_scan.h"
#include "transfer/document_import.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class AppDialog;

class ImportDestinationPanel : public QWidget {
  Q_OBJECT
 public:
  ImportDestinationPanel(AppDialog& dialog, QString root, QString sourceName, QWidget* parent = nullptr);
  void setTree(QList<ProjectFileNode> tree);
  QLineEdit* pathField() const { return field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void recheck();
  void tidy();
  void rebuildRows();
  void pick(const ProjectFileNode* node);
  // Held by reference, so the dialog has to outlive the panel.
  AppDialog& dialog_;
  QString root_;
  QString sourceName_;
  QList<ProjectFileNode> tree_;
  // A new panel counts as loading, with an empty tree_ and no valid_ destination.
  bool loading_ = true;
  QSet<QString> expanded_{QStringLiteral("小说资料"), QStringLiteral("章节内容")};
  QLineEdit* field_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* preview_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QWidget* rowsHost_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  std::optional<QString> valid_;
};

std::optional<ImportDestination> importDestinationFromVariant(const QVariant& v);
QCoro::Task<std::optional<ImportDestination>> showImportDestinationDialog(QWidget* context, QString root,
                                                                          QString sourceName);

}  // namespace pnd
