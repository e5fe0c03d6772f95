#include "projects/store/project_repository.h"
#include "projects/store/document_service.h"

#include "core/error_hooks.h"
#include "core/log.h"
#include "core/paths.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/document_scanner.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace pnd {
namespace {

const QString kRepositoryLogPrefix = QStringLiteral("[pendraleth] ");

QString lastSegment(const QString& folder) {
  QString s = folder;
  s.replace(u'\\', u'/');
  const QStringList parts = s.split(u'/', Qt::SkipEmptyParts);
  return parts.isEmpty() ? s : parts.last();
}

}  // namespace

QString projectJsonPath(const QString& folder) {
  return QDir::fromNativeSeparators(folder) + u'/' + layout::projectRecordFile();
}

std::optional<Json> readProjectJsonSync(const QString& folder) {
  const QString path = projectJsonPath(folder);
  if (!QFileInfo::exists(path)) return std::nullopt;
  const auto text = readUtf8File(path);
  if (!text) return std::nullopt;
  auto json = parseJson(text->toUtf8());
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

QCoro::Task<std::optional<Json>> readProjectJson(QString folder) {
  auto future = QtConcurrent::run([folder] { return readProjectJsonSync(folder); });
  co_return co_await std::move(future);
}

std::optional<Project> readLegacyProject(const QString& folder) {
  if (!QFileInfo(folder).isDir()) return std::nullopt;
  const auto object = readProjectJsonSync(folder);
  Project p;
  p.directoryPath = folder;
  p.createdAt = StoredTime::now();
  p.updatedAt = p.createdAt;
  if (!object) {
    p.name = folderDisplayName(folder);
    // A folder without a readable record keeps one identity across opens.
    p.id = legacyProjectId(folder);
    return p;
  }
  const Json& o = *object;
  const Json brief = o.contains("projectBrief") && o["projectBrief"].is_object() ? o["projectBrief"] : Json::object();
  auto present = [](const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && !it->is_null();
  };
  p.id = jsonOptString(o, {"id"}).value_or(legacyProjectId(folder));
  {
    std::optional<QString> name;
    if (present(brief, "title"))
      name = jsonOptString(brief, {"title"});
    else if (present(o, "name"))
      name = jsonOptString(o, {"name"});
    p.name = name.value_or(folderDisplayName(folder));
  }
  p.description = jsonOptString(o, {"description"}).value_or(QString());
  p.targetPlatform =
      jsonOptString(brief, {"targetPlatform"}).value_or(jsonOptString(o, {"targetPlatform"}).value_or(QString()));
  p.genre = jsonOptString(brief, {"genreId"}).value_or(jsonOptString(o, {"genre"}).value_or(QString()));
  p.audience = jsonOptString(brief, {"audience"}).value_or(jsonOptString(o, {"audience"}).value_or(QString()));
  p.templateId = jsonOptString(brief, {"templateId"}).value_or(QString());
  p.targetLength = optionalInteger(brief, {"targetLength"});
  p.premise = jsonOptString(brief, {"premise"}).value_or(jsonOptString(o, {"description"}).value_or(QString()));
  p.briefRevision = optionalInteger(brief, {"revision"}).value_or(0);
  if (const auto t = jsonOptString(o, {"createdAt"})) p.createdAt = StoredTime::parse(*t).value_or(p.createdAt);
  if (const auto t = jsonOptString(o, {"updatedAt"})) p.updatedAt = StoredTime::parse(*t).value_or(p.updatedAt);
  return p;
}

MutationResult<std::optional<QList<ProjectDocument>>> readLegacyDocumentIndex(const QString& folder,
                                                                             const QString& projectId) {
  using Result = MutationResult<std::optional<QList<ProjectDocument>>>;
  const QString root = QDir::fromNativeSeparators(folder);
  const QString path = root + u'/' + layout::legacyDocumentsFile();
  if (!QFileInfo::exists(path)) return Result::success(std::nullopt);
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return Result::failure(fileSystemError(QStringLiteral("读取旧文档索引失败"), path, f.errorString()));
  const auto json = parseJson(f.readAll());
  if (!json || !json->is_array()) return Result::success(std::nullopt);
  QList<ProjectDocument> docs;
  for (const Json& element : *json) {
    auto read = ProjectDocument::fromJson(element);
    if (read.isFailure()) return Result::success(std::nullopt);
    ProjectDocument d = read.takeValue();
    d.projectId = projectId;
    // The stored path is outside input: only a path inside the novel folder
    // (and outside its hidden folder) is used, rebuilt from its relative part.
    const auto rel = d.filePath.isEmpty()
                         ? std::optional<QString>(QStringLiteral("chapters/") + sanitizeFileName(d.id) + QStringLiteral(".md"))
                         : relativeToProject(root, d.filePath);
    const auto confined = rel ? resolveProjectFile(root, *rel) : std::nullopt;
    if (!confined) {
      logLine(kRepositoryLogPrefix, QStringLiteral("旧文档索引里的路径不在项目里，已跳过"), d.filePath);
      continue;
    }
    d.filePath = *confined;
    // The index of today keys a document by its path: an entry named its
    // own way would be saved as a second row of the same chapter.
    d.id = documentIdFor(projectId, relativeToProject(root, *confined).value_or(*rel));
    docs.append(std::move(d));
  }
  return Result::success(std::move(docs));
}

ProjectIdentityKind classifyProjectIdentity(const Project& project, const QList<Project>& registered) {
  for (const Project& r : registered) {
    if (r.id != project.id) continue;
    if (samePath(normalizePath(r.directoryPath), normalizePath(project.directoryPath))) return ProjectIdentityKind::unique;
    return QFileInfo(r.directoryPath).isDir() ? ProjectIdentityKind::duplicateCopy : ProjectIdentityKind::moved;
  }
  return ProjectIdentityKind::unique;
}

ProjectRepository::ProjectRepository(CollectionStore* collections) : collections_(collections) {}

ProjectMetadataKind ProjectRepository::detectMetadataKind(const QString& folder) {
  if (!QFileInfo::exists(projectJsonPath(folder))) return ProjectMetadataKind::none;
  const auto o = readProjectJsonSync(folder);
  if (o) {
    const auto it = o->find("schemaVersion");
    if (it != o->end() && it->is_number_integer()) {
      const qint64 v = it->get<qint64>();
      if (v == kProjectSchemaVersion) return ProjectMetadataKind::canonical;
      if (v > kProjectSchemaVersion) return ProjectMetadataKind::future;
    }
  }
  return ProjectMetadataKind::legacy;
}

QCoro::Task<QList<Project>> ProjectRepository::listRegistered() {
  auto query = collections_->query(QString::fromUtf16(kProjectsCollection));
  const JsonRecords rows = co_await std::move(query);
  QList<Project> out;
  for (const Json& row : rows) {
    auto p = Project::fromJson(row);
    if (p.isSuccess()) out.append(p.takeValue());
  }
  co_return out;
}

QCoro::Task<MutationResult<QList<Project>>> ProjectRepository::listAll() {
  auto query = collections_->query(QString::fromUtf16(kProjectsCollection));
  const JsonRecords rows = co_await std::move(query);
  QList<Project> out;
  for (const Json& row : rows) {
    auto p = Project::fromJson(row);
    if (p.isFailure()) co_return MutationResult<QList<Project>>::failure(*p.errorOrNull());
    out.append(p.takeValue());
  }
  co_return MutationResult<QList<Project>>::success(std::move(out));
}

namespace {

// The documents of a novel, and the rows the index lacks for them.
struct LoadedDocuments {
  MutationResult<QList<ProjectDocument>> documents = MutationResult<QList<ProjectDocument>>::success({});
  QList<ProjectDocument> counted;
};

// The documents of a novel, read on the calling thread.
LoadedDocuments loadDocumentsNow(const QString& folder, const QString& projectId, const CollectionStore* collections) {
  using Result = MutationResult<QList<ProjectDocument>>;
  LoadedDocuments out;
  auto legacy = readLegacyDocumentIndex(folder, projectId);
  if (legacy.isFailure()) {
    out.documents = Result::failure(*legacy.errorOrNull());
    return out;
  }
  // Chapters unchanged since the index counted them are not read again.
  // The index is read on another thread while this one lists the folder:
  // of a novel of thousands of chapters, each takes about as long.
  QFuture<DocumentScanner::IndexedDocuments> rows =
      QtConcurrent::run([collections, projectId] { return DocumentService::indexedRowsNow(collections, projectId); });
  auto scanned = DocumentScanner::listDocuments(folder, projectId, [&rows] { return rows.result(); });
  if (scanned.isSuccess()) out.counted = DocumentScanner::unindexed(scanned.value(), rows.result());
  if (!legacy.value() || scanned.isFailure()) {
    out.documents = std::move(scanned);
    return out;
  }
  // An index of earlier versions may be empty or stale: the chapters on
  // disk are listed as well, after the entries it still holds.
  QList<ProjectDocument> merged;
  QSet<QString> seen;
  for (ProjectDocument& d : *legacy.value()) {
    if (!QFileInfo::exists(d.filePath)) continue;
    const QString key = pathKey(d.filePath);
    if (seen.contains(key)) continue;
    seen.insert(key);
    merged.append(std::move(d));
  }
  for (ProjectDocument& d : scanned.value()) {
    if (seen.contains(pathKey(d.filePath))) continue;
    merged.append(std::move(d));
  }
  out.documents = Result::success(std::move(merged));
  return out;
}

// What an open reads from the novel's folder, in one trip to a worker: the
// kind of record, the record (unless it is of an earlier version, read the
// tolerant way afterwards) and the documents.
struct FolderRead {
  ProjectMetadataKind kind = ProjectMetadataKind::none;
  MutationResult<Project> project = MutationResult<Project>::success(Project{});
  LoadedDocuments documents;
};

FolderRead readFolderNow(const QString& folder, const CollectionStore* collections) {
  FolderRead r;
  r.kind = ProjectRepository::detectMetadataKind(folder);
  if (r.kind == ProjectMetadataKind::legacy) return r;
  if (r.kind != ProjectMetadataKind::none) {
    const QString path = projectJsonPath(folder);
    const auto text = readUtf8File(path);
    if (!text) {
      r.project = MutationResult<Project>::failure(fileSystemError(QStringLiteral("项目元数据不可读"), path));
      return r;
    }
    QString parseError;
    const auto json = parseJson(text->toUtf8(), &parseError);
    if (!json) {
      r.project = MutationResult<Project>::failure(formatError(QStringLiteral("project.json 不是有效的 JSON: ") + parseError));
      return r;
    }
    r.project = Project::fromJson(*json);
    if (r.project.isFailure()) return r;
  } else {
    // No record file: the identity comes from the folder, so the same folder
    // keeps its id (and its tabs) from one open to the next.
    Project p = Project::create(lastSegment(folder), folder);
    p.id = legacyProjectId(folder);
    r.project = MutationResult<Project>::success(std::move(p));
  }
  r.documents = loadDocumentsNow(folder, r.project.value().id, collections);
  return r;
}

}  // namespace

QCoro::Task<MutationResult<QList<ProjectDocument>>> ProjectRepository::loadDocuments(QString folder, QString projectId) {
  const CollectionStore* collections = collections_;
  auto future = QtConcurrent::run([folder, projectId, collections] { return loadDocumentsNow(folder, projectId, collections); });
  LoadedDocuments loaded = co_await std::move(future);
  keepCounts(std::move(loaded.counted));
  co_return std::move(loaded.documents);
}

void ProjectRepository::keepCounts(QList<ProjectDocument> counted) {
  // Written behind the open, which does not wait for it.
  if (!counted.isEmpty())
    spawnGuarded(DocumentService::keepCounts(collections_, std::move(counted)), QStringLiteral("keep chapter counts"));
}

QCoro::Task<MutationResult<OpenedProject>> ProjectRepository::open(QString folder) {
  using Result = MutationResult<OpenedProject>;
  if (!QFileInfo(folder).isDir()) co_return Result::failure(fileSystemError(QStringLiteral("项目目录不存在"), folder));
  // A novel whose own folders lead out of it is not opened: every write
  // of the session would be refused or land elsewhere.
  if (const std::optional<QString> refused = novelLinkedOutRefusal(folder))
    co_return Result::failure(MutationError(*refused, MutationErrorCode::pathEscape));
  // The folder (its record and its chapters) is read on a worker while the
  // registry is read: the interface thread is back only once both are in.
  const CollectionStore* collections = collections_;
  auto reading = QtConcurrent::run([folder, collections] { return readFolderNow(folder, collections); });
  auto registered = listRegistered();
  const QList<Project> known = co_await std::move(registered);
  FolderRead read = co_await std::move(reading);
  OpenedProject opened;
  if (read.kind != ProjectMetadataKind::legacy) {
    if (read.project.isFailure()) co_return Result::failure(*read.project.errorOrNull());
    opened.project = read.project.takeValue();
    opened.project.directoryPath = folder;
    opened.identity = classifyProjectIdentity(opened.project, known);
    const Json record = opened.project.toJson();
    const bool registeredAsIs = std::any_of(known.begin(), known.end(), [&](const Project& p) {
      return p.id == opened.project.id && p.toJson() == record;
    });
    // A novel registered as it is needs no write (a durable one, on every open).
    if (opened.identity != ProjectIdentityKind::duplicateCopy && !registeredAsIs) {
      auto putTask = collections_->put(QString::fromUtf16(kProjectsCollection), opened.project.id, record);
      const VoidResult put = co_await std::move(putTask);
      // The novel opens all the same; the registry only serves the identity check.
      if (const auto* e = put.errorOrNull())
        logLine(kRepositoryLogPrefix, QStringLiteral("登记小说失败，不影响打开"), e->message());
    }
    if (read.documents.documents.isFailure()) co_return Result::failure(*read.documents.documents.errorOrNull());
    keepCounts(std::move(read.documents.counted));
    opened.documents = read.documents.documents.takeValue();
    co_return Result::success(std::move(opened));
  } else {
    auto readLegacy = QtConcurrent::run([folder] { return readLegacyProject(folder); });
    const auto legacy = co_await std::move(readLegacy);
    if (!legacy) co_return Result::failure(fileSystemError(QStringLiteral("项目元数据不可读"), folder));
    opened.project = *legacy;
    opened.identity = classifyProjectIdentity(opened.project, known);
  }
  auto load = loadDocuments(folder, opened.project.id);
  auto docs = co_await std::move(load);
  if (docs.isFailure()) co_return Result::failure(*docs.errorOrNull());
  opened.documents = docs.takeValue();
  co_return Result::success(std::move(opened));
}

}  // namespace pnd
