/*
 * Checks a path first as text and then on disk. resolveToolPath cuts off an absolute root,
 * normalises the rest and tests it against the protected folders; then the disk lookups follow
 * links, and the location they find meets the same folder list again. suggestProjectRelativePath
 * stands apart: its answer is a guess that has passed only the relative path rule, so it still has
 * to go through resolveToolPath before a file is touched.
 */
#include "agent/project_path_guard.h"

#include "core/paths.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_paths.h"

#include <QDir>
#include <QFileInfo>

namespace pnd {

namespace {

// The novel folder as the program stores it, cleaned: the text an absolute
// path of the model is compared with.
QString cleanRoot(const QString& root) { return QDir::cleanPath(QDir::fromNativeSeparators(root)); }

bool hasControl(const QString& p) {
  for (QChar c : p)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
  return false;
}

}  // namespace

// "C:\x" and "C:/x" count as absolute, while "C:x" does not and falls to the relative rule. The
// size test comes first so that the three index reads stay in range.
bool isAbsoluteToolPath(const QString& path) {
  QString p = path;
  p.replace(u'\\', u'/');
  if (p.startsWith(u'/')) return true;
  return p.size() >= 3 && p[0].isLetter() && p[0].unicode() < 128 && p[1] == u':' && p[2] == u'/';
}

std::optional<QString> normalizeToolPath(const QString& path) {
  if (path.isEmpty() || path == u".") return QString();
  return normalizeProjectRelativePath(path);
}

const QStringList& protectedProjectFolders() {
  static const QStringList folders{u'/' + layout::appFolder() + u'/', QStringLiteral("/.git/"),
                                   QStringLiteral("/.cache/"),  QStringLiteral("/build/"),
                                   QStringLiteral("/.回收站/"),      QStringLiteral("/node_modules/"),
                                   QStringLiteral("/.project_meta/")};
  return folders;
}

bool isProtectedProjectPath(const QString& relativePath) {
  QString p = relativePath;
  p.replace(u'\\', u'/');
  // The added slashes make the search match whole folder names at any depth: "build" becomes
  // "/build/" and "a/build/x" matches too, but "rebuild/x" does not.
  const QString wrapped = u'/' + p + u'/';
  for (const QString& f : protectedProjectFolders())
    if (wrapped.contains(f)) return true;
  return false;
}

std::optional<ResolvedToolPath> resolveToolPath(const QString& projectRoot, const QString& path) {
  if (projectRoot.isEmpty() || hasControl(path)) return std::nullopt;
  QString rest = path;
  if (isAbsoluteToolPath(path)) {
    // Cut by text only: what follows the root is read by the one rule, so
    // "<root>/a/../b" is refused as "a/../b" is.
    const QString root = cleanRoot(projectRoot);
    QString p = path;
    p.replace(u'\\', u'/');
    // With the root "/n/book", "/n/book/ch/1.md" leaves "ch/1.md". Comparing with the slash
    // included keeps the neighbour "/n/bookish/x" out.
    if (p == root) rest.clear();
    else if (p.startsWith(root + u'/')) rest = p.mid(root.size() + 1);
    else return std::nullopt;
  }
  const std::optional<QString> relative = normalizeToolPath(rest);
  if (!relative) return std::nullopt;
  if (relative->isEmpty()) {
    const QString real = QFileInfo(projectRoot).canonicalFilePath();
    // canonicalFilePath is empty when the folder does not exist, so a missing root is refused, not
    // answered with an empty absolute path.
    if (real.isEmpty()) return std::nullopt;
    return ResolvedToolPath{QString(), real};
  }
  if (isProtectedProjectPath(*relative)) return std::nullopt;
  // The novel's own files: no hidden segment, also where a link really leads.
  if (!resolveProjectFile(projectRoot, *relative)) return std::nullopt;
  const auto absolute = confinedPath(projectRoot, *relative);
  if (!absolute) return std::nullopt;
  // The real location must not be a protected folder either (a link named
  // harmlessly that leads into one).
  const QString realRoot = QFileInfo(projectRoot).canonicalFilePath();
  // Only the part below the real root is tested. A novel stored under some folder named "build"
  // would otherwise have all its files refused.
  if (!realRoot.isEmpty() && absolute->startsWith(realRoot + u'/') &&
      isProtectedProjectPath(absolute->mid(realRoot.size() + 1)))
    return std::nullopt;
  return ResolvedToolPath{*relative, *absolute};
}

std::optional<QString> suggestProjectRelativePath(const QString& projectRoot, const QString& path) {
  QString p = path;
  p.replace(u'\\', u'/');
  p = p.trimmed();
  while (p.startsWith(QStringLiteral("./"))) p.remove(0, 2);
  if (p.isEmpty()) return std::nullopt;
  const QString root = cleanRoot(projectRoot);
  if (p == root) return QString();
  if (isAbsoluteToolPath(p)) {
    // An empty root would shrink the prefix to "/" and match every path that starts with a slash.
    if (root.isEmpty() || !p.startsWith(root + u'/')) return std::nullopt;
    p = p.mid(root.size() + 1);
  }
  QStringList segments;
  for (const QString& s : p.split(u'/')) {
    if (s.isEmpty() || s == u".") continue;
    if (s == u"..") return std::nullopt;
    segments << s;
  }
  if (segments.isEmpty()) return QString();
  const QString folderName = root.mid(root.lastIndexOf(u'/') + 1).toLower();
  const QString product = QStringLiteral("pendraleth");
  const QStringList documents{QStringLiteral("文档"), QStringLiteral("我的文档"), QStringLiteral("documents")};
  int dropped = 0;
  // At least one segment stays, which also keeps at(1) in range. For the novel folder "Book",
  // "文档/Pendraleth/Book/ch" loses three segments and gives "ch"; "Book" alone loses none.
  while (segments.size() > 1) {
    const QString first = segments.first().toLower();
    const bool stray = (!folderName.isEmpty() && first == folderName) || first == product ||
                       (documents.contains(first) && segments.at(1).toLower() == product);
    if (!stray) break;
    segments.removeFirst();
    ++dropped;
  }
  if (dropped == 0) return std::nullopt;
  return normalizeProjectRelativePath(segments.join(u'/'));
}

ToolResult pathOutsideProjectResult(const QString& path) {
  return ToolResult{QStringLiteral("拒绝访问：路径 \"") + path + QStringLiteral("\" 超出当前项目目录，仅允许操作项目内文件。"),
                    true, QStringLiteral("拒绝越界访问 ") + path};
}

}  // namespace pnd
