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
  // The Markdown files of the folder by the one rule of scanNovelFolder (the
  // side bar lists the same), full paths sorted by UTF-16 code units.
  static QStringList listMarkdownFiles(const QString& folder);
  // One record per file, with id "doc:" + project id + ":" + relative path,
  // the name without its ending as title, and its word count.
  static MutationResult<QList<ProjectDocument>> listDocuments(const QString& projectFolder, const QString& projectId);
  // The file's text (UTF-8); "文件不存在" when it is missing.
  static MutationResult<QString> readText(const QString& path);
};

}  // namespace pnd
