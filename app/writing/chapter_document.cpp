/*
 * Keeps one open chapter's text in step with its file. A load sets currentText_ and savedText_ to
 * the same text; edits change only currentText_ and raise dirty_, and a save hands the writer
 * both, so that it can compare the disk with the baseline. Timers, edits after a failure and the
 * save command meet in runSaveLoop, whose result lands in saveError_ or diskText_; closing and
 * teardown read these to choose between a save and a rescue copy. The object may be destroyed
 * while one of its coroutines waits, so they check a QPointer before touching members again.
 */
#include "writing/chapter_document.h"

#include "core/thread_pools.h"
#include "core/error_hooks.h"
#include "core/log.h"
#include "core/process_hooks.h"
#include "core/text_measures.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/collection_store.h"
#include "projects/store/document_service.h"
#include "projects/store/stored_time.h"
#include "projects/store/rescue_copy_finder.h"
#include "projects/workspace/rescue_copy.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QMetaMethod>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace pnd {

namespace {

const QString kConflictLog = QStringLiteral("盘上的内容被别处改过，这一次不写盘（改走冲突提示条）");

// Also a mark: retrySaveNow and startTeardownSave compare saveError_ with this text to recognise a
// missing file, so saveOnce must store it unchanged.
const QString kGoneError = QStringLiteral("这一章的文件已经被移走或放进了回收站");

QString goneNotice(const QString& title, const QString& path) {
  return QStringLiteral("「") + title + QStringLiteral("」的文件已经不在原处，没保存的内容留成了未保存副本：") +
         QFileInfo(path).fileName();
}

QString rescuedNotice(const QString& title, const QString& path) {
  return QStringLiteral("「") + title + QStringLiteral("」在磁盘上被改过，没保存的内容留成了未保存副本：") +
         QFileInfo(path).fileName();
}

// The save itself failed (the disk changed nothing): the notice says why.
QString failedSaveRescuedNotice(const QString& title, const QString& error, const QString& path) {
  return QStringLiteral("「") + title + QStringLiteral("」没能保存（") + error +
         QStringLiteral("），没保存的内容留成了未保存副本：") + QFileInfo(path).fileName();
}

// flushBeforeClose compares saveError_ with this text to pick its notice, so it is more than
// wording.
const QString kDiskFullError = QStringLiteral("磁盘空间不够");
const QString kDiskFullAtClose = QStringLiteral("磁盘满了，这一章还没保存：腾出空间后再关，或者先复制出去");

// Chapters are read, and a long one made into its page's document, on
// threads of their own: the same few each time, whose memory the chapters
// before left warm, instead of whichever thread of the shared pool is free.
// Two, so that one read stuck on a slow disk does not hold up the others.
QThreadPool* readerPool() {
  static QThreadPool* const pool = ownThreadPool(2);
  return pool;
}

}  // namespace

ChapterReader chapterFileReader() {
  return [](QString path, ChapterTextHook onRead) -> QCoro::Task<std::optional<QString>> {
    auto reading =
        QtConcurrent::run(readerPool(), [path, onRead = std::move(onRead)](QPromise<std::optional<QString>>& promise) {
          std::optional<QString> text;
          // A path that is no regular file skips the read and yields nothing, which open() turns
          // into the unreadable state.
          if (QFileInfo(path).isFile()) text = readUtf8File(path);
          promise.addResult(text);
          // The open goes on with the text while the hook works here.
          promise.finish();
          if (text && onRead) onRead(*text);
        });
    co_return co_await std::move(reading);
  };
}

ChapterDocument::ChapterDocument(ChapterTextWriter writer, ChapterReader reader, QObject* parent)
    : QObject(parent), writer_(std::move(writer)), reader_(std::move(reader)) {
  autosave_.setSingleShot(true);
  autosave_.setInterval(int(kAutosaveDelay.count()));
  // No interval here: scheduleSaveRetry passes the delay with each start.
  retry_.setSingleShot(true);
  connect(&autosave_, &QTimer::timeout, this, [this] { requestSave(); });
  connect(&retry_, &QTimer::timeout, this, [this] { requestSave(); });
}

