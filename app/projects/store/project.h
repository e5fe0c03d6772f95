#pragma once

#include "projects/project_enums.h"

#include "core/json.h"
#include "core/mutation_result.h"
#include "projects/store/stored_time.h"

#include <QList>
#include <QString>
#include <optional>

namespace pnd {

// One novel: its folder and the brief values the rest of the application shows.
struct Project {
  QString id;
  QString name;
  QString description;
  QString directoryPath;  // full path of the novel folder
  std::optional<QString> provenance;
  QString targetPlatform;
  QString genre;
  QString audience;
  QString templateId;
  std::optional<qint64> targetLength;
  QString premise;
  qint64 briefRevision = 0;
  StoredTime createdAt;
  StoredTime updatedAt;

  // A new record with a random id and both times now.
  static Project create(QString name, QString directoryPath);

  // The registry row, keys in their stored order.
  Json toJson() const;
  // The strict reader of project.json and of registry rows: the brief's
  // values win over the top level; a value of the wrong type, a missing
  // required key or an unreadable time fails.
  static MutationResult<Project> fromJson(const Json& json);

  bool operator==(const Project&) const = default;
};


// The schemaVersion that project.json writes today.
inline constexpr int kProjectSchemaVersion = 2;

struct ProjectPackageFile {
  QString path;
  QString sha256;
  qint64 size = 0;
  QString category;

  Json toJson() const;
  static MutationResult<ProjectPackageFile> fromJson(const Json& json);
  bool operator==(const ProjectPackageFile&) const = default;
};

struct ProjectPackageManifest {
  qint64 schemaVersion = 1;
  StoredTime exportedAt;
  QList<ProjectPackageFile> files;

  Json toJson() const;
  // Every key is required.
  static MutationResult<ProjectPackageManifest> fromJson(const Json& json);
  bool operator==(const ProjectPackageManifest&) const = default;
};

}  // namespace pnd
