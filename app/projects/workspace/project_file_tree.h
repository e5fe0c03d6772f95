#pragma once
// The file tree of a novel folder as the side bar shows it: the listing, the
// order, the search filter, the flattened rows and the small name rules the
// panel applies before it hands an operation on.
#include "projects/store/novel_folder_scan.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace pnd {

struct ProjectDocument;

// The novel folder by the one listing rule of scanNovelFolder (the document
// index lists the same files), each level sorted folders first, then
// naturally. A missing folder lists as empty. Blocking: run it on a worker
// thread.
QList<ProjectFileNode> listProjectFiles(const QString& rootPath);

// A deep copy with every level sorted: folders before files in both
// directions, names by compareNatural (negated when descending).
QList<ProjectFileNode> copySortedFileTree(const QList<ProjectFileNode>& nodes, bool ascending);

// Every relative path in the tree (folders and files).
QSet<QString> allTreePaths(const QList<ProjectFileNode>& nodes);

// One visible row.
struct FileTreeRow {
  int depth = 0;
  const ProjectFileNode* node = nullptr;
  bool open = false;  // a folder that counts as open
};

// The search filter and the depth-first flattening. With a query a node is
// kept when its lower-cased name contains the lower-cased query or one of
// its descendants is kept; a folder with kept children counts as open. The
// rows point into `tree`, which must outlive them.
QList<FileTreeRow> visibleFileRows(const QList<ProjectFileNode>& tree, const QString& query,
                                   const QSet<QString>& expandedFolders);

// The suggested name of a new file in `folder` (empty: the top level):
// "第N+1章.md" in the chapter folder after its highest "第N章", else
// "新章节.md", made free of the siblings' names ignoring case.
QString newChapterFileName(const QList<ProjectFileNode>& tree, const QString& folder, qint64 nowMillis);

// The name with ".md" added unless it already ends with it (ignoring case).
QString ensureMdExtension(const QString& name);
// The name without its last ".extension"; unchanged when the only dot is the
// first character or there is none.
QString stripExtension(const QString& name);
// The text before the last "/", empty when there is none.
QString parentOfRelativePath(const QString& relativePath);
// The name unless it holds one of < > : " / \ | ? *.
std::optional<QString> requireSafeName(const QString& name);
// The message of a refused name or path.
QString unsafeNameMessage();

// Every expanded path equal to `from` or below it moves to `to`.
QSet<QString> followRename(const QSet<QString>& expanded, const QString& from, const QString& to);

// Whether the dragged entry may move into `folder` (empty: the top level).
bool canDropInto(const QString& draggedPath, const QString& folder);

// The loaded document whose path below `rootPath` is exactly `relativePath`
// (case-sensitive, as the file system is), or none. A top-level "第1章.md"
// never finds "章节内容/第1章.md".
std::optional<ProjectDocument> findOpenDocument(const QList<ProjectDocument>& documents, const QString& rootPath,
                                                const QString& relativePath);

// Dropped paths split by the importable kinds: trimmed, empties and
// duplicates dropped, the extension matched on the lower-cased path's end.
struct DroppedFileSelection {
  QStringList accepted;
  QStringList rejected;

  static DroppedFileSelection split(const QStringList& paths,
                                    const QStringList& extensions = importableExtensions());
  static QStringList importableExtensions();  // .md .txt .docx .doc
  // The one-at-a-time notice when two or more were accepted.
  std::optional<QString> multipleFilesNotice() const;
};

// What the window does with a drop: the notices to show, in order, and the
// one path to import (none: nothing to import).
struct DroppedImportPlan {
  QStringList notices;
  std::optional<QString> importPath;
};
DroppedImportPlan planDroppedImport(const QStringList& paths);

}  // namespace pnd
