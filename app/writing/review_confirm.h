#pragma once
// What the two buttons of the AI edit review do: the text landed (into the
// open page, or on disk through the manuscript store, the version
// "AI 改动确认前" kept first either way), the pending edit removed. No
// widgets; the review dialog drives it.
#include "core/mutation_result.h"
#include "projects/store/atomic_file_store.h"
#include "projects/workspace/pending_edit.h"
#include "writing/manuscript_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pnd {

class PendingEditsStore;

inline constexpr char16_t kBeforeAiEditReason[] = u"AI 改动确认前";
inline constexpr char16_t kBeforeSyncEditReason[] = u"云同步替换前";

// The name of the version kept before an edit lands: the writer looks for
// the version by where the new text came from.
inline QString keptVersionReason(bool fromSync) {
  return QString::fromUtf16(fromSync ? kBeforeSyncEditReason : kBeforeAiEditReason);
}
inline QString keptVersionReason(const PendingEdit& edit) { return keptVersionReason(edit.fromSync()); }

// The text of the open page of a file when the page holds typing that is
// not in the file yet; nothing when no page holds the file or it is saved.
using UnsavedPageText = std::function<std::optional<QString>(const QString& absolutePath)>;

class PendingEditConfirmer {
 public:
  // `files` reads the file for the drift warning; `land` writes.
  // `pageText` tells what an open page holds, so the review compares the
  // AI's version with the text the writer sees, not the file.
  PendingEditConfirmer(PendingEditsStore* edits, std::shared_ptr<AtomicFileStore> files, ProgramTextLanding land,
                       UnsavedPageText pageText = {});

  // The open page's text of the edit's file while it holds unsaved typing.
  std::optional<QString> unsavedPageText(const QString& projectRoot, const QString& relativePath) const;

  // The edit the store holds for that file now (the assistant may have staged
  // a newer one meanwhile), or none.
  std::optional<PendingEdit> currentEdit(const QString& projectRoot, const QString& relativePath) const;
  // The same, of one origin (the assistant's, or the cloud's).
  std::optional<PendingEdit> currentEdit(const QString& projectRoot, const QString& relativePath,
                                         const QString& origin) const;
  // The edit an accept would write: the newer staged one when there is one,
  // else the shown edit.
  PendingEdit editToAccept(const QString& projectRoot, const PendingEdit& shown) const;

  // What the writer sees of the file now: the open page's unsaved text,
  // else the file's; nothing when it is missing or unreadable.
  std::optional<QString> currentText(const QString& projectRoot, const QString& relativePath) const;

  // Empty when writing `text` (made for the left side `shown`) loses nothing
  // the writer has not seen: the file still holds `shown`, or it moved on in
  // other passages than the ones `text` changes, and `shown` is the text the
  // edit was made from or one its passages go into. Otherwise the Chinese
  // warning the dialog shows before overwriting.
  // `whole`: `text` replaces the file whole (the writer's own side).
  QCoro::Task<QString> driftWarning(QString projectRoot, PendingEdit edit, QString shown, QString text,
                                    bool whole = false) const;

  struct Accepted {
    bool newerEdit = false;  // a newer staged edit was written, not the field
  };
  // Writes the AI field's text (or the newer staged after text), then
  // removes the pending edit. A failure leaves both as they were. With a
  // `base` (the left side the field was made against) an AI edit's
  // passages go into a text that moved on from it, and a clash fails; a
  // cloud version always replaces the whole text.
  QCoro::Task<MutationResult<Accepted>> accept(QString projectRoot, PendingEdit shown, QString afterField,
                                               std::optional<QString> base = std::nullopt) const;
  // Writes the before field only when the writer changed it; removes the
  // pending edit either way. Answers whether it wrote.
  QCoro::Task<MutationResult<bool>> keepMine(QString projectRoot, PendingEdit shown, QString beforeField) const;
  // Lands the text; the landing keeps the current text as a version named
  // `reason` first and confines the path again.
  QCoro::Task<VoidResult> writeKeepingVersion(QString projectRoot, QString relativePath, QString text,
                                              QString reason, std::optional<QString> base = std::nullopt) const;

 private:
  QCoro::Task<void> removeEdit(QString projectRoot, QString relativePath, QString origin) const;

  PendingEditsStore* edits_;
  std::shared_ptr<AtomicFileStore> files_;
  ProgramTextLanding land_;
  UnsavedPageText pageText_;
};

}  // namespace pnd
