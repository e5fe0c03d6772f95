#pragma once

#include <QString>
#include <optional>

namespace pnd {

// Every one of < > : " / \ | ? * becomes "_"; nothing else changes.
QString sanitizeFileName(const QString& text);
// The platform's normalisation (separators, "." and "..").
QString normalizePath(const QString& path);
// "legacy-" + a 31-bit hash of the lower-cased folder path with "/" separators.
QString legacyProjectId(const QString& folder);
// The last non-empty segment (split at "\" and "/"), or "未命名项目".
QString folderDisplayName(const QString& folder);

// The project-relative path rule of core (normalizeProjectRelativePath),
// and a novel's own files only: refused besides inside a hidden folder (a
// segment that begins with ".") or an excluded one ("build",
// "node_modules"). The normalised path, or nothing.
std::optional<QString> checkProjectRelativePath(const QString& path);

// A relative path of a novel made into a full path for reading or writing:
// the rules above, then the path guard (links resolved, the result inside the
// novel folder), then the same rules again on where the path really leads,
// so a link cannot point into the hidden folder. The full path is the novel
// folder joined with the relative path (as the rest of the store spells it).
std::optional<QString> resolveProjectFile(const QString& projectFolder, const QString& relativePath);

// The relative path of a full path inside the novel folder (by text, after
// cleaning), or nothing when it lies outside.
std::optional<QString> relativeToProject(const QString& projectFolder, const QString& filePath);

}  // namespace pnd
