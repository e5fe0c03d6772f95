#pragma once

#include "core/mutation_result.h"
#include "core/storage_service.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/project.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

namespace pnd {

class ProjectRepository;

// The service over the works root: the novels it holds.
class ProjectDirectory {
 public:
  // The repository (optional) outlives the directory.
  explicit ProjectDirectory(ProjectRepository* repository = nullptr);

  // The novels of the works root (folders not beginning with "."), the most
  // recently updated first; empty without a repository.
  QCoro::Task<MutationResult<QList<Project>>> listProjects(QString worksRoot);

  ProjectRepository* repository() const { return repository_; }

 private:
  ProjectRepository* repository_;
  AtomicFileStore files_;
};

// Every direct sub-folder (links not followed) with a readable project.json;
// a file that does not decode or does not read as a Project is skipped, a
// file that cannot be read at all fails the scan.
MutationResult<QList<Project>> scanProjectFolders(const QString& worksRoot);

// Chapter words per novel from rows of the document index: a row counts for
// its projectId when that is a listed novel, else for the novel whose folder
// holds its file (paths compared by their library key); rows outside a
// chapter folder and rows of 0 words are left out.
QHash<QString, qint64> sumWordsByProject(const JsonRecords& rows, const QList<Project>& projects);

// The works root when the writer has chosen none: Documents/Pendraleth.
QString resolveDefaultWorksRoot();

}  // namespace pnd
