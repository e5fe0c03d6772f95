#pragma once
// The "存储位置" section of the local data page: where works and skills are
// kept (change, open, back to the default) and a live copy of the anonymous
// statistics switch. The folders are read from and saved through the
// settings service; the page follows the service's changes but rebuilds only
// when the statistics flag moves.
#include "core/mutation_result.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace pnd {

class SettingsService;

struct StorageLocationsInfo {
  SettingsService* settings = nullptr;
  QString supportFolder;    // the application support folder
  QString documentsFolder;  // the user's Documents folder
};

struct StorageLocationsDeps {
  // Asks the writer for a folder, opened at `startFolder`; none when
  // cancelled. The host passes the application's folder picker; unset: no
  // folder is ever chosen.
  std::function<std::optional<QString>(const QString& title, const QString& startFolder)> pickFolder;
  // Shows a folder in the file manager; false on failure. Default: the
  // platform revealer.
  std::function<bool(const QString& path)> reveal;
  // Where the folders are looked up; defaults: the platform's known folders.
  std::function<QString()> supportFolder;
  std::function<QString()> documentsFolder;
};

inline const QString kStorageRevealFailed = QStringLiteral("无法打开文件夹");

class StorageLocationsPanel : public QWidget {
  Q_OBJECT
 public:
  // `settings` may be null (start-up failed): the page then says so.
  StorageLocationsPanel(SettingsService* settings, StorageLocationsDeps deps = {}, QWidget* parent = nullptr);
  ~StorageLocationsPanel() override;

  // Looks up the folders and follows the service; run once on creation.
  void loadFolders();
  void attachSettings(SettingsService* service);
  void onSettingsChanged();

  const std::optional<StorageLocationsInfo>& info() const { return info_; }
  bool analyticsEnabled() const { return analyticsEnabled_; }
  int rebuildCount() const { return rebuilds_; }

  // The folders in use: the custom one, else the default.
  QString worksFolder() const;
  QString skillsFolder() const;
  QString defaultWorksFolder() const;
  QString defaultSkillsFolder() const;

  // The buttons' actions (awaitable for tests).
  QCoro::Task<VoidResult> chooseWorksFolder();
  QCoro::Task<VoidResult> chooseSkillsFolder();
  QCoro::Task<VoidResult> resetWorksFolder();
  QCoro::Task<VoidResult> resetSkillsFolder();
  bool revealWorksFolder();
  bool revealSkillsFolder();

 private:
  enum class Which { works, skills };
  QCoro::Task<VoidResult> applyFolder(Which which, std::optional<QString> path);
  QCoro::Task<VoidResult> choose(Which which);
  bool revealFolder(const QString& path);
  void rebuild();
  void showError(const QString& message);
  void addFolderRow(QVBoxLayout* col, Which which);

  StorageLocationsDeps deps_;
  SettingsService* initialSettings_ = nullptr;
  std::optional<StorageLocationsInfo> info_;
  QPointer<SettingsService> followed_;
  QMetaObject::Connection changedConnection_;
  bool analyticsEnabled_ = false;
  int rebuilds_ = 0;
  QString error_;
  QWidget* body_ = nullptr;
};

// The settings frame's local data page: its storage locations section (the
// page says so itself when the settings service never started).
QWidget* makeLocalDataPage(SettingsService* settings, StorageLocationsDeps deps, QWidget* parent);

}  // namespace pnd
