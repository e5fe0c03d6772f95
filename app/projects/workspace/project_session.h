#pragma once

#include "projects/store/project.h"
#include "projects/store/project_document.h"

#include <QList>
#include <optional>

namespace pnd {

// One opened novel: its documents and the selected one. A value; a change
// makes a new session with copyWith.
struct ProjectSession {
  Project project;
  QList<ProjectDocument> documents;
  std::optional<ProjectDocument> selectedDocument;

  ProjectSession copyWith(std::optional<QList<ProjectDocument>> newDocuments = std::nullopt,
                          std::optional<ProjectDocument> newSelected = std::nullopt) const {
    return ProjectSession{project, newDocuments ? *newDocuments : documents, newSelected ? newSelected : selectedDocument};
  }

  bool operator==(const ProjectSession&) const = default;
};

}  // namespace pnd
