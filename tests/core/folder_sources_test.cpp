#include "core/folder_sources.h"
#include "core/store_file_events.h"

#include "settings_test_support.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace pnd::test {
namespace {

// The works and skills folders are read when asked: a folder moved in the
// settings (and a reverted move) is what the next reader gets, announced
// once per move, and the defaults are asked again each time.
TEST(FolderSources, FollowTheSettingsAtTheTimeOfUse) {
  SettingsRig rig;
  SettingsService& s = rig.start();
  QString documents = QStringLiteral("/home/a/Documents");
  FolderSources folders(&s, [&]() -> QString { return documents + QStringLiteral("/Pendraleth"); },
                        [&]() -> QString { return documents + QStringLiteral("/skills"); });
  const FolderSources::Lookup works = folders.worksRootLookup();
  QSignalSpy worksMoved(&folders, &FolderSources::worksRootChanged);
  QSignalSpy skillsMoved(&folders, &FolderSources::skillsRootChanged);
  EXPECT_EQ(works(), QStringLiteral("/home/a/Documents/Pendraleth"));

  ASSERT_TRUE(runTask(s.setCustomStoragePath(QStringLiteral("/data/novels"))).isSuccess());
  EXPECT_EQ(works(), QStringLiteral("/data/novels"));
  ASSERT_EQ(worksMoved.size(), 1);
  EXPECT_EQ(worksMoved.at(0).at(0).toString(), QStringLiteral("/data/novels"));
  EXPECT_EQ(skillsMoved.size(), 0);

  ASSERT_TRUE(runTask(s.setCustomSkillPath(QStringLiteral("/data/skills"))).isSuccess());
  EXPECT_EQ(folders.skillsRoot(), QStringLiteral("/data/skills"));
  EXPECT_EQ(skillsMoved.size(), 1);
  EXPECT_EQ(worksMoved.size(), 1);

  // 恢复默认: the default, looked up now.
  documents = QStringLiteral("/home/a/文档");
  ASSERT_TRUE(runTask(s.setCustomStoragePath(std::nullopt)).isSuccess());
  EXPECT_EQ(works(), QStringLiteral("/home/a/文档/Pendraleth"));
  EXPECT_EQ(worksMoved.size(), 2);
}

// A store follows its own file only, whatever spelling the writer used.
TEST(StoreFileEvents, OnlyTheFollowersOfAnAnnouncedFileReload) {
  StoreFileEvents events;
  QObject memoBoard, conversations;
  int memoReloads = 0, conversationReloads = 0;
  events.follow(QStringLiteral("/s/memos.json"), &memoBoard, [&] { ++memoReloads; });
  events.follow(QStringLiteral("/s/ai_conversations.json"), &conversations, [&] { ++conversationReloads; });
  events.announceRewritten({QStringLiteral("/s/./memos.json"), QStringLiteral("/s/world_chat.json")});
  EXPECT_EQ(memoReloads, 1);
  EXPECT_EQ(conversationReloads, 0);
  events.announceRewritten({});
  EXPECT_EQ(memoReloads, 1);
}

}  // namespace
}  // namespace pnd::test
