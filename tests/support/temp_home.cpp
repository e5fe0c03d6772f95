#include "temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>

namespace pnd::test {

TempHome::TempHome() : dir_(QDir::tempPath() + QStringLiteral("/pnd-home-XXXXXX")) {
  QDir root(dir_.path());
  for (const char* sub : {"home", "home/Documents", "home/.local/share", "home/.config", "home/.cache",
                          "home/.local/state", "runtime"})
    root.mkpath(QString::fromLatin1(sub));
  ::chmod(QFile::encodeName(runtimeDir()).constData(), 0700);
  setEnv("HOME", home());
  setEnv("XDG_DATA_HOME", dataHome());
  setEnv("XDG_CONFIG_HOME", configHome());
  setEnv("XDG_CACHE_HOME", home() + QStringLiteral("/.cache"));
  setEnv("XDG_STATE_HOME", home() + QStringLiteral("/.local/state"));
  setEnv("XDG_RUNTIME_DIR", runtimeDir());
  setEnv("XDG_DOCUMENTS_DIR", documents());
  // Qt reads the Documents folder from user-dirs.dirs when present.
  writeFile(QStringLiteral(".config/user-dirs.dirs"), QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"));
}

namespace {

// Gives the owner back every right below `root`, so the folder goes whatever
// modes a test (or the code under test) left on its files and folders.
// Answers how many folders it found closed to their owner.
int makeRemovable(const QString& root) {
  int closed = 0;
  auto open = [&closed](const QString& path, bool dir) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (dir && ::lstat(name.constData(), &st) == 0 && (st.st_mode & 0700) != 0700) ++closed;
    ::chmod(name.constData(), dir ? 0700 : 0600);
  };
  open(root, true);
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink()) continue;
    open(path, info.isDir());
  }
  return closed;
}

// What is left below `root`: the first few paths, relative to it.
QString leftBelow(const QString& root) {
  QStringList left;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  int count = 0;
  while (it.hasNext()) {
    const QString path = it.next();
    if (++count <= 8) left << QDir(root).relativeFilePath(path);
  }
  if (count > 8) left << QStringLiteral("… (%1 in all)").arg(count);
  return left.join(QStringLiteral(", "));
}

QStringList& removedHomes() {
  static QStringList homes;
  return homes;
}

}  // namespace

QStringList homesWrittenAfterRemoval() {
  QStringList out;
  for (const QString& entry : std::as_const(removedHomes())) {
    const QString home = entry.section(u' ', 0, 0);
    if (QFileInfo::exists(home)) out << entry + QStringLiteral(" (") + leftBelow(home) + u')';
  }
  return out;
}

TempHome::~TempHome() {
  const QString path = dir_.path();
  // The removal is checked here; the folder's own attempt would only warn.
  dir_.setAutoRemove(false);
  makeRemovable(path);
  if (!QDir(path).removeRecursively()) {
    // A folder a test made unreadable is walked again once its parent
    // opened. Without one, the removal failed because something wrote into
    // the home meanwhile: work the test started outlived it.
    const QString left = leftBelow(path);
    if (makeRemovable(path) == 0)
      ADD_FAILURE() << "something wrote into the test home " << path.toStdString()
                    << " while it was being removed: work the test started outlived it; left: " << left.toStdString();
    QDir(path).removeRecursively();
  }
  if (QFileInfo::exists(path)) {
    ADD_FAILURE() << "the test home " << path.toStdString()
                  << " could not be removed: work the test started still writes into it: "
                  << leftBelow(path).toStdString();
  } else {
    // Named with its test, so a late writer is traced to the test that
    // started it.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    removedHomes() << path + (test ? QStringLiteral(" of ") + QString::fromUtf8(test->test_suite_name()) + u'.' +
                                         QString::fromUtf8(test->name())
                                   : QString());
  }
  for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
    if (it.value())
      qputenv(it.key().constData(), *it.value());
    else
      qunsetenv(it.key().constData());
  }
}

void TempHome::setEnv(const char* name, const QString& value) {
  const QByteArray key(name);
  if (!saved_.contains(key))
    saved_.insert(key, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
  qputenv(name, value.toUtf8());
}

QString TempHome::home() const { return dir_.path() + QStringLiteral("/home"); }
QString TempHome::documents() const { return home() + QStringLiteral("/Documents"); }
QString TempHome::dataHome() const { return home() + QStringLiteral("/.local/share"); }
QString TempHome::configHome() const { return home() + QStringLiteral("/.config"); }
QString TempHome::runtimeDir() const { return dir_.path() + QStringLiteral("/runtime"); }
QString TempHome::appSupport() const { return dataHome() + QStringLiteral("/com.pendraleth/Pendraleth"); }

QString TempHome::writeFile(const QString& relativePath, const QByteArray& content) const {
  const QString path = home() + u'/' + relativePath;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
  return path;
}

}  // namespace pnd::test
