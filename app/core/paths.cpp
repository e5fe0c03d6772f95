/*
 * Joins, compares and checks paths. The comparisons work on the cleaned text of pathKey alone,
 * while confinedPath also asks the disk, resolving links in both the root and the target before it
 * applies the same text comparison.
 */
#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

namespace pnd {
namespace {

// Resolves links of the longest existing leading part of `absolute`.
QString resolveExisting(const QString& absolute) {
  QString existing = QDir::cleanPath(absolute);
  QString rest;
  // Moves missing trailing parts into `rest`: with only /novel on disk, /novel/new/a.md leaves
  // /novel and "new/a.md". exists() is false for a dangling link, so the isSymLink test stops
  // there; otherwise the link would pass as an ordinary missing name and its target would go
  // unseen.
  while (!existing.isEmpty() && !QFileInfo(existing).exists() && !QFileInfo(existing).isSymLink()) {
    const qsizetype slash = existing.lastIndexOf(u'/');
    // The last part before the root: "/a" leaves "/" and "a", while a name without any slash
    // leaves nothing to resolve.
    if (slash <= 0) {
      rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : u'/' + rest);
      existing = slash == 0 ? QStringLiteral("/") : QString();
      break;
    }
    rest = existing.mid(slash + 1) + (rest.isEmpty() ? QString() : u'/' + rest);
    existing = existing.left(slash);
  }
  QString resolved = existing.isEmpty() ? QString() : QFileInfo(existing).canonicalFilePath();
  if (resolved.isEmpty()) {
    // A dangling link or an unreadable part: judge by the link's target text.
    const QFileInfo info(existing);
    resolved = info.isSymLink() ? QDir::cleanPath(info.absoluteDir().filePath(info.symLinkTarget())) : existing;
  }
  return rest.isEmpty() ? resolved : QDir::cleanPath(resolved + u'/' + rest);
}

}  // namespace

QString joinPath(const QString& a, const QString& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  const bool aEnds = a.endsWith(u'/');
  const bool bStarts = b.startsWith(u'/');
  if (aEnds && bStarts) return a + b.mid(1);
  if (aEnds || bStarts) return a + b;
  return a + u'/' + b;
}

QString joinPath(const QString& a, const QString& b, const QString& c) { return joinPath(joinPath(a, b), c); }

QString pathKey(const QString& path) {
  if (path.isEmpty()) return path;
  QString c = QDir::cleanPath(QDir::fromNativeSeparators(path));
#ifdef _WIN32
  c = c.toLower();
#endif
  return c;
}

bool samePath(const QString& a, const QString& b) { return pathKey(a) == pathKey(b); }

bool isPathInside(const QString& root, const QString& path) {
  const QString r = pathKey(root);
  const QString p = pathKey(path);
  if (p == r) return true;
  // The separator keeps siblings apart: "/novel2/a" starts with "/novel" but not with "/novel/". A
  // root of "/" already ends in one.
  return p.startsWith(r.endsWith(u'/') ? r : r + u'/');
}

std::optional<QString> normalizeProjectRelativePath(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  for (const QChar c : path)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return std::nullopt;
  QString p = path;
  p.replace(u'\\', u'/');
  if (p.startsWith(u'/')) return std::nullopt;
  if (p.size() >= 2 && p.at(1) == u':' && p.at(0).unicode() < 128 && p.at(0).isLetter()) return std::nullopt;
  // Doubled and trailing slashes show up as empty segments, so "a//b" and "a/" are refused, not
  // tidied.
  for (const QStringView segment : QStringView(p).split(u'/'))
    if (segment.isEmpty() || segment == u"." || segment == u"..") return std::nullopt;
  return p;
}

std::optional<QString> confinedPath(const QString& root, const QString& relative) {
  if (root.isEmpty() || relative.isEmpty()) return std::nullopt;
  for (const QChar c : relative)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return std::nullopt;
  const QString rel = QDir::fromNativeSeparators(relative);
  // Any colon in second place is refused, not only one after a letter as in
  // normalizeProjectRelativePath.
  if (QDir::isAbsolutePath(rel) || rel.startsWith(u'/') || (rel.size() >= 2 && rel.at(1) == u':')) return std::nullopt;
  const QString realRoot = resolveExisting(QDir(root).absolutePath());
  // ".." is folded as text before links are followed, so "a/../b" is accepted and "../b" fails the
  // check below. The root is resolved too, since a root that is itself a link would otherwise not
  // contain its own files.
  const QString candidate = resolveExisting(QDir::cleanPath(QDir(root).absolutePath() + u'/' + rel));
  if (!isPathInside(realRoot, candidate)) return std::nullopt;
  return candidate;
}

}  // namespace pnd
