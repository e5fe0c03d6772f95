#pragma once
// The file operations of the side bar's file tree on one novel folder. Every
// relative path it is given ("/" separators, empty for the top level) passes
// the path guard before anything touches the disk: no "..", no absolute
// path, no hidden entry (the application's own ".pendraleth" among them),
// and no way out of the novel folder through a link.
#include "core/json.h"
#include "core/mutation_result.h"
#include "projects/store/atomic_file_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace pnd {

// One row of the novel's trash: an entry directly inside
// ".pendraleth/trash" and what its index remembers of it.
struct ProjectTrashEntry {
  QString name;          // the stored name in the trash folder
  QString storedPath;    // ".pendraleth/trash/" + name
  QString formerPath;    // the index's "original", empty when unknown
  bool isDirectory = false;  // from the disk; a link is never a folder here
  std::optional<QDateTime> deletedAt;
};

// The name without a leading stamp of ten or more digits and "_" (or the
// "-" of older stamps).
QString originalTrashFileName(const QString& storedName);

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

  // Creates a Markdown file ("# <name>" and an empty line; ".md" added
  // unless present) or a folder in `targetFolder`; answers its relative path.
  MutationResult<QString> createProjectFileNow(const QString& name, const QString& targetFolder,
                                               const QString& root) const;
  MutationResult<QString> createProjectFolderNow(const QString& name, const QString& targetFolder,
                                                 const QString& root) const;
  // Renames an entry in its folder (a file keeps exactly the typed name);
  // answers the new relative path.
  MutationResult<QString> renameProjectEntryNow(const QString& newName, const QString& root,
                                                const QString& relativePath) const;
  // The novel's trash. The trash folder is refused when it, or
  // ".pendraleth", is a link; entries inside it that are links are moved and
  // deleted as links, never followed.
  MutationResult<QString> moveToProjectTrash(const QString& root, const QString& relativePath) const;
  // The same for a file the application keeps in its own hidden folders (a
  // pruned version), given by its full path inside the novel: stored and
  // indexed alike; answers the moved file's full path. "File does not exist:
  // <path>" (NOT_FOUND) when there is no file to move.
  MutationResult<QString> moveFileToProjectTrash(const QString& root, const QString& filePath) const;
  // Stored name -> index member; any damage reads as an empty index.
  Json readTrashIndex(const QString& root) const;
  VoidResult writeTrashIndex(const QString& root, const Json& entries) const;
  VoidResult addTrashEntry(const QString& root, bool isDirectory, const QString& relativePath,
                           const QString& storedName) const;
  VoidResult removeTrashEntry(const QString& root, const QString& storedName) const;
  MutationResult<QList<ProjectTrashEntry>> listTrash(const QString& root) const;
  VoidResult deleteTrashEntry(const QString& root, const ProjectTrashEntry& entry) const;
  // Back to the former place when it is a safe place inside the novel (a
  // free " (还原n)" name beside it when taken), else at the top level under
  // the entry's own name; answers the relative path it went to.
  MutationResult<QString> restoreFromProjectTrash(const QString& root, const ProjectTrashEntry& entry) const;
  MutationResult<int> emptyTrash(const QString& root) const;
  static QString trashIndexFile(const QString& root);

  std::shared_ptr<AtomicFileStore> files() const { return files_; }

  // The messages of a refused move.
  static QString missingEntryMessage();      // 找不到要移动的东西
  static QString intoItselfMessage();        // 不能把文件夹移动进它自己里面
  static QString nameTakenMessage(const QString& name);  // 那个文件夹里已经有「name」了

 private:
  // Moves `source` (the checked place of `relativePath`) into the trash under
  // a free stored name and records it in the index.
  MutationResult<QString> trashEntryNow(const QString& root, const QString& realRoot, const QString& source,
                                        const QString& relativePath, bool isFolder) const;

  std::shared_ptr<AtomicFileStore> files_;
};

// Renames `from` to `to` without ever replacing an entry at `to`: the
// kernel's no-replace rename where the file system has it, else a hard link
// and unlink for files, else a checked rename. False with the errno in
// `err` (EEXIST when `to` is taken).
bool renameNoReplace(const QString& from, const QString& to, int* err);

}  // namespace pnd
