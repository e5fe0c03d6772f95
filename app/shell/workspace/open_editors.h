#pragma once

// The chapter editors that exist right now, so that closing the window (and
// the answer to the system's exit request) can save every one of them.

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

namespace pnd {

struct OpenEditorHooks {
  // Saves what is unsaved; a conflict or a failed save leaves a rescue copy
  // itself. Must not throw past the close flow (it is guarded anyway).
  std::function<QCoro::Task<void>()> flushBeforeClose;
  // Writes the rescue copy now (used when the save did not finish in time).
  std::function<void()> leaveRescueCopy;
};

// The editor registers in its set-up; it leaves the set when it is
// destroyed, or earlier through unregisterOpenEditor.
void registerOpenEditor(QObject* editor, OpenEditorHooks hooks);
void unregisterOpenEditor(QObject* editor);
QList<QObject*> openChapterEditors();
bool noOpenEditors();

inline constexpr std::chrono::milliseconds kCloseSaveCap{2000};

// Runs every editor's close-time save at the same time, each given at most
// `cap`; completes when all have finished, failed or timed out. Never fails.
// An editor whose save did not finish in time leaves its rescue copy.
QCoro::Task<void> saveOpenEditorsBeforeClose(std::chrono::milliseconds cap = kCloseSaveCap);

// Counts one finished close-time save; used by saveOpenEditorsBeforeClose.
class CloseSaveWaiter : public QObject {
  Q_OBJECT
 public:
  explicit CloseSaveWaiter(int count) : remaining_(count) {}
  int remaining() const { return remaining_; }
  void finishOne();

 Q_SIGNALS:
  // Once, when the last save has finished.
  void finished();

 private:
  int remaining_;
};

}  // namespace pnd
