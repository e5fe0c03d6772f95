#pragma once
// The one listing of a novel folder. The side bar's file tree and the
// document index both read the folder through it, so what the tree shows is
// what the index holds and what opens from the tree.

#include <QList>
#include <QString>
#include <QStringList>

namespace pnd {

// One entry of a novel folder.
struct ProjectFileNode {
  QString name;          // as on disk
  QString relativePath;  // "/" separators, no leading "/"
  bool isFolder = false;
  QList<ProjectFileNode> children;  // empty for a file

  bool operator==(const ProjectFileNode&) const = default;
};

// Whether a file name is a Markdown document's: it ends with ".md" in any
// letter case ("第2章.MD" is one too, as the side bar lets a writer name it).
bool isMarkdownFileName(const QString& name);
// The name without a final Markdown ending (any case).
QString withoutMarkdownEnding(const QString& name);

// The rule, the same for the tree and the index:
// - every folder, recursively, and every Markdown file (isMarkdownFileName);
// - never an entry whose name begins with "." nor anything below one (the
//   application's hidden folder, the recycle bin, a writer's own dot
//   folders), as the project-relative path rule refuses such paths;
// - never an entry whose name holds a backslash, which that rule reads as a
//   separator (its path would name another file);
// - a symbolic link only when it leads to a file that lies inside the novel
//   folder and outside its hidden parts; linked folders are never entered,
//   so a link out of the novel or a loop of links lists nothing;
// - other kinds of entries (sockets, devices) never.
// Each level in the order the folder lists it; a missing folder lists as
// empty. Blocking: run it on a worker thread.
QList<ProjectFileNode> scanNovelFolder(const QString& rootPath);

// The files of the scan, depth first, as relative paths.
QStringList markdownFilesOf(const QList<ProjectFileNode>& tree);

}  // namespace pnd
