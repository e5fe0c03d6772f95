/*
 * Turns a caught exception into a sentence for the user. Messages of known error types pass
 * through unchanged, other texts lose their "Exception: " prefix, and the retry sentence covers a
 * null or empty error.
 */
#include "dissect/dissect_error.h"

#include "core/exception_text.h"
#include "core/text.h"
#include "transfer/document_import.h"

namespace pnd {

namespace {

const QString kRetry = QStringLiteral("这一步没成功，再试一次看看。");

// Rethrows to learn the type; nullopt sends the caller to the generic text.
std::optional<QString> ownMessage(const std::exception_ptr& error, bool docx) {
  try {
    std::rethrow_exception(error);
  } catch (const DissectError& e) {
    return e.message();
  } catch (const DocumentImportError& e) {
    if (docx) return e.message();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

QString dissectErrorText(const std::exception_ptr& error) {
  if (!error) return kRetry;
  if (auto own = ownMessage(error, false)) return *own;
  QString text = exceptionText(error);
  text.remove(QStringLiteral("Exception: "));
  text = trimmed(text);
  return text.isEmpty() ? kRetry : text;
}

QString distillErrorText(const std::exception_ptr& error) {
  if (!error) return kRetry;
  if (auto own = ownMessage(error, true)) return *own;
  QString text = trimmed(exceptionText(error));
  // 11 is the length of "Exception: ".
  if (text.startsWith(QStringLiteral("Exception: "))) text = trimmedStart(text.mid(11));
  return text.isEmpty() ? kRetry : text;
}

}  // namespace pnd
