/*
 * Keeps the pipeline's runtime files inside the novel's folder: book state, chapter candidates,
 * the project lock and the first-chapter record. Saves check that the target lies inside the
 * novel, write it durably and throw on failure, while loads answer a missing or unreadable file
 * with an empty value. The lock writes its file by its own route, because it must be created
 * exclusively and not replaced. None of the stores takes the lock itself, so keeping writers apart
 * is up to their callers.
 */
#include "writing/pipeline/pipeline_stores.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace pnd {

QString pipelinePath(const QString& root, const QString& parts) {
  return root + u'/' + layout::appFile(parts);
}

namespace {


// Every file of the pipeline stays inside its novel.
void throwUnlessInside(const QString& root, const QString& path) {
  const MutationResult<QString> inside = checkedNovelFileAt(root, path);
  if (const MutationError* e = inside.errorOrNull()) throw PipelineStateError(e->message());
}

// A refused path throws PipelineStateError and a failed write a plain runtime_error. The first
// derives from the second, so a caller that tells them apart must catch it first.
void writeOrThrow(const QString& root, const QString& path, const QByteArray& bytes) {
  throwUnlessInside(root, path);
  DurableWriteOptions options;
  options.backup = BackupStep::none;
  if (const auto failure = writeFileDurably(path, bytes, options))
    throw std::runtime_error(failure->text().toStdString());
}

}  // namespace

// ---- book state ----

RuntimeStateStore::RuntimeStateStore(QString rootPath)
    : root_(rootPath), path_(pipelinePath(rootPath, QStringLiteral("runtime/book_state.json"))) {}

// A missing file, broken JSON and a mistyped key all give the default state: stage planning, arc
// "arc_001", counts of zero.
BookState RuntimeStateStore::loadBookState() const {
  const auto bytes = readFileBytes(path_);
  if (!bytes) return {};
  const auto json = parseJson(*bytes);
  if (!json) return {};
  try {
    return BookState::fromJson(*json);
  } catch (const PipelineFormatError&) {
    return {};
  }
}

// The state is taken by value, so the new time goes into the file and not into the caller's
// object.
void RuntimeStateStore::saveBookState(BookState state) const {
  state.lastUpdated = localTimeText(QDateTime::currentDateTime());
  writeOrThrow(root_, path_, dumpJson(state.toJson(), 2));
}

// Changes three fields and carries the others, such as the title and the totals, over from the
// file. Nothing guards the span between load and save, so two calls must not overlap.
void RuntimeStateStore::recordBookEvent(const QString& action, const QString& chapterId, BookStage stage) const {
  BookState s = loadBookState();
  s.currentChapter = chapterId;
  s.stage = stage;
  s.lastAgentAction = action;
  saveBookState(s);
}

// ---- candidates ----

CandidateStore::CandidateStore(QString rootPath)
    : root_(rootPath), folder_(pipelinePath(rootPath, QStringLiteral("candidates"))) {}

void CandidateStore::ensureFolder() const {
  // Checked before mkpath, so that no folder is created outside the novel.
  throwUnlessInside(root_, folder_);
  if (!QDir().mkpath(folder_)) throw std::runtime_error(QString(QStringLiteral("无法创建候选目录: ") + folder_).toStdString());
}

// Both save and read derive the file name from the id through this function, so changing the
// result would leave existing candidates unfindable by id. For example "ch:1" becomes "ch_1-" and
// ten hex digits, and a leading dot gets "_" in front, which keeps the file from being hidden.
QString CandidateStore::fileStem(const QString& id) {
  static const QRegularExpression unsafe(QStringLiteral(R"([\x00-\x1f<>:"/\\|?*])"));
  QString safe = id;
  safe.replace(unsafe, QStringLiteral("_"));
  if (safe.startsWith(u'.')) safe.prepend(u'_');
  // Two ids can map to the same safe text ("a:b", "a/b"): a short digest of
  // the id itself keeps their files apart.
  const QByteArray digest = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(10);
  // With 120 characters of text, a dash and 10 digits, a stem has at most 131 characters. Long ids
  // that agree in their first 120 still differ in the digest, which is taken from the whole id.
  return safe.left(120) + u'-' + QString::fromLatin1(digest);
}

ChapterDraft CandidateStore::create(const QString& chapterId, const QString& content, const Json& metadata,
                                    const QString& model) const {
  ChapterDraft d;
  d.id = newCandidateId(chapterId);
  d.chapterId = chapterId;
  d.content = content;
  d.status = CandidateStatus::pending;
  d.model = model;
  d.createdAt = d.updatedAt = QDateTime::currentDateTime();
  d.metadata = metadata.is_object() ? metadata : Json::object();
  save(d);
  return d;
}

