#pragma once

#include <QFile>
#include <QString>
#include <filesystem>
#include <system_error>

namespace pnd {

// A path of the program as the file system takes it (the local 8-bit
// encoding of its name), for the std::filesystem calls of the moves and the
// reset, which must not follow links as QFile would.
inline std::filesystem::path nativeFsPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The system's words for a failed file system call.
inline QString fsErrorText(const std::error_code& ec) { return QString::fromLocal8Bit(ec.message().c_str()); }

}  // namespace pnd
