/*
 * Writes and creates Markdown texts and keeps a row for each in a shared collection, with its
 * path, word count and time stamp, so that opening a novel need not count every file again. Text
 * goes to disk first and its row follows, stamped after the write, because a row counts as current
 * when it is later than the file's last change. Scans run on a worker thread, and their findings
 * are merged in an update queued on the collection's storage. A coroutine that needs a member
 * after a suspension copies it into a local first.
 */
#include "projects/store/document_service.h"

#include "core/log.h"
#include "core/text_measures.h"
#include "projects/store/document_scanner.h"
#include "projects/store/project_paths.h"
#include "projects/store/store_errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {

// A null file store is replaced by one of the service's own; a given one stays shared with its
// other owners. The collection store is kept as passed, and listIndexed, getDocument, refreshIndex
// and createDocument use it without a null check.
DocumentService::DocumentService(CollectionStore* collections, std::shared_ptr<AtomicFileStore> files)
    : collections_(collections), files_(files ? std::move(files) : std::make_shared<AtomicFileStore>()) {}

// The arguments are taken by value because the coroutine suspends: a reference could dangle by the
// time it resumes.
QCoro::Task<DocumentService::SaveOutcome> DocumentService::saveTextIfUnchanged(ProjectDocument document,
                                                                              QString baseline, QString text,
                                                                              bool requireExisting) {
  // The outcome starts as failed, so a branch that fills in just the error text already reports a
  // failure.
  SaveOutcome out;
  // The copied pointer keeps the file store alive while the write is pending, even if the service
  // goes away meanwhile. Nothing after the first co_await touches a member.
  const auto files = files_;
  auto* collections = collections_;
  if (!files || !collections) {
    out.error = QStringLiteral("没有可用的文档服务");
    co_return out;
  }
  // A document's text keeps no "<file>.bak": the version history holds what
  // the program replaced, and the writer's folders stay clean.
  const AtomicFileStore plain = files->withoutBackup();
  auto writing = plain.writeTextIfUnchanged(document.filePath, baseline, text, requireExisting);
  auto written = co_await std::move(writing);
  if (const auto* e = written.errorOrNull()) {
    if (e->code() == QString::fromLatin1(AtomicFileStore::kTargetMissingCode)) {
      out.kind = SaveOutcome::Kind::missing;
      co_return out;
    }
    out.error = e->message();
    co_return out;
  }
  // Success has two meanings here: a value is the text found on disk in place of the baseline, and
  // nothing was written; no value means the new text landed.
  if (written.value()) {
    out.kind = SaveOutcome::Kind::diskChanged;
    out.diskText = *written.value();
    co_return out;
  }
  // Stamped after the write has finished, so the row is later than the file. A file written at
  // 10:00:00.000 with a row of 10:00:00.005 is then taken as counted by the next scan; a stamp
  // taken before the write would have the chapter read again.
  document.wordCount = countWords(text);
  document.updatedAt = StoredTime::now();
  auto indexing = collections->put(QString::fromUtf16(kDocumentsCollection), document.id, document.toJson());
  const VoidResult indexed = co_await std::move(indexing);
  // The text is on disk; a stale index row only shows an old word count.
  if (const auto* e = indexed.errorOrNull())
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("章节已写盘，目录里的字数没记上："), e->message());
  out.kind = SaveOutcome::Kind::written;
  out.document = std::move(document);
  co_return out;
}

// For a text that was saved by other means: the file is not touched, and the rows are found by
// path since the caller has no document id.
QCoro::Task<void> DocumentService::recordSavedText(QString filePath, qint64 words) {
  if (!collections_ || !collections_->isReady()) co_return;
  auto* collections = collections_;
  Json filter = Json::object();
  filter["filePath"] = toStd(filePath);
  auto querying = collections->query(QString::fromUtf16(kDocumentsCollection), filter);
  const JsonRecords rows = co_await std::move(querying);
  for (const Json& row : rows) {
    auto d = ProjectDocument::fromJson(row);
    // A row that does not parse is passed over, so it cannot keep the other matches from being
    // updated.
    if (d.isFailure()) continue;
    ProjectDocument doc = d.takeValue();
    doc.wordCount = words;
    doc.updatedAt = StoredTime::now();
    auto indexing = collections->put(QString::fromUtf16(kDocumentsCollection), doc.id, doc.toJson());
    const VoidResult indexed = co_await std::move(indexing);
    if (const auto* e = indexed.errorOrNull())
      logLine(QStringLiteral("[pendraleth] "), QStringLiteral("文件已写盘，目录里的字数没记上："), e->message());
  }
}