void CandidateStore::save(const ChapterDraft& draft) const {
  ensureFolder();
  const QString stem = folder_ + u'/' + fileStem(draft.id);
  // The content goes into both files. The JSON is what makes a candidate exist for read and
  // listForChapter; the .md holds the text that read prefers.
  writeOrThrow(root_, stem + QStringLiteral(".json"), dumpJson(draft.toJson()));
  writeOrThrow(root_, stem + QStringLiteral(".md"), draft.content.toUtf8());
}

// Creates the folder if needed and gives an empty list when that fails. A file that cannot be read
// or parsed is skipped alone, so one broken candidate does not hide the others.
QList<ChapterDraft> CandidateStore::listForChapter(const QString& chapterId) const {
  QList<ChapterDraft> out;
  try {
    ensureFolder();
  } catch (const std::exception&) {
    return out;
  }
  const QFileInfoList entries = QDir(folder_).entryInfoList({QStringLiteral("*.json")}, QDir::Files);
  for (const QFileInfo& fi : entries) {
    const auto bytes = readFileBytes(fi.filePath());
    const auto json = bytes ? parseJson(*bytes) : std::nullopt;
    if (!json) continue;
    try {
      ChapterDraft d = ChapterDraft::fromJson(*json);
      // The chapter is taken from the record, since the file name holds only an altered form of
      // the id.
      if (d.chapterId == chapterId) out.append(std::move(d));
    } catch (const PipelineFormatError&) {
    }
  }
  sortNewestFirst(out);
  return out;
}

std::optional<ChapterDraft> CandidateStore::read(const QString& id) const {
  const QString stem = folder_ + u'/' + fileStem(id);
  const auto bytes = readFileBytes(stem + QStringLiteral(".json"));
  const auto json = bytes ? parseJson(*bytes) : std::nullopt;
  if (!json) return std::nullopt;
  try {
    ChapterDraft d = ChapterDraft::fromJson(*json);
    // The .md replaces the content of the JSON when it can be read; otherwise the JSON's own copy
    // stands.
    if (const auto md = readFileBytes(stem + QStringLiteral(".md"))) d.content = QString::fromUtf8(*md);
    return d;
  } catch (const PipelineFormatError&) {
    return std::nullopt;
  }
}

void CandidateStore::reject(const QString& id) const {
  auto d = read(id);
  if (!d) throw PipelineStateError(QStringLiteral("候选不存在: ") + id);
  d->status = CandidateStatus::rejected;
  d->updatedAt = QDateTime::currentDateTime();
  // The draft came from read, so this also writes the text of the .md back into the JSON.
  save(*d);
}

// ---- project lock ----

namespace {

QString hostName() { return QSysInfo::machineHostName(); }

// Signal 0 sends nothing and only tests whether the process exists; EPERM means that it does but
// belongs to another user. Zero and negative ids are refused first, because kill takes them for
// process groups.
bool processRuns(int64_t pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Time and process id in base 36. The token names the temporary file and later tells whether the
// lock is still this object's own.
QString newLockToken() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return QString::number(micros, 36) + QString::number(::getpid(), 36);
}

}  // namespace

ProjectLock::ProjectLock(QString lockPath, int64_t staleSeconds, QString novelRoot)
    : path_(std::move(lockPath)), novelRoot_(std::move(novelRoot)), staleSeconds_(staleSeconds) {}

ProjectLock::~ProjectLock() { release(); }

std::optional<ProjectLockRecord> ProjectLock::readRecord() const {
  const auto bytes = readFileBytes(path_);
  const auto json = bytes ? parseJson(*bytes) : std::nullopt;
  if (!json || !json->is_object()) return std::nullopt;
  ProjectLockRecord r;
  r.token = jsonString(*json, {"token"});
  r.pid = jsonInt(*json, {"pid"});
  r.host = jsonString(*json, {"host"});
  r.operation = jsonString(*json, {"operation"});
  const QDateTime t = parseTimeText(jsonString(*json, {"created_at"}));
  r.createdAt = t.isValid() ? t : QDateTime::currentDateTime();
  return r;
}

bool ProjectLock::isStale() const {
  const QFileInfo fi(path_);
  if (!fi.exists()) return false;
  const QDateTime modified = fi.lastModified();
  if (!modified.isValid()) return true;
  const auto record = readRecord();
  // create links only complete records, so an unreadable one is not a holder that is still
  // writing.
  if (!record || record->pid <= 0) return true;
  // A holder on this machine that no longer runs (it crashed) frees the
  // lock at once; a holder elsewhere is only known by the file's age.
  if ((record->host.isEmpty() || record->host == hostName()) && !processRuns(record->pid)) return true;
  // The age limit also applies to a holder that still runs on this machine. With staleSeconds_ at
  // 60, a file 60 seconds old still holds and one of 61 is stale.
  return modified.secsTo(QDateTime::currentDateTime()) > staleSeconds_;
}

