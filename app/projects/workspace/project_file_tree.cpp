/*
 * Turns a scanned novel folder into the sorted, filtered rows of a tree and applies the path and
 * name rules around it. listProjectFiles() scans and sorts, copySortedFileTree() reorders a copy,
 * and visibleFileRows() flattens a tree into rows that point back into it. The remaining functions
 * are pure helpers on relative paths, names and dropped files; they change nothing on disk.
 * Folders are told apart by comparing with a trailing "/", so one name being the start of another
 * does no harm.
 */
#include "projects/workspace/project_file_tree.h"

#include "core/text.h"
#include "projects/store/novel_layout.h"
#include "projects/store/project_document.h"

#include <QDir>
#include <algorithm>

namespace pnd {

namespace {

void sortLevel(QList<ProjectFileNode>& nodes, bool ascending) {
  std::stable_sort(nodes.begin(), nodes.end(), [ascending](const ProjectFileNode& a, const ProjectFileNode& b) {
    if (a.isFolder != b.isFolder) return a.isFolder;
    const int c = compareNatural(a.name, b.name);
    // Descending uses `c > 0` and not the negation of `c < 0`: equal names must compare false both
    // ways, since std::stable_sort needs a strict order, and they then keep their given order.
    return ascending ? c < 0 : c > 0;
  });
  for (ProjectFileNode& n : nodes) {
    if (n.isFolder) sortLevel(n.children, ascending);
  }
}

void collectPaths(const QList<ProjectFileNode>& nodes, QSet<QString>& out) {
  for (const ProjectFileNode& n : nodes) {
    out.insert(n.relativePath);
    collectPaths(n.children, out);
  }
}

// Whether the node or one of its descendants matches; appends rows.
bool flatten(const ProjectFileNode& node, int depth, const QString& lowerQuery, const QSet<QString>& expanded,
             QList<FileTreeRow>& rows) {
  // Without a query only the expanded set decides, and the children of a closed folder are not
  // visited.
  if (lowerQuery.isEmpty()) {
    const bool open = node.isFolder && expanded.contains(node.relativePath);
    rows.append(FileTreeRow{depth, &node, open});
    if (open) {
      for (const ProjectFileNode& c : node.children) flatten(c, depth + 1, lowerQuery, expanded, rows);
    }
    return true;
  }
  const bool selfMatch = node.name.toLower().contains(lowerQuery);
  // The row goes in before it is known whether it stays, so that a parent precedes its children.
  // Query "第2" on 章节内容 with 第1章.md and 第2章.md: the folder takes row 0, 第1章.md takes row 1 and is
  // cut again, 第2章.md takes row 1 and stays, so the folder stays too.
  const qsizetype at = rows.size();
  rows.append(FileTreeRow{depth, &node, false});
  bool anyChild = false;
  for (const ProjectFileNode& c : node.children) {
    if (flatten(c, depth + 1, lowerQuery, expanded, rows)) anyChild = true;
  }
  if (!selfMatch && !anyChild) {
    // Children that did not match have already cut their own rows, so this removes just the node's
    // row.
    rows.resize(at);
    return false;
  }
  // The expanded set plays no part in a search: a folder matched by its own name alone shows
  // closed. The row is reached by index because appending children may have moved the list's
  // storage.
  rows[at].open = node.isFolder && anyChild;
  return true;
}

const ProjectFileNode* findNode(const QList<ProjectFileNode>& nodes, const QString& path) {
  for (const ProjectFileNode& n : nodes) {
    if (n.relativePath == path) return &n;
    // The added "/" keeps the search for "ab/x" from descending into a folder "a".
    if (n.isFolder && path.startsWith(n.relativePath + u'/')) {
      if (const ProjectFileNode* found = findNode(n.children, path)) return found;
    }
  }
  return nullptr;
}

}  // namespace

QList<ProjectFileNode> listProjectFiles(const QString& rootPath) {
  QList<ProjectFileNode> out = scanNovelFolder(rootPath);
  sortLevel(out, true);
  return out;
}

QList<ProjectFileNode> copySortedFileTree(const QList<ProjectFileNode>& nodes, bool ascending) {
  // The list is implicitly shared. Sorting detaches each level it touches, so the caller's tree
  // keeps its order.
  QList<ProjectFileNode> copy = nodes;
  sortLevel(copy, ascending);
  return copy;
}

QSet<QString> allTreePaths(const QList<ProjectFileNode>& nodes) {
  QSet<QString> out;
  collectPaths(nodes, out);
  return out;
}

QList<FileTreeRow> visibleFileRows(const QList<ProjectFileNode>& tree, const QString& query,
                                   const QSet<QString>& expandedFolders) {
  QList<FileTreeRow> rows;
  // A query of nothing but blanks counts as no query.
  const QString lower = trimmed(query).toLower();
  for (const ProjectFileNode& n : tree) flatten(n, 0, lower, expandedFolders, rows);
  return rows;
}

QString newChapterFileName(const QList<ProjectFileNode>& tree, const QString& folder, qint64 nowMillis) {
  // Stays empty when `folder` is not in the tree; the plain 新章节.md is then the answer, even for
  // the chapter folder.
  QStringList siblings;
  if (folder.isEmpty()) {
    for (const ProjectFileNode& n : tree) siblings.append(n.name);
  } else if (const ProjectFileNode* node = findNode(tree, folder)) {
    for (const ProjectFileNode& n : node->children) siblings.append(n.name);
  }
  QString base = QStringLiteral("新章节");
  if (folder == layout::chaptersFolder()) {
    std::optional<qint64> highest;
    for (const QString& name : siblings) {
      const std::optional<qint64> n = layout::chapterNumberOf(name);
      // The largest value is passed over because adding 1 to it below would overflow.
      if (!n || *n == std::numeric_limits<qint64>::max()) continue;
      if (!highest || *n > *highest) highest = n;
    }
    // The highest number counts, not the number of files: 第1章.md and 第12章.md lead to 第13章, and
    // gaps are not filled.
    if (highest) base = withoutMarkdownEnding(layout::chapterFileName(*highest + 1));
  }
  QSet<QString> taken;
  for (const QString& s : siblings) taken.insert(s.toLower());
  const auto isFree = [&](const QString& name) { return !taken.contains(name.toLower() + QStringLiteral(".md")); };
  QString name = base;
  if (!isFree(name)) {
    name.clear();
    // If 新章节.md exists the first try is 新章节(1).md. Only when 1 to 999 are all taken does the
    // passed time become the number.
    for (int k = 1; k <= 999; ++k) {
      const QString candidate = base + u'(' + QString::number(k) + u')';
      if (isFree(candidate)) {
        name = candidate;
        break;
      }
    }
    if (name.isEmpty()) name = base + u'(' + QString::number(nowMillis) + u')';
  }
  return name + QStringLiteral(".md");
}

QString ensureMdExtension(const QString& name) {
  return isMarkdownFileName(name) ? name : name + QStringLiteral(".md");
}

QString stripExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // Covers both no dot (-1) and a leading dot (0). "a.b.md" becomes "a.b", while ".md" stays
  // whole.
  if (dot <= 0) return name;
  return name.left(dot);
}

