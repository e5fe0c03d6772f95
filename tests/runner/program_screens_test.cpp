// The real program with a novel to reopen, on a real X display: what the
// writer sees at two window widths, and that text typed into a chapter is in
// the file once the close button has ended the process.
#include "ui_shots.h"
#include "projects/store/project_document.h"
#include "temp_home.h"
#include "x_tools.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <gtest/gtest.h>
#include <vector>

using namespace pnd;
using namespace pnd::test;

namespace {

ProjectDocument chapter(const QString& projectId, const QString& folder, const QString& name) {
  ProjectDocument d;
  const QString relative = QStringLiteral("章节内容/") + name + QStringLiteral(".md");
  d.id = documentIdFor(projectId, relative);
  d.projectId = projectId;
  d.title = name;
  d.filePath = folder + u'/' + relative;
  d.createdAt = d.updatedAt = StoredTime::now();
  return d;
}

// A novel of three chapters in the works root, the most recent one, with two
// of its chapters open as tabs and the second one active.
QString writeNovel(const test::TempHome& home) {
  confirmAdult(home);
  const QString folder = home.documents() + QStringLiteral("/Pendraleth/长夜");
  const QString id = QStringLiteral("novel-1");
  QDir().mkpath(folder + QStringLiteral("/.pendraleth"));
  QDir().mkpath(folder + QStringLiteral("/章节内容"));
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  write(folder + QStringLiteral("/.pendraleth/project.json"),
        QStringLiteral(R"({"id":"%1","name":"长夜","description":"","directoryPath":"%2","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-02T03:04:05.000","schemaVersion":2})")
            .arg(id, folder)
            .toUtf8());
  for (const char* name : {"第1章", "第2章", "第3章"})
    write(folder + QStringLiteral("/章节内容/") + QString::fromUtf8(name) + QStringLiteral(".md"),
          QStringLiteral("# %1\n\n夜色很深。").arg(QString::fromUtf8(name)).toUtf8());
  const ProjectDocument first = chapter(id, folder, QStringLiteral("第1章"));
  const ProjectDocument second = chapter(id, folder, QStringLiteral("第2章"));
  Json session = Json::object();
  session["projectId"] = toStd(id);
  session["selectedDocument"] = second.toJson();
  session["openDocuments"] = Json::array({first.toJson(), second.toJson()});
  session["activeDocumentId"] = toStd(second.id);
  write(folder + QStringLiteral("/.pendraleth/session.json"), QByteArray::fromStdString(session.dump()));
  Json recent = Json::object();
  recent["projects"] = Json::array({toStd(folder)});
  QDir().mkpath(home.documents() + QStringLiteral("/pendraleth_data"));
  write(home.documents() + QStringLiteral("/pendraleth_data/recent_projects.json"),
        QByteArray::fromStdString(recent.dump()));
  return folder;
}

// Starts the program in the test's home; its window's id, or "" when it did
// not come up.
QString startProgram(QProcess& program) {
  program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(PND_PROGRAM), {});
  if (!program.waitForStarted()) return QString();
  return programWindow();
}

// Ends a program the test no longer drives.
void stopProgram(QProcess& program) {
  program.terminate();
  if (!program.waitForFinished(kPatienceMs)) program.kill();
}

