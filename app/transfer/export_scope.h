#pragma once
// The scope tree of an export: which of the novel's Markdown files go out.
// The picker's rules live here, without widgets, so they are tested alone.
#include "projects/store/novel_folder_scan.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace pnd {

// Folders before files at every level, names in natural order (negated when
// descending; folders stay first either way).
QList<ProjectFileNode> sortScopeTree(const QList<ProjectFileNode>& nodes, bool ascending);
QList<ProjectFileNode> sortTreeFoldersFirst(const QList<ProjectFileNode>& nodes);

struct ScopeRow {
  int depth = 0;
  ProjectFileNode node;
};
// Depth first; with a query, a node shows when its name or path contains it
// (case folded) or a node below it does, and every folder on the way opens.
QList<ScopeRow> visibleScopeRows(const QList<ProjectFileNode>& tree, const QString& query,
                                 const QSet<QString>& expanded);

// The node's own path when it is a file, and every file below it.
QStringList scopeFilesOf(const ProjectFileNode& node);
QStringList scopeFilesOf(const QList<ProjectFileNode>& tree);

enum class ScopeCheck { none, some, all };
ScopeCheck scopeCheckOf(const ProjectFileNode& node, const QSet<QString>& selection);
// A tap on a row: all of the node's files out when all were in, else all in.
void toggleScopeNode(const ProjectFileNode& node, QSet<QString>& selection);

}  // namespace pnd
