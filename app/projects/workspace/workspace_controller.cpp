/*
 * Opens novels, keeps which one is current with its selected chapter, and remembers both between
 * starts. An open goes through the repository, reads the novel's session file, loads pending
 * edits, puts the selected chapter first in the list, makes the session current and falls back to
 * a default chapter when none was stored. Two files are written on worker threads: a session file
 * inside each novel and one list of recently opened folders. Session saves share a single running
 * flush, and the tabs of a novel must be loaded before its first save, since a save writes
 * whatever the members hold at that moment.
 */
#include "projects/workspace/workspace_controller.h"

#include "core/atomic_write.h"
#include "core/error_hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_measures.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/novel_folder_scan.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {
namespace {

const QString kSessionPrefix = QStringLiteral("[session] ");
const QString kWorkspacePrefix = QStringLiteral("[pendraleth] ");

// Forward slashes throughout, so that a relative path can be joined on with '/' on every platform.
QString projectFolderOf(const Project& p) { return QDir::fromNativeSeparators(p.directoryPath); }

// The session file's object, or nothing (missing, unreadable, not an object).
std::optional<Json> readSessionObject(const Project& project) {
  const QString path = ProjectSessionFile::pathOf(project);
  // A novel without a session file is an ordinary case and is left out of the log, unlike a file
  // that exists but cannot be read.
  if (!QFileInfo::exists(path)) return std::nullopt;
  // The hidden folder of a copied novel may be a link: a session file
  // reached through it is not this novel's, so it is not read.
  if (const MutationResult<QString> inside = checkedNovelFile(projectFolderOf(project), layout::sessionFile());
      const MutationError* e = inside.errorOrNull()) {
    logLine(kSessionPrefix, QStringLiteral("会话文件不在这部小说里，这次从默认章节开始：") + e->message());
    return std::nullopt;
  }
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

// One session write, on a worker: the counter's temporary file renamed over
// the target, or a direct write when that fails.
void writeSessionFile(const QString& folder, const QString& target, const QString& temp, const QByteArray& bytes) {
  const QString failed = QStringLiteral("写会话文件失败（只影响\"下次开在哪\"）：");
  // The hidden folder of a copied novel may be a link: never write through it.
  if (const MutationResult<QString> inside = checkedNovelFile(folder, layout::sessionFile());
      const MutationError* e = inside.errorOrNull()) {
    logLine(kSessionPrefix, failed + e->message());
    return;
  }
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  // The caller gives each write its own temporary name, so two writes of the same session file do
  // not share one.
  options.temporaryPath = temp;
  options.directFallback = true;
  if (const auto failure = writeFileDurably(target, bytes, options)) logLine(kSessionPrefix, failed + failure->text());
}

// The recent list as read from its file, with what the reading had to leave.
struct RecentRead {
  QStringList paths;
  // Why the file must be kept aside before it is rewritten (an older form,
  // entries that could not be read); empty when it may simply be replaced.
  QString keepAsideBecause;
  // Entries were left out: without a copy aside they would be lost.
  bool lostEntries = false;
};

RecentRead parseRecentList(const QByteArray& bytes) {
  RecentRead out;
  const auto json = parseJson(bytes);
  // Nothing can be recovered from text that does not parse, so the list comes back empty and
  // marked as lossy; the next rewrite must then keep the old file first.
  if (!json) {
    out.keepAsideBecause = QStringLiteral("不是有效的 JSON");
    out.lostEntries = true;
    return out;
  }
  const Json* list = nullptr;
  if (json->is_array()) {
    // The form of earlier versions: the paths themselves.
    list = &*json;
    // The reason alone asks for a copy aside; lostEntries stays false because the paths themselves
    // are still read below.
    out.keepAsideBecause = QStringLiteral("是早期版本的格式（只有路径列表）");
  } else if (json->is_object()) {
    const auto it = json->find("projects");
    if (it != json->end() && it->is_array()) list = &*it;
  }
  // Reached by an object without a "projects" array and by a bare string or number.
  if (!list) {
    out.keepAsideBecause = QStringLiteral("里没有路径列表");
    out.lostEntries = true;
    return out;
  }
  int skipped = 0;
  for (const Json& e : *list) {
    if (!e.is_string()) {
      ++skipped;
      continue;
    }
    const QString path = fromStd(e.get_ref<const std::string&>());
    // Blank paths are dropped without counting as skipped, so they do not cause a copy aside.
    if (!trimmed(path).isEmpty()) out.paths.append(path);
  }
  // An old-style array of two paths and one number gives two paths, one skipped entry and
  // lostEntries true. The reason set for the old form is replaced, since the loss is the more
  // important thing to report.
  if (skipped > 0) {
    out.keepAsideBecause = QStringLiteral("有 ") + QString::number(skipped) + QStringLiteral(" 项不是路径");
    out.lostEntries = true;
  }
  return out;
}

// Why an open failed, in one sentence for the writer.
QString openFailureSentence(const QString& folder, const MutationError& e) {
  const QString novel = QStringLiteral("小说「") + folderDisplayName(folder) + QStringLiteral("」没有打开：");
  // Format and type errors mean the record file is there but does not read as expected, so the
  // sentence names that file and says it was left unchanged. Other errors bring their own message.
  if (hasCode(e, kFormatErrorCode) || hasCode(e, kTypeErrorCode))
    return novel + QStringLiteral("它的记录文件 ") + layout::projectRecordFile() + QStringLiteral(" 读不通（") + e.message() +
           QStringLiteral("）。文件原样留着，没有改动；补好这一项后再打开。");
  return novel + e.message();
}

}  // namespace

// ---- the session file ----------------------------------------------------

QString ProjectSessionFile::pathOf(const Project& project) {
  return projectFolderOf(project) + u'/' + layout::sessionFile();
}

// Turns a document read from the session file into one whose path lies inside this novel, or into
// nothing. The stored path is not used as it stands: it is reduced to a relative path, resolved
// again under the current folder, and accepted only if a file is there now.
std::optional<ProjectDocument> ProjectSessionFile::confine(const Project& project, ProjectDocument document) {
  if (document.projectId != project.id) return std::nullopt;
  const QString folder = projectFolderOf(project);
  auto rel = relativeToProject(folder, document.filePath);
  if (!rel) {
    // A novel folder that moved, or a session file from elsewhere: the id of
    // an indexed document carries its place inside the novel.
    const QString prefix = documentIdFor(project.id, QString());
    // The id is the project prefix followed by the relative path, so cutting the prefix off leaves
    // the path. If a novel moved from folder A to folder B, the stored absolute path fails but the
    // id still leads to the same chapter under B.
    if (document.id.startsWith(prefix)) rel = document.id.mid(prefix.size());
  }
  if (!rel) return std::nullopt;
  // The relative part may come from an id in the file, so it has to pass the resolver too and is
  // not simply appended to the folder.
  const auto path = resolveProjectFile(folder, *rel);
  if (!path || !QFileInfo(*path).isFile()) return std::nullopt;
  document.filePath = *path;
  return document;
}

// Keeps the stored order. An entry that cannot be read, or whose file is gone, is left out without
// affecting the others.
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

// Returns the id as stored, without checking that it belongs to one of the open documents; a
// caller that needs a match has to look it up.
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
  // The selected document passes the same check as the tabs, so a deleted chapter gives no
  // selection and the open falls through to the default one.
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

// Waits for the last session write that was started, so it does not outlive the controller. If
// nothing was ever written, the future is already finished and this returns at once.
WorkspaceController::~WorkspaceController() { sessionWrite_.waitForFinished(); }

QCoro::Task<MutationResult<ProjectSession>> WorkspaceController::openProject(QString folder) {
  // The controller can be destroyed while a coroutine is suspended. The guarded pointer turns null
  // then, so it is tested after a wait before members are touched; the same pattern runs through
  // the coroutines below.
  QPointer<WorkspaceController> self(this);
  // Shared with the steps, which fill it only when they can name the registered novel this folder
  // duplicates. If it stays empty, the sentence is built from the error instead.
  auto duplicateOf = std::make_shared<QString>();
  auto opening = openProjectSteps(folder, duplicateOf);
  auto opened = co_await std::move(opening);
  if (!self) co_return opened;
  if (const auto* e = opened.errorOrNull())
    reportOpenFailure(duplicateOf->isEmpty() ? openFailureSentence(folder, *e) : *duplicateOf);
  else
    lastOpenFailure_.clear();
  co_return opened;
}

// The reason is stored before the signal goes out, so a listener that asks the controller for it
// already finds the new one.
void WorkspaceController::reportOpenFailure(const QString& reason) {
  lastOpenFailure_ = reason;
  logLine(kWorkspacePrefix, reason);
  Q_EMIT openFailed(reason);
}

QCoro::Task<MutationResult<ProjectSession>> WorkspaceController::openProjectSteps(QString folder,
                                                                                  std::shared_ptr<QString> duplicateOf) {
  using Result = MutationResult<ProjectSession>;
  QPointer<WorkspaceController> self(this);
  auto opening = repository_->open(folder);
  auto opened = co_await std::move(opening);
  if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
  if (opened.isFailure()) co_return Result::failure(*opened.errorOrNull());
  OpenedProject o = opened.takeValue();
  // A duplicate is refused before any tab, session or recent entry is touched, so the novel that
  // was current stays so. The registered projects are listed only to tell the writer which one
  // shares the id.
  if (o.identity == ProjectIdentityKind::duplicateCopy) {
    const MutationError refused = stateError(QStringLiteral("重复副本未注册为独立项目，请先采用独立身份，禁止直接编辑"));
    auto listing = repository_->listRegistered();
    const QList<Project> registered = co_await std::move(listing);
    if (!self) co_return Result::failure(refused);
    for (const Project& r : registered) {
      if (r.id != o.project.id) continue;
      *duplicateOf = QStringLiteral("小说「") + folderDisplayName(folder) + QStringLiteral("」没有打开：它和已登记的「") +
                          r.name + QStringLiteral("」（") + r.directoryPath +
                          QStringLiteral("）用的是同一个身份，是它的一份副本。") + refused.message();
      break;
    }
    co_return Result::failure(refused);
  }

  // Must come before setCurrentProject: that call saves the session from openDocuments_ and
  // activeDocumentId_, and would otherwise write the tabs of the previously open novel into this
  // one's file.
  loadSessionTabs(o.project);
  if (pendingEdits_) {
    auto loadingEdits = pendingEdits_->load(o.project.directoryPath);
    co_await std::move(loadingEdits);
  }
  if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
  std::optional<ProjectDocument> selected = readSession(o.project);

  QList<ProjectDocument> list = o.documents;
  if (selected) {
    // The chapter as listed now: the session's copy holds the count it had
    // when the session was written.
    const QString key = pathKey(selected->filePath);
    const auto listed =
        std::find_if(list.cbegin(), list.cend(), [&](const ProjectDocument& d) { return pathKey(d.filePath) == key; });
    // For a chapter stored with 900 words and listed now with 1200, the listed entry wins. If the
    // index does not list it, the session's copy is kept and still goes to the front.
    if (listed != list.cend()) selected = *listed;
    // Removing before prepending keeps the selected chapter from appearing twice: with A, B, C
    // listed and C selected, the result is C, A, B.
    list.removeIf([&](const ProjectDocument& d) { return pathKey(d.filePath) == key; });
    list.prepend(*selected);
  }
  auto making = setCurrentProject(list, o.project, selected);
  auto current = co_await std::move(making);
  if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
  if (current.isFailure()) co_return current;
  // Without a stored selection the open is not complete yet; selectDefaultDocument picks or
  // creates a chapter and stores it in current_, which is why the result is read from there and
  // not from the earlier value.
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
  // Reopening a novel keeps its place among the open entries and does not add a second one.
  if (!openEntries_.contains(project.id)) openEntries_.append(project.id);
  activeEntry_ = project.id;
  Q_EMIT changed();
  ProjectSession session{project, documents, selected};
  // Set before the first wait below, because the session save reads current_ when it builds the
  // file.
  current_ = session;
  // The copy kept by project id is what activateProject brings back when the writer returns to
  // this novel.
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
  // A document of another novel is refused, so a selection made late, after the current novel
  // changed, cannot end up in the wrong session.
  if (!current_ || document.projectId != current_->project.id)
    co_return VoidResult::failure(stateError(QStringLiteral("章节不属于当前项目")));
  QPointer<WorkspaceController> self(this);
  // A missing document list keeps the one already in the session. The map entry is updated along
  // with current_ so that switching away and back does not bring back the old selection.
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
  // A copy, because current_ may be replaced or cleared during the waits below.
  const ProjectSession session = *current_;
  std::optional<ProjectDocument> chosen;
  std::optional<qint64> best;
  for (const ProjectDocument& d : session.documents) {
    const auto n = layout::chapterNumberOf(d.filePath);
    // The lowest chapter number wins, and the strict comparison keeps the first of equals:
    // chapters 3, 1, 1 choose the second entry. Files without a number are passed over here.
    if (n && (!best || *n < *best)) {
      best = n;
      chosen = d;
    }
  }
  // With no numbered chapter at all, the first listed document is taken; a new chapter is created
  // only for an empty list.
  if (!chosen && !session.documents.isEmpty()) chosen = session.documents.first();
  if (!chosen) {
    const QString folder = projectFolderOf(session.project);
    const QString chapters = folder + u'/' + layout::chaptersFolder();
    const QString title = withoutMarkdownEnding(layout::chapterFileName(1));
    auto creating = documents_->createDocument(folder, chapters, session.project.id, title, QString(), title);
    auto created = co_await std::move(creating);
    if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
    if (created.isFailure()) {
      // Only "already exists" can be recovered from; other failures, such as a folder that cannot
      // be written, end the call with the creation error.
      if (!hasCode(*created.errorOrNull(), kDocumentExistsCode)) co_return Result::failure(*created.errorOrNull());
      // The first chapter is on disk already (an index that did not list it):
      // index that file and select it instead of failing the open.
      const QString rel = layout::chapterFilePath(1);
      const auto confined = resolveProjectFile(folder, rel);
      // If the path does not resolve inside the novel or is not a regular file, the original
      // creation error is returned, as it describes the problem better.
      if (!confined || !QFileInfo(*confined).isFile()) co_return Result::failure(*created.errorOrNull());
      const QString path = *confined;
      auto reading = documents_->readText(path);
      auto text = co_await std::move(reading);
      if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
      if (text.isFailure()) co_return Result::failure(*text.errorOrNull());
      ProjectDocument d = ProjectDocument::create(session.project.id, title, path, countWords(text.value()));
      // Replaces the id given by create with the one derived from the relative path, the form that
      // confine can read back after the novel has moved.
      d.id = documentIdFor(session.project.id, rel);
      auto indexing = documents_->collections()->put(QString::fromUtf16(kDocumentsCollection), d.id, d.toJson());
      const VoidResult indexed = co_await std::move(indexing);
      if (!self) co_return Result::failure(stateError(QStringLiteral("工作区已关闭")));
      // The chapter can be opened from its path, so a failed index entry is logged and the
      // selection goes on.
      if (const auto* e = indexed.errorOrNull())
        logLine(kWorkspacePrefix, QStringLiteral("第1章没记进文档索引（不影响打开）：") + e->message());
      chosen = d;
    } else {
      chosen = created.takeValue();
    }
  }
  // Read again after the waits so that documents added to the session meanwhile are kept; the copy
  // taken at the start serves only if no novel is current any more.
  QList<ProjectDocument> list = current_ ? current_->documents : session.documents;
  const bool listed = std::any_of(list.begin(), list.end(), [&](const ProjectDocument& d) { return d.id == chosen->id; });
  if (!listed) list.append(*chosen);
  // selectDocument checks the project again, so if another novel became current during the
  // creation this fails and does not mix the two.
  auto selecting = selectDocument(*chosen, list);
  const VoidResult selected = co_await std::move(selecting);
  if (const auto* e = selected.errorOrNull()) co_return Result::failure(*e);
  co_return Result::success(*chosen);
}

QCoro::Task<MutationResult<std::optional<ProjectSession>>> WorkspaceController::restoreMostRecent() {
  using Result = MutationResult<std::optional<ProjectSession>>;
  const auto recent = readRecentProjects();
  if (const auto* e = recent.errorOrNull()) {
    // Reported here because openProject, which reports its own failures, has not been reached yet.
    reportOpenFailure(QStringLiteral("上次打开的小说没能恢复：") + e->message());
    co_return Result::failure(*e);
  }
  // Folders that no longer exist are passed over, but the first existing one decides the result:
  // if it fails to open, the error is returned and older entries are not tried. No usable folder
  // is a success with no session.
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
  // Marks the session as changed even when a flush is running, and that flush picks it up. Three
  // requests during one write therefore lead to a single further write holding the latest state,
  // and all three callers wait for the same flush.
  sessionChanged_ = true;
  if (!flushRunning_) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    runningFlush_ = promise->future();
    // Set before the flush starts, since its first part may run right inside the call below.
    flushRunning_ = true;
    spawnGuarded(runFlush(promise), QStringLiteral("session flush"));
  }
  // A local copy, because a later request may put a new flush into the member while this caller is
  // still waiting for the old one.
  QFuture<void> flush = runningFlush_;
  if (!flush.isFinished()) co_await flush;
}

