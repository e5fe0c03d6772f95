/*
 * Checks how PathRevealer shows a file or folder: first by a D-Bus call to a file manager, then by
 * starting xdg-open. A fake file manager on the session bus and a stub script at the front of PATH
 * record what they are asked for, and the tests compare those records with the path. The last test
 * puts failing functions in place of both ways and checks the texts of the outcome. A test that
 * uses the stub makes its TempHome first, because the script and its record live under that
 * folder.
 */
#include "platform/path_revealer.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

using namespace pnd::platform;

namespace {

// A stand-in file manager on the private session bus of the run, served on
// its own connection and thread so that the call crosses the bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  // Guards calls, which the slots fill on the bus thread while the test reads it from its own.
  QMutex mutex;
  QStringList calls;  // "method uri…"

 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString&) { note(QStringLiteral("ShowItems"), uris); }
  void ShowFolders(const QStringList& uris, const QString&) { note(QStringLiteral("ShowFolders"), uris); }

 private:
  void note(const QString& m, const QStringList& uris) {
    QMutexLocker l(&mutex);
    calls.append(m + u' ' + uris.join(u' '));
  }
};

// Owns the fake file manager, its thread and its bus connection for the length of one test.
class FileManagerOnBus {
 public:
  FileManagerOnBus() {
    thread.start();
    // An object can be pushed to another thread only from the one it lives in, so this happens
    // here, before any slot can run.
    fm->moveToThread(&thread);
    // Blocks until the registration is over, so ok is final and the service can be called as soon
    // as the constructor returns.
    QMetaObject::invokeMethod(
        fm,
        [this] {
          auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm"));
          // The object goes on the bus before the name, so a caller that sees the name also finds
          // the object. If the first step fails, the name is not claimed.
          ok = bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), fm, QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
        },
        Qt::BlockingQueuedConnection);
  }
  ~FileManagerOnBus() {
    // Must come before quit: without a running event loop the blocking call would never return.
    QMetaObject::invokeMethod(
        fm,
        [this] {
          delete fm;
          QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm"));
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
  }
  QStringList calls() {
    QMutexLocker l(&fm->mutex);
    return fm->calls;
  }
  // It has no parent, since Qt does not move an object with a parent to another thread; the
  // destructor deletes it.
  FakeFileManager* fm = new FakeFileManager;
  QThread thread;
  bool ok = false;
};

// An xdg-open on PATH that writes its arguments, one per line, to a file.
class StubXdgOpen {
 public:
  explicit StubXdgOpen(const pnd::test::TempHome& home) : record(home.root() + QStringLiteral("/xdg-open.args")) {
    const QString bin = home.root() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile script(bin + QStringLiteral("/xdg-open"));
    script.open(QIODevice::WriteOnly);
    // Each argument ends in its own line end, so a path split at a space would show up as several
    // lines.
    script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n").arg(record).toUtf8());
    script.close();
    // Without the execute permission the search through PATH would pass over the script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    oldPath = qgetenv("PATH");
    // The stub's folder goes first so that it wins over an installed xdg-open; the rest of PATH
    // stays usable.
    qputenv("PATH", bin.toUtf8() + ':' + oldPath);
  }
  ~StubXdgOpen() { qputenv("PATH", oldPath); }
  QString args() {
    pnd::test::waitUntil([&] { return QFile::exists(record); }, 5000);
    // The shell creates the record when it opens the redirection, before the loop writes to it, so
    // the file's existence alone does not mean the text is there.
    QThread::msleep(50);
    QFile f(record);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
  }
  QString record;
  QByteArray oldPath;
};

}  // namespace

TEST(PathRevealer, AskTheFileManagerFirst) {
  pnd::test::TempHome home;
  FileManagerOnBus bus;
  ASSERT_TRUE(bus.ok);
  StubXdgOpen xdg(home);
  const QString file = home.documents() + QStringLiteral("/作品 'a' & \"b\" $(x).md");
  QFile(file).open(QIODevice::WriteOnly);
  const RevealOutcome outcome = PathRevealer().reveal(file);
  EXPECT_EQ(outcome.status, RevealStatus::success) << outcome.toString().toStdString();
  ASSERT_EQ(bus.calls().size(), 1);
  // In the encoded form the space in the file name is %20, so the spaces that note() puts between
  // its parts cannot be confused with it.
  EXPECT_EQ(bus.calls().first(), QStringLiteral("ShowItems ") + QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
  EXPECT_FALSE(QFile::exists(xdg.record));
  // A folder is shown as a folder.
  EXPECT_EQ(PathRevealer().reveal(home.documents()).status, RevealStatus::success);
  EXPECT_TRUE(bus.calls().last().startsWith(QStringLiteral("ShowFolders ")));
}

TEST(PathRevealer, WithoutAFileManagerOpensTheFolderWithExactArguments) {
  pnd::test::TempHome home;
  StubXdgOpen xdg(home);
  const QString folder = home.documents() + QStringLiteral("/带 空格 & 'quote' `tick`");
  QDir().mkpath(folder);
  const QString file = folder + QStringLiteral("/第1章.md");
  QFile(file).open(QIODevice::WriteOnly);
  const RevealOutcome outcome = PathRevealer().reveal(file);
  EXPECT_EQ(outcome.status, RevealStatus::success) << outcome.toString().toStdString();
  // The file name 第1章.md is absent: the fallback opens the folder that holds the file.
  EXPECT_EQ(xdg.args(), folder + u'\n');  // one argument, the folder, untouched
}

TEST(PathRevealer, FailuresAreReportedNotThrown) {
  // A returned text means failure. The message checked below begins with 没有服务, the second
  // function's text, which shows that the file manager is tried before the program start.
  const PathRevealer failing([](const QString&, const QStringList&) { return std::optional<QString>(QStringLiteral("启动失败")); },
                             [](const QString&, const QStringList&) { return std::optional<QString>(QStringLiteral("没有服务")); });
  const RevealOutcome o = failing.reveal(QStringLiteral("/tmp/x.md"));
  EXPECT_EQ(o.status, RevealStatus::failed);
  EXPECT_EQ(o.attemptErrors.size(), 2);
  EXPECT_TRUE(o.message.startsWith(QStringLiteral("打不开文件管理器（2 种方式都失败）。文件在：/tmp/x.md\n在文件管理器中显示：没有服务")))
      << o.message.toStdString();
  EXPECT_EQ(o.toString(), QStringLiteral("RevealOutcome.failed(") + o.message + QStringLiteral(", attempts: 2)"));
  // Three spaces count as no path, and the request is refused before either function is tried,
  // hence no attempt errors.
  const RevealOutcome blank = failing.reveal(QStringLiteral("   "));
  EXPECT_EQ(blank.message, QStringLiteral("没有要显示的路径。"));
  EXPECT_TRUE(blank.attemptErrors.isEmpty());
  EXPECT_EQ(failing.openFolder(QString()).message, QStringLiteral("没有要打开的目录。"));
}

#include "path_revealer_test.moc"
