#include "projects/store/document_scanner.h"

#include "core/text_measures.h"
#include "projects/store/novel_folder_scan.h"
#include "projects/store/store_errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

QList<ProjectDocument> DocumentScanner::unindexed(const QList<ProjectDocument>& listed, const IndexedDocuments& indexed) {
  QList<ProjectDocument> out;
  for (const ProjectDocument& d : listed) {
    const auto known = indexed.constFind(d.id);
    if (known == indexed.cend() || !(*known == d)) out.append(d);
  }
  return out;
}

namespace {

// A chapter's bytes in one open and read: for a novel of thousands of
// chapters QFile's own steps cost more than the reading. Nothing on any
// failure, for readText to tell why.
std::optional<QByteArray> readBytesNow(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const auto closing = qScopeGuard([fd] { ::close(fd); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  QByteArray bytes;
  // A file that grew since the stat is read to its end all the same.
  qsizetype size = 0;
  bytes.resize(qsizetype(st.st_size) + 1);
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    size += n;
  }
  bytes.truncate(size);
  return bytes;
}

// The word count of one file, by the one rule of countWords.
MutationResult<int> countFileWords(const QString& path) {
  if (const auto bytes = readBytesNow(path)) return MutationResult<int>::success(countWordsUtf8(*bytes));
  auto text = DocumentScanner::readText(path);
  if (const auto* e = text.errorOrNull()) return MutationResult<int>::failure(*e);
  return MutationResult<int>::success(countWords(text.value()));
}

}  // namespace

MutationResult<QList<ProjectDocument>> DocumentScanner::listDocuments(
    const QString& projectFolder, const QString& projectId, const std::function<IndexedDocuments()>& readIndex) {
  using Result = MutationResult<QList<ProjectDocument>>;
  QString base = projectFolder;
  base.replace(u'\\', u'/');
  const StoredTime now = StoredTime::now();
  const QStringList files = listMarkdownFiles(projectFolder);
  const IndexedDocuments indexed = readIndex();
  struct Entry {
    ProjectDocument document;
    const ProjectDocument* row = nullptr;  // its index row, when it names this file
    std::optional<MutationResult<int>> words;  // once counted
  };
  std::vector<Entry> entries;
  entries.reserve(size_t(files.size()));
  for (QString q : files) {
    q.replace(u'\\', u'/');
    const QString title = withoutMarkdownEnding(q.mid(q.lastIndexOf(u'/') + 1));
    QString rel = q;
    if (q.startsWith(base)) {
      rel = q.mid(base.size());
      while (rel.startsWith(u'/')) rel.remove(0, 1);
    }
    Entry e;
    e.document.id = documentIdFor(projectId, rel);
    e.document.projectId = projectId;
    e.document.title = title;
    e.document.filePath = q;
    e.document.createdAt = now;
    e.document.updatedAt = now;
    if (const auto known = indexed.constFind(e.document.id);
        known != indexed.cend() && known->filePath == q && known->title == title)
      e.row = &*known;
    entries.push_back(std::move(e));
  }
  // A file whose row still tells it costs one stat. The others are read and
  // counted on every core: a novel's first open counts all of them. (The
  // stats alone gain nothing from other cores but the wait for them.)
  std::vector<Entry*> uncounted;
  for (Entry& e : entries) {
    if (e.row && rowIsCurrent(*e.row, e.document.filePath))
      e.document = *e.row;
    else
      uncounted.push_back(&e);
  }
  const auto count = [](Entry* e) { e->words = countFileWords(e->document.filePath); };
  if (uncounted.size() > 8)
    QtConcurrent::blockingMap(uncounted, count);
  else
    std::for_each(uncounted.begin(), uncounted.end(), count);
  QList<ProjectDocument> docs;
  docs.reserve(qsizetype(entries.size()));
  for (Entry& e : entries) {
    if (e.words) {
      if (const auto* error = e.words->errorOrNull()) return Result::failure(*error);
      e.document.wordCount = e.words->value();
    }
    docs.append(std::move(e.document));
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
