/*
 * Runs the exchange of whole novels as packages or folders, from the file picker to the line the
 * writer reads. The two functions taking a WorkspaceScreen show their notices themselves; the
 * three run functions belong to the cards of the import and export page and return the line, or
 * nothing when there is none to show. Each checks what the picker gave before it calls the package
 * service or opens a folder. Failures are mostly turned into text here, through errorText or
 * describeWriteFailure.
 */
#include "transfer/ui/project_package_flow.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_directory.h"
#include "projects/ui/workbench/workspace_screen.h"

#include <QFileInfo>

namespace pnd {

namespace {

const QList<platform::FileDialogFilter> kZipFilter = {{QStringLiteral("项目包"), {QStringLiteral("zip")}}};

QString formatRefusal(const QString& why) {
  return QStringLiteral("项目包没通过校验（可能没传完，或者内容被人改过）: ") + why;
}

QString errorText(const std::exception_ptr& error) {
  try {
    // Rethrown only to sort it by type: a package error gives its own message, another standard
    // exception its what() text, and anything else falls through to the fixed words below.
    std::rethrow_exception(error);
  } catch (const ProjectPackageError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("未知错误");
}

}  // namespace

PackagePickers systemPackagePickers() {
  // The pickers are plain function fields, so the flows below call whatever they are handed and do
  // not depend on the system dialogs.
  PackagePickers p;
  p.saveFile = [](const PickerRequest& r, const QString& name, QWidget* c) { return pickSaveFile(r, name, c); };
  p.openFile = [](const PickerRequest& r, QWidget* c) { return pickOpenFile(r, c); };
  p.folder = [](const PickerRequest& r, QWidget* c) { return pickFolder(r, c); };
  return p;
}

QString describeWriteFailure(const std::exception_ptr& error) {
  // The detail goes to the log; the writer gets what to do about it.
  logLine(QStringLiteral("ProjectPackage: "), QStringLiteral("写文件失败"), errorText(error));
  return QStringLiteral("没能把文件写到这个位置。请换一个位置再试，或确认存储空间够用。");
}

QString importedNovelName(const QString& packagePath) {
  // Both separators count, whatever the platform. Without one lastIndexOf gives -1, and -1 + 1
  // keeps the whole string.
  QString name = packagePath.mid(std::max(packagePath.lastIndexOf(u'/'), packagePath.lastIndexOf(u'\\')) + 1);
  for (const QString& ending : {QString::fromLatin1(kPackageSuffix), QStringLiteral(".zip")})
    if (name.endsWith(ending, Qt::CaseInsensitive)) {
      // At most one ending is removed, with the package's own suffix tried first. For /下载/.甲.zip
      // this leaves .甲, and the dot goes below.
      name.chop(ending.size());
      break;
    }
  // A name in the form of a hidden or staging folder (".pendraleth-restore-x")
  // would be taken for one at the next start: the novel's name never starts
  // with a dot.
  name = trimmed(name);
  while (name.startsWith(u'.')) name = trimmed(name.mid(1));
  // A name the layout rules refuse is replaced by a fixed one. If a folder of that name already
  // exists, importProjectPackageAsNovel stops and says so.
  return layout::isAcceptableArrivingNovelName(name) ? name : QStringLiteral("导入的小说");
}

QCoro::Task<void> exportOpenProjectPackage(QPointer<WorkspaceScreen> screen,
                                           std::shared_ptr<const ProjectPackageService> packages, PackagePickers pickers) {
  if (!screen || !packages) co_return;
  // A copy, so the export keeps the name and folder of this novel even if another is opened while
  // it runs.
  const std::optional<Project> project = screen->currentProject();
  if (!screen->novelOpen() || !project) {
    screen->showNotice(QStringLiteral("先打开一本小说。"));
    co_return;
  }
  const std::optional<QString> target =
      pickers.saveFile({PickerPurpose::exportTarget, QStringLiteral("导出项目包（.zip）"), std::nullopt, kZipFilter},
                       packageFileName(project->name), screen);
  // The screen is looked at again after the picker, and again after each await, because the
  // QPointer may have become null meanwhile.
  if (!target || !screen) co_return;
  try {
    auto exporting = packages->exportProject(project->directoryPath, *target);
    co_await std::move(exporting);
    if (screen) screen->showNotice(QStringLiteral("已导出：") + *target);
  } catch (...) {
    if (screen) screen->showNotice(QStringLiteral("导出失败: ") + errorText(std::current_exception()));
  }
}

QCoro::Task<void> importProjectPackageAsNovel(QPointer<WorkspaceScreen> screen,
                                              std::shared_ptr<const ProjectPackageService> packages, QString worksRoot,
                                              PackagePickers pickers) {
  if (!screen || !packages) co_return;
  const std::optional<QString> package = pickers.openFile(
      {PickerPurpose::importFile, QStringLiteral("选择 Pendraleth 项目包（.zip）"), std::nullopt, kZipFilter}, screen);
  // A blank path is treated like a cancelled picker.
  if (!package || trimmed(*package).isEmpty() || !screen) co_return;
  const QString name = importedNovelName(*package);
  const QString folder = joinPath(worksRoot, name);
  // Checked before anything is unpacked: the package must become a novel of its own and not be
  // mixed into an existing folder.
  if (QFileInfo(folder).isDir()) {
    screen->showNotice(QStringLiteral("已经有一本叫「") + name + QStringLiteral("」的了：先给它改个名或删掉，再导入。"));
    co_return;
  }
  try {
    auto importing = packages->importPackage(*package, folder);
    co_await std::move(importing);
    // If the screen has gone, the novel stays imported in its folder and is just not opened.
    if (!screen) co_return;
    auto opening = screen->openNovelFolder(folder);
    co_await std::move(opening);
  } catch (const ProjectPackageError& e) {
    // Only a format error gets the explanation that the package may be incomplete or altered;
    // other package errors speak for themselves.
    if (screen)
      screen->showNotice(QStringLiteral("导入失败: ") +
                         (e.kind() == ProjectPackageError::Kind::format ? formatRefusal(e.message()) : e.message()));
  } catch (...) {
    if (screen) screen->showNotice(QStringLiteral("导入失败: ") + errorText(std::current_exception()));
  }
}

QCoro::Task<std::optional<QString>> runBackupProject(QWidget* context, PackageCardInputs in, QString title,
                                                     QString folder) {
  QPointer<QWidget> guard(context);
  // The inputs are a by-value parameter, so the pickers and the package service stay alive in this
  // frame across the awaits below.
  const std::optional<QString> target =
      in.pickers.saveFile({PickerPurpose::exportTarget, QStringLiteral("导出可恢复项目包"), std::nullopt, kZipFilter},
                          packageFileName(title), context);
  if (!target) co_return std::nullopt;
  try {
    auto exporting = in.packages->exportProject(folder, *target);
    co_await std::move(exporting);
    // The file on the disk is read back and checked before it is called
    // saved: a backup that would not restore is no backup.
    auto checking = in.packages->verifyPackage(*target);
    const PackageCheckResult check = co_await std::move(checking);
    if (!check.ok) co_return QStringLiteral("备份失败: 写好的项目包没通过校验（") + check.error + QStringLiteral("），请换一个位置再试。");
    co_return QStringLiteral("完整项目包已校验并保存: ") + *target;
  } catch (...) {
    // A failure while writing and one while reading back both end here, with the detail in the log
    // and only advice in the line.
    co_return QStringLiteral("备份失败: ") + describeWriteFailure(std::current_exception());
  }
}

QCoro::Task<std::optional<QString>> runRestorePackage(QWidget* context, PackageCardInputs in) {
  QPointer<QWidget> guard(context);
  const std::optional<QString> package =
      in.pickers.openFile({PickerPurpose::importFile, QStringLiteral("选择Pendraleth项目包"), std::nullopt, kZipFilter}, context);
  // The context is the parent of the next picker too, so it must still exist before that one
  // opens.
  if (!package || !guard) co_return std::nullopt;
  const std::optional<QString> folder =
      in.pickers.folder({PickerPurpose::exportTarget, QStringLiteral("选择空目录以恢复项目"), std::nullopt, {}}, context);
  if (!folder || !guard) co_return std::nullopt;
  // The try covers the unpacking alone. An exception from opening the novel further down leaves
  // this function and reaches runCardFlow, which clears the busy state and passes it on.
  try {
    auto importing = in.packages->importPackage(*package, *folder);
    co_await std::move(importing);
  } catch (const ProjectPackageError& e) {
    if (e.kind() == ProjectPackageError::Kind::format) co_return formatRefusal(e.message());
    // This has to come before the general destination case: both have the same kind and differ
    // only in the message, so the other order would tell the writer that the folder is not empty.
    if (e.kind() == ProjectPackageError::Kind::destination && e.message() == QLatin1String(kReservedDestination))
      co_return QStringLiteral("这个文件夹的名字以「.」开头，是隐藏文件夹的样子，不能用来放小说：换一个文件夹再试。");
    if (e.kind() == ProjectPackageError::Kind::destination) co_return QStringLiteral("请选一个空文件夹：它里面已经有东西了。");
    co_return QStringLiteral("项目包导入失败: ") + describeWriteFailure(std::current_exception());
  } catch (...) {
    co_return QStringLiteral("项目包导入失败: ") + describeWriteFailure(std::current_exception());
  }
  // The package is already unpacked at this point; without an opener there is no title to report,
  // so no line is returned.
  if (!in.openNovelFolder) co_return std::nullopt;
  auto opening = in.openNovelFolder(*folder);
  const std::optional<QString> title = co_await std::move(opening);
  if (!title) co_return std::nullopt;
  co_return QStringLiteral("项目包已校验并恢复: ") + *title;
}

QCoro::Task<std::optional<QString>> runImportProjectFolder(QWidget* context, PackageCardInputs in,
                                                           std::optional<QString> novelFolder) {
  const std::optional<QString> folder =
      in.pickers.folder({PickerPurpose::projectDirectory, QStringLiteral("选择项目文件夹"), novelFolder, {}}, context);
  // Without an opener there is nothing this flow can do with a folder, so it ends like a cancelled
  // picker.
  if (!folder || !in.openNovelFolder) co_return std::nullopt;
  // Refused before anything opens it: an open writes a session and folders.
  if (const std::optional<QString> refused = notOneNovelFolder(*folder, in.worksRoot ? in.worksRoot() : QString()))
    co_return QStringLiteral("导入失败: ") + *refused;
  // Here the opening is the import itself, so unlike in runRestorePackage its exceptions are
  // caught and become the line.
  try {
    auto opening = in.openNovelFolder(*folder);
    const std::optional<QString> title = co_await std::move(opening);
    if (!title) co_return std::nullopt;
    co_return QStringLiteral("项目导入成功: ") + *title;
  } catch (...) {
    co_return QStringLiteral("导入失败: ") + describeWriteFailure(std::current_exception());
  }
}

}  // namespace pnd
