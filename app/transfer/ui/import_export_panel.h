#pragma once
// The publish tab's "导入 / 导出": the export wizard, the import drop zone
// with its file picker, and the package and backup cards.
#include "projects/store/project.h"
#include "projects/store/project_document.h"
#include "transfer/ui/project_package_flow.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;

namespace pnd {

class ManuscriptStore;
class ExportWizard;

// Reads the file, asks where it goes and creates the document through the
// manuscript store (the window's drop and the page's import); nothing
// when the writer cancelled or the asking screen went away. Throws
// DocumentImportError.
QCoro::Task<std::optional<ProjectDocument>> importIntoProject(QWidget* context, ManuscriptStore* manuscripts,
                                                              QString path, Project project);

struct ImportExportPanelInputs {
  std::optional<Project> project;
  ManuscriptStore* manuscripts = nullptr;
  std::function<void(const QString&)> showToast;
  std::function<std::optional<QString>(const QString&)> reveal;
  // Default: the file picker for importFile.
  std::function<std::optional<QString>(QWidget*)> pickImportFile;
  // The new document, shown in the workspace; may be empty.
  std::function<void(const ProjectDocument&)> imported;
  // The package and folder cards; unset: shown disabled.
  std::optional<PackageCardInputs> packageCards;
};

class ImportExportPanel : public QWidget {
  Q_OBJECT
 public:
  explicit ImportExportPanel(ImportExportPanelInputs inputs, QWidget* parent = nullptr);
  bool busy() const { return busy_; }
  // The novel in front. A flow already running keeps the novel it started
  // on and, ending after a change, names it in its line.
  void setProject(std::optional<Project> project);
  const std::optional<Project>& project() const { return in_.project; }
  void importDocument(const QString& path);
  // What a drop on the page does with its files.
  void importDroppedPaths(const QStringList& paths);
  bool dropHover() const { return dropHover_; }
  ExportWizard* wizard() const { return wizard_; }
  // The three cards.
  void importProjectFolder();
  void restorePackage();
  void backupProject();

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QCoro::Task<void> runImport(QString path);
  // Runs one card's flow with the page busy and shows its line.
  void runCard(std::function<QCoro::Task<std::optional<QString>>()> flow, const char* what);
  QCoro::Task<void> runCardFlow(std::function<QCoro::Task<std::optional<QString>>()> flow);
  void buildCards(class QVBoxLayout* col, QWidget* content);
  void setBusy(bool busy);
  void setDropHover(bool hovering);
  // The line as it is, or led by the novel's title when another novel is
  // in front now.
  QString forNovel(const std::optional<Project>& startedOn, const QString& line) const;
  ImportExportPanelInputs in_;
  bool busy_ = false;
  bool dropHover_ = false;
  ExportWizard* wizard_ = nullptr;
  QWidget* dropZone_ = nullptr;
  QBoxLayout* cardsRow_ = nullptr;  // side by side, or one under another when narrow
  QWidget* overlay_ = nullptr;
};

}  // namespace pnd
