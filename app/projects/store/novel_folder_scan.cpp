#include "projects/store/novel_folder_scan.h"

#include "projects/store/project_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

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

// One entry of a folder as the folder lists it: its kind from the listing
// itself where the file system gives one, so a folder of thousands of
// chapters is listed without a stat per file.
struct ListedEntry {
  QString name;
  QString lowered;  // the order the folder is read in: names without case, then as written
  unsigned char type = DT_UNKNOWN;
};

QList<ListedEntry> listFolder(const QString& folder) {
  QList<ListedEntry> out;
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    const QString name = QFile::decodeName(e->d_name);
    if (name == u"." || name == u"..") continue;
    out.append({name, name.toLower(), e->d_type});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) {
    const int c = a.lowered.compare(b.lowered);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return out;
}

void scanFolder(const QString& folder, const QString& prefix, const QString& realRoot, QList<ProjectFileNode>& out,
                int depth) {
  if (depth > kMaxDepth) return;
  for (const ListedEntry& entry : listFolder(folder)) {
    const QString& name = entry.name;
    if (isHiddenName(name) || unreachableName(name)) continue;
    const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
    const QString path = folder + u'/' + name;
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      // A file system that does not say: asked once, without following links.
      struct stat st {};
      if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
      if (isMarkdownFileName(name) && leadsToAFileInside(QFileInfo(path), realRoot))
        out.append(ProjectFileNode{name, relative, false, {}});
      continue;
    }
    if (type == DT_DIR) {
      ProjectFileNode node{name, relative, true, {}};
      scanFolder(path, relative, realRoot, node.children, depth + 1);
      out.append(std::move(node));
    } else if (type == DT_REG && isMarkdownFileName(name)) {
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
