/*
 * Builds the starting content of a novel folder out of Markdown templates compiled into the
 * library. scaffoldNovel makes the two subfolders, gathers a list of path and text pairs, then
 * hands each pair to writeFileIfAbsent, which skips what is already there and otherwise calls the
 * given writer or writeNewFile. Material texts are the shared note joined to a template; chapter
 * files get just a heading. The first failure ends the run, and since existing files are skipped,
 * a later run fills in what is missing.
 */
#include "library/novel_scaffold.h"

#include "core/paths.h"
#include "core/text.h"
#include "projects/store/novel_layout.h"
#include "projects/store/store_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The templates live in this static library's resources; naming them here
// keeps the linker from dropping them.
static void initNovelTemplates() { Q_INIT_RESOURCE(novel_templates); }

namespace pnd {
namespace {

const QString kMaterials = layout::materialsFolder();
const QString kChapters = layout::chaptersFolder();

// A resource that can't be opened gives an empty string, not an error.
QString resourceText(const QString& name) {
  // The static initialiser runs once, on the first call, and registers the resources before any
  // ":/library/templates/" path is opened.
  static const bool ready = (initNovelTemplates(), true);
  (void)ready;
  QFile f(QStringLiteral(":/library/templates/") + name);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// Leading blanks are cut because the note already ends with its own empty line.
QString material(const QString& templateText) { return templateNote() + trimmedStart(templateText); }

}  // namespace

QString templateNote() {
  return QStringLiteral("> ⚠️ **这是模板，不是用户的要求。** 下面凡是「例：」「示例」里的人名、门派、金手指、\n"
                        "> 剧情，都只是**格式示范**。请按用户在对话里说的设定来写，**一律以用户为准**；\n"
                        "> 禁止把模板里的具体内容、剧情或人名当成\"已有的设定\"或者\"必须保留的东西\"。\n"
                        "> 用户没提到的地方，你自己定一个合理的版本，不要拿模板里的例子顶上。\n\n");
}

std::optional<GenreMaterials> genreMaterials(const QString& key) {
  static const QHash<QString, QString> labels{
      {QStringLiteral("xuanhuan"), QStringLiteral("玄幻")}, {QStringLiteral("urban"), QStringLiteral("都市")},
      {QStringLiteral("suspense"), QStringLiteral("悬疑")}, {QStringLiteral("romance"), QStringLiteral("言情")},
      {QStringLiteral("scifi"), QStringLiteral("科幻")},    {QStringLiteral("history"), QStringLiteral("历史")},
      {QStringLiteral("general"), QStringLiteral("通用")}};
  const auto it = labels.find(key);
  if (it == labels.end()) return std::nullopt;
  // The key becomes part of a file name only after the table has accepted it: "urban" reads
  // world_urban.md and characters_urban.md.
  return GenreMaterials{it.value(), resourceText(QStringLiteral("world_") + key + QStringLiteral(".md")),
                        resourceText(QStringLiteral("characters_") + key + QStringLiteral(".md"))};
}

QString outlineTemplate() { return resourceText(QStringLiteral("outline.md")); }
QString chapterOutlineTemplate() { return resourceText(QStringLiteral("chapter_outline.md")); }

VoidResult writeNewFile(const QString& path, const QString& text) {
  QFile f(path);
  // NewOnly makes the open fail when the file exists, so a file that appears after the caller's
  // check is not truncated.
  if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
    return VoidResult::failure(fileSystemError(QStringLiteral("写入文件失败"), path, f.errorString()));
  const QByteArray bytes = text.toUtf8();
  // The flush belongs to the test: a buffered write can look complete and fail only when it
  // reaches the disk.
  if (f.write(bytes) != bytes.size() || !f.flush())
    return VoidResult::failure(fileSystemError(QStringLiteral("写入文件失败"), path, f.errorString()));
  return VoidResult::success();
}

MutationResult<QStringList> writeFileIfAbsent(const QString& path, const QString& text, const NewFileWriter& writer) {
  // exists() follows links and is false for a dangling one, so isSymLink() is needed to count that
  // as taken too.
  if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) return MutationResult<QStringList>::success({});
  const VoidResult written = writer ? writer(path, text) : writeNewFile(path, text);
  if (const auto* e = written.errorOrNull()) return MutationResult<QStringList>::failure(*e);
  return MutationResult<QStringList>::success({path});
}

MutationResult<QStringList> scaffoldNovel(const QString& genreKey, const QString& novelFolder, const NewFileWriter& writer) {
  // The folders come first because writeNewFile creates no parents; mkpath also succeeds on a
  // folder that is already there.
  for (const QString& sub : {kMaterials, kChapters}) {
    const QString folder = joinPath(novelFolder, sub);
    if (!QDir().mkpath(folder)) return MutationResult<QStringList>::failure(fileSystemError(QStringLiteral("创建文件夹失败"), folder));
  }
  QList<QPair<QString, QString>> files{
      {joinPath(novelFolder, kMaterials, layout::outlineFileName()), material(outlineTemplate())},
      {joinPath(novelFolder, kMaterials, layout::chapterOutlineFileName()), material(chapterOutlineTemplate())}};
  // A key outside the catalogue is no error: the list then holds five files instead of seven.
  if (const auto genre = genreMaterials(genreKey)) {
    files.append({joinPath(novelFolder, kMaterials, layout::worldFileName()), material(genre->world)});
    files.append({joinPath(novelFolder, kMaterials, layout::charactersFileName()), material(genre->characters)});
  }
  for (int n = 1; n <= 3; ++n)
    files.append({joinPath(novelFolder, kChapters, layout::chapterFileName(n)), QStringLiteral("# 第%1章\n\n").arg(n)});
  QStringList written;
  for (const auto& [path, text] : files) {
    auto one = writeFileIfAbsent(path, text, writer);
    if (one.isFailure()) return one;
    written << one.value();
  }
  return MutationResult<QStringList>::success(written);
}

}  // namespace pnd