ChapterDocument::~ChapterDocument() = default;

// The fields are set before the signals go out, so a slot that reads the document sees the new
// clean state. Both timers stop first, since they were started for the text being replaced.
void ChapterDocument::load(std::optional<ProjectDocument> document, const QString& text) {
  autosave_.stop();
  retry_.stop();
  document_ = std::move(document);
  currentText_ = text;
  savedText_ = text;
  dirty_ = false;
  saving_ = false;
  saveError_.reset();
  diskText_.reset();
  retryCount_ = 0;
  unreadable_ = false;
  Q_EMIT textReplaced(text);
  Q_EMIT changed();
}

QCoro::Task<void> ChapterDocument::open(std::optional<ProjectDocument> document) {
  QPointer<ChapterDocument> self(this);
  if (!document) {
    load(std::nullopt, QString());
    co_return;
  }
  // The read ahead is taken out whether or not it fits, so it serves one open at most. If its path
  // differs from this document's, it is dropped and the file is read afresh.
  std::optional<QCoro::Task<std::optional<QString>>> ahead = std::exchange(readAhead_, std::nullopt);
  auto reading = ahead && readAheadPath_ == document->filePath ? std::move(*ahead) : reader_(document->filePath, {});
  const std::optional<QString> text = co_await std::move(reading);
  if (!self) co_return;
  if (!text) {
    load(std::nullopt, QString());
    // Must come after load(), which clears the flag; hence the second changed(). With no document
    // set, runSaveLoop returns early and nothing can be written over the file.
    unreadable_ = true;
    Q_EMIT changed();
    Q_EMIT notice(QStringLiteral("读不出这一章：") + document->filePath, 2000);
    co_return;
  }
  load(document, *text);
  runGuarded(
      [&] {
        if (const auto announced = RescueCopyFinder::instance().announce(document->filePath))
          Q_EMIT notice(*announced, 6000);
      },
      QStringLiteral("announce rescue copies"));
}

void ChapterDocument::readAhead(const ProjectDocument& document, ChapterTextHook onRead) {
  readAheadPath_ = document.filePath;
  // A QCoro task starts when it is called, so the reader is already at work when this returns. A
  // second call replaces the read kept by the first, and the path always belongs to the latest
  // one.
  readAhead_.emplace(reader_(document.filePath, std::move(onRead)));
}

// Only the record changes. Text, baseline and dirty_ stay, so unsaved edits go to the new path
// with the next save.
void ChapterDocument::retarget(const ProjectDocument& document) {
  if (!document_) return;
  document_ = document;
  Q_EMIT changed();
}

void ChapterDocument::setDirty(bool dirty) {
  dirty_ = dirty;
  // start() on a running timer begins the wait again, so the autosave fires after a pause in
  // editing, not at a fixed time after the first edit.
  if (dirty_) autosave_.start();
  Q_EMIT changed();
  // Does nothing unless an earlier save failed; then this edit tries again without waiting for a
  // timer.
  if (dirty_) retrySaveNow();
}

void ChapterDocument::applyChange(qsizetype position, qsizetype removed, const QString& inserted) {
  if (position < 0 || position > currentText_.size()) return;
  // Clamped to the text's end: in a text of 10 units, position 8 with 5 removed becomes 2 removed.
  removed = qMin(removed, currentText_.size() - position);
  // Formatting-only changes report the same characters back.
  if (QStringView(currentText_).mid(position, removed) == inserted) return;
  currentText_.replace(position, removed, inserted);
  setDirty(true);
}

void ChapterDocument::setText(const QString& text) {
  if (text == currentText_) return;
  currentText_ = text;
  setDirty(true);
}

void ChapterDocument::markEdited() { setDirty(true); }

void ChapterDocument::requestSave() { spawnGuarded(runSaveLoop(), QStringLiteral("chapter save loop")); }

