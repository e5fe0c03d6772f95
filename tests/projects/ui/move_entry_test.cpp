// Moving a file or folder of a real novel folder: the drop rules, the move
// itself, its refusals and the paths it never lets through.
#include "projects/store/project_file_manager.h"
#include "qt_wait.h"
#include "projects/workspace/project_file_tree.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll();
}

// A novel with chapters, a nested folder, two folders whose names differ
// only in case, the application's hidden folder, and links that lead out of
// it to a folder of the writer's that is not part of the novel.
struct Novel {
  test::TempHome home;
  QString root;
  QString outside;

  Novel() {
    root = home.home() + QStringLiteral("/Documents/Pendraleth/长夜行");
    outside = home.home() + QStringLiteral("/私人");
    for (const char* f : {"章节内容/第1章.md", "章节内容/第2章.md", "设定/世界.md", "设定/人物/主角.md", "Notes/a.md",
                          "小说资料/第2章.md", "大纲.md", ".pendraleth/project.json"}) {
      home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/") + QString::fromUtf8(f),
                     QByteArray("内容 ") + f);
    }
    QDir().mkpath(root + QStringLiteral("/notes"));
    home.writeFile(QStringLiteral("私人/日记.md"), "日记");
    QFile::link(outside, root + QStringLiteral("/外链"));
    QFile::link(outside + QStringLiteral("/日记.md"), root + QStringLiteral("/外链文件.md"));
  }
  QString at(const QString& rel) const { return root + u'/' + rel; }
  bool has(const QString& rel) const { return QFileInfo::exists(at(rel)); }
};

}  // namespace

TEST(FileTreeDrop, CanDropInto) {
  struct Case {
    const char* dragged;
    const char* folder;
    bool allowed;
  } cases[] = {
      {"章节内容/第2章.md", "章节内容", false},  // already there
      {"章节内容/第2章.md", "", true},           // to the top level
      {"第2章.md", "", false},                   // already at the top level
      {"设定", "设定/人物", false},              // into its own subfolder
      {"设定", "设定", false},                   // into itself
      {"设定", "设定人物", true},                // a prefix that is not a parent
      {"Notes/a.md", "notes", true},             // another folder on Linux
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canDropInto(QString::fromUtf8(c.dragged), QString::fromUtf8(c.folder)), c.allowed)
        << c.dragged << " -> " << c.folder;
  }
}

TEST(FileTreeMove, MovesAndRefusesOnARealNovel) {
  const QString taken = QStringLiteral("那个文件夹里已经有「第2章.md」了");
  const QString itself = QStringLiteral("不能把文件夹移动进它自己里面");
  const QString missing = QStringLiteral("找不到要移动的东西");
  const QString unsafe = QStringLiteral("文件名里不能用反斜杠、斜杠或 .. 这类符号，换一个");
  const QString escape = QStringLiteral("这个位置不在小说的文件夹里，不能移动");
  const QString hidden = QStringLiteral("隐藏的文件和文件夹不能移动，也不能移进去");
  struct Case {
    const char* path;
    const char* target;
    QString result;  // the new path, or the error message
    bool ok;
    QStringList present;  // afterwards
    QStringList absent;
  } cases[] = {
      {"章节内容/第2章.md", "章节内容", "章节内容/第2章.md", true, {"章节内容/第2章.md"}, {}},
      {"章节内容/第2章.md", "", "第2章.md", true, {"第2章.md"}, {"章节内容/第2章.md"}},
      {"章节内容/第2章.md", "  ", "第2章.md", true, {"第2章.md"}, {}},
      {"设定", "设定/人物", itself, false, {"设定/人物/主角.md"}, {"设定/人物/设定"}},
      {"设定", "设定", itself, false, {"设定/世界.md"}, {}},
      {"设定/人物", "章节内容", "章节内容/人物", true, {"章节内容/人物/主角.md"}, {"设定/人物"}},
      {"章节内容/第1章.md", "新卷/第一部", "新卷/第一部/第1章.md", true, {"新卷/第一部/第1章.md"}, {"章节内容/第1章.md"}},
      {"章节内容/第2章.md", "小说资料", taken, false, {"章节内容/第2章.md", "小说资料/第2章.md"}, {}},
      {"Notes/a.md", "notes", "notes/a.md", true, {"notes/a.md"}, {"Notes/a.md"}},
      {"不存在.md", "", missing, false, {}, {}},
      {"../长夜行/大纲.md", "章节内容", unsafe, false, {"大纲.md"}, {}},
      {"章节内容/../大纲.md", "章节内容", unsafe, false, {"大纲.md"}, {}},
      {"/etc/hostname", "", unsafe, false, {}, {"hostname"}},
      {"章节内容/第1章.md", "../外面", unsafe, false, {"章节内容/第1章.md"}, {}},
      {"章节内容/第1章.md", "/tmp", unsafe, false, {"章节内容/第1章.md"}, {}},
      {"外链/日记.md", "", escape, false, {"外链/日记.md"}, {"日记.md"}},
      {"章节内容/第1章.md", "外链", escape, false, {"章节内容/第1章.md"}, {}},
      {"章节内容/第1章.md", "外链/深处", escape, false, {"章节内容/第1章.md"}, {}},
      {"外链文件.md", "章节内容", escape, false, {"外链文件.md"}, {"章节内容/外链文件.md"}},
      {".pendraleth", "章节内容", hidden, false, {".pendraleth/project.json"}, {"章节内容/.pendraleth"}},
      {".pendraleth/project.json", "", hidden, false, {".pendraleth/project.json"}, {"project.json"}},
      {"章节内容/第1章.md", ".pendraleth", hidden, false, {"章节内容/第1章.md"}, {".pendraleth/第1章.md"}},
      {"章节内容/第1章.md", "大纲.md", "「大纲.md」不是文件夹", false, {"章节内容/第1章.md"}, {}},
  };
  for (const Case& c : cases) {
    Novel novel;
    const ProjectFileManager manager;
    const QString path = QString::fromUtf8(c.path);
    const QByteArray before = bytesOf(novel.at(path));
    const MutationResult<QString> r = manager.moveProjectEntryNow(novel.root, path, QString::fromUtf8(c.target));
    const std::string label = std::string(c.path) + " -> " + c.target;
    ASSERT_EQ(r.isSuccess(), c.ok) << label << ": " << (r.errorOrNull() ? r.errorOrNull()->message().toStdString() : "");
    EXPECT_EQ(c.ok ? r.value() : r.errorOrNull()->message(), c.result) << label;
    for (const QString& p : c.present) EXPECT_TRUE(novel.has(p)) << label << " keeps " << p.toStdString();
    for (const QString& p : c.absent) EXPECT_FALSE(novel.has(p)) << label << " has no " << p.toStdString();
    // A moved file arrives whole; a refused one is untouched.
    if (c.ok && !QFileInfo(novel.at(r.value())).isDir()) {
      EXPECT_EQ(bytesOf(novel.at(r.value())), before) << label;
    }
    if (!c.ok && novel.has(path)) {
      EXPECT_EQ(bytesOf(novel.at(path)), before) << label;
    }
    // Nothing ever lands in the writer's private folder.
    EXPECT_EQ(QDir(novel.outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"日记.md"}) << label;
  }
}