QCoro::Task<void> WorkspaceController::runFlush(std::shared_ptr<QPromise<void>> promise) {
  QPointer<WorkspaceController> self(this);
  // The waiters are released however the flush ends; what escapes it goes
  // on to the crash log through the guarded start.
  const auto release = qScopeGuard([self, promise] {
    // The flag is cleared before the waiters are released, so one that asks for another save at
    // once starts a new flush and does not attach to the finished one.
    if (self) self->flushRunning_ = false;
    promise->finish();
  });
  auto flushing = flushSession();
  co_await std::move(flushing);
}

QCoro::Task<void> WorkspaceController::flushSession() {
  QPointer<WorkspaceController> self(this);
  while (self && sessionChanged_) {
    // Cleared before the write and not after it: a change that arrives while the file is being
    // written sets it again and gives the loop another round. Clearing it afterwards would lose
    // that change.
    sessionChanged_ = false;
    auto writing = writeSession();
    co_await std::move(writing);
  }
}

QCoro::Task<void> WorkspaceController::writeSession() {
  // After the current novel is closed there is no folder to write to, so a pending request ends
  // here without a file.
  if (!current_) co_return;
  const QString folder = projectFolderOf(current_->project);
  const QString target = ProjectSessionFile::pathOf(current_->project);
  Json j = Json::object();
  j["projectId"] = toStd(current_->project.id);
  // Missing values leave their keys out, which the readers treat the same as nothing stored.
  if (current_->selectedDocument) j["selectedDocument"] = current_->selectedDocument->toJson();
  if (!openDocuments_.isEmpty()) {
    Json docs = Json::array();
    for (const ProjectDocument& d : openDocuments_) docs.push_back(d.toJson());
    j["openDocuments"] = std::move(docs);
  }
  if (activeDocumentId_) j["activeDocumentId"] = toStd(*activeDocumentId_);
  j["updatedAt"] = toStd(StoredTime::now().toText());
  // The whole content is fixed here, before the worker starts, so the worker needs no access to
  // members that may change meanwhile.
  const QByteArray bytes = dumpJson(j);
  const QString temp = target + u'.' + QString::number(tempCounter_++) + QStringLiteral(".tmp");
  ++sessionWrites_;
  sessionWrite_ = QtConcurrent::run([folder, target, temp, bytes] { writeSessionFile(folder, target, temp, bytes); });
  // The wait uses up this copy; the member keeps its own handle for the destructor.
  QFuture<void> writing = sessionWrite_;
  co_await std::move(writing);
}

