// A sync run killed with SIGKILL part-way, in a child process that is this
// same test binary: what landed before the kill is known at the next run,
// so the writer's later edits go up without a false conflict and a novel
// cut off on its way arrives whole and is registered once.
#include "sync_homes.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <signal.h>

namespace pnd {
namespace {

using test::Home;
using test::put;
using test::slurp;
using test::treeOf;

QString killCh(int n) { return QStringLiteral("章节内容/第%1章.md").arg(n); }
QString killRemoteCh(int n) { return QStringLiteral("Pendraleth/小说/书/") + killCh(n); }

// The child: one home's run, killed as it takes up its file number
// PND_SYNC_CHILD_KILL_AT + 1 (that many files have landed).
TEST(SyncKilledChild, Run) {
  const QString root = qEnvironmentVariable("PND_SYNC_CHILD_ROOT");
  if (root.isEmpty()) GTEST_SKIP() << "run by the kill tests only";
  Home h(root, qEnvironmentVariable("PND_SYNC_CHILD_NAME"));
  WebDavSettings s;
  s.serverUrl = qEnvironmentVariable("PND_SYNC_CHILD_URL");
  s.username = qEnvironmentVariable("PND_SYNC_CHILD_USER");
  s.password = qEnvironmentVariable("PND_SYNC_CHILD_PASS");
  s.remotePath = QStringLiteral("/Pendraleth/");
  s.enabled = true;
  const int killAt = qEnvironmentVariableIntValue("PND_SYNC_CHILD_KILL_AT");
  int taken = 0;
  h.beforeFile = [&](const QString&) {
    if (taken++ == killAt) ::raise(SIGKILL);
  };
  h.sync(s, SyncDirection::both);
}

// Runs `name`'s sync in a child killed after `landed` files; true when the
// child died of the kill.
bool syncKilledAfter(const QString& root, const QString& name, const test::WebDavServer& server, int landed) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PND_SYNC_CHILD_ROOT"), root);
  env.insert(QStringLiteral("PND_SYNC_CHILD_NAME"), name);
  env.insert(QStringLiteral("PND_SYNC_CHILD_URL"), server.url);
  env.insert(QStringLiteral("PND_SYNC_CHILD_USER"), server.user);
  env.insert(QStringLiteral("PND_SYNC_CHILD_PASS"), server.pass);
  env.insert(QStringLiteral("PND_SYNC_CHILD_KILL_AT"), QString::number(landed));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SyncKilledChild.Run")});
  if (!child.waitForFinished(120000)) {
    child.kill();
    child.waitForFinished();
    return false;
  }
  return child.exitStatus() == QProcess::CrashExit;
}

class KilledSync : public test::TwoHomesTest {};

TEST_F(KilledSync, EditsAfterARunKilledHalfwayGoUpWithoutAConflict) {
  for (int i = 1; i <= 8; ++i) put(a.novel(killCh(i)), "第一稿" + QByteArray::number(i));
  a.sync(server, SyncDirection::both);
  tick();
  for (int i = 1; i <= 8; ++i) put(a.novel(killCh(i)), "第二稿" + QByteArray::number(i));
  ASSERT_TRUE(syncKilledAfter(home.root(), QStringLiteral("a"), server, 4));
  int up = 0;
  for (int i = 1; i <= 8; ++i) up += server.read(killRemoteCh(i)) == "第二稿" + QByteArray::number(i);
  ASSERT_EQ(up, 4);
  // The writer goes on writing, also in the chapters that went up.
  tick();
  for (int i = 1; i <= 8; ++i) put(a.novel(killCh(i)), "第三稿" + QByteArray::number(i));
  const QString text = a.sync(server, SyncDirection::both);
  EXPECT_FALSE(text.contains(QStringLiteral("两边都改过"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("上传 8 个"))) << text.toStdString();
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(server.read(killRemoteCh(i)), "第三稿" + QByteArray::number(i)) << i;
  // The journal was folded into the state file.
  EXPECT_FALSE(QFileInfo::exists(a.state.journalPath()));
  EXPECT_TRUE(a.sync(server, SyncDirection::both).contains(QStringLiteral("上传 0 个")));
}

TEST_F(KilledSync, ANovelCutOffOnItsWayArrivesWholeAndIsRegisteredOnce) {
  put(b.novel(killCh(1)), "乙的书");
  b.sync(server, SyncDirection::both);
  const QString fresh = a.works() + QStringLiteral("/新书");
  for (int i = 1; i <= 5; ++i) put(fresh + u'/' + killCh(i), "新书第" + QByteArray::number(i) + "章");
  put(fresh + QStringLiteral("/小说资料/人物.md"), "人物");
  put(fresh + QStringLiteral("/.pendraleth/project.json"), "{\"id\":\"p-1\",\"title\":\"新书\"}");
  a.sync(server, SyncDirection::both);
  ASSERT_TRUE(syncKilledAfter(home.root(), QStringLiteral("b"), server, 3));
  const QString arrived = b.works() + QStringLiteral("/新书");
  ASSERT_TRUE(QFileInfo(arrived).isDir());
  ASSERT_NE(treeOf(arrived), treeOf(fresh));
  const QString text = b.sync(server, SyncDirection::both);
  EXPECT_FALSE(text.contains(QStringLiteral("等你在编辑器里确认"))) << text.toStdString();
  EXPECT_EQ(treeOf(arrived), treeOf(fresh));
  EXPECT_EQ(b.registered, QStringList{arrived});
  PendingEditsStore reread(nullptr);
  test::runTask(reread.load(arrived));
  EXPECT_TRUE(reread.pendingEditsForProject(arrived).isEmpty());
  EXPECT_TRUE(b.edits.pendingEditsForProject(arrived).isEmpty());
  // Registered once: the next run leaves the shelf as it is.
  b.sync(server, SyncDirection::both);
  EXPECT_EQ(b.registered, QStringList{arrived});
}

}  // namespace
}  // namespace pnd
