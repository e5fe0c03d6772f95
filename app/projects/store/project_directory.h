#pragma once

#include "core/mutation_result.h"
#include "core/storage_service.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/project.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace pnd {

class ProjectRepository;

// A novel folder whose project.json is there but cannot be read (no
// permission, an I/O error): it is not listed, and the shelf says so.
struct UnreadableNovel {
  QString folder;
  QString error;
};

// What a scan of the works root found.
struct NovelListing {
  QList<Project> novels;
  QList<UnreadableNovel> unreadable;
};

// The service over the works root: the novels it holds.
class ProjectDirectory {
 public:
  // The repository (optional) outlives the directory.
  explicit ProjectDirectory(ProjectRepository* repository = nullptr);

  // The novels of the works root (folders not beginning with "."), the most
  // recently updated first, and the folders whose record cannot be read;
  // empty without a repository.
  QCoro::Task<MutationResult<NovelListing>> listProjects(QString worksRoot);

  ProjectRepository* repository() const { return repository_; }

 private:
  ProjectRepository* repository_;
  AtomicFileStore files_;
};

// Every direct sub-folder (links not followed) with a readable project.json;
// a file that does not decode or does not read as a Project is skipped, a
// file that cannot be read at all is reported in `unreadable` and the scan
// goes on with the other folders.
MutationResult<NovelListing> scanProjectFolders(const QString& worksRoot);

// Whether the folder (links resolved) is a novel's: it holds the
// application's hidden folder.
bool isNovelFolder(const QString& folder);
// Whether one of the folder's direct sub-folders is a novel's.
bool holdsNovelFolders(const QString& folder);
// Why a folder the writer chose cannot be opened as one novel, or nothing:
// it is the works folder, holds it, or holds novel folders of its own.
// Opened as a novel it would get a record and a session of its own, and
// the novels inside would be counted twice.
std::optional<QString> notOneNovelFolder(const QString& folder, const QString& worksRoot);
// The novel folder that `path` (resolved through its links; the part that
// does not exist yet taken as written) is or lies in, or nothing.
std::optional<QString> enclosingNovelFolder(const QString& path);
// Resolves `path` through the links of the part that exists and appends the
// rest as written: what the path will name once its missing folders exist.
QString resolvedPathAsItWillBe(const QString& path);

// The key of a novel in the word totals: its folder's library key. A copied
// folder carries the id of its original, so the id cannot tell them apart.
QString novelWordsKey(const Project& project);

// Chapter words per novel from rows of the document index, keyed by
// novelWordsKey: a row counts for the novel whose folder holds its file
// (paths compared by their library key), else, when its file lies in no
// listed folder, for the one listed novel of its projectId; rows outside a
// chapter folder and rows of 0 words are left out.
QHash<QString, qint64> sumWordsByProject(const JsonRecords& rows, const QList<Project>& projects);

// The chapter words of a novel counted from its files, for a novel the
// index holds nothing of yet (copied in, or from another machine). Links
// and hidden folders as the scanner has them. Blocking: run it on a worker.
qint64 countChapterWordsOnDisk(const QString& folder);

// The works root when the writer has chosen none: Documents/Pendraleth.
QString resolveDefaultWorksRoot();

}  // namespace pnd
