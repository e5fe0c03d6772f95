#pragma once

// The folders and template files a new novel starts with: 小说资料 with the
// story outline, the per-chapter outline and, for the catalogue's genres,
// the world and character files; 章节内容 with chapters 1 to 3. Every
// material file opens with the note that tells the model the examples are
// not the writer's settings. Nothing that exists is ever overwritten.

#include "core/mutation_result.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace pnd {

// The four quotation lines and the empty line before every material file.
QString templateNote();
// The world and character templates of a genre key (matched exactly), or
// nothing for any other key.
struct GenreMaterials {
  QString label;
  QString world;
  QString characters;
};
std::optional<GenreMaterials> genreMaterials(const QString& key);
QString outlineTemplate();
QString chapterOutlineTemplate();

// Writes a new file's text; the default is a plain UTF-8 write that creates
// the file. Tests put one in that fails, as a read-only works root would.
using NewFileWriter = std::function<VoidResult(const QString& path, const QString& text)>;
VoidResult writeNewFile(const QString& path, const QString& text);

// The path in a list when the file was written; empty when one existed.
MutationResult<QStringList> writeFileIfAbsent(const QString& path, const QString& text, const NewFileWriter& writer = {});
// The paths written, in order (outline, per-chapter outline, world,
// characters, chapters 1 to 3).
MutationResult<QStringList> scaffoldNovel(const QString& genreKey, const QString& novelFolder,
                                          const NewFileWriter& writer = {});

}  // namespace pnd