bool ProjectLock::create(const QString& operation) {
  const QString token = newLockToken();
  Json record = Json::object();
  record["token"] = toStd(token);
  record["pid"] = static_cast<int64_t>(::getpid());
  record["host"] = toStd(hostName());
  record["operation"] = toStd(operation);
  record["created_at"] = toStd(localTimeText(QDateTime::currentDateTime()));
  const QByteArray bytes = dumpJson(record);
  // The record is written completely beside the lock, then linked to the
  // lock's name: link(2) fails when the name exists, so exactly one creator
  // wins and the lock file is never seen half written.
  const QByteArray temp = QFile::encodeName(path_ + u'.' + token);
  const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The bytes are synced before the link, so the lock's name does not appear ahead of its content
  // on disk.
  bool written = writeFully(fd, bytes.constData(), size_t(bytes.size())) && ::fsync(fd) == 0;
  ::close(fd);
  // After a successful link the file has two names, so removing the temporary one below leaves the
  // lock in place; after a failure it cleans up.
  const bool linked = written && ::link(temp.constData(), QFile::encodeName(path_).constData()) == 0;
  ::unlink(temp.constData());
  if (!linked) return false;
  held_ = true;
  token_ = token;
  return true;
}

// Asking again while holding the lock succeeds at once and is not counted: one release frees it,
// and the new operation is not recorded. refusal_ is filled only when the path is refused, so a
// false with an empty refusal_ means that the lock is taken or could not be created.
bool ProjectLock::acquire(const QString& operation) {
  if (held_) return true;
  refusal_.clear();
  if (!novelRoot_.isEmpty()) {
    const MutationResult<QString> inside = checkedNovelFileAt(novelRoot_, path_);
    if (const MutationError* e = inside.errorOrNull()) {
      refusal_ = e->message();
      return false;
    }
  }
  if (!QDir().mkpath(QFileInfo(path_).absolutePath())) return false;
  // The first pass may remove a stale lock and the second then tries to create anew. If a
  // competitor gets in between, its fresh lock is not stale and the answer is false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (create(operation)) return true;
    if (!QFileInfo::exists(path_)) continue;  // the creation itself failed, or the holder just left
    const auto judged = readRecord();
    if (!isStale()) return false;
    // Remove only the stale record that was judged, never one a competitor
    // put in place since.
    const auto again = readRecord();
    if (judged && again && judged->token != again->token) return false;
    QFile::remove(path_);
    logLine(QStringLiteral("ProjectLock"), QStringLiteral("移除了失效的项目锁"), path_);
  }
  return false;
}

void ProjectLock::release() {
  if (!held_) return;
  const auto record = readRecord();
  // The lock may have been judged stale and taken by someone else meanwhile; the token check
  // leaves their file alone. This object stops holding in either case.
  if (record && record->token == token_) QFile::remove(path_);
  held_ = false;
  token_.clear();
}

// ---- first-chapter workflow ----

FirstChapterWorkflowStore::FirstChapterWorkflowStore(QString rootPath)
    : root_(rootPath), path_(pipelinePath(rootPath, QStringLiteral("workflows/first_chapter.json"))) {}

void FirstChapterWorkflowStore::save(const FirstChapterWorkflow& workflow) const {
  // The durable write replaces the file in one rename, so the main file
  // always holds the last complete record.
  writeOrThrow(root_, path_, dumpJson(workflow.toJson()));
}

std::optional<FirstChapterWorkflow> FirstChapterWorkflowStore::load(const QString& projectId) const {
  // The main file, then its backup, then a complete temporary file: an
  // interrupted save may have left the record in either of the latter.
  for (const QString& candidate : {path_, backupPathOf(path_), temporaryPathOf(path_)}) {
    const auto bytes = readFileBytes(candidate);
    if (!bytes) continue;
    const auto json = parseJson(*bytes);
    if (!json) continue;
    try {
      FirstChapterWorkflow w = FirstChapterWorkflow::fromJson(*json);
      // A readable record of another project ends the search at once; the backup and temporary
      // files are tried only when the one before is missing or broken.
      if (w.projectId != projectId) return std::nullopt;
      return w;
    } catch (const PipelineFormatError&) {
    }
  }
  return std::nullopt;
}

}  // namespace pnd