// One loop runs at a time. A caller that finds it running sets saveAgain_ and waits for
// saveLoopFinished, so both callers return after the same last round.
QCoro::Task<void> ChapterDocument::runSaveLoop() {
  QPointer<ChapterDocument> self(this);
  if (loopRunning_) {
    // The running round may have taken the text before the newest edit.
    saveAgain_ = true;
    auto ended = qCoro(this, &ChapterDocument::saveLoopFinished);
    co_await std::move(ended);
    co_return;
  }
  if (!dirty_ || !document_) co_return;
  autosave_.stop();
  loopRunning_ = true;
  do {
    // Cleared before the write, so that a request arriving while saveOnce waits is still seen by
    // the loop condition. An edit alone does not set it; it restarts the autosave, which asks
    // later.
    saveAgain_ = false;
    auto once = saveOnce();
    co_await std::move(once);
    if (!self) co_return;
  } while (!saveError_ && !diskText_ && saveAgain_ && dirty_);
  // Cleared before the signal, so a slot that asks for a save starts a new loop instead of waiting
  // for one that has ended.
  loopRunning_ = false;
  saveAgain_ = false;
  Q_EMIT saveLoopFinished();
}

QCoro::Task<void> ChapterDocument::saveOnce() {
  QPointer<ChapterDocument> self(this);
  if (!dirty_ || !document_) co_return;
  // Copies, because the page can go on changing while the writer works. The outcome is judged
  // against this text and not against currentText_.
  const QString text = currentText_;
  const ProjectDocument doc = *document_;
  saving_ = true;
  Q_EMIT changed();
  auto writing = writer_(doc, savedText_, text);
  const ChapterWriteOutcome out = co_await std::move(writing);
  if (!self) co_return;
  saving_ = false;
  switch (out.kind) {
    case ChapterWriteOutcome::Kind::diskChanged:
      // dirty_ stays set and savedText_ keeps the old baseline until takeDiskVersion or
      // keepMyVersion settles the conflict.
      diskText_ = out.diskText;
      logLine(kEditorLogPrefix, kConflictLog);
      break;
    case ChapterWriteOutcome::Kind::written:
      if (document_ && document_->id == out.document.id) document_ = out.document;
      savedText_ = text;
      // If "abc" was sent and the page now holds "abcd", the baseline becomes "abc" and the page
      // stays dirty.
      dirty_ = currentText_ != text;
      saveError_.reset();
      retryCount_ = 0;
      retry_.stop();
      break;
    case ChapterWriteOutcome::Kind::missing:
      // Trashed or moved away under the page: writing would bring the file
      // back at its old place, so the text goes beside it instead.
      saveError_ = kGoneError;
      logLine(kEditorLogPrefix, QStringLiteral("这一章的文件已经不在原处，不再写回去："), doc.filePath);
      // No retry is scheduled here, unlike after a failed write: trying again would not bring the
      // file back.
      if (const auto path = leaveRescueCopy()) Q_EMIT notice(goneNotice(doc.title, *path), 6000);
      break;
    case ChapterWriteOutcome::Kind::failed:
      // The writer reads the cause in Chinese; the system's words go to
      // the log and the diagnostics journal.
      reportSystemError(kEditorLogPrefix, QStringLiteral("chapter_save"), QStringLiteral("保存失败："), out.error);
      saveError_ = out.error.isEmpty()     ? QStringLiteral("未知错误")
                   : isDiskFull(out.error) ? kDiskFullError
                                           : out.error;
      scheduleSaveRetry();
      break;
  }
  Q_EMIT changed();
}

// Picks the delay by the number of failures so far. With the default delays the first failure
// waits 2 s, the second 5 s, the third 15 s, and a fourth schedules nothing; a successful save, a
// load or retrySaveNow sets the count back to 0.
void ChapterDocument::scheduleSaveRetry() {
  if (retryCount_ >= int(delays_.size())) return;
  const auto delay = delays_[size_t(retryCount_)];
  ++retryCount_;
  retry_.start(delay);
}

void ChapterDocument::retrySaveNow() {
  // A running loop is left to finish; its own outcome decides what follows.
  if (!dirty_ || !saveError_ || loopRunning_ || !document_) return;
  if (*saveError_ == kGoneError) return;
  // If this attempt fails too, the delays begin again from the shortest.
  retryCount_ = 0;
  retry_.stop();
  requestSave();
}

