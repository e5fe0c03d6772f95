#pragma once
// The review of one AI edit: the file's text and the assistant's version
// side by side, what the edit removes struck through in red, what it adds
// underlined in green, both sides editable; keep the writer's text or write
// the assistant's. At most one is open in the whole application.
#include "projects/workspace/pending_edit.h"
#include "writing/review_confirm.h"
#include "writing/text_diff.h"
#include "writing/ui/accept_together.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace pnd {

class PendingEditsStore;

// Carries the dialog's result to the waiting caller even when the dialog
// goes away without a decision (its window closed).
class ReviewResultRelay : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void decided(bool result);
};

class PendingEditReviewDialog : public QDialog {
  Q_OBJECT

 public:
  PendingEditReviewDialog(QString projectRoot, PendingEdit edit, PendingEditConfirmer confirmer,
                          QWidget* parent = nullptr);
  ~PendingEditReviewDialog() override;

  // Review dialogs alive in the process.
  static int openCount();

  QString fileName() const;
  const EditHighlights& highlights() const { return highlights_; }
  QPlainTextEdit* beforeField() const { return beforeField_; }
  QPlainTextEdit* afterField() const { return afterField_; }
  bool busy() const { return busy_; }
  QString noticeText() const;
  void setRelay(ReviewResultRelay* relay) { relay_ = relay; }
  // The row naming the model the AI edit came from, made over the title
  // row; a cloud edit has no model and gets none.
  void setModelLabel(const std::function<QWidget*(QWidget* parent)>& make);
  QWidget* modelLabel() const { return modelLabel_; }

  QCoro::Task<void> confirmAiEditAccept();
  QCoro::Task<void> confirmAiEditKeepMine();
  // A four-second notice at the dialog's foot.
  void showNotice(const QString& text);

  void done(int result) override;
  void reject() override;

 private:
  void build();
  void setBusy(bool busy);
  void fitToWindow();
  // Whether the writer was told that the file changed since the edit was
  // staged; the first click only tells, the next one writes.
  QCoro::Task<bool> warnedAboutDrift(PendingEdit edit, QString shown, QString text, bool whole = false);
  // What the left side compares with: the open page's unsaved text, else
  // the file's text now, else (a file gone) the text the edit was staged
  // against.
  const QString& compared() const { return compared_; }

  QString projectRoot_;
  PendingEdit edit_;
  PendingEditConfirmer confirmer_;
  std::optional<QString> pageText_;
  QString compared_;
  bool fileRead_ = false;  // the left side is the file's (or page's) text now
  // The right side: the AI's passages put into the left side's text when
  // it moved on since the edit, else the edit's own text.
  QString proposed_;
  bool merged_ = false;
  EditHighlights highlights_;
  bool busy_ = false;
  bool decided_ = false;
  bool driftShown_ = false;
  QPlainTextEdit* beforeField_ = nullptr;
  QPlainTextEdit* afterField_ = nullptr;
  QHBoxLayout* titleRow_ = nullptr;
  QWidget* modelLabel_ = nullptr;
  QToolButton* closeButton_ = nullptr;
  QPushButton* keepButton_ = nullptr;
  QPushButton* applyButton_ = nullptr;
  QLabel* driftLabel_ = nullptr;
  QLabel* notice_ = nullptr;
  QPointer<ReviewResultRelay> relay_;
};

// Opens the review of `edit` over `context` and answers its result (false
// when closed without a decision). Refused, answering false at once, while
// another review dialog is open.
// `modelLabel` makes the row of the model (none: no row).
QCoro::Task<bool> showEditReviewDialog(QString projectRoot, PendingEdit edit, PendingEditConfirmer confirmer,
                                       QWidget* context, std::function<QWidget*(QWidget* parent)> modelLabel = {});

// The chapters the cloud sync brought to one novel, in staging order.
QList<PendingEdit> syncEditsOf(const PendingEditsStore& edits, const QString& projectRoot);

// Lists every chapter the cloud sync brought to the novel and, once the
// writer confirms, lands each server text through the confirmer (which
// keeps the chapter's current text as a version first). None: cancelled,
// nothing waiting, or another review is open.
QCoro::Task<std::optional<AcceptedTogether>> acceptEverySyncEdit(QString projectRoot, PendingEditsStore* edits,
                                                                 PendingEditConfirmer confirmer, QWidget* context);

}  // namespace pnd
