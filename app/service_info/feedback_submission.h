#pragma once

// What the feedback and report forms check, send and record; the dialogs
// themselves only show it.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace pnd {

class DiagnosticsJournal;

enum class FeedbackFormKind { feedback, report };

struct FeedbackFormTexts {
  QString tooShort;
  QString tooLong;
  QString success;
  QString generalFailure;
  QString feature;      // the journal's "feature" value
  QString requestKind;  // submitFeedback's kind
};

const FeedbackFormTexts& feedbackFormTexts(FeedbackFormKind kind);

inline constexpr int kFeedbackMinLength = 4;
inline constexpr int kFeedbackMaxLength = 2000;
inline constexpr int kFeedbackContactMaxLength = 200;

// The error shown for a main text (already trimmed) that cannot be sent, or
// none. Lengths count UTF-16 units.
std::optional<QString> feedbackTextProblem(const QString& trimmedText, FeedbackFormKind kind);

// Records "feedback_submit" quietly; nothing without a journal.
QCoro::Task<void> recordFeedbackSubmitEvent(DiagnosticsJournal* journal, FeedbackFormKind kind, bool ok);

}  // namespace pnd