QString parentOfRelativePath(const QString& relativePath) {
  const qsizetype slash = relativePath.lastIndexOf(u'/');
  return slash < 0 ? QString() : relativePath.left(slash);
}

std::optional<QString> requireSafeName(const QString& name) {
  static const QString refused = QStringLiteral("<>:\"/\\|?*");
  for (const QChar c : name) {
    if (refused.contains(c)) return std::nullopt;
  }
  return name;
}

QString unsafeNameMessage() { return QStringLiteral("文件名里不能用反斜杠、斜杠或 .. 这类符号，换一个"); }

QSet<QString> followRename(const QSet<QString>& expanded, const QString& from, const QString& to) {
  if (from == to) return expanded;
  QSet<QString> out;
  // With the "/" a rename of 卷1 leaves 卷10 and everything below it alone.
  const QString prefix = from + u'/';
  for (const QString& p : expanded) {
    if (p == from) {
      out.insert(to);
    } else if (p.startsWith(prefix)) {
      // The rest is cut at the length of `from` without the slash, so it brings its own: "a/c"
      // with "a" renamed to "b" gives "/c" and then "b/c".
      out.insert(to + p.mid(from.size()));
    } else {
      out.insert(p);
    }
  }
  return out;
}

bool canDropInto(const QString& draggedPath, const QString& folder) {
  if (draggedPath.isEmpty()) return false;
  // The entry already lies there. This also refuses dropping a top-level entry on the top level,
  // as both sides are then empty.
  if (parentOfRelativePath(draggedPath) == folder) return false;
  if (folder == draggedPath) return false;
  // A folder cannot move below itself: "a" is refused for "a/b" but allowed for "ab".
  if (folder.startsWith(draggedPath + u'/')) return false;
  return true;
}