// Static and given the store as a pointer, so a worker can call it without holding the service. An
// empty answer costs time, not correctness: the scan then finds no row to keep and counts the
// files.
DocumentScanner::IndexedDocuments DocumentService::indexedRowsNow(const CollectionStore* collections,
                                                                  const QString& projectId) {
  DocumentScanner::IndexedDocuments out;
  if (!collections || !collections->storage() || !collections->isReady()) return out;
  // The id in its serialised form, quotes included: p1 is looked for as "p1" in quotes and so does
  // not match inside "p12".
  const std::string pid = toStd(projectId);
  // Only this novel's rows are parsed: the index holds every opened novel's.
  const QByteArray mention = dumpJson(Json(pid));
  for (const Json& row :
       CollectionStore::rowsMentioningNow(collections->storage(), QString::fromUtf16(kDocumentsCollection), mention,
                                          /*unmentionedIsEmpty=*/true)) {
    // The mention is just a text match, which a title equal to the id would pass too, so the field
    // itself decides.
    const auto p = row.find("projectId");
    if (p == row.end() || !p->is_string() || p->get_ref<const std::string&>() != pid) continue;
    auto d = ProjectDocument::fromJson(row);
    // A row that fails to parse is left out. refreshIndex then sees its file as unindexed and
    // writes a new row for it.
    if (d.isSuccess()) out.insert(d.value().id, d.value());
  }
  return out;
}

// The comparison with the stored rows happens inside the queued update, on the records as they
// stand at its turn, not on what the scan saw earlier.
QCoro::Task<void> DocumentService::keepCounts(CollectionStore* collections, QList<ProjectDocument> counted) {
  if (!collections || !collections->storage() || !collections->isReady() || counted.isEmpty()) co_return;
  auto updating = collections->storage()->enqueueUpdate(
      QString::fromUtf16(kDocumentsCollection), [counted = std::move(counted)](JsonRecords records) {
        QHash<QString, qsizetype> at;
        at.reserve(counted.size());
        for (qsizetype i = 0; i < counted.size(); ++i) at.insert(counted[i].id, i);
        // Marks the counts that have to give way to the stored row. They start as false, so a
        // document with no row yet, or with one that does not parse, is written.
        std::vector<bool> stale(size_t(counted.size()), false);
        for (const Json& row : records) {
          const auto id = row.find("id");
          if (id == row.end() || !id->is_string()) continue;
          const auto i = at.constFind(fromStd(id->get_ref<const std::string&>()));
          if (i == at.cend()) continue;
          // Stamped at or after the count: a save's, which knows better.
          const auto stored = ProjectDocument::fromJson(row);
          // A count stamped 10:00:05 gives way to a save's row of 10:00:07. Equal stamps keep the
          // stored row too, so a row handed back unchanged is not put again.
          if (stored.isSuccess() && stored.value().updatedAt.at.millis() >= counted[*i].updatedAt.at.millis())
            stale[size_t(*i)] = true;
        }
        std::vector<std::pair<QString, Json>> rows;
        for (qsizetype i = 0; i < counted.size(); ++i)
          if (!stale[size_t(i)]) rows.emplace_back(counted[i].id, counted[i].toJson());
        // The empty last list drops nothing; refreshIndex passes the ids to remove there.
        return applyPutMany(std::move(records), rows, {});
      });
  const VoidResult kept = co_await std::move(updating);
  if (const auto* e = kept.errorOrNull())
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("章节字数没记进文档索引（不影响打开，下次打开再数）："), e->message());
}

