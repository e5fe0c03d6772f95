#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace pnd {

// The seven failure kinds of the mutation protocol, each with its code text.
enum class MutationErrorCode {
  projectRootAmbiguity,
  pathEscape,
  revisionConflict,
  unresolvedRecovery,
  migrationRequired,
  protocolUnavailable,
  storageFailure,
};

QString codeText(MutationErrorCode kind);
// The lookups of the kind by its code text. An enum carries no functions of
// its own, so they sit in a namespace named after it.
namespace mutation_error_code {
// The first kind whose code text equals `code` exactly (case-sensitive).
std::optional<MutationErrorCode> fromCode(const QString& code);
// No text gives nothing.
std::optional<MutationErrorCode> fromCode(const std::optional<QString>& code);
}  // namespace mutation_error_code

// A failure with the message a screen shows, an optional code text and an
// optional protocol kind. A code given alone brings its kind when it is one
// of the seven; a kind given alone brings its code text.
class CodedError {
 public:
  explicit CodedError(QString message, std::optional<QString> code = std::nullopt,
                      std::optional<MutationErrorCode> kind = std::nullopt);
  CodedError(QString message, MutationErrorCode kind);

  const QString& message() const { return message_; }
  const std::optional<QString>& code() const { return code_; }
  const std::optional<MutationErrorCode>& kind() const { return kind_; }

  bool operator==(const CodedError&) const = default;

 private:
  QString message_;
  std::optional<QString> code_;
  std::optional<MutationErrorCode> kind_;
};

class MutationError : public CodedError {
 public:
  using CodedError::CodedError;
};

// Either the value of a step that succeeded or the error of one that failed.
// Errors pass upwards unchanged: return MutationResult<U>::failure(*r.errorOrNull()).
template <typename T>
class [[nodiscard]] MutationResult {
 public:
  static MutationResult success(T value) { return MutationResult(std::in_place_index<0>, std::move(value)); }
  static MutationResult failure(MutationError error) { return MutationResult(std::in_place_index<1>, std::move(error)); }

  bool isSuccess() const { return state_.index() == 0; }
  bool isFailure() const { return state_.index() == 1; }
  const T* valueOrNull() const { return std::get_if<0>(&state_); }
  T* valueOrNull() { return std::get_if<0>(&state_); }
  const MutationError* errorOrNull() const { return std::get_if<1>(&state_); }
  // The value of a success; only call after checking.
  const T& value() const { return std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  T takeValue() { return std::move(std::get<0>(state_)); }

  template <typename OnSuccess, typename OnFailure>
  auto fold(OnSuccess&& onSuccess, OnFailure&& onFailure) const {
    if (isSuccess()) return onSuccess(std::get<0>(state_));
    return onFailure(std::get<1>(state_));
  }

 private:
  template <size_t I, typename V>
  MutationResult(std::in_place_index_t<I> i, V&& v) : state_(i, std::forward<V>(v)) {}
  std::variant<T, MutationError> state_;
};

// A step without a value: its success holds nothing.
template <>
class [[nodiscard]] MutationResult<void> {
 public:
  static MutationResult success() { return MutationResult(std::nullopt); }
  static MutationResult failure(MutationError error) { return MutationResult(std::move(error)); }

  bool isSuccess() const { return !error_.has_value(); }
  bool isFailure() const { return error_.has_value(); }
  const MutationError* errorOrNull() const { return error_ ? &*error_ : nullptr; }

  template <typename OnSuccess, typename OnFailure>
  auto fold(OnSuccess&& onSuccess, OnFailure&& onFailure) const {
    if (isSuccess()) return onSuccess();
    return onFailure(*error_);
  }

 private:
  explicit MutationResult(std::optional<MutationError> e) : error_(std::move(e)) {}
  std::optional<MutationError> error_;
};

using VoidResult = MutationResult<void>;

}  // namespace pnd
