/*
 * Checks when sessionBusReachable says yes, given a bus address, a runtime folder and a launcher
 * flag. The folders are real: one holds a bound socket named bus, one a plain file of that name,
 * and one is empty.
 */
#include "platform/session_bus.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace pnd::platform;

namespace {

// A listening socket at `path`, as the per-user bus leaves one.
int bindSocket(const QString& path) {
  // The zeroed structure supplies the NUL that ends the path, as only the name's own bytes are
  // copied in.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Binding creates the socket file on disk, which is what the test needs.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(SessionBus, ReachableOnlyThroughAnAddressTheUserBusSocketOrTheLauncher) {
  QTemporaryDir withSocket, withFile, empty;
  const int fd = bindSocket(withSocket.path() + QStringLiteral("/bus"));
  ASSERT_GE(fd, 0);
  QFile plain(withFile.path() + QStringLiteral("/bus"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  struct Case {
    const char* what;
    QString address;
    QString runtime;
    bool launcher;
    bool reachable;
  };
  const Case cases[] = {
      {"an address", QStringLiteral("unix:path=/run/user/1000/bus"), QString(), false, true},
      {"a blank address", QStringLiteral("  "), empty.path(), false, false},
      {"the user bus socket", QString(), withSocket.path(), false, true},
      {"a plain file named bus", QString(), withFile.path(), false, false},
      {"no runtime folder", QString(), QString(), false, false},
      {"the launcher", QString(), empty.path(), true, true},
  };
  // Two spaces as the address count as no address: with an empty folder and no launcher the answer
  // is false.
  for (const Case& c : cases) EXPECT_EQ(sessionBusReachable(c.address, c.runtime, c.launcher), c.reachable) << c.what;
  ::close(fd);
}
