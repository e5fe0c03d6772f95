#pragma once

// The files of the chapter pipeline inside a novel's hidden folder: the book
// state, the candidates (one JSON and one Markdown file each), the project
// lock and the record of the latest first-chapter generation. Each is
// written only while its file stays inside the novel (a linked hidden
// folder is refused, naming the link).

#include "writing/pipeline/pipeline_records.h"

#include <QString>
#include <optional>

namespace pnd {

// "<root>/.pendraleth/<parts>", the root kept as given.
QString pipelinePath(const QString& root, const QString& parts);

class RuntimeStateStore {
 public:
  explicit RuntimeStateStore(QString rootPath);
  const QString& bookStatePath() const { return path_; }
  // The default state for a missing or unreadable file.
  BookState loadBookState() const;
  // Sets last_updated to now; throws std::runtime_error when it cannot be written.
  void saveBookState(BookState state) const;
  void recordBookEvent(const QString& action, const QString& chapterId, BookStage stage) const;

 private:
  QString root_;
  QString path_;
};

class CandidateStore {
 public:
  explicit CandidateStore(QString rootPath);
  const QString& folder() const { return folder_; }
  // Throws std::runtime_error when the folder cannot be made.
  void ensureFolder() const;
  ChapterDraft create(const QString& chapterId, const QString& content, const Json& metadata, const QString& model) const;
  // Writes both files; throws std::runtime_error on failure.
  void save(const ChapterDraft& draft) const;
  QList<ChapterDraft> listForChapter(const QString& chapterId) const;
  std::optional<ChapterDraft> read(const QString& id) const;
  // Throws PipelineStateError "候选不存在: <id>" for a missing draft.
  void reject(const QString& id) const;
  // The file stem of a draft id: ids hold ":" and "/", the files lie flat.
  static QString fileStem(const QString& id);

 private:
  QString root_;
  QString folder_;
};

struct ProjectLockRecord {
  QString token;
  int64_t pid = 0;
  QString host;
  QString operation;
  QDateTime createdAt;
};

// An exclusive lock file between pipeline operations of this and other
// instances. The file is created exclusively (a complete record is linked
// into place, so no one ever reads a half-written lock); a lock is stale when
// its holder on this host no longer runs, when it cannot be read, or when it
// is older than the stale age (holders on other hosts).
class ProjectLock {
 public:
  // With `novelRoot`, the lock is taken only while its file stays inside
  // that novel; refusal() then says why it was not.
  static constexpr int64_t kDefaultStaleSeconds = 21600;
  explicit ProjectLock(QString lockPath, int64_t staleSeconds = kDefaultStaleSeconds, QString novelRoot = {});
  ~ProjectLock();
  bool acquire(const QString& operation);
  void release();
  bool isHeld() const { return held_; }
  bool isStale() const;
  std::optional<ProjectLockRecord> readRecord() const;
  const QString& path() const { return path_; }
  // Why the last acquire failed other than by a holder; empty otherwise.
  const QString& refusal() const { return refusal_; }

 private:
  bool create(const QString& operation);
  QString path_;
  QString novelRoot_;
  QString refusal_;
  int64_t staleSeconds_;
  bool held_ = false;
  QString token_;
};

// first_chapter.json, replaced atomically; a load falls back to the
// backup, then to a complete temporary file, when the main file is missing
// or cannot be read.
class FirstChapterWorkflowStore {
 public:
  explicit FirstChapterWorkflowStore(QString rootPath);
  const QString& path() const { return path_; }
  // Throws std::runtime_error when the record cannot be written.
  void save(const FirstChapterWorkflow& workflow) const;
  std::optional<FirstChapterWorkflow> load(const QString& projectId) const;

 private:
  QString root_;
  QString path_;
};

}  // namespace pnd
