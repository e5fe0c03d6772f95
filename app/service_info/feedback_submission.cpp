/*
 * Supplies the wording, the length check and the journal entry for the feedback and report forms.
 * The form kind selects one of two fixed text sets, which the other functions here read.
 */
#include "service_info/feedback_submission.h"

#include "core/diagnostics_journal.h"

namespace pnd {

const FeedbackFormTexts& feedbackFormTexts(FeedbackFormKind kind) {
  // The initialisers follow the field order of FeedbackFormTexts. The limits 4 and 2000 are
  // written into the sentences, so they must change together with the constants.
  static const FeedbackFormTexts feedback{
      QStringLiteral("还差一点：请至少写 4 个字，我们才看得懂问题。"),
      QStringLiteral("写得有点长，请压到 2000 字以内。"),
      QStringLiteral("感谢反馈，我们已经收到了。"),
      QStringLiteral("没能提交反馈，请稍后再试。"),
      QStringLiteral("feedback"),
      QStringLiteral("feedback"),
  };
  static const FeedbackFormTexts report{
      QStringLiteral("还差一点：请至少写 4 个字，说清要举报什么。"),
      QStringLiteral("写得有点长，请压到 2000 字以内。"),
      QStringLiteral("举报已经收到，我们会在 1 个工作日内回执。"),
      QStringLiteral("没能提交举报，请稍后再试；也可以走「联系客服」找我们。"),
      QStringLiteral("report"),
      QStringLiteral("report"),
  };
  return kind == FeedbackFormKind::report ? report : feedback;
}

std::optional<QString> feedbackTextProblem(const QString& trimmedText, FeedbackFormKind kind) {
  const auto& texts = feedbackFormTexts(kind);
  // Both limits are inclusive: 4 and 2000 units pass, 3 and 2001 do not.
  if (trimmedText.size() < kFeedbackMinLength) return texts.tooShort;
  if (trimmedText.size() > kFeedbackMaxLength) return texts.tooLong;
  return std::nullopt;
}

QCoro::Task<void> recordFeedbackSubmitEvent(DiagnosticsJournal* journal, FeedbackFormKind kind, bool ok) {
  // Without a journal the coroutine ends before any event is built.
  if (!journal) co_return;
  DiagnosticEvent event(QStringLiteral("feedback_submit"),
                        {{QStringLiteral("feature"), feedbackFormTexts(kind).feature},
                         {QStringLiteral("data"), ok ? QStringLiteral("ok") : QStringLiteral("failed")}});
  co_await DiagnosticsJournal::recordQuietly(journal, std::move(event));
}

}  // namespace pnd
