/*
 * Turns relative paths into absolute places under one novel folder, in two stages: a check of the
 * text alone, then a second check of where its links really lead. The resolving functions expect
 * the root that resolvedNovelRoot gives, because they compare resolved paths with it.
 * makeConfinedFolder repeats both stages at each level, since a level has to exist before the next
 * one can be resolved. Removal takes an absolute path and checks no confinement, so the place has
 * to be settled before the call.
 */
#include "projects/store/tree_path_guard.h"

#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <ftw.h>
#include <unistd.h>

namespace pnd {

TreePathProblem checkTreeRelative(const QString& path, bool allowEmpty, QString* normalized) {
  if (path.isEmpty()) {
    if (!allowEmpty) return TreePathProblem::malformed;
    if (normalized) normalized->clear();
    return TreePathProblem::none;
  }
  const std::optional<QString> n = normalizeProjectRelativePath(path);
  if (!n) return TreePathProblem::malformed;
  // Any segment counts, not just the first: "a/.git/b" is hidden. `normalized` is left untouched
  // on a refusal.
  for (const QStringView segment : QStringView(*n).split(u'/'))
    if (segment.startsWith(u'.')) return TreePathProblem::hidden;
  if (normalized) *normalized = *n;
  return TreePathProblem::none;
}

QString treeParentOf(const QString& relativePath) {
  const qsizetype slash = relativePath.lastIndexOf(u'/');
  return slash < 0 ? QString() : relativePath.left(slash);
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
QString treeNameOf(const QString& relativePath) { return relativePath.mid(relativePath.lastIndexOf(u'/') + 1); }

QString joinRelativePath(const QString& folder, const QString& name) {
  return folder.isEmpty() ? name : folder + u'/' + name;
}

bool treeEntryExists(const QString& path, struct stat* st) {
  struct stat local {};
  return ::lstat(QFile::encodeName(path).constData(), st ? st : &local) == 0;
}

QString resolvedNovelRoot(const QString& root) {
  if (root.isEmpty()) return {};
  const QString real = QFileInfo(root).canonicalFilePath();
  if (real.isEmpty() || !QFileInfo(real).isDir()) return {};
  return real;
}

bool insideVisibleTree(const QString& realRoot, const QString& realFolder) {
  if (samePath(realRoot, realFolder)) return true;
  if (!isPathInside(realRoot, realFolder)) return false;
  // The hidden rule is applied again after links are resolved: a link "notes" that leads to
  // ".git/x" under the root passes the text check but is refused here.
  const QString rest = QDir(realRoot).relativeFilePath(realFolder);
  return checkTreeRelative(rest, false) == TreePathProblem::none;
}

std::optional<QString> confinedTreeEntry(const QString& realRoot, const QString& relativePathIn) {
  QString relativePath;
  if (realRoot.isEmpty() || checkTreeRelative(relativePathIn, false, &relativePath) != TreePathProblem::none)
    return std::nullopt;
  const QString parent = treeParentOf(relativePath);
  QString parentReal = realRoot;
  if (!parent.isEmpty()) {
    const std::optional<QString> confined = confinedPath(realRoot, parent);
    if (!confined || !insideVisibleTree(realRoot, *confined)) return std::nullopt;
    parentReal = *confined;
  }
  return joinPath(parentReal, treeNameOf(relativePath));
}

std::optional<QString> makeConfinedFolder(const QString& realRoot, const QString& relativeFolderIn) {
  if (relativeFolderIn.isEmpty()) return realRoot;
  QString relativeFolder;
  if (checkTreeRelative(relativeFolderIn, false, &relativeFolder) != TreePathProblem::none) return std::nullopt;
  QString prefix;
  for (const QString& segment : relativeFolder.split(u'/')) {
    prefix = joinRelativePath(prefix, segment);
    const std::optional<QString> place = confinedTreeEntry(realRoot, prefix);
    if (!place) return std::nullopt;
    if (!treeEntryExists(*place)) {
      // EEXIST is no failure, as something else may create the entry after the lstat; the check
      // below judges whatever stands there now.
      if (::mkdir(QFile::encodeName(*place).constData(), 0755) != 0 && errno != EEXIST) return std::nullopt;
    }
    const std::optional<QString> resolved = confinedPath(realRoot, prefix);
    if (!resolved || !insideVisibleTree(realRoot, *resolved) || !QFileInfo(*resolved).isDir()) return std::nullopt;
  }
  return confinedPath(realRoot, relativeFolder);
}

namespace {

// Returning errno, which is not zero, stops the walk and becomes the return value of nftw. FTW_DP
// marks a folder whose contents were already visited, so rmdir finds it empty.
int removeOne(const char* path, const struct stat*, int type, struct FTW*) {
  const int rc = (type == FTW_DP) ? ::rmdir(path) : ::unlink(path);
  return rc == 0 ? 0 : errno;
}

}  // namespace

bool removeEntryPhysically(const QString& path, int* err) {
  int dummy = 0;
  int& error = err ? *err : dummy;
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) {
    error = errno;
    // An entry that is already gone counts as removed, though `err` still receives ENOENT.
    return error == ENOENT;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(native.constData()) == 0) return true;
    error = errno;
    return false;
  }
  // Depth first and physical: a link inside is removed as the link, and
  // nothing it points at is ever visited.
  const int rc = ::nftw(native.constData(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  if (rc == 0) return true;
  // A positive value is the errno from removeOne; -1 is a failure of nftw itself, which leaves its
  // reason in errno.
  error = rc > 0 ? rc : errno;
  return false;
}

}  // namespace pnd