QCoro::Task<QString> ChapterDocument::saveCommand() {
  QPointer<ChapterDocument> self(this);
  if (!document_) co_return QStringLiteral("还没有打开章节，没什么可保存的。");
  if (!dirty_) co_return QStringLiteral("已经是最新的了，不用再存一次。");
  // Taken before the wait, because document_ can change while the loop runs.
  const QString title = document_->title;
  auto loop = runSaveLoop();
  co_await std::move(loop);
  if (!self) co_return QString();
  // Asked before saveError_: a save that meets a conflict does not clear the error of an earlier
  // attempt, so the other order could report the old failure.
  if (diskText_) co_return QStringLiteral("这一章在磁盘上被改过（可能是 AI 助手改的），先在提示条上选留哪一份。");
  if (!saveError_) co_return QStringLiteral("已保存「") + title + QStringLiteral("」。");
  co_return QStringLiteral("保存失败：") + *saveError_;
}

QCoro::Task<void> ChapterDocument::reloadIfChangedOnDisk() {
  QPointer<ChapterDocument> self(this);
  if (!document_) co_return;
  auto reading = reader_(document_->filePath, {});
  const std::optional<QString> disk = co_await std::move(reading);
  // A file that cannot be read now leaves the page as it is, edits included.
  if (!self || !disk || !document_) co_return;
  // Compared with the baseline, not with the page, so a change report caused by our own finished
  // save ends here.
  if (*disk == savedText_) co_return;
  // Read after the wait, so typing done during the read counts as dirty and is not replaced.
  if (!dirty_) {
    load(document_, *disk);
    Q_EMIT notice(QStringLiteral("这一章在磁盘上被改过，已经载入最新版本。"), 2000);
    co_return;
  }
  diskText_ = *disk;
  Q_EMIT changed();
}

void ChapterDocument::takeDiskVersion() {
  if (!diskText_) return;
  // A copy is needed: load() takes the text by reference and resets diskText_ before it emits
  // textReplaced with that text.
  const QString disk = *diskText_;
  load(document_, disk);
  Q_EMIT notice(QStringLiteral("已经换成磁盘上那份。"), 2000);
}

void ChapterDocument::keepMyVersion() {
  if (!diskText_) return;
  // The disk's text becomes the baseline, so the next save's comparison matches and the page's
  // version replaces it. If the file has changed once more by then, the conflict comes up again.
  savedText_ = *diskText_;
  diskText_.reset();
  dirty_ = true;
  autosave_.start();
  Q_EMIT changed();
  Q_EMIT notice(QStringLiteral("保留了你正在写的这版，稍后会自动保存。"), 2000);
}

// A connected view is expected to apply the text and report it back through applyChange or setText
// before the emit returns, in which case the fallback finds nothing to do.
void ChapterDocument::applyProgramText(const QString& text) {
  if (isSignalConnected(QMetaMethod::fromSignal(&ChapterDocument::programEdit))) Q_EMIT programEdit(text);
  // No view, or one that did not take it: the document takes it itself.
  if (currentText_ != text) setText(text);
  // A text equal to the current one changes nothing above, and runSaveLoop returns at once on a
  // clean page, so the page is marked edited to make the save run.
  if (!dirty_) markEdited();
  requestSave();
}

void ChapterDocument::setPendingEdit(std::optional<PendingEdit> edit) {
  if (pendingEdit_ == edit) return;
  pendingEdit_ = std::move(edit);
  Q_EMIT changed();
}

std::optional<QString> ChapterDocument::leaveRescueCopy() {
  if (!document_) return std::nullopt;
  // Chapter id and text together name a copy. Asking again for the same pair answers the earlier
  // path without writing a second file.
  const QString key = document_->id + QChar(u'\0') + currentText_;
  if (lastRescueKey_ == key) return lastRescuePath_;
  const RescueOutcome out = writeRescueCopyOutcome(document_->title, currentText_, document_->filePath);
  rescueDiskFull_ = out.diskFull;
  // The key is stored only when the copy landed, so a failed attempt is made again on the next
  // call.
  if (out.path) {
    lastRescueKey_ = key;
    lastRescuePath_ = out.path;
    logLine(kEditorLogPrefix, QStringLiteral("没写盘的内容已经留成未保存副本 ") + *out.path);
  }
  return out.path;
}

