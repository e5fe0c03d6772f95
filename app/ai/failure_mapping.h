#pragma once

#include "ai/ai_exception.h"
#include "core/json.h"
#include "core/mutation_result.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

namespace pnd {

// ---- from a failed exchange to an AIException ----

// The maker's error envelope in an error body: a JSON object whose `ok` is
// false. Custom endpoints' bodies have none.
std::optional<Json> parseErrorEnvelope(const QString& body);
std::optional<QString> errorCodeOf(const QString& body);
std::optional<QString> errorMessageOf(const QString& body);

bool isLoginExpiredCode(const std::optional<QString>& code);

// A reply other than HTTP 200. The body is redacted (the key the request
// carried is in `knownSecrets`) and cut before it becomes the message; an
// HTML error page never becomes the message.
AIException aiExceptionFromResponse(int status, const QString& body, const QStringList& knownSecrets = {});

// Any thrown error; an AIException comes back unchanged.
AIException toAIException(const std::exception_ptr& error, bool freeChannel = false);

// A failed call of the maker's API (what the account service's ApiError
// carries).
struct ApiFailure {
  QString message;
  std::optional<QString> code;
  std::optional<int> httpStatus;
  bool network = false;
};
AIException apiErrorToAIException(const ApiFailure& failure);

// An error object inside a stream (`data: {"error": …}` or an Anthropic
// `error` event).
AIException streamErrorToAIException(const Json& error, const QStringList& knownSecrets = {});

// ---- from any failure to what the writer is shown ----

// RecoveryAction (core/enum_names.h), with the hint each shows.
QString recoveryHint(RecoveryAction action);

// Whether trying the same request again can help.
bool isRetryableAction(RecoveryAction action);

// What a screen shows for a failure.
struct ErrorDisplay {
  bool notSent = false;
  QString title;
  QString detail;
  bool partialOutputKept = false;
  QString hint;
  bool retryable = false;
  RecoveryAction action = RecoveryAction::retry;
};

enum class UserFacingKind { plain, noApiKey, auth, network, rateLimit, model, malformedReply, storage, freeContextTooLong };
enum class StorageProblem { diskFull, readOnly, other };

// The classified form of a failure. The subclasses below only construct it;
// everything lives here, so a copy keeps all of it.
class UserFacingError : public std::exception {
 public:
  UserFacingError(QString message, QString code, QString detail, RecoveryAction action,
                  std::optional<QString> hintOverride = std::nullopt,
                  std::optional<MutationErrorCode> mutationCode = std::nullopt);

  UserFacingKind kind() const { return kind_; }
  const QString& message() const { return message_; }
  const QString& code() const { return code_; }
  const std::optional<MutationErrorCode>& mutationErrorCode() const { return mutationCode_; }
  const QString& title() const { return title_; }
  const QString& detail() const { return detail_; }
  RecoveryAction recoveryAction() const { return action_; }
  const std::optional<QString>& hintOverride() const { return hintOverride_; }
  bool loginExpired() const { return loginExpired_; }
  bool isTimeout() const { return timeout_; }
  bool isServerFailure() const { return serverFailure_; }

  ErrorDisplay toDisplay(bool partialOutputKept = false) const;
  const char* what() const noexcept override { return what_.c_str(); }

 protected:
  void set(UserFacingKind kind, QString title);
  void finish();

  UserFacingKind kind_ = UserFacingKind::plain;
  QString message_;
  QString code_;
  std::optional<MutationErrorCode> mutationCode_;
  QString title_;
  QString detail_;
  RecoveryAction action_;
  std::optional<QString> hintOverride_;
  bool loginExpired_ = false;
  bool timeout_ = false;
  bool serverFailure_ = false;
  std::string what_;
};

class AiNoApiKeyError : public UserFacingError {
 public:
  explicit AiNoApiKeyError(const QString& detail);
};

class AiAuthError : public UserFacingError {
 public:
  AiAuthError(bool loginExpired, const QString& providerName = {}, std::optional<QString> message = std::nullopt);
};

class AiRateLimitError : public UserFacingError {
 public:
  explicit AiRateLimitError(std::optional<int> waitSeconds = std::nullopt,
                            std::optional<QString> message = std::nullopt);
};

class AiNetworkError : public UserFacingError {
 public:
  AiNetworkError(bool timeout, bool freeChannel = false, std::optional<QString> message = std::nullopt);
};

class AiModelError : public UserFacingError {
 public:
  AiModelError(std::optional<int> status = std::nullopt, std::optional<QString> message = std::nullopt,
               std::optional<QString> detail = std::nullopt, std::optional<RecoveryAction> action = std::nullopt);
};

class MalformedReplyError : public AiModelError {
 public:
  MalformedReplyError();
};

class AiStorageError : public UserFacingError {
 public:
  explicit AiStorageError(StorageProblem problem);
};

class AiFreeContextTooLongError : public UserFacingError {
 public:
  explicit AiFreeContextTooLongError(const QString& detail);
};

UserFacingError classifyAiError(const std::exception_ptr& error, bool loginExpired = false,
                                const QString& providerName = {});

QString describeAiError(const std::exception_ptr& error, bool loginExpired = false, const QString& providerName = {},
                        const QString& prefix = {}, const QString& suffix = {}, bool partialOutputKept = false);

}  // namespace pnd