std::optional<ProjectDocument> findOpenDocument(const QList<ProjectDocument>& documents, const QString& rootPath,
                                                const QString& relativePath) {
  if (relativePath.isEmpty()) return std::nullopt;
  // Both sides are cleaned the same way, so doubled slashes or "." parts do not hide a match.
  const QString root = QDir::cleanPath(rootPath);
  for (const ProjectDocument& d : documents) {
    if (d.filePath.isEmpty()) continue;
    const QString file = QDir::cleanPath(d.filePath);
    if (!file.startsWith(root + u'/')) continue;
    // The extra 1 skips the slash: root "/n" and file "/n/x/y.md" compare as "x/y.md".
    if (file.mid(root.size() + 1) == relativePath) return d;
  }
  return std::nullopt;
}

QStringList DroppedFileSelection::importableExtensions() {
  return {QStringLiteral(".md"), QStringLiteral(".txt"), QStringLiteral(".docx"), QStringLiteral(".doc")};
}

DroppedFileSelection DroppedFileSelection::split(const QStringList& paths, const QStringList& extensions) {
  DroppedFileSelection out;
  QSet<QString> seen;
  for (const QString& raw : paths) {
    const QString path = trimmed(raw);
    // Duplicates are matched by exact text after trimming, so paths differing only in case both
    // stay. The first occurrence keeps its place.
    if (path.isEmpty() || seen.contains(path)) continue;
    seen.insert(path);
    const QString lower = path.toLower();
    const bool ok = std::any_of(extensions.begin(), extensions.end(),
                                [&](const QString& ext) { return lower.endsWith(ext.toLower()); });
    (ok ? out.accepted : out.rejected).append(path);
  }
  return out;
}

std::optional<QString> DroppedFileSelection::multipleFilesNotice() const {
  if (accepted.size() < 2) return std::nullopt;
  return QStringLiteral("一次只能处理一份，先用拖进来的第一份（共 ") + QString::number(accepted.size()) +
         QStringLiteral(" 份）。");
}

DroppedImportPlan planDroppedImport(const QStringList& paths) {
  DroppedImportPlan plan;
  const DroppedFileSelection selection = DroppedFileSelection::split(paths);
  // Refused files are reported only when nothing else can be imported; "a.md" dropped with "b.png"
  // imports the first and says nothing of the second.
  if (selection.accepted.isEmpty()) {
    if (!selection.rejected.isEmpty()) {
      plan.notices.append(
          QStringLiteral("导入失败: 仅支持导入 Markdown (.md)、纯文本 (.txt) 或 Word (.docx / .doc) 文件"));
    }
    return plan;
  }
  if (const auto notice = selection.multipleFilesNotice()) plan.notices.append(*notice);
  plan.importPath = selection.accepted.first();
  return plan;
}

}  // namespace pnd
