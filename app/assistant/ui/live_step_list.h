#pragma once

// The list of a reply's timeline inside its bubble: one line per step with
// a spinner or the kind's icon and a short text, keeping the newest line in
// view while the writer has not scrolled away from the end.

#include "assistant/thread_message.h"

#include <QScrollArea>
#include <optional>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace pnd {

// The shown text of one step (streamed text cut to its tail, running steps
// with their elapsed seconds at `now`).
QString liveStepRowText(const TimelineStep& step, MicroTime now);
// The icon glyph of a kind.
QString liveStepIcon(const QString& kind);
// Count, last kind and last text length: a change means a jump to the end.
QString liveStepSignature(const QList<TimelineStep>& steps);
// The steps a row is drawn for: the text the last model call wrote is the
// final answer, which the bubble shows under the list, so its "thinking"
// step and the final step do not repeat it (the final step keeps its row as
// the end mark).
QList<TimelineStep> shownLiveSteps(const QList<TimelineStep>& steps);

class LiveStepList : public QScrollArea {
  Q_OBJECT
 public:
  explicit LiveStepList(QWidget* parent = nullptr);
  void setSteps(const QList<TimelineStep>& steps, bool live, MicroTime now = MicroTime::now());
  bool atEnd() const { return atEnd_; }
  // The writer's place in the list of a bubble drawn again for a newer
  // state of its reply: scrolled away from the end, the list stays where it
  // was; at the end, it follows the newest line. Called before setSteps.
  void keepPlace(bool atEnd, int offset);
  int offset() const;
  int rowCount() const;
  QSize sizeHint() const override;

 private:
  QFrame* makeRow(int i, const TimelineStep& step, bool spinning, const QString& text);
  struct RowState {
    QString kind;
    bool spinning = false;
    QFrame* row = nullptr;
    QLabel* text = nullptr;
  };
  QList<RowState> rowState_;
  QWidget* rows_;
  QVBoxLayout* layout_;
  QString signature_;
  bool atEnd_ = true;
  // An offset to take back once the rows are laid out, and a jump to the
  // end waiting for the same.
  std::optional<int> restore_;
  bool jumpPending_ = false;
};

}  // namespace pnd
