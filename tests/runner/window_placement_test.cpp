// Where the first window opens on the screens writers have, and that its
// size and maximised state come back after a restart.
#include "runner/main_window.h"
#include "runner/window_placement.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pnd::runner;
using pnd::test::waitUntil;

// Each row passes the same wish, 1440×900 at (10, 10) with a minimum of 1000×640, and varies only
// the available area and the saved state. An expected geometry equal to the whole available area
// goes with maximized being true, because the wanted or saved size did not fit.
TEST(WindowPlacement, TheFullSizeWhereItFitsTheScreenElseMaximised) {
  const QSize min(1000, 640);
  struct Case {
    const char* what;
    QRect available;
    // Empty means nothing was saved, so the wanted size applies.
    std::optional<SavedWindow> saved;
    QRect geometry;
    bool maximized;
  };
  // The origin counts from the screen's own corner: on the second screen x is 1920 + 10 = 1930. A
  // saved 1020×700 fits 1024×740, but 10 + 1020 passes the right edge, so x drops to 1024 - 1020 =
  // 4, while y stays 10 since 10 + 700 is within 740. A saved maximised window keeps its 1200×800
  // geometry beside the flag.
  const Case cases[] = {
      {"1920×1200: as wanted", {0, 0, 1920, 1170}, {}, {10, 10, 1440, 900}, false},
      {"1366×768: bounded, maximised", {0, 0, 1366, 740}, {}, {0, 0, 1366, 740}, true},
      {"1024×768: bounded, maximised", {0, 0, 1024, 740}, {}, {0, 0, 1024, 740}, true},
      {"a second screen to the right", {1920, 0, 1920, 1080}, {}, {1930, 10, 1440, 900}, false},
      {"saved size comes back", {0, 0, 1920, 1080}, SavedWindow{{1200, 800}, false}, {10, 10, 1200, 800}, false},
      {"saved maximised comes back", {0, 0, 1920, 1080}, SavedWindow{{1200, 800}, true}, {10, 10, 1200, 800}, true},
      {"saved size larger than this screen", {0, 0, 1024, 740}, SavedWindow{{1440, 900}, false}, {0, 0, 1024, 740}, true},
      {"saved size fits only moved in", {0, 0, 1024, 740}, SavedWindow{{1020, 700}, false}, {4, 10, 1020, 700}, false},
      {"saved size below the minimum", {0, 0, 1920, 1080}, SavedWindow{{300, 200}, false}, {10, 10, 1000, 640}, false},
  };
  for (const Case& c : cases) {
    const WindowPlacement p = placeWindow(c.available, {10, 10}, {1440, 900}, min, c.saved);
    EXPECT_EQ(p.geometry, c.geometry) << c.what;
    EXPECT_EQ(p.maximized, c.maximized) << c.what;
    EXPECT_TRUE(c.available.contains(p.geometry)) << c.what;
  }
  // A screen smaller than the minimum size: the minimum gives way.
  const WindowPlacement tiny = placeWindow({0, 0, 800, 560}, {10, 10}, {1440, 900}, min, {});
  // 800×560 is below 1000×640 in both directions; with the larger minimum kept, Qt would hold the
  // window bigger than the screen.
  EXPECT_EQ(tiny.minimumSize, QSize(800, 560));
  EXPECT_EQ(tiny.geometry, QRect(0, 0, 800, 560));
}

TEST(WindowPlacement, SavedStateIsReadBackAndBadFilesAreIgnored) {
  pnd::test::TempHome home;
  const QString path = home.appSupport() + QStringLiteral("/window.json");
  // Nothing has been written yet: a missing file reads as no saved state.
  EXPECT_FALSE(readSavedWindow(path).has_value());
  ASSERT_TRUE(writeSavedWindow(path, SavedWindow{{1280, 720}, true}));
  const auto back = readSavedWindow(path);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size, QSize(1280, 720));
  EXPECT_TRUE(back->maximized);
  // In turn: broken JSON, valid JSON that is no object, a negative width, and a width of the wrong
  // type.
  for (const QByteArray& bad : {QByteArray("{"), QByteArray("[]"), QByteArray(R"({"width":-3,"height":700})"),
                               QByteArray(R"({"width":"wide","height":700})")}) {
    home.writeFile(QStringLiteral("bad.json"), bad);
    EXPECT_FALSE(readSavedWindow(home.root() + QStringLiteral("/bad.json")).has_value()) << bad.constData();
  }
}

