#pragma once

// "检查更新" from any screen: the check, its one-line answers, the dialog
// of a new release, the download with its progress, and the hand-off of the
// verified package to the desktop's package installer.

#include "service_info/service_helpers.h"
#include "service_info/service_info_enums.h"
#include "service_info/updater.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

// The screen a run belongs to: its dialogs sit over it, its answers go to
// its one-line notice. Every step after a wait runs only while it is shown.
struct UpdateScreen {
  QPointer<QWidget> widget;
  std::function<void(const QString& text)> notify;
};

// Starts a package file with the desktop's installer; false with the
// system's words in *error when it could not be started.
using InstallerLauncher = std::function<bool(const QString& path, QString* error)>;
// xdg-open (found on PATH) with the file as its one argument and the
// child environment; the installer it opens asks for administrator rights
// itself.
bool openPackageWithDesktopInstaller(const QString& path, QString* error);

struct UpdateFlowDeps {
  // A new updater for each run (the account's token, the support folder,
  // the journal).
  std::function<std::unique_ptr<Updater>()> makeUpdater;
  InstallerLauncher launcher = openPackageWithDesktopInstaller;
  ExternalUrlOpener storeOpener;  // empty: openInExternalBrowser
};

QCoro::Task<void> runUpdateCheck(UpdateScreen screen, UpdateFlowDeps deps);

// Keys "update-available-dialog", "update-later", "update-download",
// "update-store", "update-notes".
QCoro::Task<std::optional<UpdateChoice>> showUpdateAvailableDialog(QWidget* context, UpdateRelease release);
// The progress dialog ("update-download-dialog") while the updater
// downloads; none after a failure, which it has shown.
QCoro::Task<std::optional<DownloadedInstaller>> downloadWithProgress(UpdateScreen screen, Updater* updater,
                                                                     UpdateRelease release);
QCoro::Task<void> showUpdateError(UpdateScreen screen, UpdateError error);
QCoro::Task<void> launchInstaller(UpdateScreen screen, Updater* updater, DownloadedInstaller installer,
                                  UpdateRelease release, InstallerLauncher launcher);
// "已下载 1.5 MB / 3.0 MB（50%）", or "已下载 1.5 MB" without a total.
QString downloadProgressText(qint64 received, qint64 total);

}  // namespace pnd
