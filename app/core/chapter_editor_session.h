#pragma once

// The save state of one open chapter editor and its retry back-off, kept
// apart from the editor's widgets so the rules can be driven alone. The
// editor owns the document, the save loop and the external-change check; it
// reports each attempt here and re-renders on changed().
//
// After a failed save the loop is retried after 2, 5 and 15 seconds; no
// fourth retry. An edit, or the application coming back to the foreground,
// retries at once when the last save failed.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace pnd {

class ChapterEditorSession : public QObject {
  Q_OBJECT
 public:
  using Delays = std::array<std::chrono::milliseconds, 3>;
  static constexpr Delays kRetryDelays{std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(15)};

  explicit ChapterEditorSession(QObject* parent = nullptr);

  // Set by the editor: starts its save loop; whether a document is open;
  // whether the editor is still shown (a closed editor ignores late results).
  std::function<void()> runSaveLoop;
  std::function<bool()> hasDocument;
  std::function<bool()> isShown;

  // Tests shorten the delays.
  void setRetryDelays(Delays delays) { delays_ = delays; }

  // State read by the editor and by the close flow.
  const QString& currentText() const { return currentText_; }
  const QString& savedText() const { return savedText_; }
  bool dirty() const { return dirty_; }
  bool saving() const { return saving_; }
  bool loopRunning() const { return loopRunning_; }
  bool saveAgain() const { return saveAgain_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<QString>& conflict() const { return conflict_; }
  int retryCount() const { return retryCount_; }
  bool retryPending() const { return timer_.isActive(); }

  // A document was loaded with this text: clean state, nothing pending.
  void resetForDocument(const QString& text);
  // The editor's text changed; dirty follows, and a failed save retries at once.
  void setCurrentText(const QString& text);
  // The loop flags, driven by the editor's save loop.
  void setLoopRunning(bool running);
  void setSaveAgain(bool again);

  // One attempt of the save loop.
  void attemptStarted();                       // saving = true
  void attemptConflict(const QString& report);  // not written; conflict shown
  void attemptSucceeded(const QString& writtenText);
  void attemptFailed(const QString& error);    // then scheduleSaveRetry()
  // Clears a resolved conflict.
  void clearConflict();

  void scheduleSaveRetry();
  void retrySaveNow();
  // The application state became active again.
  void applicationResumed() { retrySaveNow(); }

 Q_SIGNALS:
  void changed();

 private:
  void retryTimerFired();
  bool shown() const { return !isShown || isShown(); }

  QString currentText_;
  QString savedText_;
  bool dirty_ = false;
  bool saving_ = false;
  bool loopRunning_ = false;
  bool saveAgain_ = false;
  std::optional<QString> error_;
  std::optional<QString> conflict_;
  int retryCount_ = 0;
  QTimer timer_;
  Delays delays_ = kRetryDelays;
};

}  // namespace pnd
