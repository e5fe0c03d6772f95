#pragma once
#include <QString>
#include <exception>

namespace pnd {

// The message a failure carries (what() of a standard exception), or
// "未知错误" for anything else.
QString exceptionText(std::exception_ptr error);

}  // namespace pnd
