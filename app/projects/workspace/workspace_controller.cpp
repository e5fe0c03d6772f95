#include "projects/workspace/workspace_controller.h"

#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_measures.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <unistd.h>

namespace pnd {
namespace {

const QString kSessionPrefix = QStringLiteral("[session] ");
const QString kWorkspacePrefix = QStringLiteral("[pendraleth] ");

QString projectFolderOf(const Project& p) { return QDir::fromNativeSeparators(p.directoryPath); }

// The session file's object, or nothing (missing, unreadable, not an object).
std::optional<Json> readSessionObject(const Project& project) {
  const QString path = ProjectSessionFile::pathOf(project);
  if (!QFileInfo::exists(path)) return std::nullopt;
  QString error;
  const auto text = readUtf8File(path, &error);
  if (!text) {
    logLine(kSessionPrefix, QStringLiteral("读会话文件失败，这次从默认章节开始：") + error);
    return std::nullopt;
  }
  auto json = parseJson(text->toUtf8());
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

bool writeWhole(const QString& path, const QByteArray& bytes, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    *error = f.errorString();
    return false;
  }
  if (f.write(bytes) != bytes.size()) {
    *error = f.errorString();
    return false;
  }
  f.close();
  return true;
}

// One session write, on a worker: the counter's temporary file renamed over
// the target, or a direct write when the rename fails.
void writeSessionFile(const QString& folder, const QString& target, const QString& temp, const QByteArray& bytes) {
  // The hidden folder of a copied novel may be a link: never write through it.
  if (!confinedPath(folder, QStringLiteral(".pendraleth/session.json"))) {
    logLine(kSessionPrefix, QStringLiteral("写会话文件失败（只影响\"下次开在哪\"）：") + QStringLiteral("会话文件不在项目文件夹里"));
    return;
  }
  if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
    logLine(kSessionPrefix, QStringLiteral("写会话文件失败（只影响\"下次开在哪\"）：") + QStringLiteral("无法创建文件夹 ") +
                                QFileInfo(target).absolutePath());
    return;
  }
  QString error;
  ::unlink(QFile::encodeName(temp).constData());
  if (!writeWhole(temp, bytes, &error)) {
    QFile::remove(temp);
    logLine(kSessionPrefix, QStringLiteral("写会话文件失败（只影响\"下次开在哪\"）：") + error);
    return;
  }
  const RenameOutcome renamed = systemRename(temp, target);
  if (renamed.ok()) return;
  const bool direct = writeWhole(target, bytes, &error);
  if (QFileInfo::exists(temp)) QFile::remove(temp);
  if (!direct) logLine(kSessionPrefix, QStringLiteral("写会话文件失败（只影响\"下次开在哪\"）：") + error);
}

}  // namespace

// ---- the session file ----------------------------------------------------

QString ProjectSessionFile::pathOf(const Project& project) {
  return projectFolderOf(project) + QStringLiteral("/.pendraleth/session.json");
}

std::optional<ProjectDocument> ProjectSessionFile::confine(const Project& project, ProjectDocument document) {
  if (document.projectId != project.id) return std::nullopt;
  const QString folder = projectFolderOf(project);
  auto rel = relativeToProject(folder, document.filePath);
  if (!rel) {
    // A novel folder that moved, or a session file from elsewhere: the id of
    // an indexed document carries its place inside the novel.
    const QString prefix = documentIdFor(project.id, QString());
    if (document.id.startsWith(prefix)) rel = document.id.mid(prefix.size());
  }
  if (!rel) return std::nullopt;
  const auto path = resolveProjectFile(folder, *rel);
  if (!path || !QFileInfo(*path).isFile()) return std::nullopt;
  document.filePath = *path;
  return document;
}

QList<ProjectDocument> ProjectSessionFile::readOpenDocuments(const Project& project) {
  QList<ProjectDocument> out;
  const auto object = readSessionObject(project);
  if (!object) return out;
  const auto it = object->find("openDocuments");
  if (it == object->end() || !it->is_array()) return out;
  for (const Json& element : *it) {
    if (!element.is_object()) continue;
    auto read = ProjectDocument::fromJson(element);
    if (read.isFailure()) {
      logLine(kSessionPrefix, QStringLiteral("会话文件里有一个标签读不出来，已跳过"), read.errorOrNull()->message());
      continue;
    }
    if (auto doc = confine(project, read.takeValue())) out.append(std::move(*doc));
  }
  return out;
}

std::optional<QString> ProjectSessionFile::readActiveDocumentId(const Project& project) {
  const auto object = readSessionObject(project);
  if (!object) return std::nullopt;
  const auto it = object->find("activeDocumentId");
  if (it == object->end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    logLine(kSessionPrefix, QStringLiteral("会话文件里的当前标签不是文本，按没有处理"));
    return std::nullopt;
  }
  return fromStd(it->get_ref<const std::string&>());
}

