#include "projects/store/document_scanner.h"

#include "core/paths.h"
#include "core/text_measures.h"
#include "projects/store/store_errors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace pnd {

QStringList DocumentScanner::listMarkdownFiles(const QString& folder) {
  QStringList out;
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return out;
  const QString realRoot = QFileInfo(folder).canonicalFilePath();
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!path.endsWith(QStringLiteral(".md"))) continue;
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink()) {
      const QString target = info.canonicalFilePath();
      if (target.isEmpty() || !isPathInside(realRoot, target)) continue;
    }
    out.append(path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

MutationResult<QList<ProjectDocument>> DocumentScanner::listDocuments(const QString& projectFolder,
                                                                      const QString& projectId) {
  using Result = MutationResult<QList<ProjectDocument>>;
  QString base = projectFolder;
  base.replace(u'\\', u'/');
  QList<ProjectDocument> docs;
  const StoredTime now = StoredTime::now();
  for (QString q : listMarkdownFiles(projectFolder)) {
    q.replace(u'\\', u'/');
    if (q.contains(QStringLiteral("/.pendraleth/"))) continue;
    auto text = readText(q);
    if (text.isFailure()) return Result::failure(*text.errorOrNull());
    QString title = q.mid(q.lastIndexOf(u'/') + 1);
    if (title.endsWith(QStringLiteral(".md"))) title.chop(3);
    QString rel = q;
    if (q.startsWith(base)) {
      rel = q.mid(base.size());
      while (rel.startsWith(u'/')) rel.remove(0, 1);
    }
    ProjectDocument d;
    d.id = documentIdFor(projectId, rel);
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
