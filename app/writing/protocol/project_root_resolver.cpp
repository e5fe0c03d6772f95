/*
 * Turns a project id into the one registered folder that carries it, or into a failure that says
 * why it cannot. The whole registry is scanned first to prove that exactly one readable record has
 * the id; the record is then looked up once more and its folder tested on disk. Not-found,
 * ambiguity and storage failures keep separate codes, so a caller can tell an absent novel from a
 * registry that could not be read.
 */
#include "writing/protocol/project_root_resolver.h"

#include "core/log.h"
#include "core/text.h"

#include <QFileInfo>

namespace pnd {

MutationError projectRootNotFoundError(const QString& projectId, const QString& reason) {
  return MutationError(QStringLiteral("Project root not found for ") + projectId + QStringLiteral(": ") + reason,
                       QStringLiteral("PROJECT_ROOT_NOT_FOUND"));
}

ProjectRootResolver::ProjectRootResolver(std::shared_ptr<ProjectRegistryReader> registry)
    : registry_(std::move(registry)) {}

// Needs no registry, so it can also test a record obtained elsewhere. The result carries the
// projectId passed in, not project.id, and the trimmed path; a path that names a plain file fails
// like a missing one.
MutationResult<ResolvedProjectRoot> ProjectRootResolver::checkRoot(const RegisteredProjectEntry& project,
                                                                   const QString& projectId) {
  const QString root = trimmed(project.rootPath);
  if (root.isEmpty())
    return MutationResult<ResolvedProjectRoot>::failure(
        projectRootNotFoundError(projectId, QStringLiteral("registered project has no directory")));
  if (!QFileInfo(root).isDir())
    return MutationResult<ResolvedProjectRoot>::failure(
        projectRootNotFoundError(projectId, QStringLiteral("registered project root is unavailable")));
  return MutationResult<ResolvedProjectRoot>::success({projectId, root});
}

MutationResult<ResolvedProjectRoot> ProjectRootResolver::resolveProjectRoot(const QString& projectId) const {
  using R = MutationResult<ResolvedProjectRoot>;
  if (trimmed(projectId).isEmpty()) return R::failure(projectRootNotFoundError(projectId, QStringLiteral("project ID is empty")));
  const MutationError registryUnreadable(QStringLiteral("Unable to read the project registry for ") + projectId,
                                         MutationErrorCode::storageFailure);
  if (!registry_) return R::failure(registryUnreadable);
  MutationResult<QList<RegisteredProjectEntry>> listed = registry_->listProjects();
  if (listed.isFailure()) return R::failure(registryUnreadable);

  QList<RegisteredProjectEntry> matches;
  bool unreadableWithoutId = false;
  for (const RegisteredProjectEntry& entry : listed.value()) {
    // Tested before the id is matched, so a damaged record never counts as a match. One that
    // carries the wanted id ends the search even if a readable record with the same id exists.
    if (entry.readError) {
      // One damaged record must not lock every other novel out of the
      // protocol; only the novel it may belong to is refused.
      if (entry.id == projectId) return R::failure(registryUnreadable);
      if (entry.id.isEmpty()) unreadableWithoutId = true;
      logLine(QStringLiteral("ProjectRootResolver: "), QStringLiteral("项目登记里有一条记录读不了，跳过它"),
              (entry.id.isEmpty() ? QString() : entry.id + QStringLiteral(": ")) + *entry.readError);
      continue;
    }
    if (entry.id == projectId) matches.append(entry);
  }
  // The damaged record without an id might be the novel asked for, so "not found" would claim too
  // much. Once a readable match exists, that record no longer matters.
  if (matches.isEmpty() && unreadableWithoutId) return R::failure(registryUnreadable);
  if (matches.isEmpty())
    return R::failure(projectRootNotFoundError(projectId, QStringLiteral("no registered project has this identity")));
  if (matches.size() > 1)
    return R::failure(MutationError(QStringLiteral("Multiple project roots claim stable project ID ") + projectId,
                                    MutationErrorCode::projectRootAmbiguity));

  RegisteredProjectEntry project = matches.first();
  // The scan proves uniqueness; this lookup supplies the record used. When it finds nothing, the
  // record from the scan stands.
  MutationResult<std::optional<RegisteredProjectEntry>> fetched = registry_->findProject(projectId);
  if (fetched.isFailure() || (fetched.value() && fetched.value()->readError))
    return R::failure(MutationError(QStringLiteral("Unable to read project ") + projectId +
                                        QStringLiteral(" from the project registry"),
                                    MutationErrorCode::storageFailure));
  if (fetched.value()) project = *fetched.value();
  return checkRoot(project, projectId);
}

}  // namespace pnd
