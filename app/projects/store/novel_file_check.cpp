/*
 * Turns a path of a novel into the absolute path a store may write, or into a pathEscape error. A
 * full path is first cut down to its relative part, then takes the same route as a relative one:
 * it is normalised and confinedPath decides. Only after a refusal is the path walked part by part,
 * to find the link the message names. The checks made before opening a novel reuse these pieces,
 * and no result is kept between calls.
 */
#include "projects/store/novel_file_check.h"

#include "core/paths.h"
#include "projects/store/novel_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace pnd {
namespace {

// Callers join with "/" and cut at size() + 1, so no separator may remain after the folder's name.
QString cleanRoot(const QString& root) {
  QString r = QDir::cleanPath(QDir::fromNativeSeparators(root));
  while (r.size() > 1 && r.endsWith(u'/')) r.chop(1);
  return r;
}

bool isLink(const QString& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link still counts; a path that cannot be read
  // counts as no link.
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Where a link leads: its resolved place, or its target text when it dangles.
QString linkTarget(const QString& path) {
  const QFileInfo info(path);
  const QString resolved = info.canonicalFilePath();
  if (!resolved.isEmpty()) return resolved;
  return QDir::cleanPath(info.absoluteDir().filePath(info.symLinkTarget()));
}

// The first leading part of `relative` that is a link leading out of the
// novel, as a relative path with its target; nothing when no part is.
std::optional<std::pair<QString, QString>> firstLinkOut(const QString& root, const QString& relative) {
  QString prefix;
  for (const QString& segment : relative.split(u'/')) {
    // "a/b/c" is tried as "a", "a/b", "a/b/c", so the outermost link leading out is the one named.
    prefix = prefix.isEmpty() ? segment : prefix + u'/' + segment;
    const QString place = root + u'/' + prefix;
    if (!isLink(place)) {
      // Below a part that does not exist there can be no further link, so the walk ends.
      if (!QFileInfo::exists(place)) return std::nullopt;
      continue;
    }
    if (!confinedPath(root, prefix)) return std::make_pair(prefix, linkTarget(place));
  }
  return std::nullopt;
}

MutationError escape(const QString& message) { return MutationError(message, MutationErrorCode::pathEscape); }

}  // namespace

QString novelLinkOutSentence(const QString& linkRelative, const QString& target) {
  return QStringLiteral("「") + linkRelative + QStringLiteral("」是指向小说文件夹外的链接（→ ") + target +
         QStringLiteral("），程序不往链接外面写");
}

MutationResult<QString> checkedNovelFile(const QString& root, const QString& relative) {
  const std::optional<QString> rel = normalizeProjectRelativePath(relative);
  if (root.isEmpty() || !rel) return MutationResult<QString>::failure(escape(QStringLiteral("不是小说里的路径：") + relative));
  const QString base = cleanRoot(root);
  if (confinedPath(base, *rel)) return MutationResult<QString>::success(base + u'/' + *rel);
  if (const auto link = firstLinkOut(base, *rel))
    return MutationResult<QString>::failure(escape(novelLinkOutSentence(link->first, link->second)));
  return MutationResult<QString>::failure(escape(QStringLiteral("「") + *rel + QStringLiteral("」不在小说文件夹里")));
}

MutationResult<QString> checkedNovelFileAt(const QString& root, const QString& absolute) {
  const QString base = cleanRoot(root);
  const QString file = QDir::cleanPath(QDir::fromNativeSeparators(absolute));
  // Compared by text only; the novel folder itself is refused too, as it leaves no relative part.
  if (base.isEmpty() || samePath(base, file) || !isPathInside(base, file))
    return MutationResult<QString>::failure(escape(QStringLiteral("「") + absolute + QStringLiteral("」不在小说文件夹里")));
  // With base "/novels/a" (9 characters), "/novels/a/x/y.md" is cut at 10 and gives "x/y.md".
  return checkedNovelFile(base, file.mid(base.size() + 1));
}

bool inWriterFolders(const QString& relativePath) {
  const QString first = relativePath.section(u'/', 0, 0);
  // The "/" is required, so the bare folder name does not count as lying inside it.
  return relativePath.contains(u'/') && (first == layout::chaptersFolder() || first == layout::materialsFolder());
}

std::optional<QString> novelFolderLinkedOut(const QString& root) {
  const QString base = cleanRoot(root);
  for (const QString& folder : {layout::appFolder(), layout::chaptersFolder(), layout::materialsFolder()}) {
    const QString place = base + u'/' + folder;
    if (isLink(place) && !confinedPath(base, folder)) return novelLinkOutSentence(folder, linkTarget(place));
  }
  return std::nullopt;
}

std::optional<QString> novelLinkedOutRefusal(const QString& root) {
  if (const std::optional<QString> linked = novelFolderLinkedOut(root))
    return *linked + QStringLiteral("。把它换成小说里的普通文件夹后再打开。");
  // Checked after the folders, so a hidden folder that is itself a link gets the advice about
  // folders, not the one about files.
  const MutationResult<QString> record = checkedNovelFile(root, layout::projectRecordFile());
  if (const MutationError* e = record.errorOrNull()) return e->message() + QStringLiteral("。把它换成小说里的普通文件后再打开。");
  return std::nullopt;
}

}  // namespace pnd