std::optional<ProjectDocument> ProjectSessionFile::readSelectedDocument(const Project& project) {
  const auto object = readSessionObject(project);
  if (!object) return std::nullopt;
  const auto it = object->find("selectedDocument");
  if (it == object->end() || !it->is_object()) return std::nullopt;
  auto read = ProjectDocument::fromJson(*it);
  if (read.isFailure()) return std::nullopt;
  return confine(project, read.takeValue());
}

// ---- the controller ----------------------------------------------------------

WorkspaceController::WorkspaceController(DocumentService* documents, ProjectRepository* repository,
                                         QString recentListPath, PendingEditsStore* pendingEdits, QObject* parent)
    : QObject(parent),
      documents_(documents),
      repository_(repository),
      recentListPath_(std::move(recentListPath)),
      pendingEdits_(pendingEdits) {}

QCoro::Task<MutationResult<ProjectSession>> WorkspaceController::openProject(QString folder) {
  using Result = MutationResult<ProjectSession>;
  QPointer<WorkspaceController> self(this);
  auto opening = repository_->open(folder);
  auto opened = co_await std::move(opening);
  if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
  if (opened.isFailure()) co_return Result::failure(*opened.errorOrNull());
  OpenedProject o = opened.takeValue();
  if (o.identity == ProjectIdentityKind::duplicateCopy)
    co_return Result::failure(stateError(QStringLiteral("重复副本未注册为独立项目，请先采用独立身份，禁止直接编辑")));

  loadSessionTabs(o.project);
  if (pendingEdits_) {
    auto loadingEdits = pendingEdits_->load(o.project.directoryPath);
    co_await std::move(loadingEdits);
  }
  if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
  const std::optional<ProjectDocument> selected = readSession(o.project);

  QList<ProjectDocument> list = o.documents;
  if (selected) {
    const QString key = pathCompareKey(selected->filePath);
    list.removeIf([&](const ProjectDocument& d) { return pathCompareKey(d.filePath) == key; });
    list.prepend(*selected);
  }
  auto making = setCurrentProject(list, o.project, selected);
  auto current = co_await std::move(making);
  if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
  if (current.isFailure()) co_return current;
  if (!current_ || !current_->selectedDocument) {
    auto choosing = selectDefaultDocument();
    auto chosen = co_await std::move(choosing);
    if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
    if (chosen.isFailure()) co_return Result::failure(*chosen.errorOrNull());
  }
  co_return Result::success(*current_);
}

QCoro::Task<MutationResult<ProjectSession>> WorkspaceController::setCurrentProject(QList<ProjectDocument> documents,
                                                                                   Project project,
                                                                                   std::optional<ProjectDocument> selected) {
  QPointer<WorkspaceController> self(this);
  if (!openEntries_.contains(project.id)) openEntries_.append(project.id);
  activeEntry_ = project.id;
  Q_EMIT changed();
  ProjectSession session{project, documents, selected};
  current_ = session;
  sessions_.insert(project.id, session);
  // The novel is current already: a recent list that cannot be written only
  // costs the next start its shortcut.
  auto remembering = rememberRecentProject(project.directoryPath);
  const VoidResult remembered = co_await std::move(remembering);
  if (!self) co_return MutationResult<ProjectSession>::success(session);
  if (const auto* e = remembered.errorOrNull())
    logLine(kWorkspacePrefix, QStringLiteral("最近打开列表没记上（不影响这次打开）：") + e->message());
  auto saving = requestSessionSave();
  co_await std::move(saving);
  if (!self) co_return MutationResult<ProjectSession>::success(session);
  Q_EMIT changed();
  co_return MutationResult<ProjectSession>::success(session);
}

QCoro::Task<VoidResult> WorkspaceController::selectDocument(ProjectDocument document,
                                                            std::optional<QList<ProjectDocument>> documents) {
  if (!current_ || document.projectId != current_->project.id)
    co_return VoidResult::failure(stateError(QStringLiteral("章节不属于当前项目")));
  QPointer<WorkspaceController> self(this);
  current_ = current_->copyWith(documents, document);
  sessions_.insert(current_->project.id, *current_);
  auto saving = requestSessionSave();
  co_await std::move(saving);
  if (self) Q_EMIT changed();
  co_return VoidResult::success();
}

