#pragma once

// The protocol addresses a novel by its stable project id, resolved against
// the project registry to exactly one registered folder that exists.

#include "core/mutation_result.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace pnd {

// One record of the project registry as the protocol needs it. A record
// that could not be read carries the error (and the id when one could be
// seen in it).
struct RegisteredProjectEntry {
  QString id;
  QString rootPath;
  std::optional<QString> readError;
};

// The project registry seen from the protocol; the composition root fills it
// from the project store's "projects" collection. Calls come from the thread
// that starts a protocol operation.
class ProjectRegistryReader {
 public:
  virtual ~ProjectRegistryReader() = default;
  // Every record; a failure when the registry itself cannot be read.
  virtual MutationResult<QList<RegisteredProjectEntry>> listProjects() = 0;
  // The record of the id, or nothing; a failure when the store fails.
  virtual MutationResult<std::optional<RegisteredProjectEntry>> findProject(const QString& id) = 0;
};

struct ResolvedProjectRoot {
  QString projectId;
  QString rootPath;
  bool operator==(const ResolvedProjectRoot&) const = default;
};

class ProjectRootResolver {
 public:
  explicit ProjectRootResolver(std::shared_ptr<ProjectRegistryReader> registry);

  // PROJECT_ROOT_NOT_FOUND, PROJECT_ROOT_AMBIGUITY or STORAGE_FAILURE.
  // A record that cannot be read is skipped (and logged) unless it carries
  // the id asked for.
  MutationResult<ResolvedProjectRoot> resolveProjectRoot(const QString& projectId) const;
  static MutationResult<ResolvedProjectRoot> checkRoot(const RegisteredProjectEntry& project, const QString& projectId);

  ProjectRegistryReader& registry() const { return *registry_; }

 private:
  std::shared_ptr<ProjectRegistryReader> registry_;
};

MutationError projectRootNotFoundError(const QString& projectId, const QString& reason);

}  // namespace pnd
