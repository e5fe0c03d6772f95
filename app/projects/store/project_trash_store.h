#pragma once
#include "core/mutation_result.h"
#include "projects/store/atomic_file_store.h"

#include <QString>
#include <memory>

namespace pnd {

// Moves files of the version history into the novel's trash, each under
// "<microseconds>_<name>" with "<that>.meta.json" beside it (where it came
// from, the SHA-256 of its bytes, when). Such entries have no index record.
class ProjectTrashStore {
 public:
  explicit ProjectTrashStore(std::shared_ptr<AtomicFileStore> files = {});
  // The moved file's path; "File does not exist: <path>" (NOT_FOUND) when
  // there is nothing to move.
  MutationResult<QString> moveToTrash(const QString& root, const QString& filePath) const;

 private:
  std::shared_ptr<AtomicFileStore> files_;
};

}  // namespace pnd
