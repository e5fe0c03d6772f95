// The novel's trash and the tree's file operations on real novel folders:
// what goes in, what comes back where, and that a hostile index or a link
// in the trash never reaches the writer's files outside the novel.
#include "core/json.h"
#include "projects/store/project_file_manager.h"
#include "novel_files.h"
#include "temp_home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::readAll;

namespace {


// A novel next to a folder of the writer's that is not part of it; the
// outside folder's full content is kept to prove that nothing there moved.
struct TrashNovel {
  test::TempHome home;
  QString root;
  QString outside;
  ProjectFileManager files;

  TrashNovel() {
    root = home.home() + QStringLiteral("/Documents/Pendraleth/长夜行");
    outside = home.home() + QStringLiteral("/私人");
    for (const char* f : {"章节内容/第1章.md", "章节内容/第2章.md", "小说资料/人物.md", "设定/世界.md",
                          ".pendraleth/project.json"}) {
      // Each file's content names its own path, so after a move or restore the content still tells
      // where the file came from.
      home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/") + QString::fromUtf8(f), QByteArray("内容 ") + f);
    }
    home.writeFile(QStringLiteral("私人/日记.md"), "日记");
    home.writeFile(QStringLiteral("私人/子/信.md"), "信");
    // A file in a hidden folder outside the novel, so that the comparison of outside files covers
    // such places too.
    home.writeFile(QStringLiteral(".config/autostart/keep.desktop"), "keep");
  }
  QString at(const QString& rel) const { return root + u'/' + rel; }
  // exists() follows a link and is false when its target is gone; isSymLink() looks at the link
  // itself, so a dangling link still counts as present.
  bool has(const QString& rel) const { return QFileInfo(at(rel)).exists() || QFileInfo(at(rel)).isSymLink(); }
  QString trash() const { return at(QStringLiteral(".pendraleth/trash")); }

