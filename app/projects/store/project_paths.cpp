/*
 * Cleans file names, derives a fallback id and display name from a folder path, and decides which
 * relative paths of a novel may be used. checkProjectRelativePath judges the text alone, while
 * resolveProjectFile also follows links on disk and runs the same check on the place they lead to.
 * relativeToProject connects the two by cutting a full path back to its relative part. No state is
 * kept, and a refused path comes back as an empty optional.
 */
#include "projects/store/project_paths.h"

#include "core/paths.h"

#include <QDir>
#include <QFileInfo>

namespace pnd {

QString sanitizeFileName(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    switch (c.unicode()) {
      case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
        c = u'_';
        break;
      default:
        break;
    }
  }
  return out;
}

QString normalizePath(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(path)));
}

QString legacyProjectId(const QString& folder) {
  QString s = folder;
  s.replace(u'\\', u'/');
  const QByteArray bytes = s.toLower().toUtf8();
  quint64 h = 0;
  // Masking at each step keeps h within 31 bits, so h * 31 cannot overflow. For "ab" it runs 97,
  // then 97 * 31 + 98 = 3105. Changing the hash or the lower-casing would give folders without a
  // stored id a new identity.
  for (const char ch : bytes) h = (h * 31 + static_cast<unsigned char>(ch)) & 0x7fffffffULL;
  return QStringLiteral("legacy-") + QString::number(h);
}

QString folderDisplayName(const QString& folder) {
  QString s = folder;
  s.replace(u'\\', u'/');
  const QStringList parts = s.split(u'/', Qt::SkipEmptyParts);
  return parts.isEmpty() ? QStringLiteral("未命名项目") : parts.last();
}

namespace {

bool excludedFolder(QStringView segment) { return segment == u"build" || segment == u"node_modules"; }

}  // namespace

std::optional<QString> checkProjectRelativePath(const QString& path) {
  const auto normalized = normalizeProjectRelativePath(path);
  if (!normalized) return std::nullopt;
  const QList<QStringView> segments = QStringView(*normalized).split(u'/');
  for (qsizetype i = 0; i < segments.size(); ++i) {
    if (segments.at(i).startsWith(u'.')) return std::nullopt;
    // The last segment is exempt: "build/a.md" is refused, but "docs/build" passes.
    if (i + 1 < segments.size() && excludedFolder(segments.at(i))) return std::nullopt;
  }
  return normalized;
}

std::optional<QString> relativeToProject(const QString& projectFolder, const QString& filePath) {
  if (projectFolder.isEmpty() || filePath.isEmpty()) return std::nullopt;
  const QString root = QDir::cleanPath(QDir::fromNativeSeparators(projectFolder));
  const QString file = QDir::cleanPath(QDir::fromNativeSeparators(filePath));
  if (!isPathInside(root, file) || samePath(root, file)) return std::nullopt;
  // A root of "/" keeps its slash after cleaning; a second one would cut a character too many from
  // the result.
  const QString prefix = root.endsWith(u'/') ? root : root + u'/';
  return file.mid(prefix.size());
}

std::optional<QString> resolveProjectFile(const QString& projectFolder, const QString& relativePath) {
  const auto rel = checkProjectRelativePath(relativePath);
  if (!rel) return std::nullopt;
  const auto real = confinedPath(projectFolder, *rel);
  if (!real) return std::nullopt;
  // Where the path really leads, measured from the real novel folder.
  const QString realRoot = QFileInfo(projectFolder).canonicalFilePath();
  if (realRoot.isEmpty()) return std::nullopt;
  const auto realRel = relativeToProject(realRoot, *real);
  if (!realRel || !checkProjectRelativePath(*realRel)) return std::nullopt;
  QString root = QDir::fromNativeSeparators(projectFolder);
  while (root.size() > 1 && root.endsWith(u'/')) root.chop(1);
  return root + u'/' + *rel;
}

}  // namespace pnd
