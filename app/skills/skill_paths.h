#pragma once

// Names and paths of the skills root: which texts may become a folder name
// or a path inside a skill, and the small file operations every skill
// reader and writer shares. Nothing here follows a link out of a skill.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pnd {

inline constexpr char16_t kSkillFileName[] = u"SKILL.md";
inline constexpr char16_t kSkillsFolderName[] = u"pendraleth_skills";

// A SKILL.md larger than this is not read at all (a skill's instructions
// are a few pages; anything bigger is not one and would flood the prompt).
inline constexpr qint64 kSkillMarkdownLimit = 1024 * 1024;

// The platform's Documents folder, or none when it cannot be found.
using DocumentsLookup = std::function<std::optional<QString>()>;
std::optional<QString> platformDocumentsFolder();

// <Documents>/pendraleth_skills, or none without a Documents folder.
std::optional<QString> defaultSkillsRoot(const DocumentsLookup& documents = {});

// The id trimmed, or none when it is empty, ".", "..", holds "/" or "\", or
// holds a control character: an id always names exactly one folder below
// the root.
std::optional<QString> validateSkillId(const QString& text);
// Whether a folder name found on disk can be used as an id as it stands.
bool isUsableSkillFolderName(const QString& name);

// The path trimmed, "\" made "/", or none when it is empty, absolute
// ("/" first, or a drive letter), or has an empty, "." or ".." segment.
std::optional<QString> validateSkillRelativePath(const QString& text);

// A relative path a package may carry: non-empty, not absolute, no empty or
// ".." segment (after "\" → "/"), and not normalising to ".." or "../…".
bool isSafePackagePath(const QString& path);

// Plain path normalisation (separators unified, "." and ".." resolved);
// where the separator is "\", a leading "\\server" prefix survives it.
QString normalizePathKeepingUncPrefix(const QString& path);

// The text of <folder>/SKILL.md; none when the file does not exist. Throws
// SkillFormatError when it cannot be read or is larger than the limit, and
// logs the refusal of an oversized file under `logPrefix`.
std::optional<QString> readSkillMarkdown(const QString& folder, const QString& logPrefix);

// The names of the direct sub-folders of `root` that hold a SKILL.md and can
// be ids, sorted; hidden folders (staging, rollback copies) never count.
// Empty for a missing root.
QStringList listSkillFolderNames(const QString& root);

// Creates the parent folders and writes the bytes durably (temporary file,
// fsync, rename; a direct write when that fails). The error text, or none.
std::optional<QString> writeSkillBytes(const QString& path, const QByteArray& bytes, const QString& logTag);

// Deletes a file or a folder with its contents. A link is removed itself,
// never what it points at. True when nothing is left (also when nothing was
// there).
bool removeSkillTree(const QString& path);

// Copies the folders and regular files below `from` into `to` (made as
// needed), replacing files that are there; links and other entries are
// left out.
bool copySkillTree(const QString& from, const QString& to);

// The same copy, counting: the files written and the entries left out
// (links, FIFOs, sockets, devices: never followed, read or re-created).
// `error` names the first failure; what was copied before it stays.
struct SkillTreeCopy {
  int files = 0;
  int leftOut = 0;
  std::optional<QString> error;
  bool ok() const { return !error; }
};
SkillTreeCopy copySkillTreeCounting(const QString& from, const QString& to);

// Bytes that are valid UTF-8 as text (a leading BOM dropped), else none.
std::optional<QString> decodeStrictUtf8(const QByteArray& bytes);

}  // namespace pnd