TEST(FileTreeMove, NameTakenIsNeverReplaced) {
  // A taken name refuses the move for files and for folders, even where a
  // plain rename(2) would silently replace (an empty folder).
  Novel novel;
  QDir().mkpath(novel.at(QStringLiteral("卷二/设定")));
  const ProjectFileManager manager;
  const auto r = manager.moveProjectEntryNow(novel.root, QStringLiteral("设定"), QStringLiteral("卷二"));
  ASSERT_TRUE(r.isFailure());
  EXPECT_EQ(r.errorOrNull()->message(), QStringLiteral("那个文件夹里已经有「设定」了"));
  EXPECT_TRUE(novel.has(QStringLiteral("设定/人物/主角.md")));

  int err = 0;
  EXPECT_FALSE(renameNoReplace(novel.at(QStringLiteral("设定")), novel.at(QStringLiteral("卷二/设定")), &err));
  EXPECT_EQ(err, EEXIST);
  EXPECT_FALSE(renameNoReplace(novel.at(QStringLiteral("章节内容/第2章.md")),
                               novel.at(QStringLiteral("小说资料/第2章.md")), &err));
  EXPECT_EQ(err, EEXIST);
  EXPECT_EQ(bytesOf(novel.at(QStringLiteral("小说资料/第2章.md"))), "内容 小说资料/第2章.md");

  // A dangling link holds its name too.
  QFile::link(novel.at(QStringLiteral("没有这个")), novel.at(QStringLiteral("小说资料/第1章.md")));
  const auto dangling =
      manager.moveProjectEntryNow(novel.root, QStringLiteral("章节内容/第1章.md"), QStringLiteral("小说资料"));
  ASSERT_TRUE(dangling.isFailure());
  EXPECT_TRUE(novel.has(QStringLiteral("章节内容/第1章.md")));
}

TEST(FileTreeMove, RunsOnAWorkerAndMissingNovel) {
  Novel novel;
  const ProjectFileManager manager;
  const MutationResult<QString> r = test::runTask(
      manager.moveProjectEntry(novel.root, QStringLiteral("大纲.md"), QStringLiteral("小说资料")));
  ASSERT_TRUE(r.isSuccess());
  EXPECT_EQ(r.value(), QStringLiteral("小说资料/大纲.md"));
  const auto gone = manager.moveProjectEntryNow(novel.root + QStringLiteral("/不在"), QStringLiteral("a.md"), {});
  ASSERT_TRUE(gone.isFailure());
  EXPECT_EQ(gone.errorOrNull()->message(), QStringLiteral("找不到要移动的东西"));
}