QCoro::Task<MutationResult<ProjectDocument>> WorkspaceController::selectDefaultDocument() {
  using Result = MutationResult<ProjectDocument>;
  if (!current_) co_return Result::failure(stateError(QStringLiteral("请先创建或打开项目")));
  QPointer<WorkspaceController> self(this);
  const ProjectSession session = *current_;
  std::optional<ProjectDocument> chosen;
  std::optional<qint64> best;
  for (const ProjectDocument& d : session.documents) {
    const auto n = chapterNumberOfPath(d.filePath);
    if (n && (!best || *n < *best)) {
      best = n;
      chosen = d;
    }
  }
  if (!chosen && !session.documents.isEmpty()) chosen = session.documents.first();
  if (!chosen) {
    const QString folder = projectFolderOf(session.project);
    const QString chapters = folder + u'/' + QString::fromUtf16(kChapterFolderName);
    const QString title = QStringLiteral("第1章");
    auto creating = documents_->createDocument(folder, chapters, session.project.id, title, QString(), title);
    auto created = co_await std::move(creating);
    if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
    if (created.isFailure()) {
      if (!hasCode(*created.errorOrNull(), kDocumentExistsCode)) co_return Result::failure(*created.errorOrNull());
      // The first chapter is on disk already (an index that did not list it):
      // index that file and select it instead of failing the open.
      const QString rel = QString::fromUtf16(kChapterFolderName) + u'/' + title + QStringLiteral(".md");
      const auto confined = resolveProjectFile(folder, rel);
      if (!confined || !QFileInfo(*confined).isFile()) co_return Result::failure(*created.errorOrNull());
      const QString path = *confined;
      auto reading = documents_->readText(path);
      auto text = co_await std::move(reading);
      if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
      if (text.isFailure()) co_return Result::failure(*text.errorOrNull());
      ProjectDocument d = ProjectDocument::create(session.project.id, title, path, countWords(text.value()));
      d.id = documentIdFor(session.project.id, rel);
      auto indexing = documents_->collections()->put(QString::fromUtf16(kDocumentsCollection), d.id, d.toJson());
      const VoidResult indexed = co_await std::move(indexing);
      if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
      if (const auto* e = indexed.errorOrNull())
        logLine(kWorkspacePrefix, QStringLiteral("第1章没记进文档索引（不影响打开）：") + e->message());
      chosen = d;
    } else {
      chosen = created.takeValue();
    }
  }
  QList<ProjectDocument> list = current_ ? current_->documents : session.documents;
  const bool listed = std::any_of(list.begin(), list.end(), [&](const ProjectDocument& d) { return d.id == chosen->id; });
  if (!listed) list.append(*chosen);
  auto selecting = selectDocument(*chosen, list);
  const VoidResult selected = co_await std::move(selecting);
  if (const auto* e = selected.errorOrNull()) co_return Result::failure(*e);
  co_return Result::success(*chosen);
}

QCoro::Task<MutationResult<std::optional<ProjectSession>>> WorkspaceController::restoreMostRecent() {
  using Result = MutationResult<std::optional<ProjectSession>>;
  const auto recent = readRecentProjects();
  if (recent.isFailure()) co_return Result::failure(*recent.errorOrNull());
  for (const QString& path : recent.value()) {
    if (!QFileInfo(path).isDir()) continue;
    auto opening = openProject(path);
    auto opened = co_await std::move(opening);
    if (opened.isFailure()) co_return Result::failure(*opened.errorOrNull());
    co_return Result::success(opened.takeValue());
  }
  co_return Result::success(std::nullopt);
}

void WorkspaceController::loadSessionTabs(const Project& project) {
  openDocuments_ = ProjectSessionFile::readOpenDocuments(project);
  activeDocumentId_ = ProjectSessionFile::readActiveDocumentId(project);
}

std::optional<ProjectDocument> WorkspaceController::readSession(const Project& project) const {
  return ProjectSessionFile::readSelectedDocument(project);
}

// ---- saving the session file ----------------------------------------------------

QCoro::Task<void> WorkspaceController::requestSessionSave() {
  sessionChanged_ = true;
  if (!flushRunning_) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    runningFlush_ = promise->future();
    flushRunning_ = true;
    runFlush(promise);
  }
  QFuture<void> flush = runningFlush_;
  if (!flush.isFinished()) co_await flush;
}

QCoro::Task<void> WorkspaceController::runFlush(std::shared_ptr<QPromise<void>> promise) {
  QPointer<WorkspaceController> self(this);
  auto flushing = flushSession();
  co_await std::move(flushing);
  if (self) flushRunning_ = false;
  promise->finish();
}

QCoro::Task<void> WorkspaceController::flushSession() {
  QPointer<WorkspaceController> self(this);
  while (self && sessionChanged_) {
    sessionChanged_ = false;
    auto writing = writeSession();
    co_await std::move(writing);
  }
}

