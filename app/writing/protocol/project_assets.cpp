/*
 * Keeps the list of a novel's creation assets in assets.json inside its .project_meta folder, and
 * builds a snapshot of those assets with the state of their files. Reading goes from the registry
 * to the novel's folder, through the move of an older folder name, to strict parsing of each
 * entry. Writing replaces the whole list: the complete file text is built for the next revision
 * and handed to the mutation protocol with the revision that was read. The caller therefore loads
 * first and passes that revision along. Most operations exist twice, once on the calling thread
 * and once as a coroutine, and both share the same helpers.
 */
#include "writing/protocol/project_assets.h"

#include "core/log.h"
#include "core/micro_time.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_measures.h"
#include "projects/store/novel_layout.h"
#include "writing/protocol/canonical_file_store.h"
#include "writing/protocol/protocol_primitives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace pnd {

namespace {

const char* const kTypeNames[] = {"protagonist", "worldRules", "outline", "openingScene", "firstChapter"};
const char* const kStateNames[] = {"notStarted", "generating", "editable", "awaitingConfirmation", "failed"};
const char* const kSourceNames[] = {"user", "ai", "imported"};

}  // namespace

QString assetTypeName(ProjectAssetType t) { return QString::fromLatin1(kTypeNames[static_cast<int>(t)]); }
QString assetStateName(ProjectAssetState s) { return QString::fromLatin1(kStateNames[static_cast<int>(s)]); }
QString assetSourceName(ProjectAssetSource s) { return QString::fromLatin1(kSourceNames[static_cast<int>(s)]); }

std::optional<ProjectAssetType> assetTypeFromName(const QString& name) {
  // The count is written out here, so a new asset type needs this number changed together with the
  // name table and allAssetTypes.
  for (int i = 0; i < 5; ++i)
    if (name == QLatin1String(kTypeNames[i])) return static_cast<ProjectAssetType>(i);
  return std::nullopt;
}

// completed() walks this list to find missing types, so a type left out here would never get its
// default entry. The list is built once and shared by reference.
const QList<ProjectAssetType>& allAssetTypes() {
  static const QList<ProjectAssetType> all = {ProjectAssetType::protagonist, ProjectAssetType::worldRules,
                                              ProjectAssetType::outline, ProjectAssetType::openingScene,
                                              ProjectAssetType::firstChapter};
  return all;
}

// The keys are in camel case, unlike the protocol's own records, and fromJson looks for exactly
// these. updatedAt is already text in UTC with milliseconds, since defaultFor, fromJson and
// updatedList all set it in that form.
Json ProjectAsset::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["projectId"] = toStd(projectId);
  j["type"] = toStd(assetTypeName(type));
  j["title"] = toStd(title);
  j["storagePath"] = toStd(storagePath);
  j["revision"] = revision;
  j["source"] = toStd(assetSourceName(source));
  j["state"] = toStd(assetStateName(state));
  j["updatedAt"] = toStd(updatedAt);
  return j;
}

namespace {

MutationError badRecord(const QString& what) {
  return MutationError(QStringLiteral("创作资产记录读不出来：") + what, MutationErrorCode::storageFailure);
}

// A required text field, or the failure naming it.
std::optional<MutationError> requiredText(const Json& j, const char* key, QString* out) {
  // The field must be there and be a text; null and numbers fail, while an empty text passes. The
  // output is written only on success.
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string())
    return badRecord(QStringLiteral("缺少文本字段 ") + QLatin1String(key));
  *out = fromStd(it->get<std::string>());
  return std::nullopt;
}

// An optional enumeration field: absent gives the fallback, anything but one
// of the names fails.
template <typename E, size_t N>
std::optional<MutationError> optionalName(const Json& j, const char* key, const char* const (&names)[N], E* out) {
  // An absent key leaves the output untouched, so the fallback is whatever the new asset started
  // with. A null is present and no name, so it fails like any unknown value.
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_string()) {
    const QString name = fromStd(it->get<std::string>());
    // N is deduced from the table passed in, so the search covers exactly that table without a
    // separate count.
    for (size_t i = 0; i < N; ++i) {
      if (name == QLatin1String(names[i])) {
        *out = static_cast<E>(i);
        return std::nullopt;
      }
    }
  }
  return badRecord(QLatin1String(key) + QStringLiteral(" 的取值不认识：") + QString::fromUtf8(dumpJson(*it)));
}

}  // namespace