  // Every file below the home outside the novel, with its content.
  QMap<QString, QByteArray> outsideFiles() const {
    QMap<QString, QByteArray> out;
    // Hidden is needed to see .config. Links to folders are not entered, since FollowSymlinks is
    // not set, so files are found under their real path.
    QDirIterator it(home.home(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString p = it.next();
      // The slash matters: without it a neighbouring folder whose name merely begins with the
      // novel's name would be left out of the comparison.
      if (p.startsWith(root + u'/')) continue;
      out.insert(p, readAll(p));
    }
    return out;
  }
  // Replaces the whole index without going through the manager, so tests can plant members it
  // would not write itself. Entries planted for one test must therefore go in together. It returns
  // void because ASSERT_TRUE needs that, and a failed one leaves just this helper, not the calling
  // test.
  void writeIndex(const Json& entries) const {
    QDir().mkpath(trash());
    Json doc = Json::object();
    doc["version"] = 2;
    doc["entries"] = entries;
    QFile f(trash() + QStringLiteral("/trash_index.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(dumpJson(doc, 2));
  }
  // Lists the trash anew on each call, so the entry reflects the index as it is now. An unknown
  // name marks the test as failed but returns an empty entry, and the test runs on.
  ProjectTrashEntry entryNamed(const QString& name) const {
    // Held in a variable so that the list outlives the loop even if value() returns a reference
    // into the result.
    const MutationResult<QList<ProjectTrashEntry>> listed = files.listTrash(root);
    for (const ProjectTrashEntry& e : listed.value()) {
      if (e.name == name) return e;
    }
    ADD_FAILURE() << "no trash entry " << name.toStdString();
    return {};
  }
};

}  // namespace

TEST(ProjectTrash, MovesInRecordsAndRestoresBesideATakenPlace) {
  TrashNovel n;
  ASSERT_EQ(n.files.moveToProjectTrash(n.root, QStringLiteral("小说资料/人物.md")).value(),
            QStringLiteral(".pendraleth/trash/人物.md"));
  n.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/小说资料/人物.md"), "新的");
  const QString second = n.files.moveToProjectTrash(n.root, QStringLiteral("小说资料/人物.md")).value();
  // 人物.md is already taken in the trash, so the second one gets thirteen digits and an underscore
  // in front. The time is not fixed here, so the test checks the shape and not the value.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\.pendraleth/trash/\\d{13}_人物\\.md$")).match(second).hasMatch())
      << second.toStdString();
  EXPECT_FALSE(n.has(QStringLiteral("小说资料/人物.md")));

  const Json index = n.files.readTrashIndex(n.root);
  EXPECT_EQ(index.size(), 2u);
  // The key is the name inside the trash, not the former path; that is how two entries with the
  // same former place can exist side by side.
  EXPECT_EQ(index["人物.md"]["original"], "小说资料/人物.md");
  EXPECT_EQ(index["人物.md"]["isDirectory"], false);
  // readTrashIndex gives just the entries, so the version has to be read from the file itself.
  const Json written = *parseJson(readAll(ProjectFileManager::trashIndexFile(n.root)));
  EXPECT_EQ(written["version"], 2);

  // Back beside the file that took the place meanwhile, then numbered on.
  n.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/小说资料/人物.md"), "第三个");
  EXPECT_EQ(n.files.restoreFromProjectTrash(n.root, n.entryNamed(QStringLiteral("人物.md"))).value(),
            QStringLiteral("小说资料/人物 (还原1).md"));
  // The move returned a path relative to the novel; cutting off the trash folder leaves the stored
  // name, which is what the listing uses.
  const QString stamped = second.mid(QStringLiteral(".pendraleth/trash/").size());
  EXPECT_EQ(n.files.restoreFromProjectTrash(n.root, n.entryNamed(stamped)).value(),
            QStringLiteral("小说资料/人物 (还原2).md"));
  // The contents tell the two apart: the file trashed first came back as 还原1 and its replacement
  // as 还原2.
  EXPECT_EQ(readAll(n.at(QStringLiteral("小说资料/人物 (还原1).md"))), "内容 小说资料/人物.md");
  EXPECT_EQ(readAll(n.at(QStringLiteral("小说资料/人物 (还原2).md"))), "新的");
  // A restore also takes the entry's member out of the index, so nothing is left in either place.
  EXPECT_TRUE(n.files.readTrashIndex(n.root).empty());
  EXPECT_TRUE(n.files.listTrash(n.root).value().isEmpty());
}

TEST(ProjectTrash, ListsInOrderAndRestoresHandPlacedEntries) {
  TrashNovel n;
  ASSERT_TRUE(n.files.moveToProjectTrash(n.root, QStringLiteral("设定")).isSuccess());
  // This file and a.md are put in by hand and have no index member, so the listing has to work
  // from the folder and not from the index alone.
  n.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/trash/1734567890123_旧设定.md"), "手放");
  n.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/trash/a.md"), "a");
  // Leftovers of index writing and other temporary files. They must not show up: of everything in
  // the folder, three entries are expected below.
  for (const char* junk : {"trash_index.json.bak", "trash_index.json.tmp", "x.tmp"}) {
    n.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/trash/") + QString::fromUtf8(junk), "");
  }
  const QList<ProjectTrashEntry> list = n.files.listTrash(n.root).value();
  ASSERT_EQ(list.size(), 3);
  // The expected order is the entry with a recorded time, then the one with a stamp in its name,
  // then the plain name.
  EXPECT_EQ(list[0].name, QStringLiteral("设定"));
  EXPECT_TRUE(list[0].isDirectory);
  EXPECT_TRUE(list[0].deletedAt.has_value());
  EXPECT_EQ(list[1].name, QStringLiteral("1734567890123_旧设定.md"));
  EXPECT_TRUE(list[1].formerPath.isEmpty());
  EXPECT_EQ(list[2].name, QStringLiteral("a.md"));
  // With no former place recorded, the entry returns to the top level, and its stamp is dropped:
  // 1734567890123_旧设定.md becomes 旧设定.md.
  EXPECT_EQ(n.files.restoreFromProjectTrash(n.root, list[1]).value(), QStringLiteral("旧设定.md"));

  // A folder whose place is taken: the suffix goes before the last dot of
  // the last segment, or at the end when the dot is in a folder name.
  QDir().mkpath(n.at(QStringLiteral("设定")));
  EXPECT_EQ(n.files.restoreFromProjectTrash(n.root, list[0]).value(), QStringLiteral("设定 (还原1)"));
  EXPECT_EQ(readAll(n.at(QStringLiteral("设定 (还原1)/世界.md"))), "内容 设定/世界.md");

  // Two of the three entries were restored, so a.md is the one that counts; the temporary files
  // add nothing to the number.
  EXPECT_EQ(n.files.emptyTrash(n.root).value(), 1);
  EXPECT_FALSE(QFileInfo::exists(n.trash() + QStringLiteral("/a.md")));
  EXPECT_TRUE(n.files.readTrashIndex(n.root).empty());
}

// A trash folder as earlier versions left it: the tree's index members, a
// file the assistant trashed under "<ms>-<name>" without a member, and a
// pruned version under "<µs>_<name>" with its ".meta.json". All are listed;
// each comes back under its own name; the next moves keep the old members,
// and a pruned version now goes into the same index.
TEST(ProjectTrash, EntriesOfEarlierVersionsStillReadAfterTheMerge) {
  TrashNovel n;
  // Relative to the temporary home and not to the novel, because writeFile resolves its path
  // there.
  const QString in = QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/trash/");
  n.home.writeFile(in + QStringLiteral("人物.md"), "旧人物");
  n.home.writeFile(in + QStringLiteral("1734567890123-第3章.md"), "助手删的");
  n.home.writeFile(in + QStringLiteral("1767225600000123_v_1767225600001.md"), "旧版本");
  n.home.writeFile(in + QStringLiteral("1767225600000123_v_1767225600001.md.meta.json"), "{}");
  // Gives a member to 人物.md alone; the other files have to be listed without one.
  n.writeIndex(Json{{"人物.md", {{"original", "小说资料/人物.md"}, {"isDirectory", false}, {"deletedAt", "2026-01-01T10:00:00.000"}}}});

  // Both separators are understood: thirteen digits and a dash are cut from the first name,
  // sixteen digits and an underscore from the second. Just the leading stamp goes, so the digits
  // in v_1767225600001.md survive.
  struct Case {
    const char* stored;
    const char* former;
    const char* restored;
  } cases[] = {
      {"1734567890123-第3章.md", "", "第3章.md"},
      {"1767225600000123_v_1767225600001.md", "", "v_1767225600001.md"},
  };
  // The four are 人物.md, the two stamped files and the .meta.json, which counts as an entry of its
  // own.
  ASSERT_EQ(n.files.listTrash(n.root).value().size(), 4);
  EXPECT_EQ(n.entryNamed(QStringLiteral("人物.md")).formerPath, QStringLiteral("小说资料/人物.md"));
  for (const Case& c : cases) {
    const ProjectTrashEntry e = n.entryNamed(QString::fromUtf8(c.stored));
    EXPECT_EQ(e.formerPath, QString::fromUtf8(c.former)) << c.stored;
    EXPECT_EQ(n.files.restoreFromProjectTrash(n.root, e).value(), QString::fromUtf8(c.restored)) << c.stored;
  }
  EXPECT_EQ(readAll(n.at(QStringLiteral("第3章.md"))), "助手删的");

  ASSERT_TRUE(n.files.moveToProjectTrash(n.root, QStringLiteral("章节内容/第1章.md")).isSuccess());
  const QString version = n.at(QStringLiteral(".pendraleth/versions/asset_worldRules/v_1.md"));
  n.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/versions/asset_worldRules/v_1.md"), "版本一");
  // Unlike moveToProjectTrash, this call takes and returns full paths, and it accepts a file below
  // .pendraleth, which the tree's own move refuses.
  EXPECT_EQ(n.files.moveFileToProjectTrash(n.root, version).value(), n.trash() + QStringLiteral("/v_1.md"));
  EXPECT_FALSE(QFileInfo::exists(version));
  // The former place is kept in the index now, so no side file may appear next to the version.
  EXPECT_FALSE(QFileInfo::exists(n.trash() + QStringLiteral("/v_1.md.meta.json")));
  const Json index = n.files.readTrashIndex(n.root);
  // The member planted at the start must survive both rewrites of the index.
  EXPECT_EQ(index["人物.md"]["original"], "小说资料/人物.md");
  EXPECT_EQ(index["第1章.md"]["original"], "章节内容/第1章.md");
  EXPECT_EQ(index["v_1.md"]["original"], ".pendraleth/versions/asset_worldRules/v_1.md");
  EXPECT_EQ((*parseJson(readAll(ProjectFileManager::trashIndexFile(n.root))))["version"], 2);
  // The version has already been moved, so a second move finds no source and has to report that.
  EXPECT_TRUE(n.files.moveFileToProjectTrash(n.root, version).isFailure());
}

TEST(ProjectTrash, DamagedIndexListsWithoutPlacesAndIsReplaced) {
  TrashNovel n;
  ASSERT_TRUE(n.files.moveToProjectTrash(n.root, QStringLiteral("章节内容/第1章.md")).isSuccess());
  // Damage at four depths: not JSON, a wrong top level, entries that are no object, and a member
  // that is no object. In each case the file still lies in the trash and must be listed, just
  // without a place or a time.
  for (const QByteArray& damaged : {QByteArray("{不是 json"), QByteArray("[1,2]"), QByteArray("{\"entries\": 5}"),
                                    QByteArray("{\"entries\": {\"第1章.md\": \"x\"}}")}) {
    QFile f(ProjectFileManager::trashIndexFile(n.root));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
    f.close();
    const QList<ProjectTrashEntry> list = n.files.listTrash(n.root).value();
    ASSERT_EQ(list.size(), 1) << damaged.constData();
    EXPECT_TRUE(list[0].formerPath.isEmpty());
    EXPECT_FALSE(list[0].deletedAt.has_value());
  }
  // The next move writes a sound index again. The unusable member for 第1章.md is not carried over,
  // so one member remains although two files lie in the trash.
  ASSERT_TRUE(n.files.moveToProjectTrash(n.root, QStringLiteral("章节内容/第2章.md")).isSuccess());
  const Json index = n.files.readTrashIndex(n.root);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.begin().key(), "第2章.md");
}

// The index comes with the novel folder (packages, sync, copies): every
// former place that leads out of the novel or into a hidden folder brings
// the entry back at the top level, and the writer's outside files stay as
// they were.
TEST(ProjectTrash, HostileFormerPlacesStayInsideTheNovel) {
  TrashNovel n;
  // Makes 外链 a path inside the novel that ends outside it, for the cases x5 and x6.
  QFile::link(n.outside, n.at(QStringLiteral("外链")));
  const QMap<QString, QByteArray> before = n.outsideFiles();
  // A former place that cannot be used is no error: the restore succeeds and the file lands at the
  // top level under its stored name. x9 differs, because its place is valid once the backslashes
  // are read as slashes, so it goes back to 章节内容/第9章.md.
  struct Case {
    const char* stored;
    const char* original;
    const char* restored;
  } cases[] = {
      {"x.desktop", "../../.config/autostart/x.desktop", "x.desktop"},
      {"x2.md", "/tmp/escape/x.md", "x2.md"},
      {"x3.md", ".pendraleth/project.json", "x3.md"},
      {"x4.md", ".git/hooks/pre-commit", "x4.md"},
      {"x5.md", "外链/x.md", "x5.md"},        // a link in the novel leading out
      {"x6.md", "外链/子/信.md", "x6.md"},    // would land over an outside file
      {"x7.md", "章节内容/../../x.md", "x7.md"},
      {"x8.md", "C:/Windows/x.md", "x8.md"},
      {"x9.md", "章节内容\\第9章.md", "章节内容/第9章.md"},  // backslashes of another system
  };
  Json entries = Json::object();
  for (const Case& c : cases) {
    n.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/trash/") + QString::fromUtf8(c.stored),
                     "来自回收站");
    entries[c.stored] = Json{{"original", c.original}, {"isDirectory", false}, {"deletedAt", "2026-01-01T10:00:00"}};
  }
  // Written once after the loop, since each call replaces the whole index.
  n.writeIndex(entries);
  for (const Case& c : cases) {
    const MutationResult<QString> restored =
        n.files.restoreFromProjectTrash(n.root, n.entryNamed(QString::fromUtf8(c.stored)));
    ASSERT_TRUE(restored.isSuccess()) << c.original;
    EXPECT_EQ(restored.value(), QString::fromUtf8(c.restored)) << c.original;
    EXPECT_EQ(readAll(n.at(restored.value())), "来自回收站") << c.original;
  }
  // Paths and contents are both compared, so a file added, lost or overwritten would show, such as
  // 信.md in the case x6.
  EXPECT_EQ(n.outsideFiles(), before);
  EXPECT_FALSE(QFileInfo::exists(n.home.home() + QStringLiteral("/.config/autostart/x.desktop")));
  // This file lies inside the novel, where the comparison above does not look, so the case x3
  // needs its own check.
  EXPECT_EQ(readAll(n.at(QStringLiteral(".pendraleth/project.json"))), "内容 .pendraleth/project.json");
}

TEST(ProjectTrash, LinksInTheTrashGoAsLinks) {
  TrashNovel n;
  // Nothing has been trashed yet, so the folder must be made before links can be put into it.
  QDir().mkpath(n.trash());
  QFile::link(n.outside, n.trash() + QStringLiteral("/文件夹链接"));
  QFile::link(n.outside + QStringLiteral("/日记.md"), n.trash() + QStringLiteral("/文件链接.md"));
  QFile::link(n.outside, n.trash() + QStringLiteral("/还原的链接"));
  const QMap<QString, QByteArray> before = n.outsideFiles();
  // Guards the comparisons below: two empty snapshots would be equal too and prove nothing.
  ASSERT_TRUE(before.contains(n.outside + QStringLiteral("/日记.md")));

  const ProjectTrashEntry folderLink = n.entryNamed(QStringLiteral("文件夹链接"));
  // A link to a folder is not reported as a folder. Treating it as one could make a delete descend
  // into the target and remove the writer's files.
  EXPECT_FALSE(folderLink.isDirectory);
  ASSERT_TRUE(n.files.deleteTrashEntry(n.root, folderLink).isSuccess());
  EXPECT_FALSE(QFileInfo(n.trash() + QStringLiteral("/文件夹链接")).isSymLink());
  EXPECT_EQ(n.outsideFiles(), before);

  // Restored as the link it is, beside the novel's files.
  EXPECT_EQ(n.files.restoreFromProjectTrash(n.root, n.entryNamed(QStringLiteral("还原的链接"))).value(),
            QStringLiteral("还原的链接"));
  EXPECT_TRUE(QFileInfo(n.at(QStringLiteral("还原的链接"))).isSymLink());

  // One link was deleted and one restored, so the link to the diary is the one left. Emptying
  // removes the link and leaves the diary itself, as the checks below confirm.
  EXPECT_EQ(n.files.emptyTrash(n.root).value(), 1);
  EXPECT_EQ(n.outsideFiles(), before);
  EXPECT_TRUE(QFileInfo::exists(n.outside + QStringLiteral("/日记.md")));
}

TEST(ProjectTrash, RefusesATrashFolderThatIsALink) {
  TrashNovel n;
  QDir().mkpath(n.at(QStringLiteral(".pendraleth")));
  // Here the trash folder itself is the link, so any operation that followed it would work
  // directly on the writer's outside folder.
  QFile::link(n.outside, n.trash());
  const QMap<QString, QByteArray> before = n.outsideFiles();
  EXPECT_TRUE(n.files.listTrash(n.root).isFailure());
  EXPECT_TRUE(n.files.emptyTrash(n.root).isFailure());
  // Built by hand, because the listing is refused. The name matches a real file in the outside
  // folder, so a delete or restore through the link would hit the diary.
  ProjectTrashEntry diary;
  diary.name = QStringLiteral("日记.md");
  EXPECT_TRUE(n.files.deleteTrashEntry(n.root, diary).isFailure());
  EXPECT_TRUE(n.files.restoreFromProjectTrash(n.root, diary).isFailure());
  EXPECT_TRUE(n.files.moveToProjectTrash(n.root, QStringLiteral("章节内容/第1章.md")).isFailure());
  // The refusal has to come before the source is touched; otherwise the chapter would be gone
  // without being in the trash.
  EXPECT_TRUE(n.has(QStringLiteral("章节内容/第1章.md")));
  n.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/.pendraleth/versions/k/v_2.md"), "版本二");
  EXPECT_TRUE(n.files.moveFileToProjectTrash(n.root, n.at(QStringLiteral(".pendraleth/versions/k/v_2.md"))).isFailure());
  EXPECT_TRUE(n.has(QStringLiteral(".pendraleth/versions/k/v_2.md")));
  EXPECT_EQ(n.outsideFiles(), before);

  // Names that are not one plain entry of the trash never reach the disk.
  QFile::remove(n.trash());
  // Joined to the trash path, these would mean .pendraleth itself, a folder beside the trash, the
  // index file and the trash folder itself.
  for (const char* bad : {"..", "../章节内容", "trash_index.json", ""}) {
    ProjectTrashEntry e;
    e.name = QString::fromUtf8(bad);
    EXPECT_TRUE(n.files.deleteTrashEntry(n.root, e).isFailure()) << bad;
  }
  EXPECT_TRUE(n.has(QStringLiteral("章节内容/第1章.md")));
  // Hidden entries are never trashed from the tree.
  EXPECT_TRUE(n.files.moveToProjectTrash(n.root, QStringLiteral(".pendraleth")).isFailure());
  EXPECT_TRUE(n.has(QStringLiteral(".pendraleth/project.json")));
}

TEST(FileTreeOperations, CreateAndRenameOnARealNovel) {
  TrashNovel n;
  const QString bad = QStringLiteral("文件名里不能用反斜杠、斜杠或 .. 这类符号，换一个");
  // A name without an extension gets .md, and the new file starts with the name as its heading.
  EXPECT_EQ(n.files.createProjectFileNow(QStringLiteral("大纲"), QString(), n.root).value(), QStringLiteral("大纲.md"));
  EXPECT_EQ(readAll(n.at(QStringLiteral("大纲.md"))), QByteArray("# 大纲\n\n"));
  // .MD already counts as the extension, so nothing is added, and it is left out of the heading:
  // 备注.MD gives "# 备注".
  EXPECT_EQ(n.files.createProjectFileNow(QStringLiteral("备注.MD"), QStringLiteral("小说资料"), n.root).value(),
            QStringLiteral("小说资料/备注.MD"));
  EXPECT_EQ(readAll(n.at(QStringLiteral("小说资料/备注.MD"))), QByteArray("# 备注\n\n"));
  EXPECT_EQ(n.files.createProjectFolderNow(QStringLiteral("卷二"), QString(), n.root).value(), QStringLiteral("卷二"));
  EXPECT_TRUE(QFileInfo(n.at(QStringLiteral("卷二"))).isDir());
  // Parent folders that do not exist yet are created along the way.
  EXPECT_EQ(n.files.createProjectFileNow(QStringLiteral("新"), QStringLiteral("不存在/更深"), n.root).value(),
            QStringLiteral("不存在/更深/新.md"));

  // The calls run while the array is being filled, from top to bottom, so they rely on the
  // creations above: 大纲.md and 卷二 must exist by now for the cases of a taken name. The loop
  // afterwards just compares stored results.
  struct Refusal {
    const char* what;
    MutationResult<QString> result;
    QString message;
  } refusals[] = {
      {"a/b", n.files.createProjectFileNow(QStringLiteral("a/b"), QString(), n.root), bad},
      {"第1章?", n.files.createProjectFileNow(QStringLiteral("第1章?"), QString(), n.root), bad},
      {"folder ..", n.files.createProjectFolderNow(QStringLiteral(".."), QString(), n.root), bad},
      {"taken file", n.files.createProjectFileNow(QStringLiteral("大纲"), QString(), n.root),
       QStringLiteral("已经有同名文件了")},
      {"taken folder", n.files.createProjectFolderNow(QStringLiteral("卷二"), QString(), n.root),
       QStringLiteral("已经有同名文件夹了")},
      {"into .pendraleth", n.files.createProjectFileNow(QStringLiteral("x"), QStringLiteral(".pendraleth"), n.root),
       QStringLiteral("隐藏的文件和文件夹不能移动，也不能移进去")},
      {"blank rename", n.files.renameProjectEntryNow(QStringLiteral("  "), n.root, QStringLiteral("大纲.md")),
       QStringLiteral("名字不能为空")},
      {"missing", n.files.renameProjectEntryNow(QStringLiteral("b"), n.root, QStringLiteral("没有.md")),
       QStringLiteral("找不到要改名的东西")},
      {"rename taken", n.files.renameProjectEntryNow(QStringLiteral("第2章.md"), n.root, QStringLiteral("章节内容/第1章.md")),
       QStringLiteral("已经有同名的了")},
      {"rename slash", n.files.renameProjectEntryNow(QStringLiteral("../x"), n.root, QStringLiteral("大纲.md")), bad},
      {"rename .git", n.files.renameProjectEntryNow(QStringLiteral("x"), n.root, QStringLiteral(".pendraleth")),
       QStringLiteral("隐藏的文件和文件夹不能移动，也不能移进去")},
  };
  for (const Refusal& r : refusals) {
    // Must stop the test on success, because the next line reads the error through a pointer that
    // may then be null.
    ASSERT_TRUE(r.result.isFailure()) << r.what;
    EXPECT_EQ(r.result.errorOrNull()->message(), r.message) << r.what;
  }
  // The blanks around the new name are trimmed, but unlike creation, a rename adds no extension:
  // 第1章.md becomes 第一章.
  EXPECT_EQ(n.files.renameProjectEntryNow(QStringLiteral(" 第一章 "), n.root, QStringLiteral("章节内容/第1章.md")).value(),
            QStringLiteral("章节内容/第一章"));
  EXPECT_EQ(readAll(n.at(QStringLiteral("章节内容/第一章"))), "内容 章节内容/第1章.md");
}

TEST(FileTreeOperations, CreateRefusesAFolderLinkLeadingOut) {
  TrashNovel n;
  // The first call below aims at the link itself, the second at 外链/子, a real folder behind it, so
  // the check has to cover links further up the path as well.
  QFile::link(n.outside, n.at(QStringLiteral("外链")));
  const QMap<QString, QByteArray> before = n.outsideFiles();
  EXPECT_TRUE(n.files.createProjectFileNow(QStringLiteral("x"), QStringLiteral("外链"), n.root).isFailure());
  EXPECT_TRUE(n.files.createProjectFolderNow(QStringLiteral("y"), QStringLiteral("外链/子"), n.root).isFailure());
  EXPECT_EQ(n.outsideFiles(), before);
}

