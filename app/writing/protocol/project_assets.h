#pragma once

#include "writing/protocol/protocol_enums.h"

// The registry of a novel's five creation assets in .project_meta/assets.json:
// a canonical envelope read directly and written only through the mutation
// protocol, so every change is journaled and checked against the revision the
// writer last saw.

#include "core/json.h"
#include "core/mutation_result.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_root_resolver.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pnd {


QString assetTypeName(ProjectAssetType t);
QString assetStateName(ProjectAssetState s);
QString assetSourceName(ProjectAssetSource s);
std::optional<ProjectAssetType> assetTypeFromName(const QString& name);
const QList<ProjectAssetType>& allAssetTypes();

struct ProjectAsset {
  QString id;  // "asset:" + project id + ":" + type name
  QString projectId;
  ProjectAssetType type = ProjectAssetType::protagonist;
  QString title;
  QString storagePath;
  int64_t revision = 0;
  ProjectAssetSource source = ProjectAssetSource::user;
  ProjectAssetState state = ProjectAssetState::notStarted;
  QString updatedAt;

  Json toJson() const;
  // A record missing a required text, with a type, source or state that is
  // not one of the names, a revision that is not an integer or a time that
  // does not parse fails with a message naming the field; the time is kept
  // as UTC with milliseconds.
  static MutationResult<ProjectAsset> fromJson(const Json& j);
  static ProjectAsset defaultFor(const QString& projectId, ProjectAssetType type);
  bool operator==(const ProjectAsset&) const = default;
};

// The meta folder of a registered novel (".project_meta"; an older layout's
// "project_meta" moves there on first use).
class ProjectMetaLocator {
 public:
  explicit ProjectMetaLocator(std::shared_ptr<ProjectRegistryReader> registry);

  // Fails with "Project not found: " + id when the registry has no such novel.
  MutationResult<QString> metaFolder(const QString& projectId) const;
  // The file decoded as a JSON object, or nothing (missing, undecodable, not
  // an object).
  MutationResult<std::optional<Json>> readMetaJson(const QString& projectId, const QString& fileName) const;
  static void migrateLegacyFolder(const QString& projectFolder);

 private:
  std::shared_ptr<ProjectRegistryReader> registry_;
};

struct ProjectAssetsLoad {
  QList<ProjectAsset> assets;
  int64_t revision = 0;
};

class ProjectAssetRepository {
 public:
  static constexpr const char* kTargetPath = ".project_meta/assets.json";

  ProjectAssetRepository(std::shared_ptr<MutationProtocol> protocol, std::shared_ptr<ProjectRegistryReader> registry);

  // A record that cannot be read fails the whole read, so a damaged
  // registry is never taken for one with assets missing and overwritten.
  MutationResult<ProjectAssetsLoad> load(const QString& projectId) const;
  // The `assets` list of a payload object: none or not a list gives an
  // empty list; an element that is not a readable asset object fails.
  static MutationResult<QList<ProjectAsset>> parseAssets(const Json& payload);
  // Every type present once, sorted; missing types are written as defaults.
  MutationResult<QList<ProjectAsset>> ensureInitializedNow(const QString& projectId) const;
  VoidResult writeNow(const QString& projectId, const QList<ProjectAsset>& assets, int64_t expectedRevision) const;
  QCoro::Task<MutationResult<QList<ProjectAsset>>> ensureInitialized(QString projectId) const;
  QCoro::Task<VoidResult> write(QString projectId, QList<ProjectAsset> assets, int64_t expectedRevision) const;
  // Replaces the stored asset of the same id with `asset`, its revision one
  // above the stored one and its time now; answers what was stored. Fails
  // with REVISION_CONFLICT when the registry is no longer at
  // `expectedRevision` and with NOT_FOUND when it holds no asset of that id.
  MutationResult<ProjectAsset> updateNow(const ProjectAsset& asset, int64_t expectedRevision) const;
  QCoro::Task<MutationResult<ProjectAsset>> update(ProjectAsset asset, int64_t expectedRevision) const;

  // The file text a write of these assets produces.
  static QString fileTextFor(const QList<ProjectAsset>& assets, int64_t revision);

 private:
  // The registry with `asset` in place of its stored entry, or the failure.
  MutationResult<std::pair<QList<ProjectAsset>, ProjectAsset>> updatedList(const ProjectAsset& asset,
                                                                           int64_t expectedRevision,
                                                                           int64_t* currentRevision) const;
  static ChangeRequest requestFor(const QString& projectId, const QList<ProjectAsset>& assets, int64_t expectedRevision);

  std::shared_ptr<MutationProtocol> protocol_;
  ProjectMetaLocator locator_;
};

// After the world rules document went back to one of its versions: its
// entry in the novel's registry becomes editable, written by AI, at the
// registry's revision read just before. Never fails towards its caller: a
// failure is logged, and a write between the two reads (REVISION_CONFLICT)
// is dropped with it.
QCoro::Task<void> refreshWorldRulesAsset(std::shared_ptr<const ProjectAssetRepository> repository, QString projectId);

// The chapter a novel was last left at (found by the project store).
struct LastChapterRef {
  QString fileName;      // 第5章.md
  QString relativePath;  // 章节内容/第5章.md
  int chapterNumber = 0;
};
using LastChapterFinder = std::function<std::optional<LastChapterRef>(const QString& projectFolder)>;

struct AssetFileState {
  bool exists = false;
  int wordCount = 0;
  bool operator==(const AssetFileState&) const = default;
};

struct CreationAssetsSnapshot {
  QList<ProjectAsset> assets;
  std::optional<LastChapterRef> lastChapter;
  QHash<int, AssetFileState> fileStates;  // by ProjectAssetType
  AssetFileState fileState(ProjectAssetType t) const { return fileStates.value(static_cast<int>(t)); }
};

// The dashboard's view: the registry (the first-chapter entry pointing at the
// chapter last left at) with each asset's file state.
MutationResult<CreationAssetsSnapshot> loadCreationAssets(const ProjectAssetRepository& repository,
                                                          const RegisteredProjectEntry& project,
                                                          const LastChapterFinder& findLastChapter);
// The file's existence and word count; a path leaving the novel, a missing
// or unreadable file give (false, 0).
AssetFileState assetFileState(const QString& projectFolder, const QString& storagePath);

}  // namespace pnd
