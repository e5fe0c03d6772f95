#include "projects/store/novel_folder_scan.h"

#include "projects/store/project_paths.h"

#include <QDir>
#include <QFileInfo>

namespace pnd {
namespace {

// Folders nest deeper than any novel does only through bind mounts and the
// like; the scan stops there rather than walking on.
constexpr int kMaxDepth = 64;

bool isHiddenName(QStringView name) { return name.startsWith(u'.'); }

// A backslash in a name made outside the program: the project-relative path
// rule reads it as a separator, so the tree could only ever reach another
// file through this entry's path.
bool unreachableName(QStringView name) { return name.contains(u'\\'); }

// A link is followed only to a file inside the novel and outside its hidden
// parts, judged by where it really leads.
bool leadsToAFileInside(const QFileInfo& link, const QString& realRoot) {
  if (!link.isFile()) return false;
  const QString target = link.canonicalFilePath();  // empty for a dangling link or a loop
  if (target.isEmpty() || realRoot.isEmpty()) return false;
  const auto relative = relativeToProject(realRoot, target);
  if (!relative) return false;
  for (const QStringView segment : QStringView(*relative).split(u'/'))
    if (isHiddenName(segment)) return false;
  return true;
}

void scanFolder(const QString& folder, const QString& prefix, const QString& realRoot, QList<ProjectFileNode>& out,
                int depth) {
  if (depth > kMaxDepth) return;
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo& info : entries) {
    const QString name = info.fileName();
    if (isHiddenName(name) || unreachableName(name)) continue;
    const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
    if (info.isSymLink()) {
      if (isMarkdownFileName(name) && leadsToAFileInside(info, realRoot))
        out.append(ProjectFileNode{name, relative, false, {}});
      continue;
    }
    if (info.isDir()) {
      ProjectFileNode node{name, relative, true, {}};
      scanFolder(info.filePath(), relative, realRoot, node.children, depth + 1);
      out.append(std::move(node));
    } else if (info.isFile() && isMarkdownFileName(name)) {
      out.append(ProjectFileNode{name, relative, false, {}});
    }
  }
}

void collectFiles(const QList<ProjectFileNode>& nodes, QStringList& out) {
  for (const ProjectFileNode& n : nodes) {
    if (n.isFolder)
      collectFiles(n.children, out);
    else
      out.append(n.relativePath);
  }
}

}  // namespace

bool isMarkdownFileName(const QString& name) { return name.endsWith(QStringLiteral(".md"), Qt::CaseInsensitive); }

QString withoutMarkdownEnding(const QString& name) { return isMarkdownFileName(name) ? name.chopped(3) : name; }

QList<ProjectFileNode> scanNovelFolder(const QString& rootPath) {
  QList<ProjectFileNode> out;
  const QFileInfo root(rootPath);
  if (rootPath.isEmpty() || !root.isDir()) return out;
  scanFolder(rootPath, QString(), root.canonicalFilePath(), out, 0);
  return out;
}

QStringList markdownFilesOf(const QList<ProjectFileNode>& tree) {
  QStringList out;
  collectFiles(tree, out);
  return out;
}

}  // namespace pnd
