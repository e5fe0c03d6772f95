#pragma once

#include "core/mutation_result.h"
#include "projects/store/project_document.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace pnd {

// Lists the Markdown documents of a novel folder. Blocking: callers run it
// on a worker thread (see DocumentService).
class DocumentScanner {
 public:
  // Files below the folder whose path ends with ".md" (exactly), sorted by
  // UTF-16 code units. Links are not followed into folders, and a linked file
  // is listed only when it really lies inside the folder.
  static QStringList listMarkdownFiles(const QString& folder);
  // One record per file outside the hidden folder, with id "doc:" + project
  // id + ":" + relative path and its word count.
  static MutationResult<QList<ProjectDocument>> listDocuments(const QString& projectFolder, const QString& projectId);
  // The file's text (UTF-8); "文件不存在" when it is missing.
  static MutationResult<QString> readText(const QString& path);
};

}  // namespace pnd
