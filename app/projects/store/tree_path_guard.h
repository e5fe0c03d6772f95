#pragma once
// The path rules of the operations that the file tree and the novel's trash
// run on one novel folder: relative paths with "/" separators, confined to
// the (resolved) novel folder, never into a hidden entry such as the
// application's own ".pendraleth" or ".git".
#include "core/mutation_result.h"

#include <QString>
#include <optional>
#include <sys/stat.h>

namespace pnd {

// Why a relative path was refused.
enum class TreePathProblem { none, malformed, hidden };

// The project-relative path rule of core (normalizeProjectRelativePath: a
// backslash is a separator, no ".." is climbed), then the tree's own: a
// segment beginning with "." is hidden. The empty path is the top level
// where `allowEmpty`. The normalised path goes to `normalized` when it
// passes; callers go on with that text, never with the one they were given.
TreePathProblem checkTreeRelative(const QString& path, bool allowEmpty, QString* normalized = nullptr);

// The text before the last "/", empty at the top level.
QString treeParentOf(const QString& relativePath);
// The text after the last "/".
QString treeNameOf(const QString& relativePath);
// folder + "/" + name, or the name alone at the top (an empty folder).
QString joinRelativePath(const QString& folder, const QString& name);

// lstat: whether something (a dangling link included) is there.
bool treeEntryExists(const QString& path, struct stat* st = nullptr);

// The novel folder with its links resolved; empty when it is not a folder.
QString resolvedNovelRoot(const QString& root);

// The absolute place of `relativePath` under the resolved root `realRoot`:
// its parent folder resolved through links and confined to the root, and
// outside every hidden folder after that resolution; the last segment is
// not resolved (a link is handled as the link). Nothing when the path
// breaks a rule or leaves the novel.
std::optional<QString> confinedTreeEntry(const QString& realRoot, const QString& relativePath);

// Whether the resolved folder `realFolder` is the root or lies inside it
// without passing a hidden folder.
bool insideVisibleTree(const QString& realRoot, const QString& realFolder);

// Creates `relativeFolder` under the root with its parents, each step
// confined as above. The absolute folder, or nothing.
std::optional<QString> makeConfinedFolder(const QString& realRoot, const QString& relativeFolder);

// Deletes a file, a link (as the link) or a folder with everything inside,
// never following a link. False with the errno in `err`.
bool removeEntryPhysically(const QString& path, int* err);

}  // namespace pnd
