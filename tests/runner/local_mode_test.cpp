/*
 * Drives LocalModeScreen against real files under a temporary home and checks both what the screen
 * reports and the bytes left on disk. A test writes the files or settings it needs, constructs the
 * screen, then acts through its public methods and through child widgets found by object name.
 * Those lookups are dereferenced unchecked, so renaming a widget crashes the test instead of
 * failing an expectation. Files that should be listed must exist before the constructor runs or,
 * for a typed folder, before the confirm click.
 */
#include "runner/local_mode_screen.h"

#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace pnd;

namespace {

class LocalMode : public ::testing::Test {
 protected:
  // Creates missing parent folders and replaces earlier content; returning the path lets a caller
  // write and name a file in one expression.
  QString file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
  }
  // Returns raw bytes, so comparisons also cover the encoding and line ends. A file that cannot be
  // opened reads as empty.
  static QByteArray read(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  // Must stay declared before `works`, whose initializer reads it.
  test::TempHome home;
  QString works = home.documents() + QStringLiteral("/Pendraleth");
};

}  // namespace

TEST_F(LocalMode, ReachesTheChaptersOfTheNovelsAndSavesThem) {
  const QString ch = file(works + QStringLiteral("/长夜/章节内容/第1章.md"), "# 第1章\n\n旧文");
  file(works + QStringLiteral("/长夜/章节内容/第10章.md"), "x");
  file(works + QStringLiteral("/长夜/章节内容/第2章.md"), "x");
  // The upper-case extension is absent from the expected list below.
  file(works + QStringLiteral("/长夜/章节内容/大写.MD"), "x");
  LocalModeScreen screen(QStringLiteral("StateError: 设置读不出来"));
  EXPECT_EQ(screen.workingDirectory(), works);
  EXPECT_EQ(screen.findChild<QLabel*>(QStringLiteral("local-mode-error-text"))->text(), QStringLiteral("StateError: 设置读不出来"));
  const QString chapters = works + QStringLiteral("/长夜/章节内容/");
  // Numbers sort by value: 第2章 precedes 第10章, which plain string order would reverse.
  EXPECT_EQ(screen.chapterFiles(), (QStringList{chapters + QStringLiteral("第1章.md"), chapters + QStringLiteral("第2章.md"),
                                                chapters + QStringLiteral("第10章.md")}));
  screen.openChapter(ch);
  auto* editor = screen.findChild<QPlainTextEdit*>(QStringLiteral("editorField"));
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("# 第1章\n\n旧文"));
  editor->setPlainText(QStringLiteral("# 第1章\n\n新文"));
  EXPECT_TRUE(screen.saveCurrentChapter());
  EXPECT_EQ(read(ch), QByteArray("# 第1章\n\n新文"));
  // A new chapter goes beside the open one, never loose in the works root.
  screen.findChild<QLineEdit*>(QStringLiteral("chapterTitleInput"))->setText(QStringLiteral("第3章"));
  const QString created = screen.createChapter();
  EXPECT_EQ(created, chapters + QStringLiteral("第3章.md"));
  EXPECT_EQ(read(created), QByteArray("# 第3章\n\n"));
}

TEST_F(LocalMode, StartsFromTheConfiguredWorksFolder) {
  const QString custom = home.root() + QStringLiteral("/别处的作品");
  // Written before the screen is constructed, while the folder it names is left uncreated, so the
  // isDir check below shows that the screen made it.
  file(home.documents() + QStringLiteral("/pendraleth_data/settings.json"),
       ("{\"customStoragePath\":\"" + custom + "\"}").toUtf8());
  LocalModeScreen screen({});
  EXPECT_EQ(screen.workingDirectory(), custom);
  EXPECT_TRUE(QFileInfo(custom).isDir());
}

TEST_F(LocalMode, NewChapterNamesAndAFailedSaveIsShown) {
  LocalModeScreen screen({});
  auto* title = screen.findChild<QLineEdit*>(QStringLiteral("chapterTitleInput"));
  QStringList made;
  // A taken name gets the next free suffix, -2 then -3; a blank title falls back to 新章节; the slash
  // and colon each become an underscore.
  for (const char* name : {"第1章", "第1章", "第1章", "   ", "a/b:c"}) {
    title->setText(QString::fromUtf8(name));
    made.append(QFileInfo(screen.createChapter()).fileName());
  }
  EXPECT_EQ(made, (QStringList{"第1章.md", "第1章-2.md", "第1章-3.md", "新章节.md", "a_b_c.md"}));

  // A disk that takes no more bytes (as a full one would; root meets it
  // too): the save says so on screen and the chapter keeps its text.
  const QString folder = works + QStringLiteral("/满了");
  QDir().mkpath(folder);
  const QString chapter = file(folder + QStringLiteral("/a.md"), "old");
  screen.openChapter(chapter);
  screen.findChild<QPlainTextEdit*>(QStringLiteral("editorField"))->setPlainText(QStringLiteral("new"));
  struct rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  // The default action of SIGXFSZ would kill the test process; ignored, the oversized write fails
  // with an error instead.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit full = before;
  // Only the soft limit drops, so the process may raise it again afterwards.
  full.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  // Kept in a variable and checked after the limit is restored, since the test's own output may
  // also go to a file.
  const bool saved = screen.saveCurrentChapter();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(screen.statusText().startsWith(QStringLiteral("保存失败："))) << screen.statusText().toStdString();
  EXPECT_EQ(read(chapter), QByteArray("old"));
}

TEST_F(LocalMode, AnotherFolderCanBeTypedIn) {
  LocalModeScreen screen({});
  const QString other = home.root() + QStringLiteral("/另一个");
  file(other + QStringLiteral("/章节内容/序章.md"), "x");
  // The surrounding spaces must be trimmed for the path to match.
  screen.findChild<QLineEdit*>(QStringLiteral("dirInputField"))->setText(QStringLiteral("  ") + other + QStringLiteral(" "));
  screen.findChild<QPushButton*>(QStringLiteral("confirmDirBtn"))->click();
  EXPECT_EQ(screen.workingDirectory(), other);
  EXPECT_EQ(screen.chapterFiles(), QStringList{other + QStringLiteral("/章节内容/序章.md")});
}

// The safe mode lists by the novel scan's rule: a hidden file and a link
// that leads out of the chapter folder stay out, as they do in the tree.
TEST_F(LocalMode, HiddenFilesAndLinksOutOfTheNovelAreNotListed) {
  const QString chapters = works + QStringLiteral("/长夜/章节内容");
  file(chapters + QStringLiteral("/第1章.md"), "x");
  file(chapters + QStringLiteral("/.草稿.md"), "x");
  file(works + QStringLiteral("/.备份.md"), "x");
  const QString outside = file(home.root() + QStringLiteral("/别处/外面.md"), "x");
  // The link's name ends in .md, so only its target can exclude it. Without the link the test
  // would prove nothing, hence the assert.
  ASSERT_TRUE(QFile::link(outside, chapters + QStringLiteral("/链接.md")));
  LocalModeScreen screen(QStringLiteral("StateError"));
  EXPECT_EQ(screen.chapterFiles(), QStringList{chapters + QStringLiteral("/第1章.md")});
}
