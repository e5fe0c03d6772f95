#pragma once

// The two dialogs through which the writer writes to the maker: feedback
// ("意见反馈") and complaints and reports ("投诉与举报"). Both send through
// the community client, record the outcome in the diagnostics journal and,
// on success, close with a sentence the opener shows as a short notice.

#include "service_info/community_api_client.h"
#include "service_info/feedback_submission.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace pnd {

class DiagnosticsJournal;

class FeedbackFormBase : public QDialog {
  Q_OBJECT

 public:
  // The sentence the dialog closed with after a successful submit.
  const std::optional<QString>& resultText() const { return resultText_; }
  bool isSubmitting() const { return submitting_; }
  // The error line's text ("" when none is shown).
  QString errorText() const;

  // Checks the text, sends it and drives the form (never throws). A reply
  // that arrives after the dialog was closed is only recorded.
  QCoro::Task<void> submit();

  void reject() override;

 protected:
  // `keyPrefix` names the element keys ("feedback" → "feedback-content" …).
  FeedbackFormBase(FeedbackFormKind kind, const QString& keyPrefix, CommunityApiConfig config,
                   DiagnosticsJournal* journal, QWidget* parent);

  void done(int result) override;

  QVBoxLayout* body_ = nullptr;  // subclasses add their notes above the fields
  QPlainTextEdit* mainField_ = nullptr;
  QLineEdit* contactField_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QPushButton* submitButton_ = nullptr;

  void finishLayout(const QString& mainHint, const QString& submitText);

 private:
  void setSubmitting(bool submitting);
  void setError(const QString& text);
  void capMainField();

  FeedbackFormKind kind_;
  QString keyPrefix_;
  QString submitText_;
  CommunityApiConfig config_;
  DiagnosticsJournal* journal_;
  // Shared with a running submit, so the request outlives a closed dialog.
  std::shared_ptr<CommunityApiClient> client_;
  bool submitting_ = false;
  bool closed_ = false;
  std::optional<QString> resultText_;
};

// "意见反馈" (element key "feedback-dialog").
class FeedbackForm : public FeedbackFormBase {
  Q_OBJECT
 public:
  FeedbackForm(CommunityApiConfig config, DiagnosticsJournal* journal, QWidget* parent = nullptr);
};

// "投诉与举报" (element key "report-dialog").
class ReportForm : public FeedbackFormBase {
  Q_OBJECT
 public:
  ReportForm(CommunityApiConfig config, DiagnosticsJournal* journal, QWidget* parent = nullptr);
};

}  // namespace pnd
