#pragma once

// The four-digit install source code left by the installer. On Linux it is
// a root-owned file installed with the program; no file means no code.

#include <QString>
#include <optional>

namespace pnd {

inline const QString kInstallSourceFile = QStringLiteral("/etc/pendraleth/install-source");

// The trimmed text when it is exactly four ASCII digits, else nothing.
std::optional<QString> validInstallSourceCode(const std::optional<QString>& text);

// The raw text of the file (at most 1 KiB read), or nothing when it is
// missing or empty. With `requireRootOwned`, a file not owned by root or
// writable by others is not trusted (nothing). Throws std::runtime_error
// with a Chinese message when the file exists but cannot be read.
std::optional<QString> readInstallSourceCode(const QString& path = kInstallSourceFile, bool requireRootOwned = true);

// validInstallSourceCode(readInstallSourceCode()); errors are logged as
// "[install-source] 读取安装来源失败，按没有处理：" and give nothing.
std::optional<QString> readInstallSourceSafely(const QString& path = kInstallSourceFile, bool requireRootOwned = true);

}  // namespace pnd
