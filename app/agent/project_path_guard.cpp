#include "agent/project_path_guard.h"

#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

namespace pnd {

namespace {

bool hasControl(const QString& p) {
  for (QChar c : p)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
  return false;
}

}  // namespace

bool isAbsoluteToolPath(const QString& path) {
  QString p = path;
  p.replace(u'\\', u'/');
  if (p.startsWith(u'/')) return true;
  return p.size() >= 3 && p[0].isLetter() && p[0].unicode() < 128 && p[1] == u':' && p[2] == u'/';
}

QString normalizeToolPath(const QString& path) {
  QString p = path;
  p.replace(u'\\', u'/');
  QString drive;
  if (p.size() >= 3 && p[0].unicode() < 128 && p[0].isLetter() && p[1] == u':' && p[2] == u'/') {
    drive = p.left(2);
    p = p.mid(2);
  }
  const bool rooted = p.startsWith(u'/');
  QStringList kept;
  for (const QString& piece : p.split(u'/')) {
    if (piece.isEmpty() || piece == u".") continue;
    if (piece == u"..") {
      if (!kept.isEmpty()) kept.removeLast();
      continue;
    }
    kept << piece;
  }
  const QString joined = kept.join(u'/');
  if (!drive.isEmpty()) return drive + u'/' + joined;
  return rooted ? u'/' + joined : joined;
}

const QStringList& protectedProjectFolders() {
  static const QStringList folders{QStringLiteral("/.pendraleth/"), QStringLiteral("/.git/"),
                                   QStringLiteral("/.cache/"),  QStringLiteral("/build/"),
                                   QStringLiteral("/.回收站/"),      QStringLiteral("/node_modules/"),
                                   QStringLiteral("/.project_meta/")};
  return folders;
}

bool isProtectedProjectPath(const QString& relativePath) {
  QString p = relativePath;
  p.replace(u'\\', u'/');
  const QString wrapped = u'/' + p + u'/';
  for (const QString& f : protectedProjectFolders())
    if (wrapped.contains(f)) return true;
  return false;
}

std::optional<ResolvedToolPath> resolveToolPath(const QString& projectRoot, const QString& path) {
  if (projectRoot.isEmpty() || hasControl(path)) return std::nullopt;
  const QString root = normalizeToolPath(projectRoot);
  QString p = path;
  p.replace(u'\\', u'/');
  QString rest;
  if (isAbsoluteToolPath(p)) {
    const QString n = normalizeToolPath(p);
    if (n == root) rest.clear();
    else if (n.startsWith(root + u'/')) rest = n.mid(root.size() + 1);
    else return std::nullopt;
    if (p.split(u'/').contains(QStringLiteral(".."))) return std::nullopt;
  } else {
    // Walk the segments; a ".." may only step back over a real folder: over
    // a link it would mean the link's parent on disk, not this parent.
    QStringList kept;
    for (const QString& piece : p.split(u'/')) {
      if (piece.isEmpty() || piece == u".") continue;
      if (piece == u"..") {
        if (kept.isEmpty()) return std::nullopt;  // above the novel
        if (QFileInfo(joinPath(projectRoot, kept.join(u'/'))).isSymLink()) return std::nullopt;
        kept.removeLast();
        continue;
      }
      kept << piece;
    }
    rest = kept.join(u'/');
  }
  if (isProtectedProjectPath(rest)) return std::nullopt;
  if (rest.isEmpty()) {
    const QString real = QFileInfo(projectRoot).canonicalFilePath();
    if (real.isEmpty()) return std::nullopt;
    return ResolvedToolPath{QString(), real};
  }
  const auto normalized = normalizeProjectRelativePath(rest);
  if (!normalized) return std::nullopt;
  const auto absolute = confinedPath(projectRoot, *normalized);
  if (!absolute) return std::nullopt;
  // The real location must not be a protected folder either (a link named
  // harmlessly that leads into .pendraleth).
  const QString realRoot = QFileInfo(projectRoot).canonicalFilePath();
  if (!realRoot.isEmpty() && absolute->startsWith(realRoot + u'/') &&
      isProtectedProjectPath(absolute->mid(realRoot.size() + 1)))
    return std::nullopt;
  return ResolvedToolPath{*normalized, *absolute};
}

std::optional<QString> suggestProjectRelativePath(const QString& projectRoot, const QString& path) {
  QString p = path;
  p.replace(u'\\', u'/');
  p = p.trimmed();
  while (p.startsWith(QStringLiteral("./"))) p.remove(0, 2);
  if (p.isEmpty()) return std::nullopt;
  const QString root = normalizeToolPath(projectRoot);
  if (p == root) return QString();
  if (isAbsoluteToolPath(p)) {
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