// Works in two steps: the worker compares disk and index and prepares the rows, then one queued
// update puts those rows and drops the ones whose files are gone.
QCoro::Task<MutationResult<QList<ProjectDocument>>> DocumentService::refreshIndex(QString projectFolder, QString projectId) {
  using Result = MutationResult<QList<ProjectDocument>>;
  // The worker gets this pointer and copies of the strings, not the service itself.
  auto* collections = collections_;
  struct Scan {
    Result documents = Result::success({});
    std::vector<std::pair<QString, Json>> rows;  // new or changed rows
    QSet<QString> listed;
    bool unchanged = false;
  };
  // The reading, counting and serialising all happen on the worker: a
  // novel of thousands of chapters costs the interface thread nothing.
  auto scanning = QtConcurrent::run([collections, projectFolder, projectId] {
    Scan out;
    const DocumentScanner::IndexedDocuments indexed = indexedRowsNow(collections, projectId);
    out.documents = DocumentScanner::listDocuments(projectFolder, projectId, indexed);
    if (out.documents.isFailure()) return out;
    // Every id on disk goes in here, the unchanged ones too: the later step takes a row whose id
    // is absent from this set for a deleted file.
    for (const ProjectDocument& d : out.documents.value()) out.listed.insert(d.id);
    for (const ProjectDocument& d : DocumentScanner::unindexed(out.documents.value(), indexed))
      out.rows.emplace_back(d.id, d.toJson());
    // With no row to put, each listed document already has a current one, so equal sizes mean the
    // two sets match. With 10 files and 11 rows one file has gone, and the update has to run
    // although nothing is new.
    out.unchanged = out.rows.empty() && out.listed.size() == indexed.size();
    return out;
  });
  Scan scanned = co_await std::move(scanning);
  // A failed scan must end here: going on with its empty set of ids would drop all rows of the
  // novel.
  if (scanned.documents.isFailure()) co_return scanned.documents;
  if (scanned.unchanged) co_return scanned.documents;
  const std::string pid = toStd(projectId);
  const QString name = QString::fromUtf16(kDocumentsCollection);
  // Rows of this novel that the disk no longer has, found inside the same
  // queued step so the collection is read and written once.
  auto updating = collections->storage()->enqueueUpdate(
      name, [rows = std::move(scanned.rows), listed = scanned.listed, pid](JsonRecords records) {
        QStringList stale;
        for (const Json& row : records) {
          const auto p = row.find("projectId");
          const auto id = row.find("id");
          // The collection is shared by all novels, so rows of another project, or without a
          // readable one, stay as they are.
          if (p == row.end() || !p->is_string() || p->get_ref<const std::string&>() != pid) continue;
          if (id == row.end() || !id->is_string()) continue;
          const QString rowId = fromStd(id->get_ref<const std::string&>());
          if (!listed.contains(rowId)) stale.append(rowId);
        }
        return applyPutMany(std::move(records), rows, stale);
      });
  VoidResult r = co_await std::move(updating);
  // Here a failed index write fails the call, although the scan itself succeeded; keepCounts just
  // logs the same kind of failure.
  if (const auto* e = r.errorOrNull()) co_return Result::failure(*e);
  co_return scanned.documents;
}

// Answers from the index alone, without looking at the disk, so it shows the state of the last
// write to the index.
QCoro::Task<MutationResult<QList<ProjectDocument>>> DocumentService::listIndexed(QString projectId) {
  using Result = MutationResult<QList<ProjectDocument>>;
  Json filter = Json::object();
  filter["projectId"] = toStd(projectId);
  auto querying = collections_->query(QString::fromUtf16(kDocumentsCollection), filter);
  const JsonRecords rows = co_await std::move(querying);
  QList<ProjectDocument> out;
  for (const Json& row : rows) {
    auto d = ProjectDocument::fromJson(row);
    // One bad row fails the whole list instead of being skipped, so a caller cannot take a
    // shortened list for the full one.
    if (d.isFailure()) co_return Result::failure(*d.errorOrNull());
    out.append(d.takeValue());
  }
  co_return Result::success(std::move(out));
}

