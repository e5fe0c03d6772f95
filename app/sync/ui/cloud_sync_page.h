#pragma once

// The settings page "云同步": the WebDAV card with its summary of the saved
// configuration and the three sync actions, or the form that edits it; the
// cloud-backups flow; the password lives only in protected storage.

#include "core/settings_records.h"
#include "projects/ui/version_history_dialog.h"
#include "sync/cloud_snapshots.h"
#include "sync/cloud_sync_run.h"
#include "sync/sync_enums.h"
#include <QSet>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class AtomicFileStore;
class DocumentService;
class SettingsService;
class WebDavSyncStateStore;
class WebDavClient;
class LanShareService;

struct CloudSyncPageDeps {
  SettingsService* settings = nullptr;
  WebDavSyncStateStore* stateStore = nullptr;
  // Opens the tutorial address in the browser.
  std::function<void(const QUrl&)> openUrl;
  // The LAN share (none when start-up did not build it) and how the share
  // folder is shown in the file manager (empty when shown, else why not).
  LanShareService* lanShare = nullptr;
  std::function<QString(const QString&)> revealFolder;
  // Tests: the clients' waits.
  std::function<void(WebDavClient&)> prepareClient;
  // "修改记录" of a chapter (novel folder, path in it) over the page, where
  // a conflict's two texts are listed; empty: the conflict line is no link.
  std::function<QCoro::Task<void>(QString root, QString relativePath, QWidget* over)> openChangeHistory;
};

// The chapter's "修改记录" dialog over `over`; a version goes back through
// `write`, the program's way of writing its own texts.
QCoro::Task<void> openChapterChangeHistory(DocumentService* documents, std::shared_ptr<AtomicFileStore> files,
                                           DocumentTextWrite write, QString root, QString relativePath, QWidget* over);

// "1023 B", "1.5 KB", "10 KB", "2.0 MB".
QString formatStorageSize(qint64 bytes);
QString describeCleanResult(const CloudSnapshotDeleteReport& report);

class CloudSyncPage : public QWidget {
  Q_OBJECT
 public:
  explicit CloudSyncPage(CloudSyncPageDeps deps, QWidget* parent = nullptr);

  bool editing() const { return editing_; }
  QString pageStatus() const { return pageStatus_; }
  QString formStatus() const { return formStatus_; }

  void saveConfig();
  QCoro::Task<void> testConnection();
  QCoro::Task<void> clearConfig();
  QCoro::Task<void> runAction(SyncDirection direction);
  QCoro::Task<void> cleanCloudBackups();

 private:
  // The saved settings (never the form's).
  WebDavSettings current() const;
  void fillForm();
  WebDavSettings readForm(std::optional<bool> enabled = std::nullopt) const;
  void rebuild();
  QWidget* buildSummary();
  QWidget* buildForm();
  void openSyncTutorial();
  QWidget* buildConflictLinks(QWidget* parent);

  CloudSyncPageDeps deps_;
  QString url_, user_, pass_, remote_;
  bool editing_ = false, testing_ = false, syncing_ = false, cleaning_ = false;
  QString formStatus_, pageStatus_;
  QPointer<QLabel> statusLine_;
  // The last run's conflicts kept in 修改记录, the links under its report.
  QList<KeptConflict> keptConflicts_;
  QVBoxLayout* cardLayout_ = nullptr;
  QPointer<QWidget> body_;
};

// The dialog's content, for the cloud-backups flow and its tests.
class CloudBackupsView : public QWidget {
  Q_OBJECT
 public:
  using Measure = std::function<QCoro::Task<CloudSnapshotListing>(QList<CloudSnapshotInfo>)>;
  CloudBackupsView(QString rootName, QList<CloudSnapshotInfo> entries, Measure measure, QWidget* parent = nullptr);

  QList<CloudSnapshotInfo> selectedEntries() const;
  QCoro::Task<void> measureSizes();

 Q_SIGNALS:
  void finished(bool remove);

 private:
  void rebuild();

  QString root_;
  QList<CloudSnapshotInfo> entries_;
  QSet<QString> selected_;
  Measure measure_;
  bool measuring_ = false;
  QString sizeNote_;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> body_;
};

QCoro::Task<std::optional<QList<CloudSnapshotInfo>>> showCloudBackupsDialog(QString rootName,
                                                                            QList<CloudSnapshotInfo> entries,
                                                                            CloudBackupsView::Measure measure,
                                                                            QWidget* context);

}  // namespace pnd
