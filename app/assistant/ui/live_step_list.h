#pragma once

// The list of a reply's timeline inside its bubble: one line per step with
// a spinner or the kind's icon and a short text, keeping the newest line in
// view while the writer has not scrolled away from the end.

#include "assistant/thread_message.h"

#include <QScrollArea>

class QVBoxLayout;

namespace pnd {

// The shown text of one step (streamed text cut to its tail, running steps
// with their elapsed seconds at `now`).
QString liveStepRowText(const TimelineStep& step, MicroTime now);
// The icon glyph of a kind.
QString liveStepIcon(const QString& kind);
// Count, last kind and last text length: a change means a jump to the end.
QString liveStepSignature(const QList<TimelineStep>& steps);

class LiveStepList : public QScrollArea {
  Q_OBJECT
 public:
  explicit LiveStepList(QWidget* parent = nullptr);
  void setSteps(const QList<TimelineStep>& steps, bool live, MicroTime now = MicroTime::now());
  bool atEnd() const { return atEnd_; }
  int rowCount() const;
  QSize sizeHint() const override;

 private:
  QWidget* rows_;
  QVBoxLayout* layout_;
  QString signature_;
  bool atEnd_ = true;
};

}  // namespace pnd
