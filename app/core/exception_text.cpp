/*
 * Turns a stored exception into text by rethrowing it, so the pointer must not be null.
 */
#include "core/exception_text.h"

namespace pnd {

QString exceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& x) {
    return QString::fromUtf8(x.what());
  } catch (...) {
  }
  return QStringLiteral("未知错误");
}

}  // namespace pnd
