#pragma once
// The folders of a test home as a restore sees them, and the two file steps
// the restore tests plant and read their homes with.

#include "transfer/local_data.h"

#include "temp_home.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>
#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pnd::test::restore_homes {

// A file's bytes, or "<missing>" where there is none to read.
inline QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes `bytes` at `path`, its folders made first.
inline void put(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The works, skills, support and data folders of `home`, where the program
// puts them by default.
inline LocalDataFolders homeFolders(const TempHome& home) {
  LocalDataFolders f;
  f.works = home.documents() + QStringLiteral("/Pendraleth");
  f.skills = home.documents() + QStringLiteral("/pendraleth_skills");
  f.supportFolder = home.appSupport();
  f.dataFolder = home.documents() + QStringLiteral("/pendraleth_data");
  f.settingsFile = f.dataFolder + QStringLiteral("/settings.json");
  return f;
}

// Runs `work` in a forked copy of this process and answers whether the
// copy died of SIGKILL (which `work` sends itself at the chosen moment).
inline bool killedInChild(const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The kill a forked copy sends itself.
[[noreturn]] inline void dieNow() {
  ::kill(::getpid(), SIGKILL);
  ::pause();
  ::_exit(1);
}

}  // namespace pnd::test::restore_homes
