/*
 * Keeps skills as folders under one root and does the file work for listing, editing, installing
 * and removing them. The operations that turn a skill id into a path validate the id first and get
 * the root from resolveRootNow, which settles root_ on first use and recreates a missing folder.
 * Both package installs end in installNow, which verifies, stages, backs up, swaps and then
 * announces through notifyInstalled. installedNames_ is filled by initialize and afterwards
 * follows installs and removals. Folder scans for the listings run on a worker thread; the other
 * coroutines here do their disk work on the calling thread.
 */
#include "skills/skill_store.h"

#include "core/log.h"
#include "core/micro_time.h"
#include "core/paths.h"
#include "core/text.h"
#include "skills/skill_document.h"
#include "skills/skill_enable_prefs.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

// The resources live in this static library; naming them here keeps the
// linker from dropping them.
static void initSkillResources() { Q_INIT_RESOURCE(skills_assets); }

namespace pnd {
namespace {

const QString kStoreLog = QStringLiteral("SkillStore: ");

// The parameter name travels as the error's second argument, so a caller can tell a bad skillId
// from a bad relPath without reading the message.
MutationError invalidArgument(const char* name, const QString& message) {
  return MutationError(message, QString::fromLatin1(name));
}

// Every readable SKILL.md of the root as a document, in folder-name order;
// empty, unreadable and unparsable ones are left out.
QList<SkillDocument> scanSkillDocuments(const QString& root) {
  QList<SkillDocument> docs;
  for (const QString& name : listSkillFolderNames(root)) {
    // The try sits inside the loop so that a SkillFormatError costs one folder its row and the
    // scan goes on with the next name.
    try {
      const auto text = readSkillMarkdown(joinPath(root, name), kStoreLog);
      if (!text || trimmed(*text).isEmpty()) continue;
      docs.append(parseSkillDocument(*text, name));
    } catch (const SkillFormatError&) {
      // Left out of the listing; nothing is repaired.
    }
  }
  return docs;
}

// Compares code units, so "Zeta" sorts before "alpha". The sort is stable: rows with equal names
// stay in the folder-name order the scan gave them.
template <typename Row>
void sortByName(QList<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
}

// The set has its own order, so the same failures give the same text whatever order they were
// found in.
QString failureNames(const std::set<SkillVerificationFailure>& failures) {
  QStringList names;
  for (SkillVerificationFailure f : failures) names.append(valueName(f));
  return names.join(QStringLiteral(", "));
}

}  // namespace

// The keys are snake_case, except that builtIn is written as "builtin". Tags are an array even
// when there are none, and an untouched version is the string "null", not a JSON null.
Json SkillMarketEntry::toJson() const {
  Json tagList = Json::array();
  for (const QString& t : tags) tagList.push_back(toStd(t));
  Json out = Json::object();
  out["id"] = toStd(id);
  out["name"] = toStd(name);
  out["description"] = toStd(description);
  out["author"] = toStd(author);
  out["version"] = toStd(version);
  out["category"] = toStd(category);
  out["download_url"] = toStd(downloadUrl);
  out["tags"] = std::move(tagList);
  out["download_count"] = downloadCount;
  out["builtin"] = builtIn;
  return out;
}

// Each id is used twice: as the folder name under assets/skills and the root when seeding, and as
// the value that marks a LocalSkillSummary as built in. Changing one changes both.
const QStringList& assetSkillIds() {
  static const QStringList ids{QStringLiteral("skill-create-optimize"), QStringLiteral("ai_1790320269975")};
  return ids;
}

// Each id is the folder name both in the resources and in the root, which is why initialize can
// look it up in installedNames_ directly.
const QStringList& communitySkillIds() {
  static const QStringList ids{QStringLiteral("smart-continuation"), QStringLiteral("style-distiller"),
                               QStringLiteral("inspiration-seed")};
  return ids;
}

SkillAssetReader programSkillAssets() {
  return [](const QString& resourcePath) -> std::optional<QString> {
    // The static runs the registration once, at the first read of an asset; it has to come before
    // the open below, or the resource path would not be found.
    static const bool ready = (initSkillResources(), true);
    Q_UNUSED(ready);
    QFile file(QStringLiteral(":/") + resourcePath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
  };
}

// Empty documents and assets functions are replaced here, so the methods call them unchecked.
// renameFolder_ may stay empty and is tested at its one use. A blank configured root leaves root_
// unset, which puts the choice off to resolveRootNow; any other is stored untrimmed.
SkillStore::SkillStore(std::optional<QString> configuredRoot, Options options, QObject* parent)
    : QObject(parent),
      documents_(options.documents ? std::move(options.documents) : DocumentsLookup(platformDocumentsFolder)),
      assets_(options.assets ? std::move(options.assets) : programSkillAssets()),
      renameFolder_(std::move(options.renameFolder)) {
  if (configuredRoot && !trimmed(*configuredRoot).isEmpty()) root_ = *configuredRoot;
}

MutationResult<QString> SkillStore::resolveRootNow() {
  using Result = MutationResult<QString>;
  if (!root_) {
    const QString folder = QString::fromUtf16(kSkillsFolderName);
    if (const auto docs = documents_()) {
      root_ = *docs + u'/' + folder;
    } else if (const auto again = documents_()) {
      root_ = normalizePathKeepingUncPrefix(joinPath(*again, folder));
    } else {
      return Result::failure(MutationError(QStringLiteral("找不到文稿（Documents）文件夹，无法确定 skill 保存位置")));
    }
  }
  // Checked on every call, so a root deleted while the program runs comes back as an empty folder.
  // When creation fails root_ stays set, and the next call tries the same path again.
  if (!QFileInfo(*root_).isDir() && !QDir().mkpath(*root_))
    return Result::failure(MutationError(QStringLiteral("无法创建 skill 文件夹：") + *root_));
  return Result::success(*root_);
}

QCoro::Task<MutationResult<QString>> SkillStore::resolveRoot() { co_return resolveRootNow(); }

// The same path is a no-op and keeps installedNames_. A new one is neither created nor scanned
// here: resolveRootNow creates it on the next use, and installedNames_ stays empty until
// initialize or an install fills it.
void SkillStore::setRoot(const QString& path) {
  if (root_ && samePath(*root_, path)) return;
  root_ = path;
  installedNames_.clear();
}

// Ends at the first failed write; community skills written before it stay on disk and in
// installedNames_. No changed signal goes out for them, so a loader has to read the root after
// this, as prepareSkillServices does.
QCoro::Task<VoidResult> SkillStore::initialize() {
  const auto root = resolveRootNow();
  if (const auto* e = root.errorOrNull()) co_return VoidResult::failure(*e);
  const QStringList names = listSkillFolderNames(root.value());
  installedNames_ = QSet<QString>(names.begin(), names.end());
  // The community skills come from the program's resources only: a
  // "community/skills" tree in whatever folder the program was started from
  // is someone else's text and is never copied into the writer's skills.
  for (const QString& id : communitySkillIds()) {
    // A name already in the root is left alone, so a community skill the writer has edited is not
    // overwritten at the next start.
    if (installedNames_.contains(id)) continue;
    const auto text = assets_(QStringLiteral("community/skills/") + id + QStringLiteral("/SKILL.md"));
    if (!text) continue;
    const QString target = joinPath(root.value(), id, QString::fromUtf16(kSkillFileName));
    if (const auto error = writeSkillBytes(target, text->toUtf8(), kStoreLog))
      co_return VoidResult::failure(MutationError(QStringLiteral("写不进社区 skill ") + id + QStringLiteral("：") + *error));
    installedNames_.insert(id);
  }
  co_return VoidResult::success();
}

QCoro::Task<void> seedBundledSkills(QString root, SkillAssetReader assets) {
  if (trimmed(root).isEmpty()) co_return;
  if (!assets) assets = programSkillAssets();
  for (const QString& id : assetSkillIds()) {
    const QString target = joinPath(root, id, QString::fromUtf16(kSkillFileName));
    // exists() follows links and is false for a dangling one; the second test catches that case,
    // so nothing is written through the link. The file is tested, not the folder: a folder lacking
    // SKILL.md still gets it.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) continue;
    const auto text = assets(QStringLiteral("assets/skills/") + id + QStringLiteral("/SKILL.md"));
    if (!text || trimmed(*text).isEmpty()) continue;
    // A failure of one skill leaves the other to be seeded.
    writeSkillBytes(target, text->toUtf8(), kStoreLog);
  }
}

QCoro::Task<QList<SkillMarketEntry>> SkillStore::listStoreSkills() {
  const auto root = resolveRootNow();
  if (root.isFailure()) co_return QList<SkillMarketEntry>{};
  const QString folder = root.value();
  // The lambda holds a copy of the path and no pointer to the store, and nothing after the wait
  // touches a member.
  auto scanning = QtConcurrent::run([folder] { return scanSkillDocuments(folder); });
  const QList<SkillDocument> docs = co_await std::move(scanning);
  QList<SkillMarketEntry> rows;
  for (const SkillDocument& d : docs) {
    SkillMarketEntry row;
    row.id = d.id;
    row.name = d.name;
    row.description = d.description;
    // Here only the super engine's id counts as built in; listLocalSkillSummaries marks the asset
    // skills instead. Fields not set keep the defaults of SkillMarketEntry.
    row.builtIn = d.id == u"flow-super-engine";
    rows.append(row);
  }
  sortByName(rows);
  co_return rows;
}

QCoro::Task<std::optional<QString>> currentSkillsRoot(SkillStore* store) {
  if (!store) co_return std::nullopt;
  const auto root = store->resolveRootNow();
  if (root.isFailure()) co_return std::nullopt;
  co_return root.value();
}

QCoro::Task<QList<LocalSkillSummary>> listLocalSkillSummaries(SkillStore* store) {
  // The store may be destroyed while this coroutine is suspended. The guard is tested after the
  // first wait, the lookup is taken from the store right after that, and later steps use only
  // locals.
  QPointer<SkillStore> guard(store);
  auto resolving = currentSkillsRoot(store);
  const std::optional<QString> root = co_await std::move(resolving);
  if (!root || !guard) co_return QList<LocalSkillSummary>{};
  SkillEnablePrefs prefs(store->documentsLookup());
  const QString folder = *root;
  auto scanning = QtConcurrent::run([folder] { return scanSkillDocuments(folder); });
  const QList<SkillDocument> docs = co_await std::move(scanning);
  // The switches must be loaded before the isOn calls below. This is a separate SkillEnablePrefs,
  // not the registry's, so the rows show what is on disk.
  auto loading = prefs.ensureLoaded();
  co_await std::move(loading);
  QList<LocalSkillSummary> rows;
  for (const SkillDocument& d : docs) {
    LocalSkillSummary row;
    row.id = d.id;
    // A blank name falls back to the id before sorting, so the row is placed by the text it shows.
    row.name = trimmed(d.name).isEmpty() ? d.id : trimmed(d.name);
    row.description = d.description;
    row.enabled = prefs.isOn(d.id);
    row.builtIn = assetSkillIds().contains(d.id);
    rows.append(row);
  }
  sortByName(rows);
  co_return rows;
}

// Only the id is checked, so the returned folder need not exist.
QCoro::Task<MutationResult<QString>> SkillStore::skillFolder(QString id) {
  using Result = MutationResult<QString>;
  const auto valid = validateSkillId(id);
  if (!valid) co_return Result::failure(invalidArgument("skillId", QStringLiteral("不是合法的 skill id")));
  const auto root = resolveRootNow();
  if (root.isFailure()) co_return root;
  co_return Result::success(joinPath(root.value(), *valid));
}

QCoro::Task<VoidResult> SkillStore::writeSkillFile(QString id, QString relPath, QString text) {
  const auto validId = validateSkillId(id);
  if (!validId) co_return VoidResult::failure(invalidArgument("skillId", QStringLiteral("不是合法的 skill id")));
  const auto validPath = validateSkillRelativePath(relPath);
  if (!validPath) co_return VoidResult::failure(invalidArgument("relPath", QStringLiteral("不是合法的 skill 内相对路径")));
  const auto root = resolveRootNow();
  if (const auto* e = root.errorOrNull()) co_return VoidResult::failure(*e);
  // The second check on relPath: the first judged its text alone, this one judges where it lands
  // once joined to the skill's folder.
  const auto file = confinedPath(joinPath(root.value(), *validId), *validPath);
  if (!file) co_return VoidResult::failure(invalidArgument("relPath", QStringLiteral("跑到 skill 目录外面去了")));
  // The reader drops a byte-order mark; a file that had one keeps it.
  static const QByteArray kBom("\xEF\xBB\xBF");
  QByteArray bytes = text.toUtf8();
  {
    // The inner block closes the old file before it is rewritten. A new file, or one shorter than
    // three bytes, does not match and gets no mark.
    QFile old(*file);
    if (old.open(QIODevice::ReadOnly) && old.read(kBom.size()) == kBom) bytes.prepend(kBom);
  }
  if (const auto error = writeSkillBytes(*file, bytes, kStoreLog))
    co_return VoidResult::failure(MutationError(QStringLiteral("保存失败：") + *error));
  co_return VoidResult::success();
}

// A bad id, a bad path, a missing file, a folder and undecodable text all give none; the caller
// cannot tell them apart.
QCoro::Task<std::optional<QString>> SkillStore::readSkillTextFile(QString id, QString relPath) {
  const auto validId = validateSkillId(id);
  const auto validPath = validateSkillRelativePath(relPath);
  if (!validId || !validPath) co_return std::nullopt;
  const auto root = resolveRootNow();
  if (root.isFailure()) co_return std::nullopt;
  const auto file = confinedPath(joinPath(root.value(), *validId), *validPath);
  if (!file || !QFileInfo(*file).isFile()) co_return std::nullopt;
  QFile f(*file);
  if (!f.open(QIODevice::ReadOnly)) co_return std::nullopt;
  // A file that is not UTF-8 would come back altered if edited and saved.
  co_return decodeStrictUtf8(f.readAll());
}

QCoro::Task<QStringList> SkillStore::listSkillTextFiles(QString id) {
  const auto validId = validateSkillId(id);
  if (!validId) co_return QStringList{};
  const auto root = resolveRootNow();
  if (root.isFailure()) co_return QStringList{};
  const QString folder = joinPath(root.value(), *validId);
  if (!QFileInfo(folder).isDir()) co_return QStringList{};
  static const QStringList kTextSuffixes{QStringLiteral(".md"), QStringLiteral(".txt"), QStringLiteral(".json"),
                                         QStringLiteral(".yaml"), QStringLiteral(".yml")};
  QStringList paths;
  const QDir base(folder);
  // Links are neither listed nor followed; hidden entries are skipped too.
  QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString rel = base.relativeFilePath(it.next()).replace(u'\\', u'/');
    const QStringList segments = rel.split(u'/');
    // Every segment is tested, so "a/.cache/x.md" is skipped for its folder although the file name
    // itself has no leading dot.
    if (std::any_of(segments.begin(), segments.end(), [](const QString& s) { return s.startsWith(u'.'); })) continue;
    // Only the two files installNow writes at the top of the skill are hidden;
    // "docs/manifest.json" is still listed.
    if (rel == u"manifest.json" || rel == u"install-metadata.json") continue;
    const QString& fileName = segments.last();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // "README" has no dot and gives -1, so it is dropped. "NOTES.MD" is kept, because the suffix
    // is lowered before the lookup.
    if (dot < 1 || !kTextSuffixes.contains(fileName.mid(dot).toLower())) continue;
    paths.append(rel);
  }
  std::sort(paths.begin(), paths.end());
  const QString skillFile = QString::fromUtf16(kSkillFileName);
  // Moved after the sort, since sorting would put names such as "A.md" ahead of it. The match is
  // exact in case.
  if (paths.removeOne(skillFile)) paths.prepend(skillFile);
  co_return paths;
}

// A missing, unreadable or unparsable record gives none as well. installNow relies on that: a
// folder without a readable record is refused, not replaced.
std::optional<SkillInstallRecord> SkillStore::readInstallRecordNow(const QString& id) {
  const auto validId = validateSkillId(id);
  if (!validId) return std::nullopt;
  const auto root = resolveRootNow();
  if (root.isFailure()) return std::nullopt;
  QFile file(joinPath(root.value(), *validId, QStringLiteral("install-metadata.json")));
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  const auto json = parseJson(file.readAll());
  if (!json) return std::nullopt;
  return SkillInstallRecord::fromJson(*json);
}

QCoro::Task<std::optional<SkillInstallRecord>> SkillStore::readInstallRecord(QString id) {
  co_return readInstallRecordNow(id);
}

// Checks and staging come first, so a refusal up to the backup leaves the installed folder as it
// was. The refuse helper logs the reason, and the caller gets only false.
bool SkillStore::installNow(const SkillPackageFiles& files, const SkillPackageManifest& manifest, const QString& sourceUri) {
  auto refuse = [&](const QString& why) {
    logLine(kStoreLog, QStringLiteral("安装 skill 没有完成，原来的文件夹保持不动"), manifest.skillId + QStringLiteral("：") + why);
    return false;
  };
  const auto id = validateSkillId(manifest.skillId);
  // The validated id must equal the manifest's own, because the manifest written into the folder
  // has to carry the folder's name.
  if (!id || *id != manifest.skillId) return refuse(QStringLiteral("不是合法的 skill id"));
  const auto previous = readInstallRecordNow(*id);
  const SkillVerificationResult verdict =
      SkillPackageVerifier(true).verify(previous ? std::optional<QString>(previous->version) : std::nullopt, manifest, files);
  if (!verdict.passes()) return refuse(QStringLiteral("校验没通过：") + failureNames(verdict.failures));
  const auto root = resolveRootNow();
  if (const auto* e = root.errorOrNull()) return refuse(e->message());
  const QString target = joinPath(root.value(), *id);
  // For id "notes" this is ".notes.staging", beside the target in the same root, so the swap is a
  // rename and not a copy across volumes.
  const QString staging = joinPath(root.value(), u'.' + *id + QStringLiteral(".staging"));

  // A refusal further down leaves its staging folder behind; clearing it first keeps those files
  // out of this install.
  if (!removeSkillTree(staging) || !QDir().mkpath(staging)) return refuse(QStringLiteral("准备暂存文件夹失败"));
  for (const auto& [path, bytes] : files) {
    // Backslashes become slashes before cleaning, so ".." is resolved in either style. With
    // staging "/r/.notes.staging", the path "a\..\..\x" cleans to "/r/x", which lies outside and
    // is refused.
    const QString dest = QDir::cleanPath(staging + u'/' + QString(path).replace(u'\\', u'/'));
    if (!isPathInside(staging, dest)) return refuse(QStringLiteral("文件路径越界：") + path);
    if (const auto error = writeSkillBytes(dest, bytes, kStoreLog)) return refuse(*error);
  }
  // Written after the package's files, so a "manifest.json" in the package is replaced by the one
  // generated here. The same goes for install-metadata.json below.
  if (const auto error = writeSkillBytes(joinPath(staging, QStringLiteral("manifest.json")), dumpJson(manifestJson(manifest)), kStoreLog))
    return refuse(*error);

  SkillInstallRecord record;
  record.skillId = *id;
  // The manifest's own version: the next install compares against it and
  // files its rollback copy under it.
  record.version = manifest.version;
  record.source = SkillInstallSource::distilled;
  record.sourceUri = sourceUri;
  record.signatureStatus = verdict.status;
  record.permissions = manifest.capabilities;
  // A first install has no previous record and is compared with an empty set.
  record.permissionDiff = permissionDiff(previous ? previous->permissions : std::set<QString>{}, manifest.capabilities);
  record.packageHash = packageHash(manifest);
  record.installedAt = MicroTime::now();
  record.packageState = SkillPackageState::development;
  if (const auto error = writeSkillBytes(joinPath(staging, QStringLiteral("install-metadata.json")), dumpJson(record.toJson()), kStoreLog))
    return refuse(*error);

  std::optional<QString> rollback;
  const QFileInfo targetInfo(target);
  if (targetInfo.exists() || targetInfo.isSymLink()) {
    // The community skills written by initialize have only a SKILL.md and no record, so a package
    // with one of their ids is refused while that folder stands.
    if (!previous) return refuse(QStringLiteral("已有同名文件夹，但没有可读的安装记录"));
    // The version comes from a file in the skill folder: it may only ever
    // name one folder below .rollback/<id>.
    if (!isUsableSkillFolderName(previous->version)) return refuse(QStringLiteral("安装记录里的版本号不能当文件夹名：") + previous->version);
    // Version "1.0" of "notes" goes to .rollback/notes/1.0. The copy must be complete before the
    // target is removed, because a failed swap is restored from it.
    rollback = joinPath(root.value(), QStringLiteral(".rollback"), *id + u'/' + previous->version);
    if (!copySkillTree(target, *rollback)) return refuse(QStringLiteral("备份旧版本失败"));
    if (!removeSkillTree(target)) return refuse(QStringLiteral("删除旧版本失败"));
  }
  const bool moved = renameFolder_ ? renameFolder_(staging, target) : QDir().rename(staging, target);
  if (!moved) {
    // The old version was taken away a moment ago: put it back, so a failed
    // swap never leaves the writer without the skill.
    if (rollback && !QFileInfo::exists(target)) copySkillTree(*rollback, target);
    return refuse(QStringLiteral("换上新版本失败"));
  }
  // Announced only after the swap, so a listener that reads the folder finds the new version.
  notifyInstalled(*id);
  return true;
}

QCoro::Task<bool> SkillStore::installPackage(SkillPackageFiles files, SkillPackageManifest manifest, QString sourceUri) {
  co_return installNow(files, manifest, sourceUri);
}

// Wraps one text as a one-file package. The hash is taken from the same bytes that are installed.
// The version is a constant, so installing the skill again files its rollback copy under the same
// folder name. Project "p1" appears as "project:p1", both as a capability and as the source.
QCoro::Task<bool> SkillStore::installGeneratedSkill(QString skillMdText, QString projectId, QString skillId) {
  const QByteArray bytes = skillMdText.toUtf8();
  SkillPackageManifest manifest;
  manifest.skillId = skillId;
  manifest.version = QString::fromUtf16(kDevelopmentVersion);
  manifest.files = {{QString::fromUtf16(kSkillFileName), sha256Hex(bytes)}};
  manifest.capabilities = {QStringLiteral("project:") + projectId, QStringLiteral("canon.read"), QStringLiteral("document.read")};
  co_return installNow({{QString::fromUtf16(kSkillFileName), bytes}}, manifest, QStringLiteral("project:") + projectId);
}

// The name goes in before the signal, so a directly connected slot already sees it in
// installedNames(). Repeating an id leaves the set unchanged but emits again.
void SkillStore::notifyInstalled(const QString& id) {
  installedNames_.insert(id);
  Q_EMIT changed(SkillChangeEvent{SkillMarketEventType::installed, id});
}

// A failed removal returns before the name is dropped and before any event. Only the skill's own
// folder goes; copies under .rollback stay on disk.
QCoro::Task<bool> SkillStore::uninstall(QString id) {
  const auto validId = validateSkillId(id);
  if (!validId) co_return false;
  const auto root = resolveRootNow();
  if (root.isFailure()) co_return false;
  if (!removeSkillTree(joinPath(root.value(), *validId))) co_return false;
  installedNames_.remove(*validId);
  Q_EMIT changed(SkillChangeEvent{SkillMarketEventType::uninstalled, *validId});
  co_return true;
}

}  // namespace pnd
