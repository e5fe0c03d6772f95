/*
 * Moves, creates and renames entries inside one novel's folder, refusing places outside it and
 * names already taken. A path is checked in its relative form, then resolved to an absolute place
 * under the real root, and only then is the disk changed. Success carries the entry's relative
 * path; failure carries a message for the writer. The early look for a taken name gives a clear
 * refusal, while renameNoReplace guards moves and renames against a name that appears afterwards.
 * The methods ending in Now block their caller; moveProjectEntry runs the move on a worker.
 */
#include "projects/store/project_file_manager.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "projects/store/store_errors.h"
#include "projects/store/tree_path_guard.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pnd {

namespace {

using MoveResult = MutationResult<QString>;

const QString kFileManagerLogPrefix = QStringLiteral("ProjectFileManager: ");

using PathProblem = TreePathProblem;

PathProblem checkRelative(const QString& path, bool allowEmpty, QString* normalized) {
  return checkTreeRelative(path, allowEmpty, normalized);
}

QString parentOf(const QString& relativePath) { return treeParentOf(relativePath); }

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

bool entryExists(const QString& path, struct stat* st = nullptr) { return treeEntryExists(path, st); }

// The path goes to the log only; the error holds the message and the code.
MoveResult refused(const QString& message, const char* code, const QString& path) {
  logLine(kFileManagerLogPrefix, QStringLiteral("没有移动 ") + path, message);
  return MoveResult::failure(MutationError(message, QString::fromLatin1(code)));
}

// Has a code of its own, so a caller can tell a place outside the novel from an ordinary refusal.
MoveResult escaped(const QString& path) {
  logLine(kFileManagerLogPrefix, QStringLiteral("路径经链接指到小说文件夹外面，没有移动"), path);
  return MoveResult::failure(
      MutationError(QStringLiteral("这个位置不在小说的文件夹里，不能移动"), MutationErrorCode::pathEscape));
}

MoveResult refusedPath(PathProblem problem, const QString& path) {
  if (problem == PathProblem::hidden) {
    return refused(QStringLiteral("隐藏的文件和文件夹不能移动，也不能移进去"), kInvalidArgumentCode, path);
  }
  return refused(QStringLiteral("文件名里不能用反斜杠、斜杠或 .. 这类符号，换一个"), kInvalidArgumentCode, path);
}

}  // namespace

// `err` may be null, and its value means something only when the result is false: a fallback that
// succeeds can leave the first attempt's error in it.
bool renameNoReplace(const QString& from, const QString& to, int* err) {
  const QByteArray f = nativePath(from);
  const QByteArray t = nativePath(to);
  int dummy = 0;
  int& error = err ? *err : dummy;
  // The kernel checks the target and renames in one step, so nothing can take the name in between.
  if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  // Only these errors lead to the fallback; others, such as EEXIST, are final answers.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return false;
  // The file system cannot refuse to replace by itself. A file gets a second
  // name first, which fails when the target is taken; a folder can only be
  // checked right before the rename.
  struct stat st {};
  // lstat looks at a link itself, so a link to a folder takes the file branch below.
  if (::lstat(f.constData(), &st) != 0) {
    error = errno;
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    // Without flags linkat gives the link itself a second name, not its target. For a moment the
    // entry has both names.
    if (::linkat(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), 0) == 0) {
      if (::unlink(f.constData()) == 0) return true;
      // Saved before the next unlink can change errno. That unlink takes the new name away again,
      // so the entry stays where it was.
      error = errno;
      ::unlink(t.constData());
      return false;
    }
    error = errno;
    // Other failures, such as a file system without hard links, go on to the check and plain
    // rename that folders use.
    if (error == EEXIST) return false;
  }
  if (entryExists(to)) {
    error = EEXIST;
    return false;
  }
  if (::rename(f.constData(), t.constData()) == 0) return true;
  error = errno;
  return false;
}

// A null store is replaced with a new one, so createProjectFileNow can use files_ without a test.
ProjectFileManager::ProjectFileManager(std::shared_ptr<AtomicFileStore> files)
    : files_(files ? std::move(files) : std::make_shared<AtomicFileStore>()) {}

QString ProjectFileManager::missingEntryMessage() { return QStringLiteral("找不到要移动的东西"); }

QString ProjectFileManager::intoItselfMessage() { return QStringLiteral("不能把文件夹移动进它自己里面"); }

QString ProjectFileManager::nameTakenMessage(const QString& name) {
  return QStringLiteral("那个文件夹里已经有「") + name + QStringLiteral("」了");
}

