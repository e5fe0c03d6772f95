#pragma once
// The publish tab's "导入 / 导出": the export wizard, the import drop zone
// with its file picker, and the package and backup cards.
#include "projects/store/project.h"
#include "projects/store/project_document.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace pnd {

class DocumentService;
class ExportWizard;

// Reads the file, asks where it goes and creates the document; nothing
// when the writer cancelled or the asking screen went away. Throws
// DocumentImportError.
QCoro::Task<std::optional<ProjectDocument>> importIntoProject(QWidget* context, DocumentService* documents,
                                                              QString path, Project project);

struct ImportExportPanelInputs {
  std::optional<Project> project;
  DocumentService* documents = nullptr;
  std::function<void(const QString&)> showToast;
  std::function<std::optional<QString>(const QString&)> reveal;
  // Default: the file picker for importFile.
  std::function<std::optional<QString>(QWidget*)> pickImportFile;
  // The new document, shown in the workspace; may be empty.
  std::function<void(const ProjectDocument&)> imported;
};

class ImportExportPanel : public QWidget {
  Q_OBJECT
 public:
  explicit ImportExportPanel(ImportExportPanelInputs inputs, QWidget* parent = nullptr);
  bool busy() const { return busy_; }
  void importDocument(const QString& path);
  ExportWizard* wizard() const { return wizard_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QCoro::Task<void> runImport(QString path);
  void setBusy(bool busy);
  ImportExportPanelInputs in_;
  bool busy_ = false;
  ExportWizard* wizard_ = nullptr;
  QWidget* dropZone_ = nullptr;
  QWidget* overlay_ = nullptr;
};

}  // namespace pnd
