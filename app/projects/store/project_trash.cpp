// The novel's trash: ".pendraleth/trash" and its index trash_index.json,
// the one place where removed files and pruned versions go, under one naming
// scheme and with one index. The index lives inside the novel folder, so it
// travels with packages, sync and hand copies and is read as outside input:
// a former place it names is only used when it is a visible place inside the
// novel after resolving links, else the entry comes back at the top level.
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "projects/store/novel_file_check.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_file_manager.h"
#include "projects/store/store_errors.h"
#include "projects/store/tree_path_guard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <dirent.h>

namespace pnd {

namespace {

const QString kTrashLogPrefix = QStringLiteral("ProjectTrash: ");
const QString kTrashRelative = layout::trashFolder();
const QString kIndexName = QStringLiteral("trash_index.json");
// Written into the index by writeTrashIndex; readTrashIndex does not look at it and goes by the
// shape of "entries" instead.
constexpr int kIndexVersion = 2;

// The path goes to the log only; the returned error carries just the message and the file system
// code.
MutationError trashError(const QString& message, const QString& path) {
  logLine(kTrashLogPrefix, message, path);
  return MutationError(message, QString::fromLatin1(kFileSystemErrorCode));
}

// The trash folder of the resolved novel folder; refused when it or
// ".pendraleth" is a link or not a folder. `create` makes what is missing.
MutationResult<QString> trashFolder(const QString& realRoot, bool create, bool* exists = nullptr) {
  if (const MutationResult<QString> inside = checkedNovelFile(realRoot, kTrashRelative); const MutationError* e = inside.errorOrNull()) {
    logLine(kTrashLogPrefix, e->message(), realRoot);
    return MutationResult<QString>::failure(*e);
  }
  QString folder = realRoot;
  // Starts true and turns false only when a level is missing and `create` is off. A refusal can
  // leave it true, so callers test the result for failure before they look at it.
  if (exists) *exists = true;
  // One level at a time, parent first: mkdir makes no missing parents, and each level must be
  // known not to be a link before the next is joined to it.
  for (const QString& part : {layout::appFolder(), QStringLiteral("trash")}) {
    folder = joinPath(folder, part);
    struct stat st {};
    // The stat describes the entry itself and not a link's target, otherwise the S_ISLNK test
    // below could never hold.
    if (treeEntryExists(folder, &st)) {
      if (S_ISLNK(st.st_mode)) {
        return MutationResult<QString>::failure(
            trashError(QStringLiteral("回收站文件夹是一个链接，为了不碰到小说外面的东西，没有动它"), folder));
      }
      if (!S_ISDIR(st.st_mode)) {
        return MutationResult<QString>::failure(trashError(QStringLiteral("回收站的位置被一个文件占了"), folder));
      }
      continue;
    }
    if (!create) {
      // The path answered here is the first missing folder, which may be ".pendraleth" and not the
      // trash. That is still a success: a novel that never removed anything simply has no trash.
      if (exists) *exists = false;
      return MutationResult<QString>::success(folder);
    }
    if (::mkdir(QFile::encodeName(folder).constData(), 0755) != 0 && errno != EEXIST) {
      return MutationResult<QString>::failure(fileSystemError(QStringLiteral("建不了文件夹"), folder, systemReason(errno)));
    }
  }
  return MutationResult<QString>::success(folder);
}

// The name an entry is stored under: its own, or, when that is taken, the
// milliseconds since the epoch, "_" and its name (the next free stamp).
QString freeStoredName(const QString& folder, const QString& name) {
  // The index's own name is never given out, even while no index exists yet, because an entry
  // stored under it would be taken for the index.
  if (name != kIndexName && !treeEntryExists(joinPath(folder, name))) return name;
  // If "a.md" is taken and the clock reads 1700000000000, the name is "1700000000000_a.md"; if
  // that is taken too, the loop goes on to 1700000000001. originalTrashFileName undoes this stamp.
  for (qint64 ms = QDateTime::currentMSecsSinceEpoch();; ++ms) {
    const QString stamped = QString::number(ms) + u'_' + name;
    if (!treeEntryExists(joinPath(folder, stamped))) return stamped;
  }
}

// A stored name handed back by a caller: one plain segment of the trash.
bool validStoredName(const QString& name) {
  return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(u'/') &&
         !name.contains(QChar(0)) && name != kIndexName;
}

// Local time with no UTC offset, which parseDeletedAt reads back as local time.
QString localNow() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

std::optional<QDateTime> parseDeletedAt(const Json& member) {
  const std::optional<QString> text = jsonOptString(member, {"deletedAt"});
  if (!text) return std::nullopt;
  QDateTime t = QDateTime::fromString(*text, Qt::ISODateWithMs);
  // Second try for times without milliseconds. A text that fits neither form counts as no time at
  // all, and listTrash then sorts the entry after the dated ones.
  if (!t.isValid()) t = QDateTime::fromString(*text, Qt::ISODate);
  if (!t.isValid()) return std::nullopt;
  return t;
}

// Stem + " (还原n)" + extension, split at the last dot after the last "/".
QString numberedPlace(const QString& target, int n) {
  const qsizetype slash = target.lastIndexOf(u'/');
  const qsizetype dot = target.lastIndexOf(u'.');
  // A dot before the last slash belongs to a folder name. "chapters/a.md" with n = 2 has its slash
  // at 8 and its dot at 10 and gives "chapters/a (还原2).md"; "v1.2/notes" has them at 4 and 2 and
  // gives "v1.2/notes (还原2)".
  const bool split = dot > slash && dot >= 0;
  const QString stem = split ? target.left(dot) : target;
  const QString ext = split ? target.mid(dot) : QString();
  return stem + QStringLiteral(" (还原") + QString::number(n) + u')' + ext;
}

// The former place when it may be used: a normalised relative path outside
// every hidden folder whose existing folders, after resolving links, stay
// in the visible novel.
std::optional<QString> usableFormerPlace(const QString& realRoot, const QString& former) {
  if (former.isEmpty()) return std::nullopt;
  QString normal;
  if (checkTreeRelative(former, false, &normal) != TreePathProblem::none) return std::nullopt;
  // Serves only as a yes or no here. The relative path is passed on, and freePlaceFor resolves it
  // again for the actual move.
  if (!confinedTreeEntry(realRoot, normal)) return std::nullopt;
  return normal;
}

// One place in two spellings: `absolute` is used for the rename, `relative` is the answer to the
// caller.
struct FreePlace {
  QString relative;
  QString absolute;
};

// Tries the target itself (n = 0) and then the numbered names 1 to 999. The result is only free at
// the time of the look, so the caller still has to move with renameNoReplace.
MutationResult<FreePlace> freePlaceFor(const QString& realRoot, const QString& target) {
  for (int n = 0; n <= 999; ++n) {
    const QString candidate = n == 0 ? target : numberedPlace(target, n);
    const std::optional<QString> place = confinedTreeEntry(realRoot, candidate);
    // A candidate that cannot be confined to the novel ends the search, with the same failure as
    // running out of numbers.
    if (!place) break;
    if (!treeEntryExists(*place)) return MutationResult<FreePlace>::success({candidate, *place});
  }
  return MutationResult<FreePlace>::failure(
      MutationError(QStringLiteral("还原失败：这个位置实在腾不出来了"), QString::fromLatin1(kFileSystemErrorCode)));
}

}  // namespace

// "1700000000000_a.md" gives "a.md". "123_a.md" has too few digits and stays whole, and so does a
// bare stamp with nothing after the separator.
QString originalTrashFileName(const QString& storedName) {
  // "_" is today's stamp; "-" the one the assistant's trash once used.
  static const QRegularExpression stamp(QStringLiteral("^\\d{10,}[_-](.+)$"));
  const QRegularExpressionMatch m = stamp.match(storedName);
  return m.hasMatch() ? m.captured(1) : storedName;
}

QString ProjectFileManager::trashIndexFile(const QString& root) {
  return joinPath(joinPath(root, kTrashRelative), kIndexName);
}

// Answers the bare "entries" map without its wrapper, the same shape writeTrashIndex takes. The
// early returns all give an empty object, so a caller cannot tell a missing index from an
// unreadable one.
Json ProjectFileManager::readTrashIndex(const QString& root) const {
  Json out = Json::object();
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return out;
  bool exists = false;
  const MutationResult<QString> folder = trashFolder(realRoot, false, &exists);
  if (folder.isFailure() || !exists) return out;
  const QString indexPath = joinPath(folder.value(), kIndexName);
  struct stat st {};
  // Only a regular file is opened; a link under the index's name is not followed.
  if (!treeEntryExists(indexPath, &st) || !S_ISREG(st.st_mode)) return out;
  QFile file(indexPath);
  if (!file.open(QIODevice::ReadOnly)) return out;
  const std::optional<Json> parsed = parseJson(file.readAll());
  if (!parsed || !parsed->is_object()) return out;
  const auto entries = parsed->find("entries");
  if (entries == parsed->end() || !entries->is_object()) return out;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    // Members that are not objects are dropped one by one, so a single bad row does not cost the
    // others, and listTrash can read fields from whatever it finds.
    if (it.value().is_object()) out[it.key()] = it.value();
  }
  return out;
}

