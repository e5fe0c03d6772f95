#pragma once

// Puts a downloaded file in place. A chapter of a novel on this machine is
// proposed to the writer through the change protocol and waits in the
// editor's pending review; every other file is written after the previous
// local version was copied to "<file>.bak-yyyyMMdd-HHmm" (UTC+8), the newest
// five kept. A server path is checked segment by segment and must land
// inside one of the six groups' roots, links not followed out of them.

#include "core/micro_time.h"
#include "sync/sync_engine.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace pnd {

// The backup copy made (its path), or none when there was no file.
std::optional<QString> backupLocalFile(const QString& path, MicroTime now = MicroTime::now());
void pruneLocalBackups(const QString& path, int keep = 5);

// Whether every segment of a server path is a plain name.
bool isSafeRemotePath(const QString& path);

class IncomingFileApplier {
 public:
  IncomingFileApplier(WebDavSyncEngine& engine, QString worksRoot, QString skillsRoot,
                      QList<QPair<QString, QString>> appDataPaths);

  // Throws when a chapter proposal is refused or a target cannot be written.
  QCoro::Task<ApplyOutcome> apply(QString path, QString text);

  int proposedCount() const { return proposed_; }
  const QStringList& backupNames() const { return backups_; }
  // Novel folders this run created (the composition root registers them).
  const QStringList& createdNovels() const { return created_; }

 private:
  void overwrite(const QString& root, const QString& relative, const QString& text);

  WebDavSyncEngine& engine_;
  QString worksRoot_, skillsRoot_;
  QList<QPair<QString, QString>> appData_;
  int proposed_ = 0;
  QStringList backups_;
  QStringList created_;
};

}  // namespace pnd