// The window at 1024 and 1440 wide, saved as program[-suffix]-<width>.png in
// the build folder; the mean brightness of each shot is returned.
std::vector<int> shootBothWidths(const QString& id, const QString& suffix) {
  std::vector<int> brightness;
  const QString out = pnd::test::testBuildFolder();
  QScreen* screen = QGuiApplication::primaryScreen();
  for (int width : {1024, 1440}) {
    xdo({QStringLiteral("windowsize"), id, QString::number(width), QStringLiteral("800")});
    EXPECT_TRUE(waitUntil([&] { return geometryOf(id) == QSize(width, 800); }));
    const QImage shot = settledShot(screen, id);
    EXPECT_EQ(shot.size(), QSize(width, 800));
    // Not a blank window: the title bar, rail and side bar draw something.
    QSet<QRgb> colours;
    qint64 sum = 0, n = 0;
    for (int y = 0; y < shot.height(); y += 7)
      for (int x = 0; x < shot.width(); x += 7) {
        colours.insert(shot.pixel(x, y));
        sum += qGray(shot.pixel(x, y));
        ++n;
      }
    EXPECT_GT(colours.size(), 20);
    brightness.push_back(n ? int(sum / n) : 0);
    const QString name = suffix.isEmpty() ? QStringLiteral("program-%1.png").arg(width)
                                          : QStringLiteral("program-%1-%2.png").arg(suffix).arg(width);
    EXPECT_TRUE(shot.save(out + u'/' + name));
  }
  return brightness;
}

}  // namespace

TEST(ProgramOnScreen, ReopensTheNovelAndClosingKeepsTypedText) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
  test::TempHome home;
  const QString folder = writeNovel(home);
  QProcess program;
  const QString id = startProgram(program);
  ASSERT_FALSE(id.isEmpty());
  // The novel, its tree and its tabs come up after the window is mapped;
  // once both tabs are back with the second active, the program writes its
  // own session file (with its time stamp).
  const QString active = documentIdFor(QStringLiteral("novel-1"), QStringLiteral("章节内容/第2章.md"));
  ASSERT_TRUE(waitUntil([&] {
    QFile f(folder + QStringLiteral("/.pendraleth/session.json"));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
    return j.is_object() && j.contains("updatedAt") && j.value("activeDocumentId", std::string()) == toStd(active) &&
           j.contains("openDocuments") && j["openDocuments"].size() == 2;
  })) << "the novel was not reopened with its two tabs";

  shootBothWidths(id, QString());

  // Type into the active chapter (the editor fills the middle of the window
  // at 1440 px) and close with the title bar's close button at once.
  xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
  xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("600"), QStringLiteral("500"),
       QStringLiteral("click"), QStringLiteral("1")});
  xdo({QStringLiteral("key"), QStringLiteral("--window"), id, QStringLiteral("ctrl+End")});
  xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral(" night falls")});
  xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("1420"), QStringLiteral("25"),
       QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(program.waitForFinished(kPatienceMs)) << "the close button did not end the program";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  QFile file(folder + QStringLiteral("/章节内容/第2章.md"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("# 第2章\n\n夜色很深。 night falls"));
}

// The same novel with the dark theme chosen in the settings: the program
// comes up dark at both widths.
TEST(ProgramOnScreen, ComesUpDarkWhenTheWriterChoseDark) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
  test::TempHome home;
  writeNovel(home);
  QFile settings(home.documents() + QStringLiteral("/pendraleth_data/settings.json"));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(R"({"themeMode":"dark"})");
  settings.close();
  QProcess program;
  const QString id = startProgram(program);
  ASSERT_FALSE(id.isEmpty());
  for (const int mean : shootBothWidths(id, QStringLiteral("dark"))) EXPECT_LT(mean, 110) << "not a dark window";
  stopProgram(program);
}