// Replaces the whole index. Callers therefore read the full map, change one member and hand
// everything back; passing only the changed member would drop the rest.
VoidResult ProjectFileManager::writeTrashIndex(const QString& root, const Json& entries) const {
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return VoidResult::failure(trashError(QStringLiteral("小说文件夹不见了"), root));
  const MutationResult<QString> folder = trashFolder(realRoot, true);
  if (const MutationError* e = folder.errorOrNull()) return VoidResult::failure(*e);
  Json doc = Json::object();
  doc["version"] = kIndexVersion;
  doc["entries"] = entries.is_object() ? entries : Json::object();
  return files_->writeTextNow(joinPath(folder.value(), kIndexName), QString::fromUtf8(dumpJson(doc, 2)));
}

VoidResult ProjectFileManager::addTrashEntry(const QString& root, bool isDirectory, const QString& relativePath,
                                             const QString& storedName) const {
  Json entries = readTrashIndex(root);
  Json member = Json::object();
  member["original"] = toStd(relativePath);
  member["isDirectory"] = isDirectory;
  member["deletedAt"] = toStd(localNow());
  // A member already recorded under this stored name is overwritten, so a leftover record cannot
  // lend its former place to the new entry.
  entries[toStd(storedName)] = std::move(member);
  return writeTrashIndex(root, entries);
}

