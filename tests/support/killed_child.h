#pragma once

// A writer killed in the middle of its work: the child runs in a forked copy
// of the test process, says it is ready, then reports every write that has
// landed as one line with its number, until the parent kills it with
// SIGKILL. The child must use only blocking system calls and plain values.

#include <QByteArray>
#include <cerrno>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pnd::test {

// Inside the child.
inline void reportChildReady(int fd) { (void)::write(fd, "r\n", 2); }
inline void reportLanded(int fd, int n) {
  const QByteArray line = QByteArray::number(n) + '\n';
  (void)::write(fd, line.constData(), size_t(line.size()));
}

struct KilledChild {
  bool started = false;   // the child said it was ready
  bool signalled = false; // it died of the kill, not on its own
  int lastLanded = -1;    // the last number it reported, -1 for none
};

// Forks, runs `child` (which never returns) and kills it `delayUs` after it
// said it was ready.
inline KilledChild killChildMidWrite(const std::function<void(int reportFd)>& child, unsigned delayUs) {
  KilledChild out;
  int fds[2];
  if (::pipe(fds) != 0) return out;
  const pid_t pid = ::fork();
  if (pid < 0) return out;
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char first[2];
  out.started = ::read(fds[0], first, 2) == 2;
  ::usleep(delayUs);
  ::kill(pid, SIGKILL);
  int status = 0;
  out.signalled = ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
  QByteArray reported;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      reported.append(buf, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fds[0]);
  for (const QByteArray& l : reported.split('\n')) {
    bool ok = false;
    const int n = l.toInt(&ok);
    if (ok) out.lastLanded = n;
  }
  return out;
}

}  // namespace pnd::test
