#pragma once

// The skills root on disk: one folder per skill, the skills that come with
// the program, single files inside a skill, package installs through a
// staging folder with a rollback copy, removals, and one change event per
// install or removal. One store per process.

#include "skills/skill_enums.h"
#include "core/json.h"
#include "core/mutation_result.h"
#include "skills/skill_package.h"
#include "skills/skill_paths.h"
#include "skills/plaza_sync.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pnd {

struct SkillChangeEvent {
  SkillMarketEventType kind = SkillMarketEventType::installed;
  QString skillId;
  bool operator==(const SkillChangeEvent&) const = default;
};

// One row of listStoreSkills, shaped like an online library entry.
struct SkillMarketEntry {
  QString id;
  QString name;
  QString description;
  QString author;
  QString version = QStringLiteral("null");
  QString category = QStringLiteral("local");
  QString downloadUrl;
  QStringList tags;
  int downloadCount = 0;
  bool builtIn = false;

  Json toJson() const;
};

struct LocalSkillSummary {
  QString id;
  QString name;
  QString description;
  bool enabled = true;
  bool builtIn = false;
};

// The skills copied from the program's resources: the two asset skills at
// start-up, the three community skills by every initialize.
const QStringList& assetSkillIds();
const QStringList& communitySkillIds();

// Gives the text of a program resource ("assets/skills/<id>/SKILL.md",
// "community/skills/<id>/SKILL.md"), or none.
using SkillAssetReader = std::function<std::optional<QString>(const QString& resourcePath)>;
// The program's own resources; never a file of the working folder.
SkillAssetReader programSkillAssets();

class SkillStore : public QObject {
  Q_OBJECT
 public:
  struct Options {
    DocumentsLookup documents;  // the platform's Documents folder by default
    SkillAssetReader assets;    // the program's resources by default
    // Tests: replaces the rename that puts a staged install in place.
    std::function<bool(const QString& from, const QString& to)> renameFolder;
  };

  explicit SkillStore(std::optional<QString> configuredRoot = std::nullopt, Options options = {},
                      QObject* parent = nullptr);

  // The configured root, else <Documents>/pendraleth_skills; created when
  // missing. Asks the platform only until a root is set.
  QCoro::Task<MutationResult<QString>> resolveRoot();
  MutationResult<QString> resolveRootNow();
  // Another path replaces the root and empties installedNames.
  void setRoot(const QString& path);
  // Rescans installedNames and writes each community skill that is not
  // installed.
  QCoro::Task<VoidResult> initialize();

  // Every readable skill of the root, sorted by name.
  QCoro::Task<QList<SkillMarketEntry>> listStoreSkills();
  // The root joined with the validated id.
  QCoro::Task<MutationResult<QString>> skillFolder(QString id);
  // Fails with code "skillId" ("不是合法的 skill id") or "relPath"
  // ("不是合法的 skill 内相对路径", "跑到 skill 目录外面去了"). No event.
  QCoro::Task<VoidResult> writeSkillFile(QString id, QString relPath, QString text);
  QCoro::Task<std::optional<QString>> readSkillTextFile(QString id, QString relPath);
  // The editable text files, SKILL.md first.
  QCoro::Task<QStringList> listSkillTextFiles(QString id);
  QCoro::Task<std::optional<SkillInstallRecord>> readInstallRecord(QString id);
  QCoro::Task<bool> installPackage(SkillPackageFiles files, SkillPackageManifest manifest, QString sourceUri);
  QCoro::Task<bool> installGeneratedSkill(QString skillMdText, QString projectId, QString skillId);
  void notifyInstalled(const QString& id);
  QCoro::Task<bool> uninstall(QString id);

  // ---- skills from the online library ----
  QCoro::Task<std::optional<PlazaSyncRecord>> readPlazaSync(QString folderName);
  // False when the name is no id, the id is empty or the folder is missing.
  QCoro::Task<bool> writePlazaSync(QString libraryId, QString folderName, qint64 version);
  // The wanted name, else name-2 … name-50; an existing folder only when its
  // record names this entry. None when every one is taken.
  QCoro::Task<std::optional<QString>> findInstallFolderName(QString libraryId, QString wanted);
  // Writes exactly these files into <root>/<name> through .<name>.staging,
  // keeping the old folder at .rollback/<name>/replace and restoring it
  // when the swap fails; one installed event. The file work runs on a
  // worker thread.
  QCoro::Task<VoidResult> installFromLibrary(QString folderName, QList<QPair<QString, QString>> files);

  const QSet<QString>& installedNames() const { return installedNames_; }
  const DocumentsLookup& documentsLookup() const { return documents_; }
  const SkillAssetReader& assets() const { return assets_; }

 Q_SIGNALS:
  void changed(const pnd::SkillChangeEvent& event);

 private:
  std::optional<SkillInstallRecord> readInstallRecordNow(const QString& id);
  bool installNow(const SkillPackageFiles& files, const SkillPackageManifest& manifest, const QString& sourceUri);

  std::optional<QString> root_;
  QSet<QString> installedNames_;
  DocumentsLookup documents_;
  SkillAssetReader assets_;
  std::function<bool(const QString&, const QString&)> renameFolder_;
};

// Writes each asset skill whose SKILL.md is not there yet; a failure of one
// is skipped. Never overwrites and leaves installedNames alone.
QCoro::Task<void> seedBundledSkills(QString root, SkillAssetReader assets = {});

// The store's root, or none without a store or when it cannot be resolved.
QCoro::Task<std::optional<QString>> currentSkillsRoot(SkillStore* store);
// The skills of the current root with their switches (read afresh from
// disk), sorted by name; empty on any failure.
QCoro::Task<QList<LocalSkillSummary>> listLocalSkillSummaries(SkillStore* store);

}  // namespace pnd
