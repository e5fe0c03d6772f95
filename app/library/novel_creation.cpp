/*
 * Checks a new novel's title, finds a free folder name, and enters novels into the projects
 * collection in three ways: made from a brief, adopted from a copied folder under a new id, or
 * registered from an existing folder. Each way stores the collection record before it writes the
 * brief into the folder, and this order must stay. Creating and adopting take the record out again
 * when the brief cannot be written. Failures come back as results carrying an error.
 */
#include "library/novel_creation.h"

#include "projects/store/novel_file_check.h"
#include "projects/store/project_paths.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/novel_shelf.h"
#include "library/project_brief_repository.h"
#include "projects/store/collection_store.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_repository.h"
#include "projects/store/store_errors.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_assets.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

namespace pnd {
namespace {

const QString kLog = QStringLiteral("[new-novel] ");
const QString kProjects = QString::fromUtf16(kProjectsCollection);

MutationError coded(const QString& message, const char* code) { return MutationError(message, QString::fromLatin1(code)); }

}  // namespace

// Returns nothing when the title can be used, otherwise the sentence to show. The trimmed title is
// what gets checked, while novelFolderIn joins the title as given, so callers should trim it
// first.
std::optional<QString> validateNovelTitle(const QString& text) {
  const QString title = trimmed(text);
  if (title.isEmpty()) return QStringLiteral("请输入书名");
  static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
  for (QChar c : title)
    if (forbidden.contains(c)) return QStringLiteral("名称不能包含 \\ / : * ? \" < > | 这些字符");
  if (title.endsWith(u'.')) return QStringLiteral("名称不能以句点结尾");
  // The title is the folder's name: what the shelf could not list or the
  // disk could not hold is refused here too.
  return novelNameProblem(title);
}

PathKind pathKindAt(const QString& path) {
  struct stat st {};
  const QByteArray native = QFile::encodeName(path);
  // This call follows links, so a link to a folder counts as a folder.
  if (::stat(native.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? PathKind::directory : PathKind::other;
  // A link that leads nowhere still takes the name.
  if (::lstat(native.constData(), &st) == 0) return PathKind::other;
  return PathKind::none;
}

QString novelFolderIn(const QString& worksRoot, const QString& title) { return joinPath(worksRoot, title); }

QString uniqueFolderName(const QString& base, const QString& parent, const std::function<qint64()>& nowMillis) {
  // The first try is the bare name and the numbers start at 2: with 星河 and 星河2 taken the result is
  // 星河3. Whatever occupies the name counts, files included. The name is free only at the moment of
  // the check, which is why create looks again.
  for (int n = 1; n <= 9999; ++n) {
    const QString candidate = n == 1 ? base : base + QString::number(n);
    if (pathKindAt(joinPath(parent, candidate)) == PathKind::none) return candidate;
  }
  // With 9999 candidates taken, the time in milliseconds becomes the suffix; the caller may supply
  // the clock.
  return base + QString::number(nowMillis ? nowMillis() : QDateTime::currentMSecsSinceEpoch());
}

// The collection store is a plain pointer that is not owned, so it must outlive this object and
// its running coroutines.
NovelCreator::NovelCreator(CollectionStore* collections, std::shared_ptr<const MutationProtocol> protocol,
                           std::shared_ptr<const ProjectAssetRepository> assets, Options options)
    : collections_(collections), protocol_(std::move(protocol)), assets_(std::move(assets)), options_(std::move(options)) {}

QCoro::Task<MutationResult<Project>> NovelCreator::create(ProjectBrief brief, QString folder) const {
  using Result = MutationResult<Project>;
  Project p = Project::create(brief.title, folder);
  p.description = brief.premise.value_or(QString());
  p.targetPlatform = brief.targetPlatform.value_or(QString());
  p.genre = brief.genreId;
  p.audience = brief.audience.value_or(QString());
  p.templateId = brief.templateId;
  p.targetLength = brief.targetLength;
  p.premise = brief.premise.value_or(QString());
  // A first value for the record stored below; it is replaced by the revision that the brief's
  // write reports.
  p.briefRevision = 1;

  // Refuses files and dangling links as well as folders, so a new novel is not laid over something
  // already there.
  if (pathKindAt(folder) != PathKind::none) co_return Result::failure(coded(QStringLiteral("项目目录已存在: ") + folder, kProjectPathExistsCode));
  const QString recordFolder = joinPath(folder, layout::appFolder());
  if (!QDir().mkpath(folder) || !QDir().mkpath(recordFolder))
    co_return Result::failure(fileSystemError(QStringLiteral("创建项目目录失败"), folder));

  auto registering = collections_->put(kProjects, p.id, p.toJson());
  if (const VoidResult put = co_await std::move(registering); put.isFailure()) co_return Result::failure(*put.errorOrNull());

  ProjectBriefRepository briefs(folder, protocol_);
  // The revision passed is 0 because a new folder holds no earlier brief.
  auto writing = briefs.write(brief, p.toJson(), 0, p.id);
  const MutationResult<ProjectBrief> written = co_await std::move(writing);
  if (written.isFailure()) {
    // Only the collection record is withdrawn; the folders stay. The outcome of the removal is
    // ignored, so the caller gets the error of the write that failed.
    auto removing = collections_->remove(kProjects, p.id);
    (void)co_await std::move(removing);
    co_return Result::failure(*written.errorOrNull());
  }
  p.briefRevision = written.value().revision;

  // From this step on a failure is reported, but the record and the written brief are kept.
  const auto scaffolded = scaffoldNovel(brief.genreId, folder, options_.writeFile);
  if (scaffolded.isFailure()) co_return Result::failure(*scaffolded.errorOrNull());

  // Stored a second time under the same id so that the record carries the revision reported by the
  // write.
  auto again = collections_->put(kProjects, p.id, p.toJson());
  if (const VoidResult put = co_await std::move(again); put.isFailure()) co_return Result::failure(*put.errorOrNull());

  // The asset repository is optional; without it the novel is complete after the scaffold.
  if (assets_) {
    auto filling = assets_->ensureInitialized(p.id);
    const auto filled = co_await std::move(filling);
    if (const auto* e = filled.errorOrNull()) co_return Result::failure(*e);
  }
  co_return Result::success(std::move(p));
}

// A copied folder still carries the id of its original. This gives it a new Project, copies the
// descriptive fields over, and keeps the old id only in the provenance, as "copy-of:" followed by
// that id.
QCoro::Task<MutationResult<Project>> NovelCreator::adoptIdentity(QString folder) const {
  using Result = MutationResult<Project>;
  const std::optional<Json> meta = readProjectJsonSync(folder);
  std::optional<Project> original;
  if (meta) {
    // Metadata that the current reader rejects gets a second chance through the legacy reader.
    auto read = Project::fromJson(*meta);
    if (read.isSuccess()) original = read.takeValue();
    else original = readLegacyProject(folder);
  }
  if (!meta || !original) co_return Result::failure(coded(QStringLiteral("项目元数据不可读: ") + folder, kNotFoundCode));
  // Checked before anything is stored, so a missing protocol leaves the collection untouched.
  if (!protocol_)
    co_return Result::failure(coded(QStringLiteral("MutationProtocol required for identity adoption (fail-closed)"), kProtocolRequiredCode));

  Project q = Project::create(original->name, folder);
  q.description = original->description;
  q.targetPlatform = original->targetPlatform;
  q.genre = original->genre;
  q.audience = original->audience;
  q.templateId = original->templateId;
  q.targetLength = original->targetLength;
  q.premise = original->premise;
  q.provenance = QStringLiteral("copy-of:") + original->id;
  q.briefRevision = 0;

  auto registering = collections_->put(kProjects, q.id, q.toJson());
  if (const VoidResult put = co_await std::move(registering); put.isFailure()) co_return Result::failure(*put.errorOrNull());

  ProjectBrief brief;
  // Metadata without a brief object gets one assembled from the four fields below; the other
  // fields keep their defaults.
  if (const auto it = meta->find("projectBrief"); it != meta->end() && it->is_object()) {
    brief = ProjectBrief::fromJson(*it);
  } else {
    brief.title = original->name;
    brief.genreId = original->genre;
    brief.templateId = original->templateId;
    brief.premise = original->premise;
  }
  // Starts from the whole old metadata so that other keys survive, then overwrites those that tell
  // which novel this is.
  Json extra = *meta;
  extra["schemaVersion"] = 2;
  extra["id"] = toStd(q.id);
  extra["name"] = toStd(q.name);
  extra["directoryPath"] = toStd(folder);
  extra["provenance"] = toStd(*q.provenance);
  ProjectBriefRepository briefs(folder, protocol_);
  // The original's revision is passed instead of 0, because the copied metadata already stands at
  // that revision.
  auto writing = briefs.write(brief, extra, original->briefRevision, q.id);
  const MutationResult<ProjectBrief> written = co_await std::move(writing);
  if (const auto* e = written.errorOrNull()) {
    // Without this the collection would list an id that the folder's own metadata does not carry.
    auto removing = collections_->remove(kProjects, q.id);
    (void)co_await std::move(removing);
    logLine(kLog, QStringLiteral("副本没能采用独立身份"), e->message());
    co_return Result::failure(coded(QStringLiteral("身份采纳失败: ") + e->message(), kAdoptFailedCode));
  }
  co_return Result::success(std::move(q));
}

QCoro::Task<MutationResult<Project>> NovelCreator::registerFolder(QString folder) const {
  using Result = MutationResult<Project>;
  if (!protocol_)
    co_return Result::failure(coded(QStringLiteral("MutationProtocol required for registration (fail-closed)"), kProtocolRequiredCode));
  // Refused before a folder or a record is made, so nothing has to be undone.
  if (const std::optional<QString> refused = novelLinkedOutRefusal(folder))
    co_return Result::failure(MutationError(*refused, MutationErrorCode::pathEscape));
  // The name is the last part of the path; closing slashes go first, or that part would be empty.
  // "/works/星河/" gives 星河.
  QString name = QDir::fromNativeSeparators(folder);
  while (name.endsWith(u'/')) name.chop(1);
  name = name.section(u'/', -1);
  Project p = Project::create(name, folder);
  // Replaces the id from Project::create with one computed from the folder's path.
  p.id = legacyProjectId(folder);
  if (!QDir().mkpath(joinPath(folder, layout::appFolder())))
    co_return Result::failure(fileSystemError(QStringLiteral("创建项目目录失败"), folder));
  // Registered first: the protocol writes only for a novel it knows.
  auto registering = collections_->put(kProjects, p.id, p.toJson());
  if (const VoidResult put = co_await std::move(registering); put.isFailure()) co_return Result::failure(*put.errorOrNull());
  // A folder registered this way supplies only its name, so the brief has just a title.
  ProjectBrief brief;
  brief.title = name;
  ProjectBriefRepository briefs(folder, protocol_);
  auto writing = briefs.write(brief, p.toJson(), 0, p.id);
  const MutationResult<ProjectBrief> written = co_await std::move(writing);
  if (const auto* e = written.errorOrNull()) co_return Result::failure(*e);
  p.briefRevision = written.value().revision;
  co_return Result::success(std::move(p));
}

}  // namespace pnd
