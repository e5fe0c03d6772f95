#pragma once

#include "core/json.h"
#include "core/mutation_result.h"
#include "projects/store/collection_store.h"
#include "projects/store/project.h"
#include "projects/store/project_document.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace pnd {

struct OpenedProject {
  QList<ProjectDocument> documents;
  ProjectIdentityKind identity = ProjectIdentityKind::unique;
  Project project;
};

// Opens one novel folder, registers it in the "projects" collection and
// tells a copied folder from a moved one.
class ProjectRepository {
 public:
  // The collection store outlives the repository.
  explicit ProjectRepository(CollectionStore* collections);

  QCoro::Task<MutationResult<OpenedProject>> open(QString folder);
  // The readable rows of "projects", in file order.
  QCoro::Task<QList<Project>> listRegistered();
  // Every row of "projects", in file order, read strictly: the first row that
  // does not read fails the whole listing with that row's error.
  QCoro::Task<MutationResult<QList<Project>>> listAll();
  // The novel's documents: the files on disk, with the entries of an index
  // kept by earlier versions first (only those whose files lie inside the
  // folder and still exist). The chapters it had to count are kept in the
  // index afterwards (DocumentService::keepCounts), as `open` does.
  QCoro::Task<MutationResult<QList<ProjectDocument>>> loadDocuments(QString folder, QString projectId);

  static ProjectMetadataKind detectMetadataKind(const QString& folder);

 private:
  void keepCounts(QList<ProjectDocument> counted);

  CollectionStore* collections_;
};

QString projectJsonPath(const QString& folder);
// The object of "<folder>/.pendraleth/project.json", or nothing.
std::optional<Json> readProjectJsonSync(const QString& folder);
QCoro::Task<std::optional<Json>> readProjectJson(QString folder);
// The tolerant reader of project files of earlier versions: every bad value
// falls back; nothing only when the folder does not exist.
std::optional<Project> readLegacyProject(const QString& folder);
// The index "<folder>/.pendraleth/documents.json" of earlier versions, or
// nothing when there is none or it does not decode. Every path is confined
// to the novel folder (outside the hidden folder) before it is used; entries
// that point elsewhere are dropped.
MutationResult<std::optional<QList<ProjectDocument>>> readLegacyDocumentIndex(const QString& folder,
                                                                             const QString& projectId);
ProjectIdentityKind classifyProjectIdentity(const Project& project, const QList<Project>& registered);

}  // namespace pnd