namespace {

// Serves as both switch and argument: being set tells the child to run its half, and its value is
// the path of the saved window state.
constexpr char kScreenChild[] = "PND_SMALL_SCREEN_CHILD";

// Runs this test in a child process whose offscreen platform has one screen
// of the given size; the child's exit code and output.
std::pair<int, QString> runOnScreen(const QString& test, QSize screen, const QString& savedPath) {
  // The folder is deleted on return, so the child must have ended by then; both ways out wait for
  // it.
  QTemporaryDir dir;
  const QString config = dir.path() + QStringLiteral("/screen.json");
  QFile f(config);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QStringLiteral(R"({"windowFrameMargins":false,"screens":[{"name":"laptop","x":0,"y":0,"width":%1,"height":%2,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
              .arg(screen.width())
              .arg(screen.height())
              .toUtf8());
  // Closing flushes the buffered JSON to disk before the child reads it.
  f.close();
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Qt chooses its platform when the application object is built, so another screen size needs a
  // new process.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
  env.insert(QString::fromLatin1(kScreenChild), savedPath);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
  if (!child.waitForFinished(60000)) {
    child.kill();
    child.waitForFinished();
    return {-1, QStringLiteral("timed out")};
  }
  return {child.exitCode(), QString::fromUtf8(child.readAll())};
}

// Inside the child: opens the window as the program does, shows it and
// closes it; what the writer would have seen.
struct SeenWindow {
  QRect geometry;
  QRect screen;
  bool maximized = false;
};
SeenWindow openAndClose(const QString& savedPath, bool unmaximizeBeforeClose) {
  SeenWindow seen;
  MainWindow window;
  EXPECT_TRUE(window.createOnScreen(QString::fromUtf8(kWindowTitle), savedPath));
  window.mountRootView(new QLabel(QStringLiteral("书架")));
  EXPECT_TRUE(waitUntil([&] { return window.isVisible(); }));
  // The window can be visible before its maximised state has arrived, so that is awaited before
  // anything is recorded.
  if (window.opensMaximized()) {
    EXPECT_TRUE(waitUntil([&] { return window.isMaximized(); }));
  }
  // Recorded before the un-maximising below, so the result describes how the window opened, not
  // how it was left.
  seen.geometry = window.frameGeometry();
  seen.screen = window.screen()->availableGeometry();
  seen.maximized = window.isMaximized();
  if (unmaximizeBeforeClose && window.isMaximized()) {
    window.showNormal();
    // 1010×700 lies between the 1000×640 minimum and the 1024×768 screen, so neither limit alters
    // it.
    window.resize(1010, 700);
    EXPECT_TRUE(waitUntil([&] { return !window.isMaximized() && window.size() == QSize(1010, 700); }));
    // Kept before any close: the title bar's close ends the process at once.
    EXPECT_TRUE(waitUntil([&] {
      const std::optional<SavedWindow> kept = readSavedWindow(savedPath);
      return kept && !kept->maximized && kept->size == QSize(1010, 700);
    }));
  }
  window.close();
  EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }));
  return seen;
}

}  // namespace

// The child's half: only when started by the test below.
TEST(WindowOnASmallScreen, ChildOpensInsideTheScreen) {
  if (!qEnvironmentVariableIsSet(kScreenChild)) GTEST_SKIP() << "run by WindowOnASmallScreen.Opens…";
  const QString saved = qEnvironmentVariable(kScreenChild);
  // The three openings share one saved file, so their order matters. Here it does not exist yet,
  // and 1440×900 does not fit 1024×768, hence maximised.
  const SeenWindow first = openAndClose(saved, false);
  // Shows that the screen configuration took effect; without it the checks below would prove
  // little.
  EXPECT_EQ(first.screen.size(), QSize(1024, 768));
  EXPECT_TRUE(first.screen.contains(first.geometry)) << first.geometry.x() << "," << first.geometry.y() << " "
                                                       << first.geometry.width() << "×" << first.geometry.height();
  EXPECT_TRUE(first.maximized);
  // After a restart it is maximised again; once the writer made it smaller,
  // that size comes back.
  EXPECT_TRUE(openAndClose(saved, true).maximized);
  const SeenWindow third = openAndClose(saved, false);
  EXPECT_FALSE(third.maximized);
  EXPECT_EQ(third.geometry.size(), QSize(1010, 700));
  EXPECT_TRUE(third.screen.contains(third.geometry));
}

TEST(WindowOnASmallScreen, OpensInsideA1024By768ScreenAndComesBackAsLeft) {
  pnd::test::TempHome home;
  const QString saved = home.appSupport() + QStringLiteral("/window.json");
  const auto [code, output] =
      runOnScreen(QStringLiteral("WindowOnASmallScreen.ChildOpensInsideTheScreen"), {1024, 768}, saved);
  EXPECT_EQ(code, 0) << output.toStdString();
  // Exit code 0 is not enough: a skipped child, or a filter that matches no test after a rename,
  // also ends with 0 but does not report one passed test.
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
  EXPECT_TRUE(QFile::exists(saved));
}