MutationResult<ProjectAsset> ProjectAsset::fromJson(const Json& j) {
  using R = MutationResult<ProjectAsset>;
  if (!j.is_object()) return R::failure(badRecord(QStringLiteral("不是一个对象")));
  ProjectAsset a;
  QString type;
  QString updatedAt;
  // Pairs each required key with the place its text goes and stops at the first one that fails.
  // The type and the time go to local variables because they still have to be converted and
  // checked below.
  for (const auto& [key, field] : {std::pair{"id", &a.id}, std::pair{"projectId", &a.projectId}, std::pair{"type", &type},
                                   std::pair{"title", &a.title}, std::pair{"storagePath", &a.storagePath},
                                   std::pair{"updatedAt", &updatedAt}}) {
    if (std::optional<MutationError> e = requiredText(j, key, field)) return R::failure(*e);
  }
  const std::optional<ProjectAssetType> known = assetTypeFromName(type);
  if (!known) return R::failure(badRecord(QStringLiteral("type 的取值不认识：") + type));
  a.type = *known;
  if (const auto it = j.find("revision"); it != j.end()) {
    // Only a whole number passes: 3 is accepted, while "3", 1.5 and also 2.0 are refused. Without
    // the key the revision keeps its initial value.
    if (!it->is_number_integer()) return R::failure(badRecord(QStringLiteral("revision 不是整数：") + QString::fromUtf8(dumpJson(*it))));
    a.revision = it->get<int64_t>();
  }
  if (std::optional<MutationError> e = optionalName(j, "source", kSourceNames, &a.source)) return R::failure(*e);
  if (std::optional<MutationError> e = optionalName(j, "state", kStateNames, &a.state)) return R::failure(*e);
  const std::optional<MicroTime> at = MicroTime::parseIso(updatedAt);
  if (!at) return R::failure(badRecord(QStringLiteral("updatedAt 不是时间：") + updatedAt));
  // The time is written out again from its parsed value, so the field has one form whatever form
  // the file used.
  a.updatedAt = at->toIsoUtcMillis();
  return R::success(std::move(a));
}

// Builds the same entry each time for the same novel and type, so nothing depends on when it is
// called. The id is derived from both: novel "p1" and the outline give "asset:p1:outline", and
// updatedList later finds the entry by that id.
ProjectAsset ProjectAsset::defaultFor(const QString& projectId, ProjectAssetType type) {
  ProjectAsset a;
  a.id = QStringLiteral("asset:") + projectId + u':' + assetTypeName(type);
  a.projectId = projectId;
  a.type = type;
  // A fixed time marks an entry that has not been changed yet; updatedList replaces it with the
  // current time at the first update.
  a.updatedAt = QStringLiteral("1970-01-01T00:00:00.000Z");
  switch (type) {
    case ProjectAssetType::protagonist:
      a.title = layout::charactersFileName();
      a.storagePath = layout::materialFile(a.title);
      break;
    case ProjectAssetType::worldRules:
      a.title = layout::worldFileName();
      a.storagePath = layout::materialFile(a.title);
      break;
    case ProjectAssetType::outline:
      a.title = layout::outlineFileName();
      a.storagePath = layout::materialFile(a.title);
      break;
    case ProjectAssetType::openingScene:
      a.title = layout::chapterOutlineFileName();
      a.storagePath = layout::materialFile(a.title);
      break;
    case ProjectAssetType::firstChapter:
      // The other types use their file name as title and derive the path from it. Here the path is
      // that of chapter 1 and the title is a fixed text, so the two are set independently.
      a.storagePath = layout::chapterFilePath(1);
      a.title = QStringLiteral("第一章");
      break;
  }
  return a;
}

// ---- ProjectMetaLocator --------------------------------------------------------

ProjectMetaLocator::ProjectMetaLocator(std::shared_ptr<ProjectRegistryReader> registry)
    : registry_(std::move(registry)) {}

// Runs at every lookup of the meta folder, so it must be harmless to repeat. If only the old
// folder exists it is renamed as a whole, and the next call returns at once. If both exist,
// entries are moved one by one and those already in the new folder win: with an old a.json and
// assets.json and a new assets.json, only a.json moves. The old folder itself then stays.
void ProjectMetaLocator::migrateLegacyFolder(const QString& projectFolder) {
  const QString legacy = joinPath(projectFolder, QStringLiteral("project_meta"));
  const QString current = joinPath(projectFolder, QStringLiteral(".project_meta"));
  if (!QFileInfo(legacy).isDir()) return;
  if (!QFileInfo::exists(current)) {
    QDir().rename(legacy, current);  // a failure leaves both where they are
    return;
  }
  const QDir from(legacy);
  // Qt leaves out hidden and system entries unless asked, and they would then stay behind in the
  // old folder. The names are collected before the first move, so the renames do not disturb the
  // loop.
  for (const QString& name : from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = joinPath(current, name);
    // exists() follows links and reports a link with no target as missing. The second check keeps
    // such a link from being taken for a free name.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) continue;
    QDir().rename(joinPath(legacy, name), target);
  }
}

