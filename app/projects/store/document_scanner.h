#pragma once

#include "core/mutation_result.h"
#include "projects/store/project_document.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace pnd {

// Lists the Markdown documents of a novel folder. Blocking: callers run it
// on a worker thread (see DocumentService).
class DocumentScanner {
 public:
  // The Markdown files of the folder by the one rule of scanNovelFolder (the
  // side bar lists the same), full paths sorted by UTF-16 code units.
  static QStringList listMarkdownFiles(const QString& folder);
  // The index rows of a novel by document id.
  using IndexedDocuments = QHash<QString, ProjectDocument>;
  // One record per file, with id "doc:" + project id + ":" + relative path,
  // the name without its ending as title, and its word count. A file whose
  // index row was written after the file last changed keeps that row without
  // being read: a novel's chapters are counted once, not at every open.
  static MutationResult<QList<ProjectDocument>> listDocuments(const QString& projectFolder, const QString& projectId,
                                                              const IndexedDocuments& indexed = {});
  // The same, with the index rows taken from `readIndex` once the folder
  // has been listed (a caller that reads them on another thread meanwhile).
  static MutationResult<QList<ProjectDocument>> listDocuments(const QString& projectFolder, const QString& projectId,
                                                              const std::function<IndexedDocuments()>& readIndex);
  // The listed documents whose index row is missing or tells another story:
  // what the index has to be given.
  static QList<ProjectDocument> unindexed(const QList<ProjectDocument>& listed, const IndexedDocuments& indexed);
  // Whether the row still tells the file's word count: the file has not
  // changed since the row was written (a row stamped later than the real
  // clock proves nothing).
  static bool rowIsCurrent(const ProjectDocument& row, const QString& path);
  // The file's text (UTF-8); "文件不存在" when it is missing.
  static MutationResult<QString> readText(const QString& path);
};

}  // namespace pnd
