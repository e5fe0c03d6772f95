/*
 * Reads a short code from a file and gives it back when it is exactly four ASCII digits.
 * readInstallSourceSafely() chains the steps: readInstallSourceCode() checks the file's status and
 * reads the raw text, then validInstallSourceCode() trims and checks it. A failure to open the
 * file is thrown by the reader and ends there as a log line and an empty result.
 */
#include "core/install_source.h"

#include "core/log.h"
#include "core/text.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <sys/stat.h>

namespace pnd {

std::optional<QString> validInstallSourceCode(const std::optional<QString>& text) {
  const QString t = trimmed(text.value_or(QString()));
  if (t.size() != 4) return std::nullopt;
  for (QChar c : t)
    if (c < u'0' || c > u'9') return std::nullopt;
  return t;
}

std::optional<QString> readInstallSourceCode(const QString& path, bool requireRootOwned) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;  // no file: no code
  // A directory, device or pipe gives nothing; opening a pipe could block.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // Only the installer may have written it: a file others can change says
  // nothing about where the program came from.
  if (requireRootOwned && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))) return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error(QStringLiteral("打不开安装来源文件：%1").arg(f.errorString()).toStdString());
  const QByteArray bytes = f.read(1024);
  QString text = QString::fromUtf8(bytes);
  // The text ends at its first NUL, so "1234" followed by NUL and padding gives "1234".
  const qsizetype nul = text.indexOf(QChar(u'\0'));
  if (nul >= 0) text.truncate(nul);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

std::optional<QString> readInstallSourceSafely(const QString& path, bool requireRootOwned) {
  try {
    return validInstallSourceCode(readInstallSourceCode(path, requireRootOwned));
  } catch (const std::exception& e) {
    logLine(QStringLiteral("[install-source] "), QStringLiteral("读取安装来源失败，按没有处理：") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

}  // namespace pnd