VoidResult ProjectFileManager::removeTrashEntry(const QString& root, const QString& storedName) const {
  Json entries = readTrashIndex(root);
  // Nothing recorded means nothing to write, which also avoids writeTrashIndex creating the trash
  // folder for an index that did not change.
  if (entries.erase(toStd(storedName)) == 0) return VoidResult::success();
  return writeTrashIndex(root, entries);
}

MutationResult<QString> ProjectFileManager::moveToProjectTrash(const QString& root, const QString& relativePathIn) const {
  using Result = MutationResult<QString>;
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return Result::failure(trashError(QStringLiteral("找不到要删除的东西"), root));
  QString relativePath;
  // From here on the normalised path is used, for finding the source as well as for the "original"
  // the index records.
  if (const TreePathProblem p = checkTreeRelative(relativePathIn, false, &relativePath); p != TreePathProblem::none) {
    return Result::failure(trashError(p == TreePathProblem::hidden
                                          ? QStringLiteral("隐藏的文件和文件夹不能移到回收站")
                                          : QStringLiteral("文件名里不能用反斜杠、斜杠或 .. 这类符号，换一个"),
                                      relativePathIn));
  }
  const std::optional<QString> source = confinedTreeEntry(realRoot, relativePath);
  if (!source) return Result::failure(trashError(QStringLiteral("这个位置不在小说的文件夹里"), relativePath));
  struct stat st {};
  if (!treeEntryExists(*source, &st)) return Result::failure(trashError(QStringLiteral("找不到要删除的东西"), *source));
  // The stat is of the entry itself, so a link to a folder is recorded as a non-folder, as
  // listTrash also shows it.
  return trashEntryNow(root, realRoot, *source, relativePath, S_ISDIR(st.st_mode));
}

MutationResult<QString> ProjectFileManager::trashEntryNow(const QString& root, const QString& realRoot,
                                                          const QString& source, const QString& relativePath,
                                                          bool isFolder) const {
  using Result = MutationResult<QString>;
  const MutationResult<QString> folder = trashFolder(realRoot, true);
  if (const MutationError* e = folder.errorOrNull()) return Result::failure(*e);
  const QString stored = freeStoredName(folder.value(), treeNameOf(relativePath));
  int err = 0;
  // The move comes before the record, so a failed move leaves no index member behind. Should the
  // free name be taken in the meantime, the rename fails and replaces nothing.
  if (!renameNoReplace(source, joinPath(folder.value(), stored), &err)) {
    return Result::failure(fileSystemError(QStringLiteral("移不进回收站"), relativePath, systemReason(err)));
  }
  // Results are held by name: an error pointer into a temporary would dangle.
  const VoidResult indexed = addTrashEntry(root, isFolder, relativePath, stored);
  // The entry is already in the trash, so a failed record is logged and the call still succeeds.
  // Without a record, listTrash shows the entry with no former place, and a restore puts it at the
  // top level.
  if (const MutationError* e = indexed.errorOrNull()) {
    logLine(kTrashLogPrefix, QStringLiteral("回收站的记录没写上 ") + stored, e->message());
  }
  return Result::success(kTrashRelative + u'/' + stored);
}

