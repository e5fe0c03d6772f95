#include "core/atomic_write.h"

#include "core/log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pnd {

namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

std::optional<QString> directWrite(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return f.errorString();
  if (f.write(bytes) != bytes.size() || !f.flush()) return f.errorString();
  ::fsync(f.handle());
  return std::nullopt;
}

void syncFolder(const QString& path) {
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           const AtomicWriteOptions& options) {
  const QString tmp = path + QStringLiteral(".tmp");
  QString failure;
  {
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
      failure = f.errorString();
    else if (f.write(bytes) != bytes.size() || !f.flush())
      failure = f.errorString();
    else if (::fsync(f.handle()) != 0)
      failure = errnoText();
  }
  if (failure.isEmpty()) {
    const QByteArray target = QFile::encodeName(path);
    if (options.keepBackup && QFileInfo::exists(path)) {
      const QString bakPath = path + QStringLiteral(".bak");
      const QByteArray bak = QFile::encodeName(bakPath);
      ::unlink(bak.constData());
      if (::link(target.constData(), bak.constData()) != 0) QFile::copy(path, bakPath);
    }
    const QByteArray from = QFile::encodeName(tmp);
    const int rc = options.rename ? options.rename(from, target) : ::rename(from.constData(), target.constData());
    if (rc == 0) {
      syncFolder(path);
      return std::nullopt;
    }
    failure = errnoText();
  }
  logLine(options.logTag, QStringLiteral("原子写失败，回退到直接写"), failure);
  if (QFileInfo::exists(tmp)) QFile::remove(tmp);
  return directWrite(path, bytes);
}

std::optional<QString> keepFileAside(const QString& path, bool move) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString aside = path + QStringLiteral(".corrupt-") + stamp;
  for (int i = 2; QFileInfo::exists(aside); ++i) aside = path + QStringLiteral(".corrupt-") + stamp + u'-' + QString::number(i);
  if (move) {
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) return std::nullopt;
  } else if (!QFile::copy(path, aside)) {
    return std::nullopt;
  }
  return aside;
}

}  // namespace pnd
