#pragma once

// Puts a downloaded file in place. Only what the catalogue would upload is
// taken. A chapter (a Markdown file) of a novel already on this machine
// waits for the writer as a pending edit of the editor's review, marked as
// coming from the cloud sync, and reaches the file only when the writer
// accepts it (through the one door of chapter text, the local text kept as
// a version); a chapter with no file here has no text to protect and is
// written. Every file of a novel arriving new is written whole: a novel
// stays arriving (kept in the state store) from its first file until it is
// registered, so an arrival cut off by a kill is finished as one;
// every other file is written after the previous local version was copied
// to "<file>.bak-yyyyMMdd-HHmm" (UTC+8), the newest five kept. A server
// path is checked segment by segment and must land inside one of the six
// groups' roots, links not followed out of them.

#include "core/micro_time.h"
#include "sync/sync_engine.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QStringList>

namespace pnd {

class PendingEditsStore;

// The backup copy made (its path), or none when there was no file.
std::optional<QString> backupLocalFile(const QString& path, MicroTime now = MicroTime::now());
// Keeps `bytes` as the next backup of `path` (the same names and pruning).
QString keepBackupOf(const QString& path, const QByteArray& bytes, MicroTime now = MicroTime::now());
void pruneLocalBackups(const QString& path, int keep = 5);

class IncomingFileApplier {
 public:
  // `edits` may be null: an arriving chapter of a novel on this machine is
  // then refused (a failure of the run), never written past the writer.
  IncomingFileApplier(QString worksRoot, QString skillsRoot, QList<QPair<QString, QString>> appDataPaths,
                      PendingEditsStore* edits, const WebDavSyncStateStore* arrivals = nullptr);

  // Throws (with the Chinese reason) when the path is refused or a target
  // cannot be written.
  QCoro::Task<ApplyOutcome> apply(QString path, QString text);
  // A program-data file both sides changed, merged by record and written
  // (this machine's old file kept as its backup; the server's text too when
  // one of its records lost). None when the texts are not record lists.
  QCoro::Task<std::optional<MergedFile>> merge(QString path, QString mine, QString theirs, bool theirsNewer);
  // Whether a chapter offered earlier still waits in the editor (an edit of
  // that file, from the sync or not, is staged).
  QCoro::Task<bool> waiting(QString path);

  int proposedCount() const { return int(proposed_.size()); }
  // "书/章节内容/第3章.md" of every chapter that now waits.
  const QStringList& proposed() const { return proposed_; }
  const QStringList& backupNames() const { return backups_; }
  // Every local file this run wrote (the stores beneath them reload).
  const QStringList& writtenFiles() const { return written_; }
  // Novel folders arriving (created by this run or by one cut off before
  // it): the composition root registers them, then calls registered().
  const QStringList& createdNovels() const { return created_; }
  void registered(const QString& folder);

 private:
  // False when the file already held these bytes (nothing written or kept).
  // `keepOld`: the previous text is copied to its backup first.
  bool overwrite(const QString& root, const QString& relative, const QString& text, bool keepOld = true);
  QCoro::Task<void> ensureEditsLoaded(QString folder);

  QString worksRoot_, skillsRoot_;
  QList<QPair<QString, QString>> appData_;
  PendingEditsStore* edits_;
  const WebDavSyncStateStore* arrivals_;
  QStringList proposed_;
  QStringList backups_;
  QStringList written_;
  QStringList created_;
  QSet<QString> loaded_;
};

}  // namespace pnd
