#pragma once
// A finished selection of one novel's documents written out as Markdown,
// plain text or PDF, each file labelled as possibly AI-made. The novel
// itself is never changed; output lands in a folder outside it.
#include "core/micro_time.h"
#include "projects/store/atomic_file_store.h"
#include "transfer/ai_content_label.h"
#include "transfer/transfer_enums.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pnd {

struct ExportDocument {
  QString relativePath;  // "/"-separated, with its extension
  QString title;         // the file name without its extension
  QString text;
};

struct ExportResult {
  QString outputPath;  // the merged file, or the created folder
  QStringList files;   // every written file, in writing order
};

// A failure of an export with the Chinese line the wizard shows.
class ExportError : public std::runtime_error {
 public:
  explicit ExportError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

QString exportFormatLabel(ExportFormat f);
QString exportFormatExtension(ExportFormat f);
QString exportFormatDescription(ExportFormat f);
QString exportLayoutLabel(ExportLayout l);
QString exportLayoutDescription(ExportLayout l);

struct CollectedDocuments {
  QList<ExportDocument> documents;
  QStringList skipped;  // missing or unreadable (not UTF-8)
};
// Reads the selected novel-relative paths in natural order. A path that
// leaves the novel (an absolute one, "..", a link out) counts as skipped.
// Blocking: run it on a worker thread.
CollectedDocuments collectExportDocuments(const QString& novelFolder, const QStringList& selected);

QString exportFileTitle(const QString& title);
// The novel title as file name: trimmed, sanitised, and 未命名小说 when
// nothing usable is left (an empty, "." or ".." name would name a folder).
QString exportNovelFileTitle(const QString& novelTitle);
QString perChapterOutputPath(const QString& relativePath, const QString& extension);
QString joinDocumentsAsText(const QList<ExportDocument>& docs);
QString joinDocumentsAsMarkdown(const QList<ExportDocument>& docs);
QString stripMarkdown(const QString& text);

// The export time of a run from the process clock (local, microseconds).
ExportTime exportTimeOf(const MicroTime& t);

// Why an export may not write where it was sent, or nothing: the target,
// resolved through its links, is inside a novel folder (the one exported or
// any other), or its child "<fileTitle>" (where a per-chapter export goes)
// is a novel: the export would rewrite the novel's own files.
std::optional<QString> exportTargetRefusal(const QString& targetFolder, const QString& fileTitle,
                                           const QString& novelFolder);

class DocumentExporter {
 public:
  using Progress = std::function<void(int done, int total, const QString& name)>;
  using Clock = std::function<MicroTime()>;

  explicit DocumentExporter(std::shared_ptr<AtomicFileStore> files, Clock clock = {});

  // Throws ExportError on any failure; per-chapter output already written
  // stays. A target folder inside the novel folder (when given) is refused,
  // so an export never lands among the novel's own documents.
  QCoro::Task<ExportResult> exportDocuments(ExportFormat format, QList<ExportDocument> documents,
                                            ExportLayout layout, Progress progress, QString targetFolder,
                                            QString novelTitle, QString novelFolder = {}) const;

 private:
  std::shared_ptr<AtomicFileStore> files_;
  Clock clock_;
};

}  // namespace pnd
