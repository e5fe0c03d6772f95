#pragma once
// The one check every writer of a file under a novel's folders passes first.
//
// A novel copied from another machine, restored from a package or laid out
// by hand may hold a link where a folder should be: the application's
// hidden folder, the chapters or the materials pointing somewhere else on
// the disk. Whatever the program writes there (a kept version, a run
// journal, a candidate, the project lock, a pending edit, the trash) would
// land outside the novel, where the writer never looks and nothing of the
// novel's own rules holds. So a store writes a file only when its path,
// resolved through every link that exists, stays inside the resolved novel
// folder; a link between two places inside the novel is fine. The refusal
// names the link that leads out, so the writer can mend the folder.

#include "core/mutation_result.h"

#include <QString>
#include <optional>

namespace pnd {

// The absolute path (the novel folder joined with the normalised relative
// path, as the rest of the program spells it) of `relative`, which may lie
// in the hidden folder (layout::pendingEditsFile(), a version file, …), when
// it resolves inside the novel folder `root`; else a pathEscape error whose
// message is the sentence of novelLinkOutSentence (or says the path is not
// a path of the novel).
MutationResult<QString> checkedNovelFile(const QString& root, const QString& relative);

// The same for a path the store already holds in full; it must lie under
// `root` by its text.
MutationResult<QString> checkedNovelFileAt(const QString& root, const QString& absolute);

// One sentence naming a link of the novel that leads out of it:
// "「.pendraleth」是指向小说文件夹外的链接（→ <target>），…".
QString novelLinkOutSentence(const QString& linkRelative, const QString& target);

// Whether a novel-relative path ("/" separators, normalised) lies in one of
// the writer's two folders: the texts there are the manuscript store's.
bool inWriterFolders(const QString& relativePath);

// The sentence for the first of the novel's own folders (the hidden folder,
// the chapters, the materials) that is a link leading out of the novel;
// nothing when none is. A novel with such a folder is not opened.
std::optional<QString> novelFolderLinkedOut(const QString& root);

// The line a novel is refused with, by the open and by every step that
// writes its record (the shelf's and the switcher's rename, a restore from
// the bin under a new name): the link that leads out and what to do about
// it. Nothing when the novel's own folders, and its record file, stay
// inside it.
std::optional<QString> novelLinkedOutRefusal(const QString& root);

}  // namespace pnd