// A missing registry, an unknown novel, an entry that could not be read and a blank folder all
// give the same NOT_FOUND. An error of the registry itself is passed on unchanged, so the caller
// can tell a failed lookup from an absent novel.
MutationResult<QString> ProjectMetaLocator::metaFolder(const QString& projectId) const {
  const MutationError notFound(QStringLiteral("Project not found: ") + projectId, QStringLiteral("NOT_FOUND"));
  if (!registry_) return MutationResult<QString>::failure(notFound);
  MutationResult<std::optional<RegisteredProjectEntry>> found = registry_->findProject(projectId);
  if (found.isFailure()) return MutationResult<QString>::failure(*found.errorOrNull());
  if (!found.value() || found.value()->readError) return MutationResult<QString>::failure(notFound);
  const QString folder = trimmed(found.value()->rootPath);
  if (folder.isEmpty()) return MutationResult<QString>::failure(notFound);
  // Must come before mkpath: once .project_meta exists, the old folder can no longer be renamed in
  // one step and would have to be merged entry by entry.
  migrateLegacyFolder(folder);
  const QString meta = joinPath(folder, QStringLiteral(".project_meta"));
  QDir().mkpath(meta);
  return MutationResult<QString>::success(meta);
}

MutationResult<std::optional<Json>> ProjectMetaLocator::readMetaJson(const QString& projectId,
                                                                    const QString& fileName) const {
  using R = MutationResult<std::optional<Json>>;
  MutationResult<QString> folder = metaFolder(projectId);
  if (folder.isFailure()) return R::failure(*folder.errorOrNull());
  QFile f(joinPath(folder.value(), fileName));
  // A file that cannot be opened, or that holds no JSON object, counts as having no data and is
  // not an error. Only a novel that cannot be resolved makes this method fail.
  if (!f.open(QIODevice::ReadOnly)) return R::success(std::nullopt);
  std::optional<Json> j = parseJson(f.readAll());
  if (!j || !j->is_object()) return R::success(std::nullopt);
  return R::success(std::move(j));
}

// ---- ProjectAssetRepository ------------------------------------------------------

ProjectAssetRepository::ProjectAssetRepository(std::shared_ptr<MutationProtocol> protocol,
                                               std::shared_ptr<ProjectRegistryReader> registry)
    : protocol_(std::move(protocol)), locator_(std::move(registry)) {}

MutationResult<ProjectAssetsLoad> ProjectAssetRepository::load(const QString& projectId) const {
  using R = MutationResult<ProjectAssetsLoad>;
  MutationResult<std::optional<Json>> read = locator_.readMetaJson(projectId, QStringLiteral("assets.json"));
  if (read.isFailure()) return R::failure(*read.errorOrNull());
  ProjectAssetsLoad out;
  if (!read.value()) return R::success(out);
  const Json& top = *read.value();
  // Points into the JSON held by `read`, which lives until the end of the method, so no part of it
  // is copied.
  const Json* source = &top;
  // Two shapes are accepted. An envelope such as revision 7 with a payload object gives the assets
  // from the payload and revision 7; a plain object with "assets" at the top is read directly and
  // leaves the revision at its initial value.
  auto payload = top.find("payload");
  if (payload != top.end() && payload->is_object()) {
    source = &*payload;
    auto rev = top.find("revision");
    if (rev != top.end() && rev->is_number_integer()) out.revision = rev->get<int64_t>();
  }
  MutationResult<QList<ProjectAsset>> assets = parseAssets(*source);
  if (const MutationError* e = assets.errorOrNull()) return R::failure(*e);
  out.assets = assets.takeValue();
  return R::success(std::move(out));
}