// ---- the recent list ----------------------------------------------------------

namespace {

MutationResult<RecentRead> readRecentFile(const QString& path) {
  using Result = MutationResult<RecentRead>;
  // A missing file is a successful empty read with no reason to keep anything aside. A file that
  // exists but cannot be opened is a failure, so that rememberRecentProject does not overwrite a
  // list it could not see.
  if (!QFileInfo::exists(path)) return Result::success({});
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return Result::failure(fileSystemError(QStringLiteral("读最近打开列表失败"), path, f.errorString()));
  return Result::success(parseRecentList(f.readAll()));
}

}  // namespace

MutationResult<QStringList> WorkspaceController::readRecentProjects() const {
  auto read = readRecentFile(recentListPath_);
  if (const auto* e = read.errorOrNull()) return MutationResult<QStringList>::failure(*e);
  // Partial reading is not an error: the readable paths are returned and the log says what was
  // left out.
  if (read.value().lostEntries)
    logLine(kWorkspacePrefix, QStringLiteral("最近打开列表") + read.value().keepAsideBecause + QStringLiteral("，能读出的 ") +
                                  QString::number(read.value().paths.size()) +
                                  QStringLiteral(" 条照常用；下次改写前原文件会另存一份"));
  return MutationResult<QStringList>::success(read.value().paths);
}