// Resolves the source's parent and the target separately, then compares them. An entry already in
// the target folder is a success with its path unchanged, and nothing is touched.
MutationResult<QString> ProjectFileManager::moveProjectEntryNow(const QString& root, const QString& relativePathIn,
                                                                const QString& targetFolderIn) const {
  // The real path of the root is the base for the checks below; it is empty when the folder does
  // not exist.
  const QString realRoot = root.isEmpty() ? QString() : QFileInfo(root).canonicalFilePath();
  if (realRoot.isEmpty() || !QFileInfo(realRoot).isDir()) {
    return refused(missingEntryMessage(), kFileSystemErrorCode, root);
  }
  QString relativePath;
  // An empty path is not allowed here, so the novel's root cannot itself be moved.
  if (const PathProblem p = checkRelative(relativePathIn, false, &relativePath); p != PathProblem::none) {
    return refusedPath(p, relativePathIn);
  }
  // A blank target is the top level; any other name is taken exactly as the
  // tree spells it (a folder name may well end in a space).
  const QString targetIn = trimmed(targetFolderIn).isEmpty() ? QString() : targetFolderIn;
  QString target;
  if (const PathProblem p = checkRelative(targetIn, true, &target); p != PathProblem::none) {
    return refusedPath(p, targetIn);
  }

  // The entry itself is never resolved: a link moves as the link.
  const QString parentRel = parentOf(relativePath);
  // The extra 1 skips the slash: ch/1.md has the parent ch, and mid(3) gives 1.md. A top-level
  // entry has no parent and keeps its whole path.
  const QString name = relativePath.mid(parentRel.isEmpty() ? 0 : parentRel.size() + 1);
  QString parentReal = realRoot;
  if (!parentRel.isEmpty()) {
    const std::optional<QString> confined = confinedPath(realRoot, parentRel);
    if (!confined) return escaped(parentRel);
    parentReal = *confined;
  }
  const QString entryPath = joinPath(parentReal, name);
  struct stat st {};
  if (!entryExists(entryPath, &st)) return refused(missingEntryMessage(), kFileSystemErrorCode, entryPath);
  // Only the link would move, yet one whose target lies outside the novel is refused.
  if (S_ISLNK(st.st_mode) && !confinedPath(realRoot, relativePath)) return escaped(relativePath);
  const bool isFolder = S_ISDIR(st.st_mode);

  QString targetReal = realRoot;
  if (!target.isEmpty()) {
    const std::optional<QString> confined = confinedPath(realRoot, target);
    if (!confined) return escaped(target);
    targetReal = *confined;
  }
  // Compared exactly: "Notes" and "notes" are two folders here.
  if (parentRel == target || samePath(parentReal, targetReal)) return MoveResult::success(relativePath);
  // The first two tests compare the paths as written, the last compares real places and so catches
  // a target reached through a link. The added slash keeps a folder "ab" from counting as inside
  // "a".
  if (isFolder && (target == relativePath || target.startsWith(relativePath + u'/') ||
                   isPathInside(entryPath, targetReal))) {
    return refused(intoItselfMessage(), kInvalidArgumentCode, relativePath);
  }

  const QString destination = joinPath(targetReal, name);
  const QFileInfo targetInfo(targetReal);
  // A missing target is fine and is made below; something there that is not a folder is refused.
  if (targetInfo.exists() && !targetInfo.isDir()) {
    return refused(QStringLiteral("「") + target + QStringLiteral("」不是文件夹"), kFileSystemErrorCode, target);
  }
  if (entryExists(destination)) return refused(nameTakenMessage(name), kFileSystemErrorCode, relativePath);
  if (!targetInfo.exists()) {
    // mkpath also makes missing parents, so a target several levels deep needs no preparation.
    if (!QDir().mkpath(targetReal)) {
      return MoveResult::failure(fileSystemError(QStringLiteral("建不了文件夹"), target));
    }
    // Made under the checked place, and still there.
    const std::optional<QString> again = confinedPath(realRoot, target);
    // A parent could have become a link in the meantime, so the target is resolved again and must
    // still be the place that was checked.
    if (!again || !samePath(*again, targetReal)) return escaped(target);
  }
  int err = 0;
  if (!renameNoReplace(entryPath, destination, &err)) {
    // The name was taken after the check above, so the writer gets the same message as there.
    if (err == EEXIST || err == ENOTEMPTY) return refused(nameTakenMessage(name), kFileSystemErrorCode, relativePath);
    logLine(kFileManagerLogPrefix, QStringLiteral("移动失败 ") + relativePath, systemReason(err));
    return MoveResult::failure(fileSystemError(QStringLiteral("移动没成功"), relativePath, systemReason(err)));
  }
  // Built from the target as the tree spells it, not from its resolved place: 1.md moved to b
  // gives b/1.md, and to the top level 1.md.
  return MoveResult::success(target.isEmpty() ? name : target + u'/' + name);
}

namespace {

const QString kBadNameMessage = QStringLiteral("文件名里不能用反斜杠、斜杠或 .. 这类符号，换一个");

// A name the tree accepts: none of the characters that file names on the
// writers' other systems cannot hold.
bool safeName(const QString& name) {
  // Both slashes are in the set, so a name cannot bring a folder part with it.
  static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
  return std::none_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); });
}

MoveResult badName(const QString& name) { return refused(kBadNameMessage, kInvalidArgumentCode, name); }

