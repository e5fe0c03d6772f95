#pragma once

// The one door through which a path written by the model reaches the novel
// folder. It answers the normalised project-relative path and the absolute
// path together, and every file operation, callback and pending-edit key
// uses only those: the text the model wrote is never joined to the root
// again, so "link/../x" or an absolute in-root path cannot mean one thing
// to the check and another to the write.

#include "ai/tool_records.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct ResolvedToolPath {
  QString relative;  // "/" separators; empty for the project root itself
  QString absolute;  // inside the (real) project root
};

// A relative path the model wrote, read by the novel's one rule
// (normalizeProjectRelativePath: "\" is a separator, nothing trimmed, case
// kept, no empty, "." or ".." segment), so a tool means the file the tree,
// the pending edits and the mutation protocol mean by the same text. The
// empty text and "." name the novel folder itself and give the empty text.
// Nothing when the rule refuses the path.
std::optional<QString> normalizeToolPath(const QString& path);
// "/" or a drive letter, colon and slash first (after "\" → "/").
bool isAbsoluteToolPath(const QString& path);

// The application's own folders and the caches no tool touches. The test
// is on the project-relative path, case-sensitive as Linux file names are.
const QStringList& protectedProjectFolders();
bool isProtectedProjectPath(const QString& relativePath);

// Refuses: control characters, what normalizeToolPath refuses, paths
// outside the root (also through a link), hidden and protected folders (by
// the text and by where a link really leads), as the pending edits refuse
// them. A path the model wrote as an absolute path inside the root is
// accepted: the root (exactly, case counts) is cut off and the rest read by
// the same rule.
std::optional<ResolvedToolPath> resolveToolPath(const QString& projectRoot, const QString& path);

// When the model names a folder the guard refuses or that does not exist,
// the folder it most likely meant: the path with a stray prefix of the
// works root dropped ("文档/Pendraleth/<novel>/", "Pendraleth/", the
// novel's own folder name, the absolute root). The empty text means the
// project root; none when nothing was dropped, a ".." appears, or the rest
// breaks the project-relative path rule. The root is compared exactly, as
// Linux names are case-sensitive; the stray names themselves in any case.
std::optional<QString> suggestProjectRelativePath(const QString& projectRoot, const QString& path);

// "拒绝访问：路径 \"{path}\" 超出当前项目目录，仅允许操作项目内文件。"
ToolResult pathOutsideProjectResult(const QString& path);

}  // namespace pnd