// A new writer's first start: three novels in the works root, no settings,
// no age confirmation yet. The window comes up on the shelf (with the
// first-start gate over it) and is shot at both widths.
TEST(ProgramOnScreen, AFreshHomeWithThreeNovelFolders) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
  test::TempHome home;
  for (const char* name : {"长夜", "星河", "旧城"}) {
    const QString folder = home.documents() + QStringLiteral("/Pendraleth/") + QString::fromUtf8(name);
    QDir().mkpath(folder + QStringLiteral("/章节内容"));
    QDir().mkpath(folder + QStringLiteral("/.pendraleth"));
    QFile f(folder + QStringLiteral("/章节内容/第1章.md"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# 第1章\n\n夜色很深。");
    QFile record(folder + QStringLiteral("/.pendraleth/project.json"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(QStringLiteral(R"({"id":"novel-%1","name":"%1","description":"","directoryPath":"%2",)"
                                R"("createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-02T03:04:05.000","schemaVersion":2})")
                     .arg(QString::fromUtf8(name), folder)
                     .toUtf8());
  }
  QProcess program;
  const QString id = startProgram(program);
  ASSERT_FALSE(id.isEmpty());
  shootBothWidths(id, QStringLiteral("fresh"));
  stopProgram(program);
}

// Typed text that can land nowhere (the chapters' folder is a full tmpfs in
// the program's own mount namespace, so neither the save nor a rescue copy
// gets a byte down): a close by the title bar's ✕ and one by the window
// manager (Alt+F4 under openbox) both go through the program's own wiring
// (the close request answered, the close watchdog stood down), so the
// program is still there with its window well past the watchdog's 10 s.
TEST(ProgramOnScreen, ACloseOnAFullDiskKeepsTheProgramPastTheCloseWatchdog) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs a real X display";
  struct Case {
    const char* name;
    std::function<void(const QString& id)> close;
  };
  const Case cases[] = {
      {"the title bar's close button",
       [](const QString& id) {
         xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("1420"), QStringLiteral("25"),
              QStringLiteral("click"), QStringLiteral("1")});
       }},
      {"the window manager's close",
       [](const QString& id) {
         xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
         xdo({QStringLiteral("key"), QStringLiteral("alt+F4")});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const QString folder = writeNovel(home);
    const QString chapters = folder + QStringLiteral("/章节内容");
    // The chapters carried onto a 64 KiB tmpfs over their folder, the rest
    // of it filled; then the program itself, in that namespace.
    const QString script = QStringLiteral(
        "set -e; d=\"$1\"; shift; keep=\"$(mktemp -d)\"; cp -a \"$d\"/. \"$keep\"/; "
        "mount -t tmpfs -o size=64k tmpfs \"$d\"; cp -a \"$keep\"/. \"$d\"/; "
        "dd if=/dev/zero of=\"$d/.filler\" bs=4096 2>/dev/null || true; "
        "dd if=/dev/zero of=\"$d/.filler\" bs=1 oflag=append conv=notrunc 2>/dev/null || true; "
        "test -s \"$d/第2章.md\" || exit 30; exec \"$@\"");
    QProcess program;
    program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                              QStringLiteral("sh"), chapters, QStringLiteral(PND_PROGRAM)});
    ASSERT_TRUE(program.waitForStarted());
    if (program.waitForFinished(1500) && program.exitCode() != 0) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
    const QString id = programWindow();
    ASSERT_FALSE(id.isEmpty());
    const QString active = documentIdFor(QStringLiteral("novel-1"), QStringLiteral("章节内容/第2章.md"));
    ASSERT_TRUE(waitUntil([&] {
      QFile f(folder + QStringLiteral("/.pendraleth/session.json"));
      if (!f.open(QIODevice::ReadOnly)) return false;
      const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
      return j.is_object() && j.contains("updatedAt") && j.value("activeDocumentId", std::string()) == toStd(active);
    })) << "the novel was not reopened";
    xdo({QStringLiteral("windowsize"), id, QStringLiteral("1440"), QStringLiteral("800")});
    ASSERT_TRUE(waitUntil([&] { return geometryOf(id) == QSize(1440, 800); }));
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), id, QStringLiteral("600"), QStringLiteral("500"),
         QStringLiteral("click"), QStringLiteral("1")});
    xdo({QStringLiteral("key"), QStringLiteral("--window"), id, QStringLiteral("ctrl+End")});
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral(" night falls")});
    c.close(id);
    // Past the close watchdog (10 s) and the saves' own waits: still here.
    EXPECT_FALSE(program.waitForFinished(14000)) << "the program ended with the text on no disk";
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_FALSE(run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), QStringLiteral("^") + kProgramTitle + QStringLiteral("$")})
                     .isEmpty());
    program.kill();
    program.waitForFinished(kPatienceMs);
  }
}
