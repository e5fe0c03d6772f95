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
  // The edit an accept would write: the newer staged one when there is one,
  // else the shown edit.
  PendingEdit editToAccept(const QString& projectRoot, const PendingEdit& shown) const;

  // Empty while the file still holds the text the edit was staged against;
  // otherwise the Chinese warning the dialog shows before overwriting.
  QCoro::Task<QString> driftWarning(QString projectRoot, PendingEdit edit) const;

  struct Accepted {
    bool newerEdit = false;  // a newer staged edit was written, not the field
  };
  // Writes the AI field's text (or the newer staged after text), then
  // removes the pending edit. A failure leaves both as they were.
  QCoro::Task<MutationResult<Accepted>> accept(QString projectRoot, PendingEdit shown, QString afterField) const;
  // Writes the before field only when the writer changed it; removes the
  // pending edit either way. Answers whether it wrote.
  QCoro::Task<MutationResult<bool>> keepMine(QString projectRoot, PendingEdit shown, QString beforeField) const;
  // Lands the text; the landing keeps the current text as a version named
  // `reason` first and confines the path again.
  QCoro::Task<VoidResult> writeKeepingVersion(QString projectRoot, QString relativePath, QString text,
                                              QString reason) const;

 private:
  QCoro::Task<void> removeEdit(QString projectRoot, QString relativePath) const;

  PendingEditsStore* edits_;
  std::shared_ptr<AtomicFileStore> files_;
  ProgramTextLanding land_;
  UnsavedPageText pageText_;
};

}  // namespace pnd
