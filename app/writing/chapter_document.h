#pragma once

// One open chapter as a document, apart from any widget that shows it: the
// text, the baseline last read from or written to the file, the dirty and
// saving state, the save loop with its retries (2, 5, 15 s), the rule for
// changes made on disk by someone else, the rescue copy and the pending AI
// edit of the chapter. The editor page is a view on it: it reports edits
// and redraws on changed(); textReplaced() asks it to swap its text.
//
// The conflict check and the write are one compare-and-write on the writer
// thread (the manuscript store's editor save), so a file changed by another
// program is never overwritten by a save that read it a moment earlier.

#include "projects/store/project_document.h"
#include "writing/manuscript_store.h"
#include "projects/workspace/pending_edit.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace pnd {

// Given to a read, where the reader can run it: called on the reading thread
// with the text once it is read, while the text goes on to the open. A view
// begins there what a long text needs before it can be shown.
using ChapterTextHook = std::function<void(const QString& text)>;
// The file's text, or nothing when it is missing or cannot be read.
using ChapterReader = std::function<QCoro::Task<std::optional<QString>>(QString path, ChapterTextHook onRead)>;
ChapterReader chapterFileReader();

inline const QString kEditorLogPrefix = QStringLiteral("[pendraleth] ");

class ChapterDocument : public QObject {
  Q_OBJECT
 public:
  using Delays = std::array<std::chrono::milliseconds, 3>;
  static constexpr Delays kRetryDelays{std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15)};
  static constexpr std::chrono::milliseconds kAutosaveDelay{30000};

  ChapterDocument(ChapterTextWriter writer, ChapterReader reader, QObject* parent = nullptr);
  ~ChapterDocument() override;

  // Tests shorten the waits.
  void setAutosaveDelay(std::chrono::milliseconds delay) { autosave_.setInterval(int(delay.count())); }
  void setRetryDelays(Delays delays) { delays_ = delays; }

  const std::optional<ProjectDocument>& document() const { return document_; }
  const QString& currentText() const { return currentText_; }
  const QString& savedText() const { return savedText_; }
  bool dirty() const { return dirty_; }
  bool saving() const { return saving_; }
  bool loopRunning() const { return loopRunning_; }
  const std::optional<QString>& saveError() const { return saveError_; }
  const std::optional<QString>& diskText() const { return diskText_; }
  int retryCount() const { return retryCount_; }
  bool retryPending() const { return retry_.isActive(); }
  bool autosavePending() const { return autosave_.isActive(); }
  // The file could not be read: nothing is saved, so the chapter on disk
  // cannot be replaced by an empty page.
  bool unreadable() const { return unreadable_; }
  const std::optional<PendingEdit>& pendingEdit() const { return pendingEdit_; }

  // Reads the chapter and shows it clean; nothing selected shows an empty,
  // document-less page. Answers the rescue-copy notice, if any.
  QCoro::Task<void> open(std::optional<ProjectDocument> document);
  // Begins the read of the file the next open of this document takes, so a
  // long chapter is read while the page around it is still being built.
  // `onRead` goes to the reader with it.
  void readAhead(const ProjectDocument& document, ChapterTextHook onRead = {});
  // A clean state holding this text (asks the view to show it).
  void load(std::optional<ProjectDocument> document, const QString& text);
  // The same chapter under its new path (moved in the tree).
  void retarget(const ProjectDocument& document);

  // The view's change stream: `removed` units at `position` became
  // `inserted`. A change that leaves the text as it was is ignored.
  void applyChange(qsizetype position, qsizetype removed, const QString& inserted);
  // The whole text, from the view (a fallback when the change is unknown).
  void setText(const QString& text);
  // An editing action ran: dirty even when the text came out unchanged, and
  // the autosave starts again.
  void markEdited();

  // Runs the save loop, or asks the running one for one more round; the
  // task ends when the loop has.
  QCoro::Task<void> runSaveLoop();
  void requestSave();
  // The save command: runs the loop and answers the notice to show.
  QCoro::Task<QString> saveCommand();
  // A failed save is tried again at once (edit, return to the foreground).
  void retrySaveNow();

  // A project file changed somewhere: a clean page takes the new text, a
  // dirty one shows the conflict.
  QCoro::Task<void> reloadIfChangedOnDisk();
  void takeDiskVersion();
  void keepMyVersion();

  void setPendingEdit(std::optional<PendingEdit> edit);

  // A text the program puts in (an accepted AI edit, an adopted draft): the
  // view applies it as one edit the writer can undo; the save follows at
  // once rather than after the autosave delay.
  void applyProgramText(const QString& text);

  // The window closes: save; a conflict or a failed save leaves a rescue
  // copy (announced through notice()).
  QCoro::Task<void> flushBeforeClose();
  std::optional<QString> leaveRescueCopy();
  // The text on the page is on the disk: saved, or in a rescue copy that
  // landed whole. A close must not go on while it is not.
  bool textSafe() const;
  // The page goes away: the save runs detached from this object (which may
  // be gone before it ends); a file changed on disk gets a rescue copy of
  // the unsaved text instead of a write. `announce` receives the notice.
  void startTeardownSave(std::function<void(const QString&)> announce);

 Q_SIGNALS:
  void changed();
  // The view must show this text (load, reload, disk version taken).
  void textReplaced(const QString& text);
  // The view must apply this text as one undoable edit (applyProgramText).
  void programEdit(const QString& text);
  void notice(const QString& text, int milliseconds);
  void saveLoopFinished();

 private:
  QCoro::Task<void> saveOnce();
  void scheduleSaveRetry();
  void setDirty(bool dirty);

  ChapterTextWriter writer_;
  ChapterReader reader_;
  // The read begun ahead of the open, and its file.
  std::optional<QCoro::Task<std::optional<QString>>> readAhead_;
  QString readAheadPath_;
  std::optional<ProjectDocument> document_;
  QString currentText_;
  QString savedText_;
  bool dirty_ = false;
  bool saving_ = false;
  bool loopRunning_ = false;
  bool saveAgain_ = false;
  bool unreadable_ = false;
  std::optional<QString> saveError_;
  std::optional<QString> diskText_;
  int retryCount_ = 0;
  std::optional<PendingEdit> pendingEdit_;
  std::optional<QString> lastRescueKey_;
  std::optional<QString> lastRescuePath_;
  bool rescueDiskFull_ = false;
  QTimer autosave_;
  QTimer retry_;
  Delays delays_ = kRetryDelays;
};

}  // namespace pnd
