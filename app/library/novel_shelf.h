#pragma once

// The novels of the works root as whole books: the novels' recycle bin
// ".回收站" (move in, list, restore under a free name, delete for good,
// empty), renaming a novel (folder and project.json together) and showing a
// folder in the file manager. Every bin operation is confined to the bin
// after links are resolved, and a link in the bin is removed as a link.

#include "core/mutation_result.h"
#include "projects/store/atomic_file_store.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace pnd {

inline constexpr char16_t kNovelRecycleBinName[] = u".回收站";

QString novelRecycleBinPath(const QString& worksRoot);

// Why a name cannot be a novel folder's name, or nothing when it can:
// empty after trimming, "." or "..", beginning with "." (the shelf would
// never list it), one of \ / : * ? " < > |, NUL or another control
// character, more than 255 bytes in UTF-8.
std::optional<QString> novelNameProblem(const QString& trimmedName);

// Group 2 of "^(\d{10,})_(.+)$", else the name.
QString originalNovelName(const QString& entryName);

struct NovelRecycleBinEntry {
  QString displayName;
  QString entryName;
  QString path;
  bool isFolder = false;
  qint64 markdownCount = 0;
  std::optional<QDateTime> deletedAt;
};

// Refuses ("只允许操作回收站里的东西") a path that is not strictly inside the
// bin once the links of its folders are resolved, and any path while the
// bin itself is a link.
VoidResult ensureInsideRecycleFolder(const QString& worksRoot, const QString& path);

// Markdown files below an entry, names beginning with "." skipped, links
// never entered.
qint64 countMarkdownFiles(const QString& path);

class NovelShelf {
 public:
  struct Options {
    std::function<qint64()> nowMillis;                           // default: the system clock
    std::function<void(std::chrono::milliseconds)> sleep;        // retry waits; default: sleep the thread
    std::function<bool(const QString& from, const QString& to)> rename;  // default: rename(2)
  };
  NovelShelf();
  explicit NovelShelf(Options options);

  // The novel's new path inside the bin.
  MutationResult<QString> moveNovelToRecycleBin(const QString& novelFolder, const QString& worksRoot) const;
  MutationResult<QList<NovelRecycleBinEntry>> listRecycleBin(const QString& worksRoot) const;
  // (restored name, restored path)
  MutationResult<QPair<QString, QString>> restoreFromRecycleBin(const QString& entryPath, const QString& worksRoot) const;
  VoidResult deleteFromRecycleBin(const QString& entryPath, const QString& worksRoot) const;
  // The number of entries listed for deletion.
  MutationResult<int> emptyRecycleBin(const QString& worksRoot) const;
  // The folder after the rename (unchanged when the name is the same).
  MutationResult<QString> renameNovel(const QString& novelFolder, const QString& newName) const;
  VoidResult rewriteProjectJson(const QString& novelFolder, const QString& name) const;
  // The first free "<root>/<name>" or "<stem>（已还原 k）<ext>".
  MutationResult<QString> freeRestorePath(const QString& worksRoot, const QString& name) const;

 private:
  VoidResult moveWithRetry(const QString& from, const QString& to) const;
  Options options_;
  AtomicFileStore files_;
};

// Shows the folder (root, or root + "/" + relative) in the file manager;
// the revealer's error text, or nothing on success.
using PathRevealFunction = std::function<std::optional<QString>(const QString& path)>;
std::optional<QString> revealProjectPath(const PathRevealFunction& reveal, const QString& root,
                                         const QString& relative = {});
// The platform's revealer (D-Bus file manager, then xdg-open with an
// argument list).
PathRevealFunction systemPathRevealer();

// What the shelf and the switcher both do when the writer renames a novel or
// moves it to the bin: when it is the open novel (`flushOpenChapters` set),
// the chapter saves still on their way land first (written into a folder
// that has moved, their text would be lost); then the folder moves on a
// worker thread.
QCoro::Task<MutationResult<QString>> renameNovelAfterFlush(NovelShelf shelf, QString folder, QString name,
                                                          std::function<QCoro::Task<void>()> flushOpenChapters);
QCoro::Task<MutationResult<QString>> moveNovelToRecycleBinAfterFlush(
    NovelShelf shelf, QString folder, QString worksRoot, std::function<QCoro::Task<void>()> flushOpenChapters);

}  // namespace pnd
