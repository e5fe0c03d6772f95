#pragma once
// The settings page "本地数据": where the works and skills folders are (move
// them, back to the default, open them), the full backup and its restore,
// the anonymous statistics switch, and the two clearing actions. The long
// steps run on a worker; the page is busy meanwhile and only the switch
// stays usable.
#include "transfer/folder_move.h"
#include "transfer/local_data.h"
#include "shell/ui/file_pickers.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace pnd {

class SettingsService;
class SnackBar;
class ToggleSwitch;

struct StorageLocationsInfo {
  SettingsService* settings = nullptr;
  QString supportFolder;    // the application support folder
  QString documentsFolder;  // the user's Documents folder
};

struct LocalDataPageDeps {
  // Default: the application's pickers (remembered folder per purpose).
  std::function<std::optional<QString>(const PickerRequest&, QWidget*)> pickFolder;
  std::function<std::optional<QString>(const PickerRequest&, QWidget*)> pickFile;
  // Shows a folder in the file manager; false on failure. Default: the
  // platform revealer.
  std::function<bool(const QString& path)> reveal;
  // Defaults: the platform's known folders.
  std::function<QString()> supportFolder;
  std::function<QString()> documentsFolder;
  // What depends on the folders and files, filled by the composition root:
  // the project views after the works folder moved, the skill store and
  // registry after the skills folder moved, the conversation and memo
  // stores after a restore, every running store after a reset.
  std::function<void()> worksFolderChanged;
  // Runs before the works folder's novels move: the open pages land their
  // text and the workspace lets go of the novels, so nothing writes into
  // the old folder after the move.
  std::function<QCoro::Task<void>()> beforeWorksMove;
  std::function<QCoro::Task<void>(QString folder)> skillsFolderChanged;
  // After a restore that changed files: the store files it rewrote.
  std::function<void(const QStringList& rewritten)> restored;
  std::function<void()> dataReset;
  // Empties the telemetry's local statistics; unset: "清空" is disabled.
  std::function<void()> clearLocalStats;
  std::function<QDateTime()> now;
  EntryRename moveRename;  // tests: the rename of each moved entry
};

inline const QString kStorageRevealFailed = QStringLiteral("无法打开文件夹");

class StorageLocationsPanel : public QWidget {
  Q_OBJECT
 public:
  // `settings` may be null (start-up failed): the page then says so.
  StorageLocationsPanel(SettingsService* settings, LocalDataPageDeps deps = {}, QWidget* parent = nullptr);
  ~StorageLocationsPanel() override;

  void loadFolders();
  const std::optional<StorageLocationsInfo>& info() const { return info_; }
  bool analyticsEnabled() const { return analyticsEnabled_; }
  bool busy() const { return busy_; }
  int rebuildCount() const { return rebuilds_; }
  const QString& lastNotice() const { return lastNotice_; }

  QString worksFolder() const;
  QString skillsFolder() const;
  QString defaultWorksFolder() const;
  QString defaultSkillsFolder() const;
  LocalDataFolders folders() const;

  // The buttons' flows (awaitable for tests).
  QCoro::Task<void> changeWorksFolder();
  QCoro::Task<void> changeSkillsFolder();
  QCoro::Task<void> resetWorksFolder();
  QCoro::Task<void> resetSkillsFolder();
  QCoro::Task<void> exportAll();
  QCoro::Task<void> restoreFromBackup();
  QCoro::Task<void> resetLocalDataFlow();
  QCoro::Task<void> clearLocalStatsFlow();
  bool revealFolder(bool works);

  void showNotice(const QString& text);

 private:
  enum class Which { works, skills };
  QCoro::Task<void> change(Which which);
  QCoro::Task<void> resetFolder(Which which);
  QCoro::Task<void> switchFolder(Which which, std::optional<QString> newSetting, QString newFolder, QString oldFolder,
                                 bool resetting);
  QCoro::Task<std::optional<MigrationResult>> runFolderMove(QString newFolder, QString oldFolder);
  void setBusy(bool busy);
  void onSettingsChanged();
  void setAnalytics(bool on);
  void rebuild();
  QWidget* buildFolderRow(Which which, QWidget* parent);
  void buildSections(QVBoxLayout* column, QWidget* parent);

  struct Shown {
    QString works, skills;
    bool customWorks = false, customSkills = false, analytics = false;
    bool operator==(const Shown&) const = default;
  };
  Shown currentlyShown() const;

  LocalDataPageDeps deps_;
  SettingsService* initialSettings_ = nullptr;
  std::optional<StorageLocationsInfo> info_;
  QPointer<SettingsService> followed_;
  QMetaObject::Connection changedConnection_;
  bool analyticsEnabled_ = false;
  bool busy_ = false;
  int rebuilds_ = 0;
  Shown shown_;
  QString lastNotice_;
  QWidget* body_ = nullptr;
  QList<QPointer<QPushButton>> actions_;  // disabled while busy
  SnackBar* snack_ = nullptr;
};

// The settings frame's local data page.
QWidget* makeLocalDataPage(SettingsService* settings, LocalDataPageDeps deps, QWidget* parent);

}  // namespace pnd
