/*
 * Exercises the novel shelf on real folders in a temporary home: names, the recycle bin,
 * restoring, renaming and the reveal helper. ShelfWorld builds novels on disk and hands out a
 * NovelShelf with a fixed clock and no waiting, while its moves stay real. The tests act through
 * the shelf and then look at the disk again, because the state of the files is what has to be
 * right. Some plant links that lead out of the works root and check that what lies behind them is
 * untouched.
 */
#include "library/novel_shelf.h"

#include "core/json.h"
#include "projects/store/novel_file_check.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// gtest builds a new fixture object for each test, so each gets its own home. root() and the
// Documents/Pendraleth/ prefix given to writeFile have to name the same folder, one as an absolute
// path and one relative to the home.
class ShelfWorld : public ::testing::Test {
 protected:
  QString root() const { return home.documents() + QStringLiteral("/Pendraleth"); }
  QString bin() const { return novelRecycleBinPath(root()); }
  // The novel has one visible chapter and one Markdown file in the hidden folder, so a count that
  // wrongly includes the latter gives 2. The extra key in the record shows whether a rewrite keeps
  // what it does not know.
  QString novel(const QString& name, bool withRecord = true) const {
    const QString folder = root() + u'/' + name;
    home.writeFile(QStringLiteral("Documents/Pendraleth/") + name + QStringLiteral("/章节内容/第1章.md"), "夜");
    home.writeFile(QStringLiteral("Documents/Pendraleth/") + name + QStringLiteral("/.pendraleth/notes.md"), "藏");
    if (withRecord)
      home.writeFile(QStringLiteral("Documents/Pendraleth/") + name + QStringLiteral("/.pendraleth/project.json"),
                     QStringLiteral(R"({"id":"p","name":"%1","directoryPath":"%2","projectBrief":{"title":"%1","revision":0},"extra":1})")
                         .arg(name, folder)
                         .toUtf8());
    return folder;
  }
  Json record(const QString& folder) const {
    QFile f(folder + QStringLiteral("/.pendraleth/project.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return parseJson(f.readAll()).value_or(Json());
  }
  NovelShelf shelf() const {
    NovelShelf::Options o;
    o.nowMillis = [] { return qint64(1734567890123); };
    o.sleep = [](std::chrono::milliseconds) {};
    return NovelShelf(o);
  }
  test::TempHome home;
};

}  // namespace

TEST(NovelNames, RefusesNamesTheShelfCouldNotShowOrTheDiskCouldNotHold) {
  const QString bad[] = {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral(".隐藏"),
                         QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("a:b"), QStringLiteral("a*b"),
                         QStringLiteral("a?b"), QStringLiteral("a\"b"), QStringLiteral("a<b"), QStringLiteral("a|b"),
                         QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a\tb"),
                         QString(86, u'字')};  // 258 bytes
  for (const QString& n : bad) EXPECT_TRUE(novelNameProblem(n).has_value()) << n.toStdString();
  for (const QString& n : {QStringLiteral("长夜"), QStringLiteral("卷一.终稿"), QString(85, u'字')})
    EXPECT_FALSE(novelNameProblem(n).has_value()) << n.toStdString();
  // A 13-digit millisecond stamp and its underscore are taken off. Nine digits are not a stamp and
  // stay part of the name.
  EXPECT_EQ(originalNovelName(QStringLiteral("1734567890123_我的小说")), QStringLiteral("我的小说"));
  EXPECT_EQ(originalNovelName(QStringLiteral("123456789_我的小说")), QStringLiteral("123456789_我的小说"));
}

// Name clashes are solved differently in the two directions. Going into the bin, the entry gets a
// time stamp in front, which its display name hides again; coming out, the novel gets a numbered
// suffix that becomes part of its name.
TEST_F(ShelfWorld, MoveListRestoreUnderFreeNames) {
  const NovelShelf s = shelf();
  const QString first = novel(QStringLiteral("我的小说"));
  auto moved = s.moveNovelToRecycleBin(first, root());
  ASSERT_TRUE(moved.isSuccess()) << moved.errorOrNull()->message().toStdString();
  EXPECT_EQ(moved.value(), bin() + QStringLiteral("/我的小说"));
  // A second novel of the same name gets the millisecond stamp.
  novel(QStringLiteral("我的小说"));
  moved = s.moveNovelToRecycleBin(first, root());
  ASSERT_TRUE(moved.isSuccess());
  EXPECT_EQ(moved.value(), bin() + QStringLiteral("/1734567890123_我的小说"));
  home.writeFile(QStringLiteral("Documents/Pendraleth/.回收站/123456789_零散.md"), "x");

  auto listed = s.listRecycleBin(root());
  ASSERT_TRUE(listed.isSuccess());
  ASSERT_EQ(listed.value().size(), 3);
  // Even the loose file without a 13-digit stamp has a deletion time, so the stamp in the name
  // can't be the sole source of it.
  for (const auto& e : listed.value()) EXPECT_TRUE(e.deletedAt.has_value()) << e.entryName.toStdString();
  const auto stamped = std::find_if(listed.value().begin(), listed.value().end(),
                                    [](const auto& e) { return e.entryName.startsWith(QStringLiteral("1734")); });
  const auto loose = std::find_if(listed.value().begin(), listed.value().end(),
                                  [](const auto& e) { return e.entryName.startsWith(QStringLiteral("123456789_")); });
  EXPECT_EQ(stamped->displayName, QStringLiteral("我的小说"));
  EXPECT_EQ(stamped->markdownCount, 1);  // the hidden folder's notes do not count
  EXPECT_EQ(loose->displayName, QStringLiteral("123456789_零散.md"));
  EXPECT_EQ(loose->markdownCount, 1);

  // Restoring beside 我的小说 and 我的小说（已还原 1） gives （已还原 2）.
  novel(QStringLiteral("我的小说"));
  QDir().mkpath(root() + QStringLiteral("/我的小说（已还原 1）"));
  auto restored = s.restoreFromRecycleBin(bin() + QStringLiteral("/1734567890123_我的小说"), root());
  ASSERT_TRUE(restored.isSuccess()) << restored.errorOrNull()->message().toStdString();
  // The result pairs the new name with the new folder. The record has to take the new name both at
  // the top and in the brief, or it would disagree with the folder.
  EXPECT_EQ(restored.value().first, QStringLiteral("我的小说（已还原 2）"));
  const Json rec = record(restored.value().second);
  EXPECT_EQ(rec["name"], "我的小说（已还原 2）");
  EXPECT_EQ(rec["projectBrief"]["title"], "我的小说（已还原 2）");
  EXPECT_EQ(rec["extra"], 1);
  EXPECT_EQ(s.restoreFromRecycleBin(bin() + QStringLiteral("/没有"), root()).errorOrNull()->message().contains(QStringLiteral("回收站里已经没有它了")), true);
  // A dotted name takes the suffix before its last dot.
  QDir().mkpath(root() + QStringLiteral("/卷一.终稿"));
  EXPECT_EQ(s.freeRestorePath(root(), QStringLiteral("卷一.终稿")).value(), root() + QStringLiteral("/卷一（已还原 1）.终稿"));

  auto emptied = s.emptyRecycleBin(root());
  ASSERT_TRUE(emptied.isSuccess());
  // Three entries were listed and one was restored, so 3 - 1 = 2 are left to remove: the unstamped
  // novel and the loose file.
  EXPECT_EQ(emptied.value(), 2);
  EXPECT_TRUE(s.listRecycleBin(root()).value().isEmpty());
}

TEST_F(ShelfWorld, EveryBinOperationRefusesPathsOutsideTheBin) {
  const NovelShelf s = shelf();
  const QString outside = novel(QStringLiteral("长夜"));
  QDir().mkpath(bin());
  // These are a novel on the shelf, the bin itself, a sibling whose name merely begins like the
  // bin's, and a path that climbs out with "..". A plain prefix comparison would accept the last
  // three, so paths have to be resolved and compared by whole components.
  const QString refused[] = {outside, bin(), root() + QStringLiteral("/.回收站x/a"), bin() + QStringLiteral("/../长夜")};
  for (const QString& p : refused) {
    EXPECT_TRUE(s.deleteFromRecycleBin(p, root()).errorOrNull()->message().contains(QStringLiteral("只允许操作回收站里的东西"))) << p.toStdString();
    EXPECT_TRUE(s.restoreFromRecycleBin(p, root()).isFailure()) << p.toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/章节内容/第1章.md")));
}

TEST_F(ShelfWorld, LinksInTheBinAreRemovedAsLinksAndNeverFollowed) {
  const NovelShelf s = shelf();
  // A folder with known content outside the works root.
  const QString outside = home.writeFile(QStringLiteral("外面/珍贵/第1章.md"), "别删我");
  const QString outsideFolder = QFileInfo(outside).absolutePath();
  QDir().mkpath(bin() + QStringLiteral("/旧书"));
  // One link lies directly in the bin and one inside a folder there, so that deleting a single
  // entry and emptying the bin both meet a link. Following either would delete the chapter
  // outside.
  ASSERT_TRUE(QFile::link(outsideFolder, bin() + QStringLiteral("/链接书")));
  ASSERT_TRUE(QFile::link(outsideFolder, bin() + QStringLiteral("/旧书/里面的链接")));
  home.writeFile(QStringLiteral("Documents/Pendraleth/.回收站/旧书/第2章.md"), "旧");

  auto listed = s.listRecycleBin(root());
  ASSERT_TRUE(listed.isSuccess());
  for (const auto& e : listed.value())
    if (e.entryName == u"链接书") {
      // A link to a folder is not listed as a folder, in keeping with its removal as a single
      // entry.
      EXPECT_FALSE(e.isFolder);
    }

  // "永久删除" of the link, then "清空回收站" with a link inside a folder.
  ASSERT_TRUE(s.deleteFromRecycleBin(bin() + QStringLiteral("/链接书"), root()).isSuccess());
  EXPECT_FALSE(QFileInfo(bin() + QStringLiteral("/链接书")).isSymLink());
  ASSERT_TRUE(QFile::link(outsideFolder, bin() + QStringLiteral("/又一个链接")));
  auto emptied = s.emptyRecycleBin(root());
  ASSERT_TRUE(emptied.isSuccess()) << emptied.errorOrNull()->message().toStdString();
  EXPECT_TRUE(QDir(bin()).isEmpty());
  QFile kept(outside);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("别删我"));
  EXPECT_EQ(QDir(outsideFolder).entryList(QDir::Files).size(), 1);

  // A path through a link that leads out of the bin is refused too.
  ASSERT_TRUE(QFile::link(outsideFolder, bin() + QStringLiteral("/门")));
  // By its text this path is inside the bin; the place it resolves to is not.
  EXPECT_TRUE(s.deleteFromRecycleBin(bin() + QStringLiteral("/门/第1章.md"), root()).isFailure());
  EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(ShelfWorld, ABinThatIsItselfALinkIsRefused) {
  const NovelShelf s = shelf();
  const QString outside = home.writeFile(QStringLiteral("外面/别处/第1章.md"), "别删我");
  QDir().mkpath(root());
  // The link takes the bin's place, so root is made first and the bin is not. Paths below it now
  // lead to the outside folder, which is why listing is refused along with moving and deleting.
  ASSERT_TRUE(QFile::link(QFileInfo(outside).absolutePath(), bin()));
  EXPECT_TRUE(s.listRecycleBin(root()).isFailure());
  EXPECT_TRUE(s.emptyRecycleBin(root()).isFailure());
  EXPECT_TRUE(s.deleteFromRecycleBin(bin() + QStringLiteral("/第1章.md"), root()).isFailure());
  EXPECT_TRUE(s.moveNovelToRecycleBin(novel(QStringLiteral("长夜")), root()).isFailure());
  EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(ShelfWorld, RenameMovesTheFolderAndRewritesTheRecord) {
  const NovelShelf s = shelf();
  const QString folder = novel(QStringLiteral("长夜"));
  novel(QStringLiteral("白昼"));
  // The new name is trimmed before it is compared. What remains is the current name, so the call
  // succeeds with the same path and the novel's own folder is not taken for a clash.
  EXPECT_EQ(s.renameNovel(folder, QStringLiteral("  长夜  ")).value(), folder);
  EXPECT_TRUE(s.renameNovel(folder, QStringLiteral("白昼")).errorOrNull()->message().contains(QStringLiteral("已经有同名文件夹了")));
  EXPECT_TRUE(s.renameNovel(folder, QStringLiteral(".藏起来")).isFailure());
  EXPECT_TRUE(s.renameNovel(root() + QStringLiteral("/没有"), QStringLiteral("新")).errorOrNull()->message().contains(QStringLiteral("找不到这本小说")));
  auto renamed = s.renameNovel(folder, QStringLiteral("长夜未央"));
  ASSERT_TRUE(renamed.isSuccess());
  EXPECT_EQ(renamed.value(), root() + QStringLiteral("/长夜未央"));
  EXPECT_FALSE(QFileInfo::exists(folder));
  const Json rec = record(renamed.value());
  EXPECT_EQ(rec["name"], "长夜未央");
  EXPECT_EQ(rec["directoryPath"], toStd(renamed.value()));
  EXPECT_EQ(rec["projectBrief"]["title"], "长夜未央");
  EXPECT_EQ(rec.begin().key(), "id");  // keys keep their order
  // Linux names are case-sensitive: a change of case is a real rename.
  const QString latin = novel(QStringLiteral("night"), false);
  // This novel was built without a record, so it also shows that a missing project.json does not
  // stop a rename.
  auto cased = s.renameNovel(latin, QStringLiteral("Night"));
  ASSERT_TRUE(cased.isSuccess());
  EXPECT_EQ(cased.value(), root() + QStringLiteral("/Night"));
  EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/Night/章节内容/第1章.md")));
}

// A novel whose record lies behind a link out of it: the rename would write
// the file behind the link (and leave a .bak beside it). It is refused with
// the open's line before anything moves, and the outside bytes stay.
TEST_F(ShelfWorld, RenameRefusesARecordBehindALinkOutOfTheNovel) {
  // Either the whole hidden folder is a link or just the record in it. linkName is the path,
  // relative to the novel, that the message has to quote.
  const struct {
    const char* name;
    bool linkWholeFolder;  // the hidden folder itself, else only project.json
    const char16_t* linkName;
  } cases[] = {{"folder", true, u".pendraleth"}, {"record", false, u".pendraleth/project.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString title = QStringLiteral("链出") + QString::fromLatin1(c.name);
    const QString folder = novel(title);
    const QString outside = home.home() + QStringLiteral("/别处/") + QString::fromLatin1(c.name);
    ASSERT_TRUE(QDir().mkpath(outside));
    const QByteArray outsideRecord = R"({"id":"别处","name":"别处的书","createdAt":"2024-01-01T00:00:00.000","updatedAt":"2024-01-01T00:00:00.000"})";
    home.writeFile(outside.mid(home.home().size() + 1) + QStringLiteral("/project.json"), outsideRecord);
    const QString hidden = folder + QStringLiteral("/.pendraleth");
    if (c.linkWholeFolder) {
      ASSERT_TRUE(QDir(hidden).removeRecursively());
      ASSERT_TRUE(QFile::link(outside, hidden));
    } else {
      ASSERT_TRUE(QFile::remove(hidden + QStringLiteral("/project.json")));
      ASSERT_TRUE(QFile::link(outside + QStringLiteral("/project.json"), hidden + QStringLiteral("/project.json")));
    }
    // The expected text comes from the check itself, so rename and open can't drift apart in what
    // they tell the writer.
    const std::optional<QString> openLine = novelLinkedOutRefusal(folder);
    ASSERT_TRUE(openLine.has_value());
    const auto renamed = shelf().renameNovel(folder, title + QStringLiteral("新"));
    ASSERT_TRUE(renamed.isFailure());
    EXPECT_EQ(renamed.errorOrNull()->message(), *openLine);
    EXPECT_TRUE(renamed.errorOrNull()->message().startsWith(QStringLiteral("「") + QString::fromUtf16(c.linkName) +
                                                             QStringLiteral("」是指向小说文件夹外的链接")))
        << renamed.errorOrNull()->message().toStdString();
    // Nothing moved, nothing written outside.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/章节内容/第1章.md")));
    EXPECT_FALSE(QFileInfo::exists(root() + u'/' + title + QStringLiteral("新")));
    QFile f(outside + QStringLiteral("/project.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), outsideRecord);
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/project.json.bak")));
    // The same holds for the rewrite a restore under a new name makes.
    EXPECT_TRUE(shelf().rewriteProjectJson(folder, QStringLiteral("另一个")).isFailure());
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), outsideRecord);
  }
}

// A move that fails with EBUSY is tried again after a wait of 120 ms and given up after the fifth
// try. The injected sleep checks the length without waiting, and the injected rename just counts
// and fails.
TEST_F(ShelfWorld, AMoveThatKeepsFailingIsTriedFiveTimes) {
  int tries = 0;
  NovelShelf::Options o;
  o.sleep = [](std::chrono::milliseconds d) { EXPECT_EQ(d.count(), 120); };
  o.rename = [&tries](const QString&, const QString&) {
    ++tries;
    errno = EBUSY;
    return false;
  };
  const NovelShelf s(o);
  EXPECT_TRUE(s.moveNovelToRecycleBin(novel(QStringLiteral("长夜")), root()).isFailure());
  EXPECT_EQ(tries, 5);
}

// An empty optional from the revealer means success and is passed on. With no revealer there is
// nothing to call, so the caller gets a message it can show.
TEST(Reveal, GoesThroughTheRevealerWithTheJoinedPath) {
  QString seen;
  const PathRevealFunction reveal = [&seen](const QString& p) -> std::optional<QString> {
    seen = p;
    return std::nullopt;
  };
  EXPECT_FALSE(revealProjectPath(reveal, QStringLiteral("/w"), QStringLiteral(".回收站")).has_value());
  EXPECT_EQ(seen, QStringLiteral("/w/.回收站"));
  EXPECT_EQ(*revealProjectPath({}, QStringLiteral("/w")), QStringLiteral("当前平台暂不支持在文件管理器中显示。"));
}