// The new entry's relative path, its absolute place confined to the novel
// (hidden folders refused), or the refusal.
MoveResult placeNewEntry(const QString& realRoot, const QString& relativeIn, QString* absolute) {
  QString relative;
  if (const PathProblem p = checkRelative(relativeIn, false, &relative); p != PathProblem::none) {
    return refusedPath(p, relativeIn);
  }
  // `absolute` is written only on success; callers must look at the result before using it.
  const std::optional<QString> place = confinedTreeEntry(realRoot, relative);
  if (!place) return escaped(relative);
  *absolute = *place;
  return MoveResult::success(relative);
}

}  // namespace

MutationResult<QString> ProjectFileManager::createProjectFileNow(const QString& nameIn, const QString& targetFolder,
                                                                 const QString& root) const {
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return refused(QStringLiteral("小说文件夹不见了"), kFileSystemErrorCode, root);
  if (!safeName(nameIn)) return badName(nameIn);
  // The ending is compared without regard to case: One becomes One.md, while One.MD stays as it
  // is.
  const QString name = nameIn.toLower().endsWith(QStringLiteral(".md")) ? nameIn : nameIn + QStringLiteral(".md");
  QString absolute;
  MoveResult placed = placeNewEntry(realRoot, joinRelativePath(targetFolder, name), &absolute);
  if (placed.isFailure()) return placed;
  if (treeEntryExists(absolute)) return refused(QStringLiteral("已经有同名文件了"), kFileSystemErrorCode, absolute);
  // Comes after the name checks, so a refused file leaves no new folder behind, and before the
  // write, which needs the folder.
  if (!makeConfinedFolder(realRoot, targetFolder)) return escaped(targetFolder);
  // The file starts with its own name as a heading. Cutting three characters removes the ending,
  // so One.md begins with "# One".
  const VoidResult written =
      files_->writeTextNow(absolute, QStringLiteral("# ") + name.left(name.size() - 3) + QStringLiteral("\n\n"));
  if (const MutationError* e = written.errorOrNull()) return MoveResult::failure(*e);
  return placed;
}

MutationResult<QString> ProjectFileManager::createProjectFolderNow(const QString& name, const QString& targetFolder,
                                                                   const QString& root) const {
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return refused(QStringLiteral("小说文件夹不见了"), kFileSystemErrorCode, root);
  if (!safeName(name)) return badName(name);
  const QString relative = joinRelativePath(targetFolder, name);
  QString absolute;
  MoveResult placed = placeNewEntry(realRoot, relative, &absolute);
  if (placed.isFailure()) return placed;
  if (treeEntryExists(absolute)) return refused(QStringLiteral("已经有同名文件夹了"), kFileSystemErrorCode, absolute);
  // The path includes the new folder itself, so this one call makes it along with its parents. The
  // place was already confined above, so a failure is reported as a file system error.
  if (!makeConfinedFolder(realRoot, relative)) {
    return MoveResult::failure(fileSystemError(QStringLiteral("建不了文件夹"), relative));
  }
  return placed;
}

MutationResult<QString> ProjectFileManager::renameProjectEntryNow(const QString& newNameIn, const QString& root,
                                                                  const QString& relativePath) const {
  // Spaces around the new name are cut, whereas the create methods take the name as given.
  const QString newName = trimmed(newNameIn);
  if (newName.isEmpty()) return refused(QStringLiteral("名字不能为空"), kInvalidArgumentCode, QString());
  if (!safeName(newName)) return badName(newName);
  const QString realRoot = resolvedNovelRoot(root);
  if (realRoot.isEmpty()) return refused(QStringLiteral("小说文件夹不见了"), kFileSystemErrorCode, root);
  QString from;
  MoveResult source = placeNewEntry(realRoot, relativePath, &from);
  if (source.isFailure()) return source;
  if (!treeEntryExists(from)) return refused(QStringLiteral("找不到要改名的东西"), kFileSystemErrorCode, from);
  QString to;
  MoveResult placed = placeNewEntry(realRoot, joinRelativePath(parentOf(source.value()), newName), &to);
  if (placed.isFailure()) return placed;
  // Renaming an entry to its present name ends here too, because the entry itself holds that name.
  if (treeEntryExists(to)) return refused(QStringLiteral("已经有同名的了"), kFileSystemErrorCode, to);
  int err = 0;
  if (!renameNoReplace(from, to, &err)) {
    if (err == EEXIST || err == ENOTEMPTY) return refused(QStringLiteral("已经有同名的了"), kFileSystemErrorCode, to);
    return MoveResult::failure(fileSystemError(QStringLiteral("改名没成功"), relativePath, systemReason(err)));
  }
  return placed;
}

QCoro::Task<MutationResult<QString>> ProjectFileManager::moveProjectEntry(QString root, QString relativePath,
                                                                          QString targetFolder) const {
  // The worker gets its own copy of the manager, which shares the file store, so the move does not
  // depend on this object staying alive.
  const ProjectFileManager self = *this;
  QFuture<MoveResult> moving = QtConcurrent::run([self, root, relativePath, targetFolder] {
    return self.moveProjectEntryNow(root, relativePath, targetFolder);
  });
  co_return co_await std::move(moving);
}

}  // namespace pnd