MutationResult<QString> ProjectFileManager::moveFileToProjectTrash(const QString& root, const QString& filePath) const {
  using Result = MutationResult<QString>;
  struct stat st {};
  // Folders are turned away with the same NOT_FOUND as a missing path; this entry point moves
  // files only.
  if (!treeEntryExists(filePath, &st) || S_ISDIR(st.st_mode)) {
    return Result::failure(MutationError(QStringLiteral("File does not exist: ") + filePath, QStringLiteral("NOT_FOUND")));
  }
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return Result::failure(trashError(QStringLiteral("小说文件夹不见了"), root));
  // The file's folder, resolved, must lie in the novel; the file itself
  // moves as what it is (a link as the link).
  const QString parentReal = QFileInfo(QFileInfo(filePath).absolutePath()).canonicalFilePath();
  if (parentReal.isEmpty() || !isPathInside(realRoot, parentReal)) {
    return Result::failure(trashError(QStringLiteral("这个位置不在小说的文件夹里"), filePath));
  }
  const QString source = joinPath(parentReal, QFileInfo(filePath).fileName());
  // For a file from a hidden folder the recorded former place is hidden too, so usableFormerPlace
  // refuses it and a later restore goes to the top level.
  const Result moved = trashEntryNow(root, realRoot, source, QDir(realRoot).relativeFilePath(source), false);
  if (moved.isFailure()) return moved;
  // The path is built on the resolved root, so it can differ in spelling from `filePath` when the
  // novel is reached through a link.
  return Result::success(joinPath(realRoot, moved.value()));
}

// The disk decides what is listed and the index only adds details: a file without a record still
// appears, and a record without a file does not.
MutationResult<QList<ProjectTrashEntry>> ProjectFileManager::listTrash(const QString& root) const {
  using Result = MutationResult<QList<ProjectTrashEntry>>;
  QList<ProjectTrashEntry> out;
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return Result::failure(trashError(QStringLiteral("小说文件夹不见了"), root));
  bool exists = false;
  const MutationResult<QString> folder = trashFolder(realRoot, false, &exists);
  if (const MutationError* e = folder.errorOrNull()) return Result::failure(*e);
  if (!exists) return Result::success(out);
  const Json index = readTrashIndex(root);
  const QDir dir(folder.value());
  // The hidden and system filters are needed for entries whose names begin with a dot and for
  // links whose target is gone.
  const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (name == kIndexName || name.endsWith(QStringLiteral(".tmp")) || name.endsWith(QStringLiteral(".bak"))) continue;
    struct stat st {};
    // An entry that vanished since the folder was read is passed over.
    if (!treeEntryExists(dir.filePath(name), &st)) continue;
    ProjectTrashEntry e;
    e.name = name;
    e.storedPath = kTrashRelative + u'/' + name;
    e.isDirectory = S_ISDIR(st.st_mode);
    const auto member = index.find(toStd(name));
    if (member != index.end()) {
      e.formerPath = jsonString(*member, {"original"});
      e.deletedAt = parseDeletedAt(*member);
    }
    out << e;
  }
  // Entries with a known deletion time come first, newest first; equal times and entries without
  // one go by name.
  std::stable_sort(out.begin(), out.end(), [](const ProjectTrashEntry& a, const ProjectTrashEntry& b) {
    if (a.deletedAt.has_value() != b.deletedAt.has_value()) return a.deletedAt.has_value();
    // Testing only `a` is enough, since the line above has already returned when just one of the
    // two has a time.
    if (a.deletedAt && *a.deletedAt != *b.deletedAt) return *a.deletedAt > *b.deletedAt;
    return a.name < b.name;
  });
  return Result::success(out);
}

