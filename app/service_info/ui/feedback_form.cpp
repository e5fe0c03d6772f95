/*
 * Builds the modal feedback and report dialogs and runs their submission. A subclass constructor
 * adds its notes to body_ and then calls finishLayout, which appends the fields, the error line
 * and the buttons; the other methods need those widgets to exist. A click on submit starts a
 * coroutine that checks the text, locks the form, sends the request and records the outcome before
 * it looks at the dialog again. submitting_ holds off a second submit and a reject, while closed_
 * tells a late reply that the form has ended.
 */
#include "service_info/ui/feedback_form.h"
#include "core/error_hooks.h"
#include "core/ui/dialog_parts.h"

#include "core/text.h"
#include "service_info/ui/widget_helpers.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace pnd {

namespace {

const QColor kWarningColor(0xDC, 0x26, 0x26);

// Characters the writer can type: Unicode characters, so a text of many
// emoji can still reach the 2,000-unit check.
qsizetype codePointCount(const QString& text) {
  // A surrogate pair counts once because the loop skips its second half; a lone surrogate counts
  // as one. "a😀b" has 4 units and gives 3.
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    ++n;
  }
  return n;
}

// Turns a number of characters into a length for left(), so a cut never lands inside a surrogate
// pair. For "a😀b" and 2 characters, i goes 0, 1, 3 and the result is 3. A shorter text gives its
// full size.
qsizetype unitsOfCodePoints(const QString& text, qsizetype codePoints) {
  qsizetype i = 0;
  for (qsizetype n = 0; n < codePoints && i < text.size(); ++n) {
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    ++i;
  }
  return i;
}

}  // namespace

// The journal is a borrowed raw pointer that submit still uses when the dialog may be gone, so it
// has to outlive a running submission too.
FeedbackFormBase::FeedbackFormBase(FeedbackFormKind kind, const QString& keyPrefix, CommunityApiConfig config,
                                   DiagnosticsJournal* journal, QWidget* parent)
    : QDialog(parent), kind_(kind), keyPrefix_(keyPrefix), config_(std::move(config)), journal_(journal) {
  setObjectName(keyPrefix + QStringLiteral("-dialog"));
  setModal(true);
  body_ = new QVBoxLayout(this);
}

