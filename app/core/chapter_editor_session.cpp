/*
 * Tracks whether an editor's text is saved and decides when a failed save is tried again. The
 * editor feeds in text and attempt results; each change of state is announced through changed(),
 * and retries go out through runSaveLoop. A retry comes from the timer after a failure or at once
 * from retrySaveNow.
 */
#include "core/chapter_editor_session.h"

#include "core/log.h"

namespace pnd {

ChapterEditorSession::ChapterEditorSession(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { retryTimerFired(); });
}

void ChapterEditorSession::resetForDocument(const QString& text) {
  timer_.stop();
  currentText_ = text;
  savedText_ = text;
  dirty_ = false;
  saving_ = false;
  saveAgain_ = false;
  error_.reset();
  conflict_.reset();
  retryCount_ = 0;
  Q_EMIT changed();
}

void ChapterEditorSession::setCurrentText(const QString& text) {
  currentText_ = text;
  // Compared with the saved text, so undoing back to it makes the session clean again.
  dirty_ = currentText_ != savedText_;
  Q_EMIT changed();
  retrySaveNow();
}

void ChapterEditorSession::setLoopRunning(bool running) { loopRunning_ = running; }
void ChapterEditorSession::setSaveAgain(bool again) { saveAgain_ = again; }

void ChapterEditorSession::attemptStarted() {
  saving_ = true;
  Q_EMIT changed();
}

void ChapterEditorSession::attemptConflict(const QString& report) {
  if (!shown()) return;
  logLine(QStringLiteral("[pendraleth] "), QStringLiteral("盘上的内容被别处改过，这一次不写盘（改走冲突提示条）"));
  saving_ = false;
  conflict_ = report;
  Q_EMIT changed();
}

void ChapterEditorSession::attemptSucceeded(const QString& writtenText) {
  if (!shown()) return;
  // The text that was written, not the current one: typing during the save leaves the session
  // dirty.
  savedText_ = writtenText;
  dirty_ = currentText_ != savedText_;
  saving_ = false;
  error_.reset();
  retryCount_ = 0;
  timer_.stop();
  Q_EMIT changed();
}

void ChapterEditorSession::attemptFailed(const QString& error) {
  if (!shown()) return;
  saving_ = false;
  error_ = error;
  Q_EMIT changed();
  scheduleSaveRetry();
}

void ChapterEditorSession::clearConflict() {
  conflict_.reset();
  Q_EMIT changed();
}

void ChapterEditorSession::scheduleSaveRetry() {
  // Failures one to three use delays 0 to 2; a fourth in a row starts no timer.
  if (retryCount_ >= int(delays_.size())) return;
  const auto delay = delays_[retryCount_];
  ++retryCount_;
  timer_.stop();
  timer_.start(delay);
}

void ChapterEditorSession::retryTimerFired() {
  if (!shown()) return;
  if (runSaveLoop) runSaveLoop();
}

void ChapterEditorSession::retrySaveNow() {
  // A running loop is not started a second time.
  if (!dirty_ || !error_ || loopRunning_) return;
  if (hasDocument && !hasDocument()) return;
  // A manual retry gives the session its full set of delays again.
  retryCount_ = 0;
  timer_.stop();
  if (runSaveLoop) runSaveLoop();
}

}  // namespace pnd
