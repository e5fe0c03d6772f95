#pragma once

#include "core/json.h"
#include "core/mutation_result.h"
#include "projects/store/stored_time.h"

#include <QString>

namespace pnd {

// One Markdown document of a novel, as the document index keeps it.
struct ProjectDocument {
  QString id;
  QString projectId;
  QString title;
  QString filePath;  // full path of the file
  qint64 wordCount = 0;
  qint64 order = 0;
  qint64 revision = 0;
  QString contentHash;
  StoredTime createdAt;
  StoredTime updatedAt;

  // A new record with a random id and both times now.
  static ProjectDocument create(QString projectId, QString title, QString filePath, qint64 wordCount = 0);

  // The ten keys in their stored order.
  Json toJson() const;
  static MutationResult<ProjectDocument> fromJson(const Json& json);

  bool operator==(const ProjectDocument&) const = default;
};

// "doc:" + project id + ":" + the path relative to the novel folder.
QString documentIdFor(const QString& projectId, const QString& relativePath);
QString newRandomId();

}  // namespace pnd