// A missing list means no assets, but one bad entry fails the whole list. Skipping it would lose
// it for good, because the next write stores the complete list that was read.
MutationResult<QList<ProjectAsset>> ProjectAssetRepository::parseAssets(const Json& payload) {
  using R = MutationResult<QList<ProjectAsset>>;
  QList<ProjectAsset> out;
  if (!payload.is_object()) return R::success(out);
  const auto list = payload.find("assets");
  if (list == payload.end() || !list->is_array()) return R::success(out);
  for (const Json& e : *list) {
    MutationResult<ProjectAsset> a = ProjectAsset::fromJson(e);
    if (const MutationError* error = a.errorOrNull()) return R::failure(*error);
    out.append(a.takeValue());
  }
  return R::success(std::move(out));
}

// Builds the envelope that load() takes apart again: the revision outside and the list under
// "assets" in the payload.
QString ProjectAssetRepository::fileTextFor(const QList<ProjectAsset>& assets, int64_t revision) {
  Json list = Json::array();
  for (const ProjectAsset& a : assets) list.push_back(a.toJson());
  Json payload = Json::object();
  payload["assets"] = std::move(list);
  return CanonicalEnvelope::make(revision, std::move(payload)).canonicalText();
}

ChangeRequest ProjectAssetRepository::requestFor(const QString& projectId, const QList<ProjectAsset>& assets,
                                                 int64_t expectedRevision) {
  ChangeRequest r;
  r.projectId = projectId;
  r.origin = ChangeOrigin::userUi;
  r.action = ChangeAction::replaceAsset;
  r.target = {QString::fromLatin1(kTargetPath), QStringLiteral("project_asset")};
  r.baseRevision = expectedRevision;
  // The request is based on the revision that was read, while the new text already carries the
  // following one. With 4 as expected revision the base is 4 and the file says 5, which the next
  // load() returns. If the two drifted apart, later updates would compare against the wrong
  // number.
  r.payload = fileTextFor(assets, expectedRevision + 1);
  return r;
}

// Proposes, approves and commits on the calling thread and returns when that is finished. The
// receipt is dropped; the caller learns only of success or failure.
VoidResult ProjectAssetRepository::writeNow(const QString& projectId, const QList<ProjectAsset>& assets,
                                            int64_t expectedRevision) const {
  MutationResult<CommitReceipt> r = protocol_->applyUserEditNow(requestFor(projectId, assets, expectedRevision));
  if (r.isFailure()) return VoidResult::failure(*r.errorOrNull());
  return VoidResult::success();
}

// The arguments are taken by value because the coroutine may be suspended after the caller's own
// variables are gone.
QCoro::Task<VoidResult> ProjectAssetRepository::write(QString projectId, QList<ProjectAsset> assets,
                                                      int64_t expectedRevision) const {
  ChangeRequest request = requestFor(projectId, assets, expectedRevision);
  auto task = protocol_->applyUserEdit(std::move(request));
  MutationResult<CommitReceipt> r = co_await std::move(task);
  if (r.isFailure()) co_return VoidResult::failure(*r.errorOrNull());
  co_return VoidResult::success();
}

// The shared first half of updateNow and update: it reads the stored list, puts the changed asset
// in place and returns the complete list to write together with the entry as it will be stored.
// Nothing is written here.
MutationResult<std::pair<QList<ProjectAsset>, ProjectAsset>> ProjectAssetRepository::updatedList(
    const ProjectAsset& asset, int64_t expectedRevision, int64_t* currentRevision) const {
  using R = MutationResult<std::pair<QList<ProjectAsset>, ProjectAsset>>;
  MutationResult<ProjectAssetsLoad> loaded = load(asset.projectId);
  if (const MutationError* e = loaded.errorOrNull()) return R::failure(*e);
  *currentRevision = loaded.value().revision;
  // Stops an update made from an outdated list before anything is proposed. A caller that read
  // revision 3 while the file is at 4 gets REVISION_CONFLICT with both numbers, and has to load
  // again.
  if (*currentRevision != expectedRevision) {
    return R::failure(MutationError(QStringLiteral("REVISION_CONFLICT: assets.json expected revision=%1 actual=%2")
                                        .arg(expectedRevision)
                                        .arg(*currentRevision),
                                    MutationErrorCode::revisionConflict));
  }
  QList<ProjectAsset> assets = loaded.value().assets;
  const auto found = std::find_if(assets.begin(), assets.end(), [&](const ProjectAsset& a) { return a.id == asset.id; });
  if (found == assets.end())
    return R::failure(MutationError(QStringLiteral("Unknown project asset: ") + asset.id, QStringLiteral("NOT_FOUND")));
  // Everything comes from the caller's asset except the revision and the time. The revision counts
  // on from the stored entry, so a stored 2 becomes 3 whatever number the caller's copy holds.
  // This is the asset's own count, separate from the revision of the file.
  ProjectAsset stored = asset;
  stored.revision = found->revision + 1;
  stored.updatedAt = MicroTime::now().toIsoUtcMillis();
  *found = stored;
  return R::success({std::move(assets), std::move(stored)});
}

