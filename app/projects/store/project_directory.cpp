/*
 * Finds the novels under the works root, judges whether a folder is one, and adds up chapter
 * words. A scan reads each folder's record on pool threads, and listProjects runs that scan on a
 * worker, then filters and sorts what it found. The folder questions rest on two helpers:
 * isNovelFolder looks for the application's folder inside, and resolvedPathAsItWillBe makes paths
 * comparable even before they exist. Novels are told apart by folder path, not by id, both in the
 * listing and in the word totals.
 */
#include "projects/store/project_directory.h"

#include "core/json.h"
#include "core/paths.h"
#include "core/text_measures.h"
#include "projects/store/document_scanner.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"
#include "projects/store/project_repository.h"
#include "projects/store/store_errors.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <optional>

namespace pnd {

ProjectDirectory::ProjectDirectory(ProjectRepository* repository) : repository_(repository) {}

namespace {

// One folder of the works root: the novel its project.json describes, the
// reason it could not be read, or neither (no project.json, or one that is
// not a novel's).
struct ScannedFolder {
  // At most one of the two is set: scanWorksFolder returns as soon as it has filled `unreadable`.
  std::optional<Project> novel;
  std::optional<UnreadableNovel> unreadable;
};

// Called from several pool threads at once, so it works on nothing but its own folder and result.
// Only a failed open becomes `unreadable`; JSON that does not parse, or that Project refuses,
// leaves both members empty and the folder goes unmentioned.
ScannedFolder scanWorksFolder(const QString& folder) {
  ScannedFolder out;
  const QString path = projectJsonPath(folder);
  if (!QFileInfo::exists(path)) return out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    // One novel that cannot be read must not hide all the others.
    out.unreadable = UnreadableNovel{folder, f.errorString()};
    return out;
  }
  const auto json = parseJson(f.readAll());
  if (!json || !json->is_object()) return out;
  auto p = Project::fromJson(*json);
  if (p.isFailure()) return out;
  Project project = p.takeValue();
  // The place where the folder was found replaces any path the record gave, so a moved or copied
  // novel points at its present folder.
  project.directoryPath = folder;
  out.novel = std::move(project);
  return out;
}

}  // namespace

MutationResult<NovelListing> scanProjectFolders(const QString& worksRoot) {
  using Result = MutationResult<NovelListing>;
  NovelListing out;
  // A root that is missing or is a file gives an empty success, the same answer as a root without
  // novels.
  if (!QFileInfo(worksRoot).isDir()) return Result::success(out);
  const QDir root(worksRoot);
  QStringList folders;
  for (const QFileInfo& entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                                                   QDir::NoSort))
    folders.append(entry.filePath());
  // With hundreds of novels, reading and parsing every project.json is most
  // of a shelf reload: the folders are read in parallel, their results kept
  // in the folders' order.
  const QList<ScannedFolder> scanned = QtConcurrent::blockingMapped(folders, scanWorksFolder);
  // Folders with neither a novel nor an error drop out here.
  for (const ScannedFolder& s : scanned) {
    if (s.novel) out.novels.append(*s.novel);
    if (s.unreadable) out.unreadable.append(*s.unreadable);
  }
  return Result::success(std::move(out));
}

QCoro::Task<MutationResult<NovelListing>> ProjectDirectory::listProjects(QString worksRoot) {
  using Result = MutationResult<NovelListing>;
  if (!repository_) co_return Result::success({});
  // The worker captures a copy of the path and not `this`, so the scan does not depend on the
  // directory object.
  auto listing = QtConcurrent::run([worksRoot]() -> Result {
    auto scanned = scanProjectFolders(worksRoot);
    if (scanned.isFailure()) return scanned;
    NovelListing out;
    // The scan includes hidden folders; they are dropped here by the folder's own name, so a dot
    // folder higher up in the path does not matter.
    for (Project& p : scanned.value().novels)
      if (!QFileInfo(p.directoryPath).fileName().startsWith(u'.')) out.novels.append(std::move(p));
    for (const UnreadableNovel& u : scanned.value().unreadable)
      if (!QFileInfo(u.folder).fileName().startsWith(u'.')) out.unreadable.append(u);
    // Newest first. Novels with equal times keep the order of the scan, which is itself unsorted.
    std::stable_sort(out.novels.begin(), out.novels.end(),
                     [](const Project& a, const Project& b) { return a.updatedAt.at > b.updatedAt.at; });
    return Result::success(std::move(out));
  });
  co_return co_await std::move(listing);
}

bool isNovelFolder(const QString& folder) {
  // The empty test comes first because QDir takes an empty path as the working directory.
  return !folder.isEmpty() && QFileInfo(QDir(folder).filePath(layout::appFolder())).isDir();
}

bool holdsNovelFolders(const QString& folder) {
  const QDir dir(folder);
  if (!dir.exists()) return false;
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort))
    if (!entry.fileName().startsWith(u'.') && isNovelFolder(entry.filePath())) return true;
  return false;
}

