/*
 * Builds the store's errors by pairing a message with a code text, so that callers can tell kinds
 * of failure apart through hasCode without reading the message.
 */
#include "projects/store/store_errors.h"

#include <cstring>

namespace pnd {

MutationError fileSystemError(const QString& phrase, const QString& path, const QString& reason) {
  // Empty parts are left out: "P", "/a" and "R" give "P: /a（R）", and without a reason "P: /a".
  QString message = phrase;
  if (!path.isEmpty()) message += QStringLiteral(": ") + path;
  if (!reason.isEmpty()) message += QStringLiteral("（") + reason + QStringLiteral("）");
  return MutationError(message, QString::fromLatin1(kFileSystemErrorCode));
}

MutationError invalidArgument(const QString& message) {
  return MutationError(message, QString::fromLatin1(kInvalidArgumentCode));
}

MutationError formatError(const QString& message) { return MutationError(message, QString::fromLatin1(kFormatErrorCode)); }

MutationError typeError(const QString& message) { return MutationError(message, QString::fromLatin1(kTypeErrorCode)); }

MutationError stateError(const QString& message) { return MutationError(message, QString::fromLatin1(kStateErrorCode)); }

bool hasCode(const MutationError& error, const char* code) {
  // An error may carry no code; testing that first keeps the dereference valid and answers false.
  return error.code() && *error.code() == QLatin1String(code);
}

QString systemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

}  // namespace pnd
