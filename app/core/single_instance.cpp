/*
 * Lets one process at a time hold an flock on a file in the data folder, so a later start can tell
 * that another is running. The path comes from environment variables alone, and the winning
 * descriptor stays in a static that acquire and release share. Only a lock held elsewhere yields
 * false; any other obstacle lets the start proceed.
 */
#include "core/single_instance.h"

#include "core/log.h"
#include "platform/window_wake.h"

#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pnd {
namespace {

// -1 means no lock is held; callers assign through the returned reference.
int& heldDescriptor() {
  static int fd = -1;
  return fd;
}

}  // namespace

std::optional<QString> appSupportFolderFromEnvironment() {
  // Same rule as the generic data location: XDG_DATA_HOME when it is an
  // absolute path, else ~/.local/share.
  QString base;
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome)) {
    base = dataHome;
  } else {
    // A relative XDG_DATA_HOME counts as unset: with HOME=/home/u the base becomes
    // /home/u/.local/share.
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return std::nullopt;
    base = home + QStringLiteral("/.local/share");
  }
  return QDir::cleanPath(base + QStringLiteral("/com.pendraleth/Pendraleth"));
}

std::optional<QString> singleInstanceLockPath() {
  const auto folder = appSupportFolderFromEnvironment();
  if (!folder) return std::nullopt;
  return *folder + QStringLiteral("/pendraleth.lock");
}

bool acquireSingleInstanceLock() {
  // flock belongs to the open file description, so opening the file again here would collide with
  // this process's own lock and return false.
  if (heldDescriptor() >= 0) return true;
  const auto path = singleInstanceLockPath();
  if (!path) return true;
  const QString prefix = QStringLiteral("[single-instance] ");
  const QString failure = QStringLiteral("加锁失败，按首个实例继续：");

  if (!QDir().mkpath(QFileInfo(*path).absolutePath())) {
    logLine(prefix, failure, QStringLiteral("无法创建文件夹 ") + QFileInfo(*path).absolutePath());
    return true;
  }
  // O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the lock
  // after this process ends.
  const QByteArray native = QFile::encodeName(*path);
  // Opened for appending: created when missing, never truncated.
  const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    logLine(prefix, failure, QString::fromLocal8Bit(std::strerror(errno)));
    return true;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    heldDescriptor() = fd;
    return true;
  }
  // Saved first because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return false;
  logLine(prefix, failure, QString::fromLocal8Bit(std::strerror(err)));
  return true;
}

bool wakeRunningInstance() {
  QString error;
  if (platform::wakeWindowByTitle(QString::fromUtf8(kMainWindowTitle), &error)) return true;
  if (!error.isEmpty()) logLine(QStringLiteral("[single-instance] "), QStringLiteral("叫醒已有窗口失败："), error);
  return false;
}

namespace detail {
void releaseSingleInstanceLockForTest() {
  if (heldDescriptor() >= 0) ::close(heldDescriptor());
  heldDescriptor() = -1;
}
}  // namespace detail

}  // namespace pnd
