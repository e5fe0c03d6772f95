/*
 * Checks how rescue copies of a chapter are found, ordered and announced. A small book is laid out
 * in a temporary home, and the finder's record file carries what was announced from one finder to
 * the next.
 */
#include "projects/store/rescue_copy_finder.h"

#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;

TEST(RescueCopyFinder, OrderAnnouncementOnceAndTheRecordFile) {
  test::TempHome home;
  const QString chapter = home.writeFile(QStringLiteral("书/第3章.md"), "正文");
  const QString a = home.writeFile(QStringLiteral("书/第3章.未保存副本-20260301-1005.md"), "a");
  const QString b = home.writeFile(QStringLiteral("书/卷二/第3章.未保存副本-20260301-0900.md"), "b");
  home.writeFile(QStringLiteral("书/.pendraleth/x.未保存副本-20260301-0900.md"), "hidden");
  home.writeFile(QStringLiteral("书/不是副本.md"), "x");
  QFile fa(a), fb(b);
  ASSERT_TRUE(fa.open(QIODevice::ReadWrite) && fb.open(QIODevice::ReadWrite));
  // Copy b was written last and would otherwise tend to look newest; explicit times put it an hour
  // behind a.
  fa.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
  fb.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
  fa.close();
  fb.close();

  const QString record = home.appSupport() + QStringLiteral("/unsaved_rescue.json");
  RescueCopyFinder finder(record);
  const QList<RescueCopy> found = finder.find(chapter);
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].path, a);
  EXPECT_EQ(found[1].path, b);

  // find() alone marks nothing as announced. announce() does, so its second call has no notice to
  // give.
  const auto notice = finder.announce(chapter);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, QStringLiteral("上次退出时有 2 份未保存副本，最新一份是 第3章.未保存副本-20260301-1005.md。"));
  EXPECT_FALSE(finder.announce(chapter));
  // A new finder reads the record: still announced.
  RescueCopyFinder again(record);
  EXPECT_TRUE(again.find(chapter).isEmpty());
  QFile f(record);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().endsWith("\"schemaVersion\":1}"));

  RescueCopy t1{QStringLiteral("/x/1"), QStringLiteral("1"), QDateTime::currentDateTime()};
  RescueCopy none1{QStringLiteral("/x/a"), QStringLiteral("a"), std::nullopt};
  RescueCopy none2{QStringLiteral("/x/b"), QStringLiteral("b"), std::nullopt};
  EXPECT_TRUE(rescueCopyBefore(t1, none1));
  // Without times the later name goes first, so b precedes a.
  EXPECT_TRUE(rescueCopyBefore(none2, none1));
  EXPECT_TRUE(isRescueCopyName(QStringLiteral("第3章.未保存副本-20260301-2215.md")));
  // The date here has seven digits instead of eight.
  EXPECT_FALSE(isRescueCopyName(QStringLiteral("第3章.未保存副本-2026031-2215.md")));
}