QCoro::Task<MutationResult<std::optional<ProjectDocument>>> DocumentService::getDocument(QString id) {
  using Result = MutationResult<std::optional<ProjectDocument>>;
  auto finding = collections_->get(QString::fromUtf16(kDocumentsCollection), id);
  const auto row = co_await std::move(finding);
  // An unknown id is a success without a value; failure is kept for a row that exists but cannot
  // be parsed.
  if (!row) co_return Result::success(std::nullopt);
  auto d = ProjectDocument::fromJson(*row);
  if (d.isFailure()) co_return Result::failure(*d.errorOrNull());
  co_return Result::success(d.takeValue());
}

QCoro::Task<MutationResult<QString>> DocumentService::readText(QString path) {
  auto reading = QtConcurrent::run([path] { return DocumentScanner::readText(path); });
  co_return co_await std::move(reading);
}

// Hands out the raw rows, unparsed. The caller cannot tell an index that is not ready from an
// empty one; that difference is just in the log.
QCoro::Task<JsonRecords> DocumentService::readIndex() {
  if (!collections_ || !collections_->isReady()) {
    logLine(QStringLiteral("[pendraleth] "), QStringLiteral("读文档索引失败，正文字数按 0 显示: 文档索引还没准备好"));
    co_return JsonRecords{};
  }
  auto querying = collections_->query(QString::fromUtf16(kDocumentsCollection));
  co_return co_await std::move(querying);
}

QCoro::Task<MutationResult<ProjectDocument>> DocumentService::createDocument(QString projectFolder, QString folder,
                                                                             QString projectId, QString title,
                                                                             QString content,
                                                                             std::optional<QString> fileName) {
  using Result = MutationResult<ProjectDocument>;
  // Just the file name is cleaned. The title "Ch 1: Rain" gives the file "Ch 1_ Rain.md", while
  // the heading and the record keep the colon. A slash becomes "_" too, so a title cannot name a
  // subfolder.
  const QString name = sanitizeFileName(fileName.value_or(title));
  const QString path = QDir::fromNativeSeparators(folder) + u'/' + name + QStringLiteral(".md");
  const auto rel = relativeToProject(projectFolder, path);
  // The target serves as a check; the write below uses the path. It can exist only when the
  // relative path does, which makes the later use of *rel valid.
  const auto target = rel ? resolveProjectFile(projectFolder, *rel) : std::nullopt;
  if (!target) co_return Result::failure(invalidArgument(QStringLiteral("文档不在项目里: ") + path));
  if (QFileInfo::exists(path))
    co_return Result::failure(MutationError(QStringLiteral("文档已存在: ") + path, QString::fromLatin1(kDocumentExistsCode)));
  const QString text = content.isEmpty() ? QStringLiteral("# ") + title + QStringLiteral("\n\n") : content;
  const auto files = files_;
  auto* collections = collections_;
  // Created exclusively: a file of this name made after the check above
  // (by a sync, another program) keeps what it holds.
  auto writing = files->createText(path, text);
  const VoidResult written = co_await std::move(writing);
  if (const auto* e = written.errorOrNull()) {
    // The late clash is given the same code as the early check, so callers have one case to
    // handle.
    if (e->code() == QString::fromLatin1(AtomicFileStore::kTargetTakenCode))
      co_return Result::failure(MutationError(QStringLiteral("文档已存在: ") + path, QString::fromLatin1(kDocumentExistsCode)));
    co_return Result::failure(*e);
  }
  ProjectDocument d = ProjectDocument::create(projectId, title, path, countWords(text));
  // Replaces the id made by create. With any other id the next refresh would take this row for a
  // deleted file and add a second one for the path.
  d.id = documentIdFor(projectId, *rel);
  auto indexing = collections->put(QString::fromUtf16(kDocumentsCollection), d.id, d.toJson());
  const VoidResult indexed = co_await std::move(indexing);
  // The file is on disk by now even though the call fails; a later refreshIndex gives it its row.
  if (const auto* e = indexed.errorOrNull()) co_return Result::failure(*e);
  co_return Result::success(std::move(d));
}

}  // namespace pnd