// Runs once, as the last step of a subclass constructor, so that the fields land below the notes
// already in body_. The submit text is kept because setSubmitting swaps the button's label and has
// to put it back.
void FeedbackFormBase::finishLayout(const QString& mainHint, const QString& submitText) {
  submitText_ = submitText;

  mainField_ = new QPlainTextEdit(this);
  mainField_->setObjectName(keyPrefix_ + (kind_ == FeedbackFormKind::report ? QStringLiteral("-reason")
                                                                            : QStringLiteral("-content")));
  mainField_->setPlaceholderText(mainHint);
  mainField_->setTabChangesFocus(true);
  // The height follows the font: a line spacing of 20 gives a field between 92 and 132 pixels
  // high.
  const int line = QFontMetrics(mainField_->font()).lineSpacing();
  mainField_->setMinimumHeight(line * 4 + 12);
  mainField_->setMaximumHeight(line * 6 + 12);
  // QPlainTextEdit has no length limit of its own, so the text is cut after the change, which
  // covers pasting as well as typing.
  connect(mainField_, &QPlainTextEdit::textChanged, this, [this]() { capMainField(); });
  body_->addWidget(mainField_);

  contactField_ = new QLineEdit(this);
  contactField_->setObjectName(keyPrefix_ + QStringLiteral("-contact"));
  contactField_->setPlaceholderText(QStringLiteral("联系方式（选填，QQ/微信/邮箱）"));
  contactField_->setMaxLength(kFeedbackContactMaxLength);
  body_->addWidget(contactField_);

  errorLabel_ = wrappedPlainLabel(QString(), this);
  errorLabel_->setObjectName(keyPrefix_ + QStringLiteral("-error"));
  QPalette warning = errorLabel_->palette();
  warning.setColor(QPalette::WindowText, kWarningColor);
  errorLabel_->setPalette(warning);
  errorLabel_->hide();
  body_->addWidget(errorLabel_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
  cancelButton_->setObjectName(keyPrefix_ + QStringLiteral("-cancel"));
  // Push buttons in a QDialog are auto-default, so without this Enter in the contact field would
  // press one of them.
  cancelButton_->setAutoDefault(false);
  submitButton_ = new QPushButton(submitText, this);
  submitButton_->setObjectName(keyPrefix_ + QStringLiteral("-submit"));
  submitButton_->setAutoDefault(false);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(submitButton_);
  body_->addLayout(buttons);

  connect(cancelButton_, &QPushButton::clicked, this, &FeedbackFormBase::reject);
  connect(submitButton_, &QPushButton::clicked, this, [this]() { spawnGuarded(submit(), QStringLiteral("feedback submit")); });
}

void FeedbackFormBase::capMainField() {
  const QString text = mainField_->toPlainText();
  if (codePointCount(text) <= kFeedbackMaxLength) return;
  // setPlainText emits textChanged, which would call this method again from within itself.
  const QSignalBlocker block(mainField_);
  mainField_->setPlainText(text.left(unitsOfCodePoints(text, kFeedbackMaxLength)));
  // setPlainText leaves the cursor at the start; typing should go on at the end.
  mainField_->moveCursor(QTextCursor::End);
}

// isHidden reports an explicit hide, so the text is also found while the dialog itself is not on
// screen.
QString FeedbackFormBase::errorText() const { return errorLabel_->isHidden() ? QString() : errorLabel_->text(); }

void FeedbackFormBase::setError(const QString& text) {
  errorLabel_->setText(text);
  errorLabel_->setVisible(!text.isEmpty());
}

// The flag, the label and the enabled states change together here, so a running submit also
// freezes the text it was started with.
void FeedbackFormBase::setSubmitting(bool submitting) {
  submitting_ = submitting;
  submitButton_->setText(submitting ? QStringLiteral("提交中…") : submitText_);
  submitButton_->setEnabled(!submitting);
  cancelButton_->setEnabled(!submitting);
  mainField_->setEnabled(!submitting);
  contactField_->setEnabled(!submitting);
}

void FeedbackFormBase::reject() {
  // Escape and the window's close button wait for the running submit too.
  if (submitting_) return;
  QDialog::reject();
}

// accept() and reject() both end here, so closed_ covers either way out. Nothing resets it: a form
// object serves for one showing.
void FeedbackFormBase::done(int result) {
  closed_ = true;
  QDialog::done(result);
}

QCoro::Task<void> FeedbackFormBase::submit() {
  // submit is public, so the disabled button alone does not keep a second run out.
  if (submitting_) co_return;
  const FeedbackFormKind kind = kind_;
  const QString text = trimmed(mainField_->toPlainText());
  if (const auto problem = feedbackTextProblem(text, kind)) {
    setError(*problem);
    co_return;
  }
  setSubmitting(true);
  setError(QString());
  // Created on the first attempt that passes the check and used again for later attempts.
  if (!client_) client_ = std::make_shared<CommunityApiClient>(config_);

  // Everything the rest needs, held by the coroutine: the dialog may be
  // gone when the answer comes.
  const std::shared_ptr<CommunityApiClient> client = client_;
  DiagnosticsJournal* const journal = journal_;
  const QPointer<FeedbackFormBase> self(this);
  const QString contact = trimmed(contactField_->text());

  bool ok = false;
  QString error;
  try {
    co_await client->submitFeedback(contact, text, feedbackFormTexts(kind).requestKind);
    ok = true;
  } catch (const CommunityApiError& e) {
    error = e.message();
  } catch (...) {
    error = feedbackFormTexts(kind).generalFailure;
  }
  // co_await is not allowed inside a catch handler, so the outcome is carried here in ok, which
  // stays false after either exception.
  co_await recordFeedbackSubmitEvent(journal, kind, ok);

  // The null test comes first, as closed_ can only be read from a living dialog. Past this point
  // nothing suspends, so self stays valid until the form closes.
  if (!self || self->closed_) co_return;
  if (ok) {
    // Set before accept(), so that whoever reacts to the closing dialog already finds the
    // sentence.
    self->resultText_ = feedbackFormTexts(kind).success;
    self->submitting_ = false;
    self->accept();
    co_return;
  }
  // The fields open again with their text untouched, so the writer can simply submit once more.
  self->setSubmitting(false);
  self->setError(error);
}

FeedbackForm::FeedbackForm(CommunityApiConfig config, DiagnosticsJournal* journal, QWidget* parent)
    : FeedbackFormBase(FeedbackFormKind::feedback, QStringLiteral("feedback"), std::move(config), journal, parent) {
  setWindowTitle(QStringLiteral("意见反馈"));
  setFixedWidth(420);
  body_->addWidget(wrappedPlainLabel(QStringLiteral("感谢您使用 Pendraleth！如有问题或建议，请告诉我们。"), this));
  finishLayout(QStringLiteral("说说遇到的问题，或者想要的功能…"), QStringLiteral("提交"));
}

ReportForm::ReportForm(CommunityApiConfig config, DiagnosticsJournal* journal, QWidget* parent)
    : FeedbackFormBase(FeedbackFormKind::report, QStringLiteral("report"), std::move(config), journal, parent) {
  setWindowTitle(QStringLiteral("投诉与举报"));
  setFixedWidth(460);
  auto* sla = wrappedPlainLabel(QStringLiteral("处理流程：我们收到后会先在 1 个工作日内给你回执，再按问题的复杂程度答复 —— "
                                               "一般问题 3 个工作日内答复，情况复杂的 7 个工作日内答复。"),
                                this);
  sla->setObjectName(QStringLiteral("report-sla"));
  body_->addWidget(sla);
  auto* scope = wrappedPlainLabel(QStringLiteral("违法违规内容、侵权、账号纠纷，以及其他你认为需要我们处理的问题，都可以在这里举报。"
                                                 "需要补充材料时，我们会通过你留下的联系方式联系你。"),
                                  this);
  scope->setObjectName(QStringLiteral("report-scope"));
  useSmallType(scope, 0.9);
  body_->addWidget(scope);
  finishLayout(QStringLiteral("要举报什么？请写清对象与问题（必填）"), QStringLiteral("提交举报"));
}

}  // namespace pnd
