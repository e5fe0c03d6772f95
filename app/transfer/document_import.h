#pragma once
// An outside text brought into the open novel: Markdown, plain text or a
// Word document, read and converted whole before the writer picks where it
// goes. Nothing is ever written over an existing file.
#include "projects/store/project_document.h"
#include "projects/workspace/project_file_tree.h"
#include "transfer/zip_reader.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>
#include <variant>

namespace pnd {

class DocumentService;

// A refusal with the line that follows "导入失败: ".
class DocumentImportError : public std::runtime_error {
 public:
  explicit DocumentImportError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};
// The converters' own failure (the book dissection's upload shares them).
class DocxImportError : public DocumentImportError {
 public:
  using DocumentImportError::DocumentImportError;
};

// Files larger than this are refused before they are read.
inline constexpr qint64 kMaxImportFileBytes = 256LL * 1024 * 1024;

bool isAcceptedImportExtension(const QString& path);
// Blocking; throws DocumentImportError.
QString readImportText(const QString& path);
QString decodeUtf8OrFail(const QByteArray& bytes);
// `limits` bound what the archive may inflate (a caller with a lower cap
// than the import's passes its own).
QString extractDocxText(const QByteArray& bytes, ZipLimits limits = {});
QString docxXmlToText(const QString& xml);
QString decodeXmlEntities(const QString& text);

// The destination dialog's rules.
QString ensureMarkdownName(const QString& text);
QString defaultImportFileName(const QString& sourceName);
struct ImportPathCheck {
  std::optional<QString> path;
  QString error;
};
ImportPathCheck checkImportDestination(const QString& text);

struct ImportDestination {
  QString folder;  // absolute
  QString title;   // the file name without ".md"
};
// The answer of the destination dialog for a checked relative path.
ImportDestination importDestinationOf(const QString& root, const QString& relativePath);

// Creates the new document (the folder first). Throws DocumentImportError
// with the document service's text ("文档已存在: …").
QCoro::Task<ProjectDocument> createImportedDocument(QString text, ImportDestination destination,
                                                    DocumentService* documents, QString projectFolder,
                                                    QString projectId);

}  // namespace pnd