QCoro::Task<void> WorkspaceController::writeSession() {
  if (!current_) co_return;
  const QString folder = projectFolderOf(current_->project);
  const QString target = ProjectSessionFile::pathOf(current_->project);
  Json j = Json::object();
  j["projectId"] = toStd(current_->project.id);
  if (current_->selectedDocument) j["selectedDocument"] = current_->selectedDocument->toJson();
  if (!openDocuments_.isEmpty()) {
    Json docs = Json::array();
    for (const ProjectDocument& d : openDocuments_) docs.push_back(d.toJson());
    j["openDocuments"] = std::move(docs);
  }
  if (activeDocumentId_) j["activeDocumentId"] = toStd(*activeDocumentId_);
  j["updatedAt"] = toStd(StoredTime::now().toText());
  const QByteArray bytes = dumpJson(j);
  const QString temp = target + u'.' + QString::number(tempCounter_++) + QStringLiteral(".tmp");
  ++sessionWrites_;
  auto writing = QtConcurrent::run([folder, target, temp, bytes] { writeSessionFile(folder, target, temp, bytes); });
  co_await std::move(writing);
}

// ---- the recent list ----------------------------------------------------------

MutationResult<QStringList> WorkspaceController::readRecentProjects() const {
  using Result = MutationResult<QStringList>;
  if (!QFileInfo::exists(recentListPath_)) return Result::success({});
  QFile f(recentListPath_);
  if (!f.open(QIODevice::ReadOnly))
    return Result::failure(fileSystemError(QStringLiteral("读最近打开列表失败"), recentListPath_, f.errorString()));
  const auto json = parseJson(f.readAll());
  if (!json || !json->is_object()) return Result::success({});
  const auto it = json->find("projects");
  if (it == json->end() || !it->is_array()) return Result::success({});
  QStringList out;
  for (const Json& e : *it) {
    if (!e.is_string()) return Result::success({});
    const QString path = fromStd(e.get_ref<const std::string&>());
    if (!trimmed(path).isEmpty()) out.append(path);
  }
  return Result::success(out);
}

QCoro::Task<VoidResult> WorkspaceController::rememberRecentProject(QString folder) {
  auto read = readRecentProjects();
  if (read.isFailure()) co_return VoidResult::failure(*read.errorOrNull());
  QStringList list = read.takeValue();
  const QString key = pathCompareKey(folder);
  list.removeIf([&](const QString& p) { return pathCompareKey(p) == key; });
  list.prepend(folder);
  while (list.size() > kRecentLimit) list.removeLast();
  const QString dataFolder = QFileInfo(recentListPath_).absolutePath();
  if (!QDir().mkpath(dataFolder)) co_return VoidResult::failure(fileSystemError(QStringLiteral("创建数据文件夹失败"), dataFolder));
  Json projects = Json::array();
  for (const QString& p : list) projects.push_back(toStd(p));
  Json j = Json::object();
  j["projects"] = std::move(projects);
  const QString temp = recentListPath_ + QStringLiteral(".tmp");
  QString error;
  if (!writeWhole(temp, dumpJson(j), &error))
    co_return VoidResult::failure(fileSystemError(QStringLiteral("写最近打开列表失败"), temp, error));
  const RenameOutcome renamed = systemRename(temp, recentListPath_);
  if (!renamed.ok())
    co_return VoidResult::failure(fileSystemError(QStringLiteral("写最近打开列表失败"), recentListPath_, renamed.error));
  co_return VoidResult::success();
}

// ---- operations of the workspace screen --------------------------------------------

QCoro::Task<void> WorkspaceController::replaceDocuments(QList<ProjectDocument> documents, std::optional<QString> activeId) {
  openDocuments_ = documents;
  activeDocumentId_ = activeId;
  auto saving = requestSessionSave();
  co_await std::move(saving);
}

std::optional<QString> WorkspaceController::activateProject(const QString& projectId) {
  if (!openEntries_.contains(projectId)) return std::nullopt;
  activeEntry_ = projectId;
  const auto it = sessions_.constFind(projectId);
  if (it != sessions_.constEnd()) current_ = *it;
  Q_EMIT changed();
  return projectId;
}

void WorkspaceController::forgetProject(const QString& projectId) {
  if (!openEntries_.contains(projectId)) return;
  if (activeEntry_ == projectId) {
    activeEntry_.reset();
    current_.reset();
  }
  openEntries_.removeAll(projectId);
  sessions_.remove(projectId);
  Q_EMIT changed();
}

void WorkspaceController::closeAll() {
  openEntries_.clear();
  sessions_.clear();
  activeEntry_.reset();
  current_.reset();
  Q_EMIT changed();
}

}  // namespace pnd
