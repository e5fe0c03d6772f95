/*
 * Sorts dropped files by extension into importable text and Word files, and copies a text file
 * into a novel through DocumentService. The import checks path and size, reads the whole file,
 * decodes it, and only then asks for a document, so a failure before that point leaves the novel
 * untouched. The source file is opened read-only and stays where it is.
 */
#include "library/outside_file_import.h"

#include "library/writing_stats.h"
#include "projects/store/document_service.h"
#include "projects/store/store_errors.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace pnd {

namespace {

// Text files stay small; a larger file is almost surely not a manuscript.
constexpr qint64 kImportMaxBytes = 64 * 1024 * 1024;

}  // namespace

bool isImportableTextFile(const QString& path) {
  const QString lower = path.toLower();
  return lower.endsWith(QStringLiteral(".md")) || lower.endsWith(QStringLiteral(".txt")) ||
         lower.endsWith(QStringLiteral(".markdown"));
}

bool isWordFile(const QString& path) {
  const QString lower = path.toLower();
  return lower.endsWith(QStringLiteral(".docx")) || lower.endsWith(QStringLiteral(".doc"));
}

QCoro::Task<MutationResult<ProjectDocument>> importOutsideTextFile(DocumentService* documents, Project project,
                                                                   QString path, std::function<qint64()> nowMillis) {
  using Result = MutationResult<ProjectDocument>;
  const QFileInfo info(path);
  if (!info.isFile()) co_return Result::failure(fileSystemError(QStringLiteral("源文件不存在"), path));
  if (info.size() > kImportMaxBytes)
    co_return Result::failure(fileSystemError(QStringLiteral("文件太大了，不像是一份稿子"), path));
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) co_return Result::failure(fileSystemError(QStringLiteral("读不了这个文件"), path, f.errorString()));
  const QByteArray bytes = f.readAll();
  auto utf8 = QStringDecoder(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  // The decoder remembers errors, so one invalid UTF-8 sequence is enough to decode all the bytes
  // again from the start as GB18030.
  if (utf8.hasError()) {
    // Older Chinese text files are often GBK.
    auto gb = QStringDecoder("GB18030");
    // When Qt has no such codec, fromUtf8 still gives a text, with replacement characters for the
    // bad bytes.
    text = gb.isValid() ? gb(bytes) : QString::fromUtf8(bytes);
  }
  if (!documents) co_return Result::failure(stateError(QStringLiteral("文档服务还没有准备好")));
  const QString title = stripExtension(info.fileName());
  const QString fileName = title + QStringLiteral(".md");
  auto creating = documents->createDocument(project.directoryPath, QString(), project.id, title, text, fileName);
  Result created = co_await std::move(creating);
  // Only a taken name gets a second try: with stamp 1700000000000, "a.md" becomes
  // "1700000000000_a.md" while the title stays "a". The second result is returned as it comes,
  // clash or not.
  if (const auto* e = created.errorOrNull(); e && hasCode(*e, kDocumentExistsCode)) {
    const qint64 stamp = nowMillis ? nowMillis() : QDateTime::currentMSecsSinceEpoch();
    auto again = documents->createDocument(project.directoryPath, QString(), project.id, title, text,
                                           QString::number(stamp) + u'_' + fileName);
    created = co_await std::move(again);
  }
  co_return created;
}

}  // namespace pnd
