#pragma once

#include <QString>
#include <optional>

namespace pnd {

// Joins path parts with the platform separator ("/" here), without doubling
// separators. Empty parts are skipped.
QString joinPath(const QString& a, const QString& b);
QString joinPath(const QString& a, const QString& b, const QString& c);

// Whether two paths name the same place: compared after cleaning ("." and
// "..", doubled and trailing separators). Case is folded only on Windows;
// Linux file systems are case-sensitive.
bool samePath(const QString& a, const QString& b);

// Whether `path` lies inside `root` (or is root itself), after cleaning;
// case as in samePath. Pure text: does not look at the disk.
bool isPathInside(const QString& root, const QString& path);

// The one project-relative path rule of the program (the mutation
// protocol, the project store, the side bar): "/" separators (a backslash
// becomes one), nothing trimmed, case kept. Refused when empty, with a NUL
// or another control character, absolute ("/" or "\" first), with a drive
// letter ("C:"), or with an empty, "." or ".." segment. The normalised path,
// or nothing. Pure text: confinedPath is the step that looks at the disk.
std::optional<QString> normalizeProjectRelativePath(const QString& path);

// The guard for every path that comes from outside (a model's tool call, a
// ZIP entry, a sync listing, a path stored in a project file): resolves
// `relative` against `root`, following symbolic links of every part that
// exists, and answers the absolute path only when the result stays inside
// the (likewise resolved) root. Absolute paths, NUL and other control
// characters are refused.
std::optional<QString> confinedPath(const QString& root, const QString& relative);

}  // namespace pnd
