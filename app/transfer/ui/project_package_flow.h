#pragma once
// The flows that reach the project package: the workspace's and the
// shelf's export of the open novel, the shelf's import of a package as a
// new novel, and the publish page's three cards (backup, restore into an
// empty folder, open a folder in place).
#include "shell/ui/file_pickers.h"
#include "transfer/project_package.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace pnd {

class WorkspaceScreen;

// The dialogs a flow asks through (tests hand their own answers).
struct PackagePickers {
  std::function<std::optional<QString>(const PickerRequest&, const QString& suggestedName, QWidget*)> saveFile;
  std::function<std::optional<QString>(const PickerRequest&, QWidget*)> openFile;
  std::function<std::optional<QString>(const PickerRequest&, QWidget*)> folder;
};
// The file-dialog pickers of the shell.
PackagePickers systemPackagePickers();

// The line after "备份失败: " and the like: a write failure in words the
// writer can act on.
QString describeWriteFailure(const std::exception_ptr& error);
// The new novel's folder name for a package file: its name without
// ".pendraleth.zip" (or ".zip"), trimmed; "导入的小说" when nothing is left.
QString importedNovelName(const QString& packagePath);

// "导出这本" / "导出": the open novel to a package the writer places; the
// outcome in the workspace notice.
QCoro::Task<void> exportOpenProjectPackage(QPointer<WorkspaceScreen> screen, std::shared_ptr<const ProjectPackageService> packages,
                                           PackagePickers pickers);
// The shelf's "导入": a package unpacked as a new novel under the works
// folder and opened.
QCoro::Task<void> importProjectPackageAsNovel(QPointer<WorkspaceScreen> screen,
                                              std::shared_ptr<const ProjectPackageService> packages, QString worksRoot,
                                              PackagePickers pickers);

// What the publish page's cards need besides the package service.
struct PackageCardInputs {
  std::shared_ptr<const ProjectPackageService> packages;
  PackagePickers pickers;
  // Opens a folder as a novel and brings it forward; its title when it is
  // the novel in front afterwards, none when the open refused (it has told
  // the writer why).
  std::function<QCoro::Task<std::optional<QString>>(QString folder)> openNovelFolder;
  // The works folder, asked when a folder is imported: it, and any folder
  // holding novels, is not one novel.
  std::function<QString()> worksRoot;
};

// The cards' flows; each answers the line to show, none when the writer
// cancelled. `context` is the page the dialogs stand over.
QCoro::Task<std::optional<QString>> runBackupProject(QWidget* context, PackageCardInputs in, QString title,
                                                     QString folder);
QCoro::Task<std::optional<QString>> runRestorePackage(QWidget* context, PackageCardInputs in);
QCoro::Task<std::optional<QString>> runImportProjectFolder(QWidget* context, PackageCardInputs in,
                                                           std::optional<QString> novelFolder);

}  // namespace pnd
