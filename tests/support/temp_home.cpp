#include "temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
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
void makeRemovable(const QString& root) {
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  ::chmod(QFile::encodeName(root).constData(), 0700);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink()) continue;
    ::chmod(QFile::encodeName(path).constData(), info.isDir() ? 0700 : 0600);
  }
}

}  // namespace

TempHome::~TempHome() {
  makeRemovable(dir_.path());
  if (!dir_.remove()) {
    // A folder a test made unreadable is walked again once its parent opened.
    makeRemovable(dir_.path());
    dir_.remove();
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
