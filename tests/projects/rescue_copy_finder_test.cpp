// Rescue copies left beside chapters: which files count, the notice, and
// the record that keeps them from being announced twice, across restarts.
#include "core/json.h"
#include "projects/store/rescue_copy_finder.h"
#include "temp_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Runs the search for rescue copies against a temporary home and checks which names qualify, the
// order found, the notice text and the record of what was already announced. The fixture lays down
// two ordinary chapters and picks a record path; tests then add copies of a chosen age and pass
// the path of a chapter, whose folder is searched. The record tests build a second finder on the
// same path to stand for a restart, so whatever that one knows must have come from the file.
struct RescueNovel {
  test::TempHome home;
  QString chapters;
  QString record;
  RescueNovel() {
    chapters = home.home() + QStringLiteral("/Documents/Pendraleth/长夜行/章节内容");
    record = home.appSupport() + QStringLiteral("/unsaved_rescue.json");
    for (const char* f : {"第1章.md", "第2章.md"}) add(QString::fromUtf8(f), 0);
  }
  // A file in the chapters folder, modified `minutesAgo` minutes ago.
  QString add(const QString& rel, int minutesAgo) {
    const QString path = chapters + u'/' + rel;
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("副本");
    f.close();
    f.open(QIODevice::ReadWrite);
    // The age is set after the content is written and closed, because a later write would move the
    // time back to now. 30 minutes becomes now minus 1800 seconds.
    f.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime);
    return path;
  }
  QString chapter(int n) const { return chapters + QStringLiteral("/第%1章.md").arg(n); }
};

}  // namespace

// Any chapter name may come first, but the stamp needs eight digits, a dash and four digits:
// 2026031 has seven and 221 has three, so both fail. The ending must be lower-case .md.
TEST(RescueCopies, WhichNamesCount) {
  struct Case {
    const char* name;
    bool counts;
  } cases[] = {
      {"第1章.未保存副本-20260301-2215.md", true},
      {"x.未保存副本-20260301-2215.md", true},
      {"第1章.未保存副本-2026031-2215.md", false},
      {"第1章.未保存副本-20260301-2215.MD", false},
      {"第1章.未保存副本-20260301-221.md", false},
      {"第1章.md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isRescueCopyName(QString::fromUtf8(c.name)), c.counts) << c.name;
}

TEST(RescueCopies, AnnouncedOnceEvenAfterARestart) {
  RescueNovel n;
  const QString copy = n.add(QStringLiteral("第1章.未保存副本-20260301-2215.md"), 5);
  {
    RescueCopyFinder finder(n.record);
    EXPECT_EQ(finder.announce(n.chapter(1)),
              QStringLiteral("上次退出时这一章有一份未保存副本：第1章.未保存副本-20260301-2215.md（就在小说目录里）。"));
    EXPECT_FALSE(finder.announce(n.chapter(1)));
  }
  RescueCopyFinder restarted(n.record);
  // Chapter 2 lies in the same folder, so the same copy is met again; silence here must come from
  // the record.
  EXPECT_FALSE(restarted.announce(n.chapter(2)));
  QFile f(n.record);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("{\"announced\":[\"") + copy.toUtf8() + "\"],\"schemaVersion\":1}");
}

TEST(RescueCopies, FindsInSubFoldersNewestFirstButNotInHiddenOnes) {
  RescueNovel n;
  // Added in the order 30, 1, 10 minutes old, so the order of creation cannot give the expected
  // result of 1, 10, 30.
  n.add(QStringLiteral("第1章.未保存副本-20260301-2215.md"), 30);
  n.add(QStringLiteral("卷二/第9章.未保存副本-20260302-0800.md"), 1);
  n.add(QStringLiteral("第2章.未保存副本-20260301-2216.md"), 10);
  n.add(QStringLiteral(".pendraleth/a.未保存副本-20260301-2215.md"), 0);
  n.add(QStringLiteral(".回收站/b.未保存副本-20260301-2215.md"), 0);
  // The link leads to the home, which holds a matching file; following it would raise the count
  // above three.
  QFile::link(n.home.home(), n.chapters + QStringLiteral("/外链"));
  n.home.writeFile(QStringLiteral("c.未保存副本-20260301-2215.md"), "外面");
  RescueCopyFinder finder;
  const QList<RescueCopy> found = finder.find(n.chapter(2));
  ASSERT_EQ(found.size(), 3);
  EXPECT_EQ(found[0].name, QStringLiteral("第9章.未保存副本-20260302-0800.md"));
  EXPECT_EQ(found[2].name, QStringLiteral("第1章.未保存副本-20260301-2215.md"));
  EXPECT_EQ(RescueCopyFinder::noticeText(found),
            QStringLiteral("上次退出时有 3 份未保存副本，最新一份是 第9章.未保存副本-20260302-0800.md。"));
}

TEST(RescueCopies, RemembersTheNewest200AndSurvivesADamagedRecord) {
  RescueNovel n;
  QDir().mkpath(n.home.appSupport());
  // Broken JSON, a wrong top level and a wrong member type each count as an empty record, so the
  // copy is announced again and the record holds it alone.
  for (const QByteArray& damaged : {QByteArray("{坏的"), QByteArray("[]"), QByteArray("{\"announced\":7}")}) {
    QFile f(n.record);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
    f.close();
    n.add(QStringLiteral("第1章.未保存副本-20260301-2215.md"), 1);
    RescueCopyFinder finder(n.record);
    EXPECT_TRUE(finder.announce(n.chapter(1))) << damaged.constData();
    EXPECT_EQ(finder.announced().size(), 1);
  }
  RescueCopyFinder finder(n.record);
  QStringList paths;
  // 201 new paths exceed the limit of 200 by one, so the oldest, /x/0, must go while /x/200 stays.
  for (int i = 0; i < 201; ++i) paths << QStringLiteral("/x/%1.未保存副本-20260301-2215.md").arg(i);
  finder.markAnnounced(paths);
  RescueCopyFinder again(n.record);
  again.loadAnnounced();
  ASSERT_EQ(again.announced().size(), 200);
  EXPECT_FALSE(again.announced().contains(QStringLiteral("/x/0.未保存副本-20260301-2215.md")));
  EXPECT_TRUE(again.announced().contains(QStringLiteral("/x/200.未保存副本-20260301-2215.md")));
}
