#pragma once
// The file operations of the side bar's file tree on one novel folder. Every
// relative path it is given ("/" separators, empty for the top level) passes
// the path guard before anything touches the disk: no "..", no absolute
// path, no hidden entry (the application's own ".pendraleth" among them),
// and no way out of the novel folder through a link.
#include "core/mutation_result.h"
#include "projects/store/atomic_file_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace pnd {

class ProjectFileManager {
 public:
  // The store writes the files the tree creates; the manager makes its own
  // (without a writing-statistics journal) when none is given.
  explicit ProjectFileManager(std::shared_ptr<AtomicFileStore> files = {});

  // Moves the file or folder `relativePath` of the novel folder `root` into
  // `targetFolder` (empty: the top level), keeping its name, and answers its
  // new relative path. Moving into the folder it already is in moves nothing
  // and answers the path unchanged. The target folder is created when it is
  // missing; an entry of the same name there is never replaced. Blocking.
  MutationResult<QString> moveProjectEntryNow(const QString& root, const QString& relativePath,
                                              const QString& targetFolder) const;
  // The same on a worker thread.
  QCoro::Task<MutationResult<QString>> moveProjectEntry(QString root, QString relativePath,
                                                        QString targetFolder) const;

  std::shared_ptr<AtomicFileStore> files() const { return files_; }

  // The messages of a refused move.
  static QString missingEntryMessage();      // 找不到要移动的东西
  static QString intoItselfMessage();        // 不能把文件夹移动进它自己里面
  static QString nameTakenMessage(const QString& name);  // 那个文件夹里已经有「name」了

 private:
  std::shared_ptr<AtomicFileStore> files_;
};

// Renames `from` to `to` without ever replacing an entry at `to`: the
// kernel's no-replace rename where the file system has it, else a hard link
// and unlink for files, else a checked rename. False with the errno in
// `err` (EEXIST when `to` is taken).
bool renameNoReplace(const QString& from, const QString& to, int* err);

}  // namespace pnd