// With unsaved text or an open conflict, only a rescue copy of exactly this text counts. One more
// typed character changes the key, and the answer is false again.
bool ChapterDocument::textSafe() const {
  if (!document_ || (!dirty_ && !diskText_)) return true;
  return lastRescueKey_ == document_->id + QChar(u'\0') + currentText_;
}

QCoro::Task<void> ChapterDocument::flushBeforeClose() {
  QPointer<ChapterDocument> self(this);
  if (!document_ || !dirty_) co_return;
  auto loop = runSaveLoop();
  co_await std::move(loop);
  if (!self) co_return;
  // dirty_ alone also covers text typed while the last round was writing, where no error is set.
  if (diskText_ || dirty_) {
    // Not on disk: the text must survive the end of the process.
    if (const auto path = leaveRescueCopy()) {
      Q_EMIT notice(diskText_ ? rescuedNotice(document_->title, *path)
                              : failedSaveRescuedNotice(document_->title, saveError_.value_or(QStringLiteral("未知错误")), *path),
                    4000);
    } else {
      // Neither the save nor the copy landed: the close must not go on,
      // and the text stays on the page.
      const bool full = rescueDiskFull_ || saveError_ == kDiskFullError;
      Q_EMIT notice(full ? kDiskFullAtClose
                         : QStringLiteral("「") + document_->title +
                               QStringLiteral("」还没保存，也没能留下未保存副本：修好文件夹或腾出空间后再关，或者先复制出去"),
                    8000);
    }
  }
}

void ChapterDocument::startTeardownSave(std::function<void(const QString&)> announce) {
  autosave_.stop();
  retry_.stop();
  if (!dirty_ || !document_) return;
  if (saveError_ == kGoneError) {
    // The file is gone: the text already went beside it, once.
    if (const auto path = leaveRescueCopy(); path && announce) announce(goneNotice(document_->title, *path));
    return;
  }
  if (diskText_) {
    // The writer has not chosen yet; the disk keeps the other version and
    // the page's text goes beside it.
    logLine(kEditorLogPrefix, QStringLiteral("拆掉这一页时盘上已经不是我们那份：不覆盖别人的改动，改留未保存副本"));
    if (const auto path = leaveRescueCopy(); path && announce) announce(rescuedNotice(document_->title, *path));
    return;
  }
  // The lambda captures nothing and receives everything as by-value parameters, which live in the
  // coroutine's frame. Captures would belong to the lambda object, which is gone once
  // startTeardownSave returns.
  auto detached = [](ChapterTextWriter writer, ProjectDocument doc, QString baseline, QString text,
                     std::function<void(const QString&)> announce) -> QCoro::Task<void> {
    auto writing = writer(doc, baseline, text);
    const ChapterWriteOutcome out = co_await std::move(writing);
    if (out.kind == ChapterWriteOutcome::Kind::written) co_return;
    if (out.kind == ChapterWriteOutcome::Kind::missing)
      logLine(kEditorLogPrefix, QStringLiteral("拆掉这一页时文件已经不在原处：不再写回去，改留未保存副本"));
    else if (out.kind == ChapterWriteOutcome::Kind::diskChanged)
      logLine(kEditorLogPrefix, QStringLiteral("拆掉这一页时盘上已经不是我们那份：不覆盖别人的改动，改留未保存副本"));
    else
      reportSystemError(kEditorLogPrefix, QStringLiteral("chapter_save"), QStringLiteral("拆掉这一页时保存失败："),
                        out.error);
    // Writes the copy from its own parameters instead of calling leaveRescueCopy, which needs the
    // document object.
    if (const auto path = writeRescueCopy(doc.title, text, doc.filePath); path && announce)
      announce(rescuedNotice(doc.title, *path));
  };
  spawnGuarded(detached(writer_, *document_, savedText_, currentText_, std::move(announce)),
               QStringLiteral("save on teardown"));
}

}  // namespace pnd
