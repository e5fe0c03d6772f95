/*
 * Checks how another start wakes an existing window: WindowWakeListener serves a local socket
 * whose path comes from the window title, and wakeWindowByTitle sends it the wake message. The
 * listener depends on the test thread's event loop, so clients run on other threads while the test
 * waits in await. Covered are the restored window, refused input, a missing listener, a leftover
 * socket file and the choice of a private folder.
 */
#include "platform/window_wake.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QWindow>
#include <future>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace pnd::platform;
using pnd::test::kPatienceMs;
using pnd::test::waitUntil;

namespace {

// Raw client on its own thread (the listener needs this thread's loop). The
// listener ends every connection, after its answer or without one, so the
// answer is everything read until it does.
std::future<QByteArray> sendRaw(const QString& path, QByteArray bytes) {
  return std::async(std::launch::async, [path, bytes] {
    QLocalSocket s;
    s.connectToServer(path);
    // A text of its own, so that a failed connection is not taken for the empty answer that
    // dropped input gives.
    if (!s.waitForConnected(kPatienceMs)) return QByteArray("<no connection>");
    s.write(bytes);
    s.waitForBytesWritten(kPatienceMs);
    QByteArray answer;
    while (s.state() == QLocalSocket::ConnectedState && s.waitForReadyRead(kPatienceMs)) answer += s.readAll();
    // Bytes that arrived together with the disconnect are still in the buffer after the loop ends.
    return answer + s.readAll();
  });
}

template <typename T>
T await(std::future<T>& f) {
  // Calling get() straight away would block the listener's thread, and the client would wait for
  // an answer that cannot come.
  waitUntil([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  return f.get();
}

class WindowWakeTest : public ::testing::Test {
 protected:
  pnd::test::TempHome home;
  QString title = QStringLiteral("Pendraleth wake test 唤醒");
};

}  // namespace

TEST_F(WindowWakeTest, WakeMessageRestoresMinimisedWindow) {
  QWindow window;
  window.setTitle(title);
  window.show();
  window.setWindowStates(Qt::WindowMinimized);
  WindowWakeListener listener(&window, title);
  ASSERT_TRUE(listener.listen());
  EXPECT_TRUE(listener.socketPath().startsWith(home.runtimeDir()));
  QSignalSpy woken(&listener, &WindowWakeListener::woken);

  auto reply = std::async(std::launch::async, [t = title] { return wakeWindowByTitle(t, nullptr, kPatienceMs); });
  EXPECT_TRUE(await(reply));
  EXPECT_EQ(woken.count(), 1);
  EXPECT_FALSE(window.windowStates().testFlag(Qt::WindowMinimized));
}

TEST_F(WindowWakeTest, AnythingButTheWakeMessageIsDroppedWithoutEffect) {
  QWindow window;
  window.setTitle(title);
  WindowWakeListener listener(&window, title);
  ASSERT_TRUE(listener.listen());
  QSignalSpy woken(&listener, &WindowWakeListener::woken);

  // The repeated entry is 8 times 15 bytes plus a line end, 121 in all. The last entry states its
  // length because it starts with a NUL, where a plain C string would end.
  const QByteArray inputs[] = {
      QByteArray("hello\n"),
      QByteArray("pendraleth-wake extra\n"),
      QByteArray(100, 'x'),                                   // oversized, no line end
      QByteArray("pendraleth-wake").repeated(8) + "\n",       // oversized line
      QByteArray("\x00\x01\x02\n", 4),
  };
  for (const QByteArray& input : inputs) {
    auto f = sendRaw(listener.socketPath(), input);
    EXPECT_EQ(await(f), QByteArray()) << input.toStdString();
  }
  EXPECT_EQ(woken.count(), 0);
  // Still serving afterwards.
  auto ok = sendRaw(listener.socketPath(), QByteArray(kWakeMessage));
  EXPECT_EQ(await(ok), QByteArray(kWakeReply));
  EXPECT_EQ(woken.count(), 1);
}

TEST_F(WindowWakeTest, NoListenerMeansNoWindowAndNoError) {
  QString error;
  // A false result with an empty error means that no window was there to wake, as opposed to an
  // attempt that went wrong.
  EXPECT_FALSE(wakeWindowByTitle(QStringLiteral("no such window"), &error, 300));
  EXPECT_TRUE(error.isEmpty());
}

TEST_F(WindowWakeTest, LeftoverSocketIsReplacedButALiveOwnerIsNot) {
  const QString path = *wakeSocketPathForTitle(title);
  {
    QFile stale(path);  // left behind by a process that died
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  QWindow first;
  WindowWakeListener owner(&first, title);
  ASSERT_TRUE(owner.listen());

  QWindow second;
  // The same title leads to the same socket path. The exchange below shows that the refused
  // attempt left the owner's socket working.
  WindowWakeListener intruder(&second, title);
  EXPECT_FALSE(intruder.listen());
  QSignalSpy ownerWoken(&owner, &WindowWakeListener::woken);
  auto f = sendRaw(path, QByteArray(kWakeMessage));
  EXPECT_EQ(await(f), QByteArray(kWakeReply));
  EXPECT_EQ(ownerWoken.count(), 1);
}

TEST_F(WindowWakeTest, SocketFolderMustBePrivate) {
  // Mode 0755 lets other users enter and list the folder, so another one must be chosen; with 0700
  // the runtime folder is taken again.
  ASSERT_EQ(::chmod(QFile::encodeName(home.runtimeDir()).constData(), 0755), 0);
  const auto folder = wakeSocketFolder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_NE(*folder, home.runtimeDir());  // an open runtime folder is not used
  ::chmod(QFile::encodeName(home.runtimeDir()).constData(), 0700);
  EXPECT_EQ(*wakeSocketFolder(), home.runtimeDir());
}
