/*
 * Maps the protocol's failure kinds to their code texts and back, and uses that mapping to let an
 * error built from either half fill in the other.
 */
#include "core/mutation_result.h"

namespace pnd {

// There is no default branch, so a compiler can warn when a new kind lacks its text; a value
// outside the enum gives a null string.
QString codeText(MutationErrorCode kind) {
  switch (kind) {
    case MutationErrorCode::projectRootAmbiguity: return QStringLiteral("PROJECT_ROOT_AMBIGUITY");
    case MutationErrorCode::pathEscape: return QStringLiteral("PATH_ESCAPE");
    case MutationErrorCode::revisionConflict: return QStringLiteral("REVISION_CONFLICT");
    case MutationErrorCode::unresolvedRecovery: return QStringLiteral("UNRESOLVED_RECOVERY");
    case MutationErrorCode::migrationRequired: return QStringLiteral("MIGRATION_REQUIRED");
    case MutationErrorCode::protocolUnavailable: return QStringLiteral("PROTOCOL_UNAVAILABLE");
    case MutationErrorCode::storageFailure: return QStringLiteral("STORAGE_FAILURE");
  }
  return {};
}

std::optional<MutationErrorCode> mutation_error_code::fromCode(const QString& code) {
  // A new kind must be added here as well as in codeText, or its text is never recognised.
  static constexpr MutationErrorCode all[] = {
      MutationErrorCode::projectRootAmbiguity, MutationErrorCode::pathEscape,
      MutationErrorCode::revisionConflict,     MutationErrorCode::unresolvedRecovery,
      MutationErrorCode::migrationRequired,    MutationErrorCode::protocolUnavailable,
      MutationErrorCode::storageFailure,
  };
  for (MutationErrorCode k : all)
    if (codeText(k) == code) return k;
  return std::nullopt;
}

std::optional<MutationErrorCode> mutation_error_code::fromCode(const std::optional<QString>& code) {
  if (!code) return std::nullopt;
  return fromCode(*code);
}

CodedError::CodedError(QString message, std::optional<QString> code, std::optional<MutationErrorCode> kind)
    : message_(std::move(message)), code_(std::move(code)), kind_(kind) {
  // Only a missing half is filled in. A code that is not a protocol code stays with no kind, and
  // when both are given they are kept as they are, without a check that they match.
  if (code_ && !kind_) kind_ = mutation_error_code::fromCode(*code_);
  if (!code_ && kind_) code_ = codeText(*kind_);
}

CodedError::CodedError(QString message, MutationErrorCode kind)
    : CodedError(std::move(message), std::nullopt, kind) {}

}  // namespace pnd
