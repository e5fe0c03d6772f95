#pragma once

// The brief of a novel inside its .pendraleth/project.json. The file is
// changed only through the mutation protocol, and only at the revision the
// caller read: a writer holding a stale revision is refused
// (ProjectBriefConflict) instead of overwriting a newer brief. Without a
// protocol nothing is written at all.

#include "core/json.h"
#include "core/mutation_result.h"
#include "library/novel_brief.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace pnd {

class MutationProtocol;

inline constexpr const char* kProjectBriefConflictCode = "PROJECT_BRIEF_CONFLICT";

// "ProjectBriefConflict(expected: E, actual: A)".
MutationError projectBriefConflict(qint64 expected, qint64 actual);

// The decoded object of a project.json; "project.json must contain an
// object" for valid JSON of another kind, the decoder's error otherwise.
MutationResult<Json> readProjectJsonObject(const QString& file);

class ProjectBriefRepository {
 public:
  ProjectBriefRepository(QString novelFolder, std::shared_ptr<const MutationProtocol> protocol);

  QString projectFile() const;
  // A missing project.json comes back from its .bak; a left-over .tmp goes.
  VoidResult recover() const;
  // Writes the brief at `expectedRevision` with `extra` keys merged into the
  // stored object; the written brief (revision raised by one).
  QCoro::Task<MutationResult<ProjectBrief>> write(ProjectBrief brief, Json extra, qint64 expectedRevision,
                                                  QString projectId) const;

 private:
  QString folder_;
  std::shared_ptr<const MutationProtocol> protocol_;
};

}  // namespace pnd
