#pragma once

#include "core/mutation_result.h"

#include <QString>

namespace pnd {

// Code texts of the project store's failures that are not protocol errors.
inline constexpr const char* kFileSystemErrorCode = "FILE_SYSTEM_ERROR";
inline constexpr const char* kInvalidArgumentCode = "INVALID_ARGUMENT";
inline constexpr const char* kFormatErrorCode = "FORMAT_ERROR";
inline constexpr const char* kTypeErrorCode = "TYPE_ERROR";
inline constexpr const char* kStateErrorCode = "INVALID_STATE";
inline constexpr const char* kDocumentExistsCode = "DOCUMENT_ALREADY_EXISTS";

// A file-system failure: "<phrase>: <path>", and the system's reason in
// brackets when there is one.
MutationError fileSystemError(const QString& phrase, const QString& path, const QString& reason = {});
// The path argument that a step refused (NUL characters and the like).
MutationError invalidArgument(const QString& message);
MutationError formatError(const QString& message);
MutationError typeError(const QString& message);
MutationError stateError(const QString& message);

bool hasCode(const MutationError& error, const char* code);

// The reason of the last failed system call (errno), in the system's words.
QString systemReason(int err);

}  // namespace pnd