QCoro::Task<VoidResult> WorkspaceController::rememberRecentProject(QString folder) {
  const QString path = recentListPath_;
  auto read = readRecentFile(path);
  if (read.isFailure()) co_return VoidResult::failure(*read.errorOrNull());
  const RecentRead recent = read.takeValue();
  QStringList list = recent.paths;
  const QString key = pathKey(folder);
  // Removes every spelling of the same folder, and the one used for this open takes its place at
  // the front. From A, B, C, opening C gives C, A, B; a new D gives D, A, B, C, cut at the end to
  // the limit.
  list.removeIf([&](const QString& p) { return pathKey(p) == key; });
  list.prepend(folder);
  while (list.size() > kRecentLimit) list.removeLast();
  // The novel that comes back at start is first already: nothing to write.
  if (recent.keepAsideBecause.isEmpty() && list == recent.paths) co_return VoidResult::success();
  Json projects = Json::array();
  for (const QString& p : list) projects.push_back(toStd(p));
  Json j = Json::object();
  j["projects"] = std::move(projects);
  const QByteArray bytes = dumpJson(j);
  // The worker gets copies of everything it uses and touches no member, so it can finish even if
  // the controller is gone.
  auto writing = QtConcurrent::run([path, bytes, recent]() -> VoidResult {
    if (!recent.keepAsideBecause.isEmpty()) {
      // What this rewrite cannot carry over stays beside the list.
      const auto aside =
          keepFileAside(path, /*move=*/false, recent.lostEntries ? QStringLiteral("corrupt") : QStringLiteral("older"));
      // Rewriting now would destroy the entries that could not be read, so without a copy the old
      // file stays as it is and the call fails. For the older form all paths were read, so the
      // rewrite may go on without one.
      if (!aside && recent.lostEntries)
        return VoidResult::failure(fileSystemError(QStringLiteral("最近打开列表读不全，也没法另存，这次没改写"), path));
      logLine(kWorkspacePrefix, QStringLiteral("最近打开列表") + recent.keepAsideBecause +
                                    (aside ? QStringLiteral("，改写前原文件另存为 ") + QFileInfo(*aside).fileName()
                                           : QStringLiteral("，原文件没能另存（条目都已读出）")));
    }
    DurableWriteOptions options;
    options.backup = BackupStep::none;
    if (const auto failure = writeFileDurably(path, bytes, options)) {
      // The failed step chooses the message, so a data folder that could not be created is told
      // apart from a list file that could not be written.
      const bool folder = failure->step == DurableWriteFailure::Step::folder;
      return VoidResult::failure(fileSystemError(
          folder ? QStringLiteral("创建数据文件夹失败") : QStringLiteral("写最近打开列表失败"), failure->path, failure->reason));
    }
    return VoidResult::success();
  });
  co_return co_await std::move(writing);
}

// ---- operations of the workspace screen --------------------------------------------

QCoro::Task<void> WorkspaceController::replaceDocuments(QList<ProjectDocument> documents, std::optional<QString> activeId) {
  // Both members are replaced together before the save, so the file does not pair a new tab list
  // with an old active id. The call returns once the flush that covers the change has ended.
  openDocuments_ = documents;
  activeDocumentId_ = activeId;
  auto saving = requestSessionSave();
  co_await std::move(saving);
}

// Only switches between novels already open, from the sessions held in memory and without reading
// the disk. An id that is not open gives nothing and sends no signal.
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
  // Closing a novel in the background leaves the current one alone. Closing the active one leaves
  // no novel current; another is not chosen here, so the caller has to activate one.
  if (activeEntry_ == projectId) {
    activeEntry_.reset();
    current_.reset();
  }
  openEntries_.removeAll(projectId);
  sessions_.remove(projectId);
  Q_EMIT changed();
}

// Clears only the state in memory; the session files and the recent list stay on disk, so the last
// novel can still be restored at the next start.
void WorkspaceController::closeAll() {
  openEntries_.clear();
  sessions_.clear();
  activeEntry_.reset();
  current_.reset();
  Q_EMIT changed();
}

}  // namespace pnd
