// Which notices were read, in memory and in notice_read_state.json.
#include "core/json.h"
#include "service_info/notice_read_state.h"
#include "temp_home.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// A file that is missing, cannot be opened or does not parse gives a null value.
Json readJson(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  return parseJson(f.readAll()).value_or(Json());
}

}  // namespace

TEST(NoticeReadState, MarksTrimsAndWritesOnlyWhenSomethingChanged) {
  test::TempHome home;
  const QString path = NoticeReadStore::defaultPath();
  EXPECT_TRUE(path.startsWith(home.documents()));
  int notified = 0;
  NoticeReadState state(NoticeReadStore(path), [&] { ++notified; });
  // The id is trimmed before it is stored, so the plain n1 below is already known and a blank id
  // is refused. Only a real change returns true and notifies.
  EXPECT_TRUE(state.markRead(QStringLiteral("  n1 ")));
  EXPECT_FALSE(state.markRead(QStringLiteral("n1")));
  EXPECT_FALSE(state.markRead(QStringLiteral("   ")));
  EXPECT_EQ(notified, 1);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Compared byte by byte: compact, with the version ahead of the ids.
  EXPECT_EQ(f.readAll(), QByteArray("{\"version\":1,\"readIds\":[\"n1\"]}"));
  f.close();
  // With the file gone, any write would show by bringing it back.
  QFile::remove(path);
  EXPECT_FALSE(state.markAllRead({QStringLiteral("n1")}));
  EXPECT_FALSE(QFileInfo::exists(path));  // nothing new: nothing written
  EXPECT_TRUE(state.markAllRead({QStringLiteral("n1"), QStringLiteral("n2"), QStringLiteral("n3")}));
  // Two new ids in one call give one notification, not two.
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(readJson(path)["readIds"].size(), 3u);
  NoticeReadState restarted{NoticeReadStore(path)};
  EXPECT_TRUE(restarted.isRead(QStringLiteral("n3")));
}

TEST(NoticeReadState, FileKeepsTheNewest500) {
  test::TempHome home;
  const QString path = home.documents() + QStringLiteral("/pendraleth_data/notice_read_state.json");
  NoticeReadState state{NoticeReadStore(path)};
  QStringList ids;
  // One more than the file keeps. The oldest, id-0, is left out there, so the saved list begins
  // with id-1, oldest first.
  for (int i = 0; i < 501; ++i) ids << QStringLiteral("id-%1").arg(i);
  EXPECT_TRUE(state.markAllRead(ids));
  EXPECT_EQ(state.readIds().size(), 501);  // the run keeps them all
  const Json doc = readJson(path);
  ASSERT_EQ(doc["readIds"].size(), 500u);
  EXPECT_EQ(doc["readIds"][0], "id-1");
  EXPECT_EQ(doc.begin().key(), "version");
  // Without a store the marks still work for the run.
  NoticeReadState memoryOnly;
  EXPECT_TRUE(memoryOnly.markRead(QStringLiteral("x")));
  EXPECT_TRUE(memoryOnly.isRead(QStringLiteral("x")));
}