MutationResult<ProjectAsset> ProjectAssetRepository::updateNow(const ProjectAsset& asset,
                                                               int64_t expectedRevision) const {
  using R = MutationResult<ProjectAsset>;
  int64_t current = 0;
  auto updated = updatedList(asset, expectedRevision, &current);
  if (const MutationError* e = updated.errorOrNull()) return R::failure(*e);
  // `current` equals expectedRevision by now, since updatedList refuses any difference, and it
  // becomes the base revision of the change.
  const VoidResult written = writeNow(asset.projectId, updated.value().first, current);
  if (const MutationError* e = written.errorOrNull()) return R::failure(*e);
  return R::success(updated.value().second);
}

QCoro::Task<MutationResult<ProjectAsset>> ProjectAssetRepository::update(ProjectAsset asset,
                                                                         int64_t expectedRevision) const {
  using R = MutationResult<ProjectAsset>;
  int64_t current = 0;
  // Loading and checking still happen before the first suspension, on the calling thread; only the
  // write is awaited.
  auto updated = updatedList(asset, expectedRevision, &current);
  if (const MutationError* e = updated.errorOrNull()) co_return R::failure(*e);
  auto writing = write(asset.projectId, updated.value().first, current);
  const VoidResult written = co_await std::move(writing);
  if (const MutationError* e = written.errorOrNull()) co_return R::failure(*e);
  co_return R::success(updated.value().second);
}

// Marks the world rules as written by the AI and editable. The caller gets no result: failures and
// exceptions end in the log. The repository is held as a shared pointer by value, so it stays
// alive while the coroutine is suspended.
QCoro::Task<void> refreshWorldRulesAsset(std::shared_ptr<const ProjectAssetRepository> repository, QString projectId) {
  const QString prefix = QStringLiteral("[world-rules] ");
  const QString failed = QStringLiteral("资产状态刷新失败：");
  if (!repository || projectId.isEmpty()) co_return;
  try {
    // Comes first so that the entry exists even in a novel whose asset list was never written.
    auto listing = repository->ensureInitialized(projectId);
    const MutationResult<QList<ProjectAsset>> assets = co_await std::move(listing);
    if (const MutationError* e = assets.errorOrNull()) {
      logLine(prefix, failed + e->message());
      co_return;
    }
    // A reference into `assets`, which stays in the coroutine for its whole run, so `world`
    // remains valid across the later steps.
    const QList<ProjectAsset>& list = assets.value();
    const auto world = std::find_if(list.begin(), list.end(),
                                    [](const ProjectAsset& a) { return a.type == ProjectAssetType::worldRules; });
    if (world == list.end()) co_return;
    // ensureInitialized returns only the list, and may itself have just written the file. The
    // file's revision is therefore read afresh here, as update() refuses any other.
    const MutationResult<ProjectAssetsLoad> now = repository->load(projectId);
    if (const MutationError* e = now.errorOrNull()) {
      logLine(prefix, failed + e->message());
      co_return;
    }
    ProjectAsset changed = *world;
    changed.source = ProjectAssetSource::ai;
    changed.state = ProjectAssetState::editable;
    auto updating = repository->update(std::move(changed), now.value().revision);
    const MutationResult<ProjectAsset> stored = co_await std::move(updating);
    if (const MutationError* e = stored.errorOrNull()) logLine(prefix, failed + e->message());
  } catch (const MutationError& e) {
    logLine(prefix, failed + e.message());
  } catch (const std::exception& e) {
    logLine(prefix, failed + QString::fromUtf8(e.what()));
  }
}

