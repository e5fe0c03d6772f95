#pragma once
// A real full disk for a test: the folder's files carried onto a 64 KiB
// tmpfs mounted over it in this process's own mount namespace, and the rest
// of that tmpfs taken by a hidden filler, so the next byte written there
// meets ENOSPC from the kernel itself. Call it before the code under test
// starts the threads that write there (a thread keeps the namespace it was
// made in). False when no mount namespace may be made here.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace pnd::test {

inline bool fillTheDiskUnder(const QString& folder) {
  QMap<QString, QByteArray> files;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
    QFile f(folder + u'/' + name);
    if (!f.open(QIODevice::ReadOnly)) return false;
    files.insert(name, f.readAll());
  }
  const QByteArray at = QFile::encodeName(folder);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", at.constData(), "tmpfs", 0, "size=64k") != 0)
    return false;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    QFile f(folder + u'/' + it.key());
    if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size()) return false;
  }
  const QByteArray filler = at + "/.filler";
  const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const QByteArray block(4096, 'x');
  while (::write(fd, block.constData(), size_t(block.size())) > 0) {
  }
  const bool full = errno == ENOSPC;
  // The last bytes of a page, too.
  while (::write(fd, "x", 1) > 0) {
  }
  ::close(fd);
  return full;
}

// Takes the tmpfs off `folder` again (lazily, should a file still be open
// there), so the test's home can be removed whole when the test ends.
inline void releaseTheDiskUnder(const QString& folder) {
  ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

}  // namespace pnd::test
