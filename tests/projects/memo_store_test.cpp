// The memo board on a real memos.json: defaults, the one-time migration of
// an older per-novel file, tolerant and strict reading, the operations of
// the panel, and an unreadable file that a change never destroys.
#include "core/json.h"
#include "projects/store/memo_store.h"
#include "novel_files.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::readAll;

namespace {


// Each test builds one of these, so it works on its own temporary home. The order of the fields
// matters: members are initialised as declared, and path and works are both computed from home.
struct MemoHome {
  test::TempHome home;
  QString path = home.appSupport() + QStringLiteral("/memos.json");
  QString works = home.documents() + QStringLiteral("/Pendraleth");
  // The assertion sits in a void helper, so a failed write marks the test as failed and leaves
  // only this function; the caller carries on.
  void writeBoard(const QByteArray& text) const { ASSERT_TRUE(test::putFile(path, text)); }
  QStringList groupNames(const MemoStore& s) const {
    QStringList out;
    for (const MemoGroup& g : s.groups()) out << g.name;
    return out;
  }
};

const QStringList kDefaults{QStringLiteral("灵感"), QStringLiteral("纲要"), QStringLiteral("技巧"), QStringLiteral("思考")};

}  // namespace

TEST(MemoStore, StartsWithTheDefaultGroupsAndWritesOnlyOnAChange) {
  MemoHome h;
  MemoStore store(h.path, h.works);
  QSignalSpy changed(&store, &MemoStore::changed);
  store.load();
  EXPECT_EQ(h.groupNames(store), kDefaults);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(QFileInfo::exists(h.path));
  // kAllGroups is not a group of the board, so the new memo has to land in the first real one.
  // This is also the first change, and so the first time the file appears on disk.
  const std::optional<Memo> m = store.createMemo(QString::fromLatin1(MemoStore::kAllGroups));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->groupId, store.groups().first().id);
  EXPECT_EQ(m->id.size(), 12);
  const Json doc = *parseJson(readAll(h.path));
  // Comparing vectors checks the order of the keys as well as their presence.
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "groups", "cards", "railCollapsed"}));
}

TEST(MemoStore, MigratesTheNewestNovelFileOnce) {
  MemoHome h;
  const QString older = h.home.writeFile(QStringLiteral("Documents/Pendraleth/旧书/.pendraleth/memos.json"),
                                         "{\"version\":1,\"groups\":[{\"id\":\"g1\",\"name\":\"旧\"}],\"cards\":[]}");
  const QByteArray newerText = "{\"version\":1,\"groups\":[{\"id\":\"g2\",\"name\":\"新\"}],\"cards\":[]}";
  const QString newer = h.home.writeFile(QStringLiteral("Documents/Pendraleth/新书/.pendraleth/memos.json"), newerText);
  {
    // Both files were written moments apart, so this one is set back two days to make the newer
    // one certain. setFileTime needs an open file.
    QFile f(older);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
  }
  MemoStore store(h.path, h.works);
  store.load();
  EXPECT_EQ(store.migratedFrom(), QStringLiteral("新书"));
  EXPECT_EQ(h.groupNames(store), QStringList{QStringLiteral("新")});
  // The migrated board is a byte-for-byte copy, and the next line checks that both source files
  // stay where they were.
  EXPECT_EQ(readAll(h.path), newerText);
  EXPECT_TRUE(QFileInfo::exists(older) && QFileInfo::exists(newer));
}

TEST(MemoStore, ReadsTolerantlyWhereItMay) {
  MemoHome h;
  // Group a has an empty name and is dropped, while b has no name at all and gets the placeholder.
  // That orphans m1 along with m2, whose group zz never existed, so both end up in b.
  h.writeBoard("{\"version\":1,\"groups\":[{\"id\":\"a\",\"name\":\"\"},{\"id\":\"b\"}],"
               "\"cards\":[{\"id\":\"m1\",\"groupId\":\"a\",\"text\":\"x\"},{\"id\":\"m2\",\"groupId\":\"zz\"}],"
               "\"railCollapsed\":true,\"railCollapsedDefaultVersion\":3}");
  MemoStore store(h.path);
  store.load();
  EXPECT_EQ(h.groupNames(store), QStringList{QStringLiteral("未命名分组")});
  ASSERT_EQ(store.memos().size(), 2);
  EXPECT_EQ(store.memos()[0].groupId, QStringLiteral("b"));  // orphans go to the first group
  EXPECT_TRUE(store.railCollapsed());
  store.toggleRailCollapsed();
  // A key that a fresh board does not write must survive the rewrite that the toggle causes.
  EXPECT_EQ((*parseJson(readAll(h.path)))["railCollapsedDefaultVersion"], 3);

  // Valid JSON that is not an object counts as an empty board, not as a failed load, unlike the
  // mistyped boards of the next test.
  h.writeBoard("[1,2]");
  MemoStore list(h.path);
  list.load();
  EXPECT_FALSE(list.loadFailed());
  EXPECT_EQ(h.groupNames(list), kDefaults);
}

