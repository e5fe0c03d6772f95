#pragma once

#include <QString>
#include <optional>

namespace pnd {

// Joins path parts with the platform separator ("/" here), without doubling
// separators. Empty parts are skipped.
QString joinPath(const QString& a, const QString& b);
QString joinPath(const QString& a, const QString& b, const QString& c);

// The one key paths are compared and indexed by (novel folders, document
// paths, the relative paths of pending edits): cleaned ("." and "..",
// doubled and trailing separators), and on Windows "\" read as "/" and the
// letters folded. On Linux the file systems are case-sensitive and a
// backslash is a legal name character, so neither is touched there: read
// as a separator, "/novel\x" would count as inside "/novel" although on the
// disk it is a sibling folder. A project-relative path is made with
// normalizeProjectRelativePath first, which has already decided what its
// backslashes mean.
QString pathKey(const QString& path);

// Whether two paths name the same place: their pathKey is equal.
bool samePath(const QString& a, const QString& b);

// Whether `path` lies inside `root` (or is root itself), after cleaning;
// case as in samePath. Pure text: does not look at the disk.
bool isPathInside(const QString& root, const QString& path);

// The one project-relative path rule of the program: the mutation
// protocol, the file tree, the pending edits and the agent's tools all read
// a relative path through it, so one text names one file everywhere.
// "/" separators, nothing trimmed, case kept (Linux names are
// case-sensitive). Refused when empty, with a NUL or another control
// character, absolute ("/" or "\" first), with a drive letter ("C:"), or
// with an empty, "." or ".." segment; ".." is never climbed, since over a
// linked folder its meaning on disk differs from its text.
//
// A backslash is a separator here, although Linux allows it in a name: the
// relative paths that reach this rule come from models, which write
// Windows separators as often as not, and from project files a writer may
// have carried over from Windows; "章节内容\第2章.md" has to be the chapter
// there, not a new top-level file beside it. No name this program makes
// holds a backslash (the tree refuses one in a typed name and
// sanitizeFileName turns it into "_"), and the folder scan leaves out an
// entry named with one, which no relative path could reach.
// The normalised path, or nothing. Pure text: confinedPath is the step that
// looks at the disk.
std::optional<QString> normalizeProjectRelativePath(const QString& path);

// The guard for every path that comes from outside (a model's tool call, a
// ZIP entry, a sync listing, a path stored in a project file): resolves
// `relative` against `root`, following symbolic links of every part that
// exists, and answers the absolute path only when the result stays inside
// the (likewise resolved) root. Absolute paths, NUL and other control
// characters are refused.
std::optional<QString> confinedPath(const QString& root, const QString& relative);

}  // namespace pnd
