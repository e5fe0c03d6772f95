#pragma once
// An outside text brought into the open novel: Markdown, plain text or a
// Word document, read and converted whole before the writer picks where it
// goes. Nothing is ever written over an existing file.
#include "projects/store/project_document.h"
#include "projects/workspace/project_file_tree.h"
#include "transfer/zip_reader.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace pnd {

class ManuscriptStore;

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

// What a conversion may spend: it stops at the deadline or when told to.
struct ImportBudget {
  QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever);
  std::shared_ptr<const std::atomic<bool>> cancelled;
  bool spent() const { return deadline.hasExpired() || (cancelled && cancelled->load()); }
};
// How long a Word file may take to read before the import gives up.
inline constexpr int kImportSecondsBudget = 30;
inline const QString kImportCancelled = QStringLiteral("导入已取消");
inline const QString kWordEncodingUnreadable = QStringLiteral("这份 Word 文件的编码读不出来");

bool isAcceptedImportExtension(const QString& path);
// Blocking; throws DocumentImportError (kImportCancelled when the budget
// was cancelled).
QString readImportText(const QString& path, const ImportBudget& budget = {});
QString decodeUtf8OrFail(const QByteArray& bytes);
// `limits` bound what the archive may inflate (a caller with a lower cap
// than the import's passes its own).
QString extractDocxText(const QByteArray& bytes, ZipLimits limits = {}, const ImportBudget& budget = {});
// The text of a Word body part in the encoding its XML declaration (or
// byte order mark) names; kWordEncodingUnreadable when those bytes do not
// decode in it, or it is none this build knows.
QString decodeWordXml(const QByteArray& part);
// One pass over the part, whatever its shape: the time it takes grows with
// its length only.
QString docxXmlToText(const QString& xml, const ImportBudget& budget = {});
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

// The file name the destination asks for: its title as a file name, ".md".
QString importedDocumentName(const ImportDestination& destination);
// Whether something of that name is in the destination folder already (the
// new document then gets the taken-name form of the rule below).
bool importDestinationTaken(const ImportDestination& destination);
// The line under the destination field for a checked path.
QString importDestinationPreview(const QString& root, const QString& relativePath);

// Creates the new document (the folder first) through the manuscript
// store's exclusive create, named by the one rule of every import: a taken
// name gets the milliseconds since the epoch and "_" in front. Throws
// DocumentImportError with the document service's text ("文档已存在: …")
// when that name is taken too, or is taken while the text is written.
QCoro::Task<ProjectDocument> createImportedDocument(QString text, ImportDestination destination,
                                                    ManuscriptStore* manuscripts, QString projectFolder,
                                                    QString projectId, std::function<qint64()> nowMillis = {});

}  // namespace pnd
