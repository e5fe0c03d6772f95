#pragma once
// The writer-facing failure of web-novel fetching, TXT reading and
// dissection: its message is shown as it is.
#include <QString>
#include <exception>
#include <stdexcept>

namespace pnd {

class DissectError : public std::runtime_error {
 public:
  explicit DissectError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// A DissectError's message; any other failure's text with every
// "Exception: " removed, or the retry sentence when nothing is left.
QString dissectErrorText(const std::exception_ptr& error);
// The same for style distillation: DissectError and DocxImportError give
// their message, other texts lose one leading "Exception: ".
QString distillErrorText(const std::exception_ptr& error);

}  // namespace pnd
