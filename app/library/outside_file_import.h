#pragma once

// An outside Markdown or text file copied into the open novel as a new
// document at the novel's top level (the file dropped on the window).

#include "core/mutation_result.h"
#include "projects/store/project.h"
#include "projects/store/project_document.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace pnd {

class DocumentService;

// Whether the workspace can import this file now (.md, .txt, .markdown).
bool isImportableTextFile(const QString& path);
// Word files are accepted by the drop but cannot be converted yet.
bool isWordFile(const QString& path);

// Reads the file (UTF-8, else GB18030) and creates "<name>.md" in the novel;
// when that name is taken, "<milliseconds>_<name>.md".
QCoro::Task<MutationResult<ProjectDocument>> importOutsideTextFile(DocumentService* documents, Project project,
                                                                   QString path,
                                                                   std::function<qint64()> nowMillis = {});

}  // namespace pnd
