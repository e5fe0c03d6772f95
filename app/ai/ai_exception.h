#pragma once

#include "ai/ai_enums.h"

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace pnd {

// AIExceptionType (core/enum_names.h): the kinds of a failed model call.

// The typed failure of a model call. The message is the Chinese sentence a
// screen may show; `code` is the server's error code when it sent one.
class AIException : public std::exception {
 public:
  AIException(AIExceptionType type, QString message, bool retryable,
              std::optional<QString> code = std::nullopt, bool freeChannel = false);

  AIExceptionType type() const { return type_; }
  const QString& message() const { return message_; }
  bool retryable() const { return retryable_; }
  // The `code` entry of the details; none when the details are none.
  const std::optional<QString>& code() const { return code_; }
  bool hasDetails() const { return code_.has_value(); }
  bool freeChannel() const { return freeChannel_; }

  // "AIException: <message>", the form callers strip before showing it.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  AIExceptionType type_;
  QString message_;
  bool retryable_;
  std::optional<QString> code_;
  bool freeChannel_;
  std::string what_;
};

// A time limit of a model exchange ran out: the 30 s wait for a reply head
// ("连接超时") or 60 s of silence inside a stream ("流式输出中断 60 秒").
class ModelTimeoutError : public std::exception {
 public:
  ModelTimeoutError(QString message, std::chrono::milliseconds duration);
  const QString& message() const { return message_; }
  std::chrono::milliseconds duration() const { return duration_; }
  // "TimeoutException after <n>s: <message>"; the word "timeout" is what the
  // keyword tables of the failure classification look for.
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString message_;
  std::chrono::milliseconds duration_;
  std::string what_;
};

// An operation the client cannot do (tools on the no-model client).
class UnsupportedOperationError : public std::exception {
 public:
  explicit UnsupportedOperationError(QString message);
  const QString& message() const { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString message_;
  std::string what_;
};

// The caller stopped a whole-reply request. Screens show nothing for it.
class RequestCancelledError : public std::exception {
 public:
  const char* what() const noexcept override { return "RequestCancelled: 已停止"; }
};

// A reply that outgrew what a client reads of it: a stream line that is not
// finished within `capBytes`, or a whole reply body longer than that. A model
// sends neither; an address that is not a model API can.
AIException overlongLineError(qsizetype capBytes);
AIException oversizedReplyError(qsizetype capBytes);

// The text form of any error: the message of our own errors, what() of the
// rest, "未知错误" for what is not an exception at all.
QString errorText(const std::exception_ptr& error);

}  // namespace pnd