std::optional<QString> notOneNovelFolder(const QString& folder, const QString& worksRoot) {
  const QString chosen = resolvedPathAsItWillBe(folder);
  // The root "/" has no last component, so the whole path stands in as its name.
  const QString name = QFileInfo(chosen).fileName().isEmpty() ? chosen : QFileInfo(chosen).fileName();
  // Both sides are resolved, so a link leading to the works root is caught too. With the root at
  // /home/a/Works, choosing /home/a is refused because it lies above.
  if (!worksRoot.isEmpty() && isPathInside(chosen, resolvedPathAsItWillBe(worksRoot)))
    return QStringLiteral("「") + name +
           QStringLiteral("」是放所有小说的作品目录（或在它上面），不能当成一本小说打开：请选其中一本小说自己的文件夹。");
  const QDir dir(chosen);
  if (!dir.exists()) return std::nullopt;
  // Sorted by name, so the message gives the first novel folder in that order as its example.
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    if (isNovelFolder(entry.filePath()))
      return QStringLiteral("「") + name + QStringLiteral("」里面放着别的小说（比如「") + entry.fileName() +
             QStringLiteral("」），不能整个当成一本小说打开：请选其中一本小说自己的文件夹。");
  return std::nullopt;
}

QString resolvedPathAsItWillBe(const QString& path) {
  // Cuts names off the end until something exists, then puts them back. If /a/link leads to /b and
  // x is missing, /a/link/x/y collects y, then x, and gives /b/x/y; the reverse walk restores the
  // order.
  QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QStringList missing;
  while (!existing.isEmpty()) {
    const QFileInfo info(existing);
    if (info.exists()) {
      QString out = info.canonicalFilePath();
      for (auto it = missing.crbegin(); it != missing.crend(); ++it) out += u'/' + *it;
      return QDir::cleanPath(out);
    }
    const qsizetype slash = existing.lastIndexOf(u'/');
    // Nothing is left to cut but the root, so the absolute path is returned as written.
    if (slash <= 0) break;
    missing.append(existing.mid(slash + 1));
    existing = existing.left(slash);
  }
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

std::optional<QString> enclosingNovelFolder(const QString& path) {
  QString at = resolvedPathAsItWillBe(path);
  // Walks upwards, so of two nested novels the inner one is the answer. The root "/" itself is not
  // tested.
  while (!at.isEmpty() && at != u"/") {
    if (isNovelFolder(at)) return at;
    const qsizetype slash = at.lastIndexOf(u'/');
    if (slash < 0) break;
    at = slash == 0 ? QString() : at.left(slash);
  }
  return std::nullopt;
}

QString novelWordsKey(const Project& project) { return pathKey(project.directoryPath); }

QHash<QString, qint64> sumWordsByProject(const JsonRecords& rows, const QList<Project>& projects) {
  QHash<QString, qint64> totals;
  QHash<QString, QStringList> foldersOfId;
  for (const Project& p : projects) {
    // Starting at 0 gives each listed novel an entry even without rows, and makes the keys of
    // `totals` the set of known folders for the lookup below.
    totals.insert(novelWordsKey(p), 0);
    foldersOfId[p.id].append(novelWordsKey(p));
  }
  for (const Json& row : rows) {
    const auto path = jsonOptString(row, {"filePath"});
    if (!path || path->isEmpty() || !isChapterPath(*path)) continue;
    const qint64 words = jsonInt(row, {"wordCount"}, 0);
    if (words == 0) continue;
    // Where the file lies decides; a copy's rows carry its original's id.
    // The folders above the file are looked up from the innermost out, so a
    // row costs its depth, not the number of novels.
    QString owner;
    const QString key = pathKey(*path);
    // Each round cuts the key at its last slash: /w/a/ch/1.md, then /w/a/ch, then /w/a, which
    // matches if that novel is listed.
    for (qsizetype end = key.size(); end > 0; end = key.lastIndexOf(u'/', end - 1)) {
      const auto folder = QStringView(key).first(end);
      if (const auto it = totals.constFind(folder.toString()); it != totals.cend()) {
        owner = it.key();
        break;
      }
    }
    if (owner.isEmpty()) {
      const auto pid = jsonOptString(row, {"projectId", "project_id"});
      const QStringList folders = pid ? foldersOfId.value(*pid) : QStringList();
      // With two copies under one id the row could belong to either, so it is counted for neither.
      if (folders.size() == 1) owner = folders.first();
    }
    if (!owner.isEmpty()) totals[owner] += words;
  }
  return totals;
}

qint64 countChapterWordsOnDisk(const QString& folder) {
  // The confinement of the folder's own links holds here as for an open.
  if (novelFolderLinkedOut(folder)) return 0;
  const auto listed = DocumentScanner::listDocuments(folder, QStringLiteral("count"));
  // A failed listing gives 0, just like a novel without chapter words.
  if (listed.isFailure()) return 0;
  qint64 total = 0;
  for (const ProjectDocument& d : listed.value())
    if (isChapterPath(d.filePath)) total += d.wordCount;
  return total;
}

QString resolveDefaultWorksRoot() {
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (docs.isEmpty()) docs = QDir::homePath() + QStringLiteral("/Documents");
  // Only the path is built; nothing is created here.
  return docs + QStringLiteral("/Pendraleth");
}

}  // namespace pnd
