#include "projects/store/document_scanner.h"

#include "core/text_measures.h"
#include "projects/store/novel_folder_scan.h"
#include "projects/store/store_errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>

namespace pnd {

QStringList DocumentScanner::listMarkdownFiles(const QString& folder) {
  QStringList out;
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return out;
  QString base = QDir::fromNativeSeparators(folder);
  while (base.size() > 1 && base.endsWith(u'/')) base.chop(1);
  for (const QString& relative : markdownFilesOf(scanNovelFolder(folder))) out.append(base + u'/' + relative);
  std::sort(out.begin(), out.end());
  return out;
}

bool DocumentScanner::rowIsCurrent(const ProjectDocument& row, const QString& path) {
  // One stat and no calendar: a novel of thousands of chapters asks this
  // of every file each time it opens.
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const qint64 changed = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  const qint64 stamped = row.updatedAt.at.millis();
  // The file system keeps finer times than the row's milliseconds: a file
  // changed within the row's millisecond counts as changed after it.
  return changed < stamped && stamped <= QDateTime::currentMSecsSinceEpoch();
}

MutationResult<QList<ProjectDocument>> DocumentScanner::listDocuments(const QString& projectFolder,
                                                                      const QString& projectId,
                                                                      const IndexedDocuments& indexed) {
  return listDocuments(projectFolder, projectId, [&indexed] { return indexed; });
}

MutationResult<QList<ProjectDocument>> DocumentScanner::listDocuments(
    const QString& projectFolder, const QString& projectId, const std::function<IndexedDocuments()>& readIndex) {
  using Result = MutationResult<QList<ProjectDocument>>;
  QString base = projectFolder;
  base.replace(u'\\', u'/');
  QList<ProjectDocument> docs;
  const StoredTime now = StoredTime::now();
  const QStringList files = listMarkdownFiles(projectFolder);
  const IndexedDocuments indexed = readIndex();
  for (QString q : files) {
    q.replace(u'\\', u'/');
    const QString title = withoutMarkdownEnding(q.mid(q.lastIndexOf(u'/') + 1));
    QString rel = q;
    if (q.startsWith(base)) {
      rel = q.mid(base.size());
      while (rel.startsWith(u'/')) rel.remove(0, 1);
    }
    const QString id = documentIdFor(projectId, rel);
    if (const auto known = indexed.constFind(id); known != indexed.cend()) {
      if (known->filePath == q && known->title == title && rowIsCurrent(*known, q)) {
        docs.append(*known);
        continue;
      }
    }
    auto text = readText(q);
    if (text.isFailure()) return Result::failure(*text.errorOrNull());
    ProjectDocument d;
    d.id = id;
    d.projectId = projectId;
    d.title = title;
    d.filePath = q;
    d.wordCount = countWords(text.value());
    d.createdAt = now;
    d.updatedAt = now;
    docs.append(std::move(d));
  }
  return Result::success(std::move(docs));
}

MutationResult<QString> DocumentScanner::readText(const QString& path) {
  QFile f(path);
  if (!f.exists()) return MutationResult<QString>::failure(fileSystemError(QStringLiteral("文件不存在"), path));
  if (!f.open(QIODevice::ReadOnly))
    return MutationResult<QString>::failure(fileSystemError(QStringLiteral("读取文件失败"), path, f.errorString()));
  return MutationResult<QString>::success(QString::fromUtf8(f.readAll()));
}

}  // namespace pnd