VoidResult ProjectFileManager::deleteTrashEntry(const QString& root, const ProjectTrashEntry& entry) const {
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return VoidResult::failure(trashError(QStringLiteral("小说文件夹不见了"), root));
  if (!validStoredName(entry.name)) return VoidResult::failure(trashError(QStringLiteral("回收站里没有这个名字"), entry.name));
  const MutationResult<QString> folder = trashFolder(realRoot, false);
  if (const MutationError* e = folder.errorOrNull()) return VoidResult::failure(*e);
  int err = 0;
  // The entry goes first and its record second, so a failed delete keeps the record and its former
  // place. Unlike a restore, a failure to update the index is reported to the caller.
  if (!removeEntryPhysically(joinPath(folder.value(), entry.name), &err)) {
    return VoidResult::failure(fileSystemError(QStringLiteral("删不掉"), entry.storedPath, systemReason(err)));
  }
  return removeTrashEntry(root, entry.name);
}

MutationResult<QString> ProjectFileManager::restoreFromProjectTrash(const QString& root,
                                                                    const ProjectTrashEntry& entry) const {
  using Result = MutationResult<QString>;
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return Result::failure(trashError(QStringLiteral("小说文件夹不见了"), root));
  if (!validStoredName(entry.name)) return Result::failure(trashError(QStringLiteral("回收站里已经没有它了"), entry.name));
  const MutationResult<QString> folder = trashFolder(realRoot, false);
  if (const MutationError* e = folder.errorOrNull()) return Result::failure(*e);
  const QString stored = joinPath(folder.value(), entry.name);
  if (!treeEntryExists(stored)) return Result::failure(trashError(QStringLiteral("回收站里已经没有它了"), stored));

  // The index is outside input: a former place that leaves the novel, lies
  // in a hidden folder or is absolute gives way to the top level.
  QString former = entry.formerPath;
  // Backslashes in a recorded place count as separators, so "chapters\a.md" is looked for as
  // "chapters/a.md".
  former.replace(u'\\', u'/');
  std::optional<QString> target = usableFormerPlace(realRoot, former);
  if (!target && !former.isEmpty()) {
    logLine(kTrashLogPrefix, QStringLiteral("回收站记录的原位置不在小说里，放回最外层"), entry.name);
  }
  const QString topLevel = originalTrashFileName(entry.name);
  std::optional<QString> folderMade;
  // The former folder may have been removed since, so it is made again before a free name is
  // sought in it. If that fails, the entry goes to the top level instead of the restore failing.
  if (target) folderMade = makeConfinedFolder(realRoot, treeParentOf(*target));
  if (!target || !folderMade) target = topLevel;
  // Needed for the top-level name, which has not been checked yet: "1700000000000_.x" loses its
  // stamp and becomes ".x", a hidden name, and the restore is refused with the entry still in the
  // trash.
  if (checkTreeRelative(*target, false) != TreePathProblem::none) {
    return Result::failure(trashError(QStringLiteral("这个名字不能放回小说文件夹"), entry.name));
  }
  const MutationResult<FreePlace> place = freePlaceFor(realRoot, *target);
  if (const MutationError* e = place.errorOrNull()) return Result::failure(*e);
  int err = 0;
  // If the place was taken after freePlaceFor looked, this fails and the entry stays in the trash.
  if (!renameNoReplace(stored, place.value().absolute, &err)) {
    return Result::failure(fileSystemError(QStringLiteral("还原没成功"), entry.storedPath, systemReason(err)));
  }
  // Only after the move, so a failed restore keeps the record. The entry is already back in the
  // novel by now, which is why a failure here is just logged.
  const VoidResult unindexed = removeTrashEntry(root, entry.name);
  if (const MutationError* e = unindexed.errorOrNull()) {
    logLine(kTrashLogPrefix, QStringLiteral("回收站的记录没删掉 ") + entry.name, e->message());
  }
  return Result::success(place.value().relative);
}

MutationResult<int> ProjectFileManager::emptyTrash(const QString& root) const {
  const MutationResult<QList<ProjectTrashEntry>> listed = listTrash(root);
  if (const MutationError* e = listed.errorOrNull()) return MutationResult<int>::failure(*e);
  for (const ProjectTrashEntry& entry : listed.value()) {
    // The first failure stops the run; entries deleted before it stay deleted, and the rest remain
    // listed for another try.
    const VoidResult deleted = deleteTrashEntry(root, entry);
    if (const MutationError* e = deleted.errorOrNull()) return MutationResult<int>::failure(*e);
  }
  // Reached only when each listed entry was deleted, so the length of the list is the number
  // removed.
  return MutationResult<int>::success(int(listed.value().size()));
}

}  // namespace pnd
