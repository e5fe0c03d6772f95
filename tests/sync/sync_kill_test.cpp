// A sync run killed with SIGKILL part-way, in a child process that is this
// same test binary: what landed before the kill is known at the next run,
// so the writer's later edits go up without a false conflict and a novel
// cut off on its way arrives whole and is registered once.
#include "sync_homes.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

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

// The child of the full-disk test: one home's run with its works folder a
// 64 KiB tmpfs in the child's own mount namespace; the report and the log
// lines go to a file beside the home.
TEST(SyncFullDiskChild, Run) {
  const QString root = qEnvironmentVariable("PND_SYNC_DISK_ROOT");
  if (root.isEmpty()) GTEST_SKIP() << "run by the full-disk test only";
  Home h(root, qEnvironmentVariable("PND_SYNC_CHILD_NAME"));
  const QByteArray works = QFile::encodeName(h.works());
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", works.constData(), "tmpfs", 0, "size=64k") != 0)
    ::_exit(3);
  QStringList said;
  setLogSink([&](const QString& line) { said << line; });
  WebDavSettings s;
  s.serverUrl = qEnvironmentVariable("PND_SYNC_CHILD_URL");
  s.username = qEnvironmentVariable("PND_SYNC_CHILD_USER");
  s.password = qEnvironmentVariable("PND_SYNC_CHILD_PASS");
  s.remotePath = QStringLiteral("/Pendraleth/");
  s.enabled = true;
  const QString text = h.sync(s, SyncDirection::both);
  setLogSink({});
  put(root + QStringLiteral("/disk-report.txt"), (text + QStringLiteral("\n----\n") + said.join(u'\n')).toUtf8());
  ::_exit(0);
}

QProcessEnvironment childEnvironment(const QString& root, const QString& name, const WebDavSettings& s) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("PND_SYNC_CHILD_NAME"), name);
  env.insert(QStringLiteral("PND_SYNC_CHILD_URL"), s.serverUrl);
  env.insert(QStringLiteral("PND_SYNC_CHILD_USER"), s.username);
  env.insert(QStringLiteral("PND_SYNC_CHILD_PASS"), s.password);
  return env;
}

// Runs `name`'s sync in a child killed after `landed` files; true when the
// child died of the kill.
bool syncKilledAfter(const QString& root, const QString& name, const WebDavSettings& s, int landed) {
  QProcess child;
  QProcessEnvironment env = childEnvironment(root, name, s);
  env.insert(QStringLiteral("PND_SYNC_CHILD_ROOT"), root);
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

bool syncKilledAfter(const QString& root, const QString& name, const test::WebDavServer& server, int landed) {
  return syncKilledAfter(root, name, server.settings(), landed);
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
  // Between the kill and the next run the chapters that landed change on
  // the server: they still arrive as part of the novel, not as edits that
  // wait for review.
  tick();
  int changed = 0;
  for (const QString& rel : treeOf(arrived).keys())
    if (rel.endsWith(QStringLiteral(".md"))) put(fresh + u'/' + rel, "改过的" + slurp(fresh + u'/' + rel)), ++changed;
  ASSERT_GT(changed, 0);
  a.sync(server, SyncDirection::both);
  const QString text = b.sync(server, SyncDirection::both);
  EXPECT_FALSE(text.contains(QStringLiteral("等你在编辑器里确认"))) << text.toStdString();
  EXPECT_EQ(treeOf(arrived).keys(), treeOf(fresh).keys());
  EXPECT_EQ(treeOf(arrived), treeOf(fresh));
  for (const QString& rel : treeOf(fresh).keys())
    EXPECT_EQ(slurp(arrived + u'/' + rel), server.read(QStringLiteral("Pendraleth/小说/新书/") + rel)) << rel.toStdString();
  EXPECT_EQ(b.registered, QStringList{arrived});
  PendingEditsStore reread(nullptr);
  test::runTask(reread.load(arrived));
  EXPECT_TRUE(reread.pendingEditsForProject(arrived).isEmpty());
  EXPECT_TRUE(b.edits.pendingEditsForProject(arrived).isEmpty());
  // Registered once: the next run leaves the shelf as it is.
  b.sync(server, SyncDirection::both);
  EXPECT_EQ(b.registered, QStringList{arrived});
}

// A run cut off during its first upload resumes from the stamps saved per
// file: the next run fetches none of the files that went up, and sends the rest.
TEST_F(KilledSync, ARunAfterAKilledUploadFetchesNothingItSent) {
  test::FaultProxy proxy(server);
  ASSERT_TRUE(proxy.ok());
  for (int i = 1; i <= 10; ++i) put(a.novel(killCh(i)), "第一稿" + QByteArray::number(i));
  ASSERT_TRUE(syncKilledAfter(home.root(), QStringLiteral("a"), proxy.settings(), 5));
  int up = 0;
  for (int i = 1; i <= 10; ++i) up += server.read(killRemoteCh(i)) == "第一稿" + QByteArray::number(i);
  ASSERT_EQ(up, 5);
  proxy.clearLog();
  const QString text = a.sync(proxy.settings(), SyncDirection::both);
  EXPECT_TRUE(text.contains(QStringLiteral("上传 5 个"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("两边都改过"))) << text.toStdString();
  int fetched = 0;
  for (const QString& line : proxy.requests()) fetched += line.startsWith(QStringLiteral("GET "));
  EXPECT_EQ(fetched, 0) << proxy.requests().join(u'\n').toStdString();
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(server.read(killRemoteCh(i)), "第一稿" + QByteArray::number(i)) << i;
  // The server's later change of a file that went up is still seen.
  tick();
  QThread::msleep(1100);
  put(server.file(killRemoteCh(2)), "别处改的第二章");
  proxy.clearLog();
  a.sync(proxy.settings(), SyncDirection::both);
  EXPECT_EQ(slurp(a.novel(killCh(2))), "第一稿2");
  EXPECT_EQ(a.edits.findEdit(a.novelDir(), killCh(2)).value_or(PendingEdit{}).after, QStringLiteral("别处改的第二章"));
}

// A full disk during a download is named in the writer's words; the
// system's own and the temporary file's path go to the log only.
TEST_F(KilledSync, AFullDiskDuringADownloadSaysSoInChinese) {
  const QString fresh = a.works() + QStringLiteral("/新书");
  put(fresh + u'/' + killCh(1), QByteArray(200 * 1024, 'x'));
  put(fresh + u'/' + killCh(2), "短的一章");
  a.sync(server, SyncDirection::both);
  QProcess child;
  QProcessEnvironment env = childEnvironment(home.root(), QStringLiteral("b"), server.settings());
  env.insert(QStringLiteral("PND_SYNC_DISK_ROOT"), home.root());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SyncFullDiskChild.Run")});
  ASSERT_TRUE(child.waitForFinished(120000));
  if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 3) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  const QStringList parts = QString::fromUtf8(slurp(home.root() + QStringLiteral("/disk-report.txt"))).split(QStringLiteral("\n----\n"));
  ASSERT_EQ(parts.size(), 2) << child.readAll().toStdString();
  const QString& text = parts[0];
  EXPECT_TRUE(text.contains(QStringLiteral("磁盘空间不够，没有写：新书/") + killCh(1))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("No space"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral(".tmp"))) << text.toStdString();
  EXPECT_FALSE(text.contains(b.works())) << text.toStdString();
  EXPECT_TRUE(parts[1].contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << parts[1].toStdString();
}

}  // namespace
}  // namespace pnd
