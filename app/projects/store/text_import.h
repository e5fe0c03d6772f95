#pragma once
// Outside Markdown and text files brought into a novel folder: the side
// bar's import, a file dropped on the window and the assistant's attach
// sheet all go through importTextFiles, so an imported file is the same
// document whichever way it came in.
#include "projects/store/atomic_file_store.h"
#include "projects/store/project_document.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class DocumentService;

// The text of an outside Markdown or text file, by the one rule every
// import of such a file follows: UTF-8 (a leading byte order mark skipped),
// UTF-16 by its byte order mark, else GB18030 (older Chinese text files are
// often GBK, which it contains); nothing when none of them reads the bytes.
std::optional<QString> decodeImportedText(const QByteArray& bytes);

// The one naming rule of every import, whichever way the file came in (the
// side bar, a drop on the window, the publish page): `name` while nothing
// of that name is in the folder (`taken` tells), else the milliseconds
// since the epoch, "_" and the name; nothing when that is taken too, since
// nothing is ever written over an entry of the writer's.
std::optional<QString> importedFileName(const QString& name, const std::function<bool(const QString&)>& taken,
                                        qint64 nowMillis);
inline const QString kImportNameTaken = QStringLiteral("已经有同名的文件了");

// Whether the import reads this file (.md, .txt, .markdown in any case).
bool isImportableTextFile(const QString& path);
// Word files are accepted by a drop but cannot be converted yet.
bool isWordFile(const QString& path);

// Where imported files go.
struct TextImportTarget {
  QString root;       // the novel folder
  QString projectId;  // the novel's id; empty: no index rows (the next refresh makes them)
  QString folder;     // relative, "/" separators; empty: the top level
};

struct TextImportOutcome {
  QStringList imported;              // relative paths of the new documents, in source order
  QList<ProjectDocument> documents;  // their rows in the document index, when one was given
  QStringList failures;              // "<file name>：<reason>"
  std::optional<QString> indexError; // the files are there but the index did not take them
};

// Reads each source as UTF-8, else as GB18030 (older Chinese text files),
// and writes it into the target folder as a Markdown document the tree and
// the index show: the source's name with ".md" added unless it already ends
// so in any case (稿子.txt becomes 稿子.txt.md), named by importedFileName,
// and created exclusively: a file of that name that appears meanwhile is
// left as it is and the source fails. Every target
// passes the tree's path guard (no hidden entry, nothing outside the novel
// through a link). One file's failure does not stop the others. With a
// document service and a project id, the index is refreshed and the new
// documents' rows are returned. The files are read on a worker thread.
QCoro::Task<TextImportOutcome> importTextFiles(TextImportTarget target, QStringList sources,
                                               std::shared_ptr<AtomicFileStore> files,
                                               DocumentService* documents = nullptr,
                                               std::function<qint64()> nowMillis = {});

}  // namespace pnd
