#pragma once

#include "core/mutation_result.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/collection_store.h"
#include "projects/store/document_scanner.h"
#include "projects/store/project_document.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace pnd {

// Keeps the "documents" collection in step with the disk and saves document
// texts through the journaled file store.
class DocumentService {
 public:
  // The collection store outlives the service.
  DocumentService(CollectionStore* collections, std::shared_ptr<AtomicFileStore> files);

  // One compare-and-write of a document's text: written only while the file
  // still holds `baseline`, then the index row with the new word count.
  struct SaveOutcome {
    enum class Kind { written, diskChanged, missing, failed };
    Kind kind = Kind::failed;
    ProjectDocument document;  // written: the record after the save
    QString diskText;          // diskChanged: what the file holds now
    QString error;             // failed
  };
  // `requireExisting`: a file that is gone (trashed, moved away) is not
  // made again by the save; the answer is `missing`.
  QCoro::Task<SaveOutcome> saveTextIfUnchanged(ProjectDocument document, QString baseline, QString text,
                                               bool requireExisting = true);
  // The index row of the document at this path gets the new word count and
  // time; a path the index does not list yet is left to the next refresh.
  QCoro::Task<void> recordSavedText(QString filePath, qint64 words);
  // Scans the novel folder and brings its rows of the index in line with it,
  // in one read and at most one write of the collection (none when the rows
  // are current); only files changed since their row are read.
  QCoro::Task<MutationResult<QList<ProjectDocument>>> refreshIndex(QString projectFolder, QString projectId);
  // The indexed documents of a project; a row that cannot be read fails.
  QCoro::Task<MutationResult<QList<ProjectDocument>>> listIndexed(QString projectId);
  QCoro::Task<MutationResult<std::optional<ProjectDocument>>> getDocument(QString id);
  QCoro::Task<MutationResult<QString>> readText(QString path);
  // Every row of the index; empty (and logged) on any failure.
  QCoro::Task<JsonRecords> readIndex();

  // A new Markdown document `<folder>/<name>.md` inside the novel folder
  // (name: the file name or the title, with < > : " / \ | ? * made "_"),
  // holding the content or, when it is empty, the heading "# <title>". Its id
  // is the index id "doc:<project>:<relative path>", so a later refresh of
  // the index finds the same row. Fails with DOCUMENT_ALREADY_EXISTS when the
  // file is there already, also when it appears while the text is written
  // (the file is created exclusively), and refuses a file outside the novel
  // folder. A new document with a text of its own comes through the
  // manuscript store's create, the door of every document text.
  QCoro::Task<MutationResult<ProjectDocument>> createDocument(QString projectFolder, QString folder, QString projectId,
                                                              QString title, QString content = {},
                                                              std::optional<QString> fileName = std::nullopt);

  // The index rows of one novel, read on the calling thread (a worker's):
  // what a scan may keep instead of reading the files again.
  static DocumentScanner::IndexedDocuments indexedRowsNow(const CollectionStore* collections, const QString& projectId);

  // Keeps the word counts an open made in the index, queued behind every
  // other write of it, so the next open of the novel reads only the chapters
  // changed since. A row written meanwhile by a later save stays; the rows of
  // chapters gone from the disk are the refresh's to drop. A write that does
  // not land is logged and costs the next open a count, nothing more.
  static QCoro::Task<void> keepCounts(CollectionStore* collections, QList<ProjectDocument> counted);

  std::shared_ptr<AtomicFileStore> files() const { return files_; }
  CollectionStore* collections() const { return collections_; }

 private:
  CollectionStore* collections_;
  std::shared_ptr<AtomicFileStore> files_;
};

}  // namespace pnd
