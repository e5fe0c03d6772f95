/*
 * Turns a scanned file tree into the rows a picker shows, and keeps the set of chosen files in
 * step with taps. Rows come from a depth-first walk narrowed by the query or by the expanded
 * folders, in the order of the tree given, so a caller sorts that tree first. Check states are
 * worked out afresh from the selection, which toggling fills with file paths and not with folders.
 */
#include "transfer/export_scope.h"

#include "core/text.h"

#include <algorithm>

namespace pnd {

QList<ProjectFileNode> sortScopeTree(const QList<ProjectFileNode>& nodes, bool ascending) {
  QList<ProjectFileNode> out = nodes;
  for (ProjectFileNode& n : out) n.children = sortScopeTree(n.children, ascending);
  // Descending flips the name comparison instead of reversing the list, so folders stay in front
  // and equal names keep their given order.
  std::stable_sort(out.begin(), out.end(), [ascending](const ProjectFileNode& a, const ProjectFileNode& b) {
    if (a.isFolder != b.isFolder) return a.isFolder;
    const int c = compareNatural(a.name, b.name);
    return ascending ? c < 0 : c > 0;
  });
  return out;
}

QList<ProjectFileNode> sortTreeFoldersFirst(const QList<ProjectFileNode>& nodes) { return sortScopeTree(nodes, true); }

namespace {

// `q` must be lower-cased already; only the node's side is folded here.
bool shownBy(const ProjectFileNode& n, const QString& q) {
  if (n.name.toLower().contains(q) || n.relativePath.toLower().contains(q)) return true;
  return std::any_of(n.children.begin(), n.children.end(), [&q](const ProjectFileNode& c) { return shownBy(c, q); });
}

void walk(const QList<ProjectFileNode>& nodes, int depth, const QString& q, const QSet<QString>& expanded,
          QList<ScopeRow>& out) {
  for (const ProjectFileNode& n : nodes) {
    if (!q.isEmpty() && !shownBy(n, q)) continue;
    out.append({depth, n});
    // A query overrides `expanded`, but the children of an opened folder are still filtered one by
    // one.
    if (n.isFolder && (!q.isEmpty() || expanded.contains(n.relativePath))) walk(n.children, depth + 1, q, expanded, out);
  }
}

}  // namespace

QList<ScopeRow> visibleScopeRows(const QList<ProjectFileNode>& tree, const QString& query,
                                 const QSet<QString>& expanded) {
  QList<ScopeRow> out;
  walk(tree, 0, trimmed(query).toLower(), expanded, out);
  return out;
}

QStringList scopeFilesOf(const ProjectFileNode& node) {
  QStringList out;
  if (!node.isFolder) out << node.relativePath;
  for (const ProjectFileNode& c : node.children) out << scopeFilesOf(c);
  return out;
}

QStringList scopeFilesOf(const QList<ProjectFileNode>& tree) {
  QStringList out;
  for (const ProjectFileNode& n : tree) out << scopeFilesOf(n);
  return out;
}

ScopeCheck scopeCheckOf(const ProjectFileNode& node, const QSet<QString>& selection) {
  const QStringList files = scopeFilesOf(node);
  if (files.isEmpty()) return ScopeCheck::none;
  const auto in = std::count_if(files.begin(), files.end(), [&](const QString& f) { return selection.contains(f); });
  // With three files below the node, two selected give some and three give all.
  return in == 0 ? ScopeCheck::none : in == files.size() ? ScopeCheck::all : ScopeCheck::some;
}

void toggleScopeNode(const ProjectFileNode& node, QSet<QString>& selection) {
  const QStringList files = scopeFilesOf(node);
  if (files.isEmpty()) return;
  // Settled before the loop, which changes the selection it is read from. With one of three files
  // in, a tap adds the other two and the next tap removes all three.
  const bool all = scopeCheckOf(node, selection) == ScopeCheck::all;
  for (const QString& f : files) {
    if (all) selection.remove(f);
    else selection.insert(f);
  }
}

}  // namespace pnd