TEST(MemoStore, AMistypedFileIsReportedAndKeptBeforeTheNextChange) {
  MemoHome h;
  // One wrongly typed value is enough to refuse the whole board: a numeric id, broken JSON, a
  // boolean text, or a card that is a number.
  for (const QByteArray& bad : {QByteArray("{\"groups\":[{\"id\":5,\"name\":\"a\"}]}"), QByteArray("{坏"),
                                QByteArray("{\"cards\":[{\"text\":true}]}"), QByteArray("{\"cards\":[3]}")}) {
    h.writeBoard(bad);
    MemoStore store(h.path);
    store.load();
    EXPECT_TRUE(store.loadFailed()) << bad.constData();
    EXPECT_EQ(store.errorMessage(), MemoStore::unreadableMessage());
    EXPECT_EQ(h.groupNames(store), kDefaults);
    EXPECT_EQ(readAll(h.path), bad);  // the load touches nothing
    store.createMemo(store.groups().first().id);
    ASSERT_TRUE(store.keptAside()) << bad.constData();
    EXPECT_EQ(readAll(*store.keptAside()), bad);
    // The home is shared by all rounds, so the copy is cleared before the next one.
    QFile::remove(*store.keptAside());
  }
}

TEST(MemoStore, OperationsOfThePanel) {
  MemoHome h;
  MemoStore store(h.path);
  store.load();
  const QString first = store.groups()[0].id;
  const QString second = store.groups()[1].id;
  EXPECT_EQ(store.addGroup(QStringLiteral("  ")).name, QStringLiteral("新分组"));
  store.renameGroup(first, QStringLiteral("   "));
  store.renameGroup(QString::fromLatin1(MemoStore::kAllGroups), QStringLiteral("x"));
  EXPECT_EQ(store.groups()[0].name, QStringLiteral("灵感"));

  const Memo a = *store.createMemo(first);
  const Memo b = *store.createMemo(first);
  const Memo c = *store.createMemo(first);
  // c is left out of the list and must keep index 2, even after its text is edited.
  store.reorder({a.id, b.id});
  store.updateMemoText(c.id, QStringLiteral("x"));
  EXPECT_EQ(store.findMemo(c.id)->sortIndex, 2);
  store.reorder({c.id, a.id, b.id});
  // The order is now c, a, b; pinning lifts b to the front and leaves the other two as they were,
  // giving b, c, a.
  store.togglePinned(b.id);
  QStringList shown;
  for (const Memo& m : store.memosInGroup(first)) shown << m.id;
  EXPECT_EQ(shown, (QStringList{b.id, c.id, a.id}));
  EXPECT_EQ(store.createMemo(first)->sortIndex, 3);

  // The title is the first line with text, trimmed; the preview also drops the blank line and the
  // padding.
  store.updateMemoText(a.id, QStringLiteral("\n  龙族  \n第二行"));
  EXPECT_EQ(store.search(QStringLiteral("龙")).size(), 1);
  EXPECT_TRUE(store.search(QStringLiteral("  ")).isEmpty());
  EXPECT_EQ(store.findMemo(a.id)->title(), QStringLiteral("龙族"));
  EXPECT_EQ(store.findMemo(a.id)->preview(), QStringLiteral("龙族\n第二行"));

  // Titles hold 24 characters, so 25 are cut to 24 plus an ellipsis. Previews stop at five lines
  // without an ellipsis, or at 140 characters with one.
  struct TitleCase {
    QString text, title, preview;
  } cases[] = {
      {QString(24, u'字'), QString(24, u'字'), QString(24, u'字')},
      {QString(25, u'字'), QString(24, u'字') + u'…', QString(25, u'字')},
      {QStringLiteral("  \n\n"), QStringLiteral("空白备忘"), QStringLiteral("（空）")},
      {QStringLiteral("1\n2\n3\n4\n5\n6"), QStringLiteral("1"), QStringLiteral("1\n2\n3\n4\n5")},
      {QString(141, u'a'), QString(24, u'a') + u'…', QString(140, u'a') + u'…'},
  };
  for (const TitleCase& tc : cases) {
    Memo m;
    m.text = tc.text;
    EXPECT_EQ(m.title(), tc.title) << tc.text.toStdString();
    EXPECT_EQ(m.preview(), tc.preview) << tc.text.toStdString();
  }

  EXPECT_TRUE(store.deleteGroup(first));
  EXPECT_EQ(store.countInGroup(first), 0);
  while (store.groups().size() > 1) store.deleteGroup(store.groups().last().id);
  // The loop removes groups from the end, so second, which moved to the front when first was
  // deleted, is the one left, and the last group cannot be deleted.
  EXPECT_FALSE(store.deleteGroup(store.groups()[0].id));
  EXPECT_EQ(store.groups()[0].id, second);
  EXPECT_EQ(store.groupFilters()[0].label, QStringLiteral("全部"));
}