namespace {

// The loaded list completed with the default of every missing type and
// sorted by type; `missing` tells whether anything was added.
QList<ProjectAsset> completed(const QString& projectId, QList<ProjectAsset> assets, bool* missing) {
  *missing = false;
  // A list holding only the outline gains the other four types with their defaults and reports
  // `missing`. Existing entries are never changed or dropped.
  for (ProjectAssetType t : allAssetTypes()) {
    const bool has = std::any_of(assets.begin(), assets.end(), [t](const ProjectAsset& a) { return a.type == t; });
    if (!has) {
      assets.append(ProjectAsset::defaultFor(projectId, t));
      *missing = true;
    }
  }
  // The sort is stable, so two entries of the same type keep the order in which they were stored.
  std::stable_sort(assets.begin(), assets.end(),
                   [](const ProjectAsset& a, const ProjectAsset& b) { return int(a.type) < int(b.type); });
  return assets;
}

// Adds context to the message but keeps the code and kind, so a caller can still tell a revision
// conflict from a storage failure.
MutationError initFailure(const MutationError& e) {
  return MutationError(QStringLiteral("MutationProtocol failed to initialize overview assets: ") + e.message(), e.code(),
                       e.kind());
}

}  // namespace

MutationResult<QList<ProjectAsset>> ProjectAssetRepository::ensureInitializedNow(const QString& projectId) const {
  using R = MutationResult<QList<ProjectAsset>>;
  MutationResult<ProjectAssetsLoad> loaded = load(projectId);
  if (loaded.isFailure()) return R::failure(initFailure(*loaded.errorOrNull()));
  bool missing = false;
  QList<ProjectAsset> assets = completed(projectId, loaded.value().assets, &missing);
  // The file is written only when a default was added, so calling this again on a complete list is
  // just a read. The revision from the same load is the base of the write.
  if (missing) {
    VoidResult w = writeNow(projectId, assets, loaded.value().revision);
    if (w.isFailure()) return R::failure(initFailure(*w.errorOrNull()));
  }
  return R::success(assets);
}

// Follows the same steps as ensureInitializedNow, except that the write is awaited. A change to
// one has to be made in the other as well.
QCoro::Task<MutationResult<QList<ProjectAsset>>> ProjectAssetRepository::ensureInitialized(QString projectId) const {
  using R = MutationResult<QList<ProjectAsset>>;
  MutationResult<ProjectAssetsLoad> loaded = load(projectId);
  if (loaded.isFailure()) co_return R::failure(initFailure(*loaded.errorOrNull()));
  bool missing = false;
  QList<ProjectAsset> assets = completed(projectId, loaded.value().assets, &missing);
  if (missing) {
    auto task = write(projectId, assets, loaded.value().revision);
    VoidResult w = co_await std::move(task);
    if (w.isFailure()) co_return R::failure(initFailure(*w.errorOrNull()));
  }
  co_return R::success(assets);
}

// ---- creation assets ------------------------------------------------------------

AssetFileState assetFileState(const QString& projectFolder, const QString& storagePath) {
  // The storage path comes from a file the writer (or a sync) may have
  // changed: it is read only when it stays inside the novel.
  const std::optional<QString> path = confinedPath(projectFolder, storagePath);
  // A path that leads out of the novel, a missing file and a folder all give the same default
  // state, so the caller sees no difference between them.
  if (!path || !QFileInfo(*path).isFile()) return {};
  QFile f(*path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return {true, countWords(QString::fromUtf8(f.readAll()))};
}

// Combines the stored assets with what is on disk. It can write as well as read, because
// ensureInitializedNow stores the defaults of missing types first.
MutationResult<CreationAssetsSnapshot> loadCreationAssets(const ProjectAssetRepository& repository,
                                                          const RegisteredProjectEntry& project,
                                                          const LastChapterFinder& findLastChapter) {
  using R = MutationResult<CreationAssetsSnapshot>;
  MutationResult<QList<ProjectAsset>> assets = repository.ensureInitializedNow(project.id);
  if (assets.isFailure()) return R::failure(*assets.errorOrNull());
  CreationAssetsSnapshot out;
  out.assets = assets.value();
  const QString folder = trimmed(project.rootPath);
  if (findLastChapter) out.lastChapter = findLastChapter(folder);
  if (out.lastChapter) {
    // Only the snapshot is changed: its firstChapter entry takes the name and path of the chapter
    // that was found, while assets.json keeps what it had. Without a finder or a chapter the
    // stored entry is shown.
    for (ProjectAsset& a : out.assets) {
      if (a.type != ProjectAssetType::firstChapter) continue;
      a.title = out.lastChapter->fileName;
      a.storagePath = out.lastChapter->relativePath;
    }
  }
  // Must follow the replacement above, so that the word count belongs to the chapter the snapshot
  // names and not to the stored path.
  for (const ProjectAsset& a : out.assets) out.fileStates.insert(int(a.type), assetFileState(folder, a.storagePath));
  return R::success(std::move(out));
}

}  // namespace pnd
