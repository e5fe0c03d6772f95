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

// An offer whose pending edit is gone unanswered (a run killed as it
// staged it, the list not yet on disk) leaves the writer's own text to go
// up: the server's text, which nobody here has read, is kept as a version
// of the chapter before the upload replaces it.
TEST_F(KilledSync, AnOfferGoneUnansweredKeepsTheServersTextBeforeTheUpload) {
  put(a.novel(killCh(1)), "第一稿");
  a.sync(server, SyncDirection::both);
  b.sync(server, SyncDirection::both);
  ASSERT_EQ(slurp(b.novel(killCh(1))), "第一稿");
  tick();
  put(a.novel(killCh(1)), "甲改的第二稿");
  a.sync(server, SyncDirection::both);
  b.sync(server, SyncDirection::both);
  ASSERT_TRUE(b.edits.findEdit(b.novelDir(), killCh(1)).has_value());
  test::runTask(b.edits.remove(b.novelDir(), killCh(1)));
  const QString text = b.sync(server, SyncDirection::both);
  EXPECT_EQ(server.read(killRemoteCh(1)), "第一稿") << text.toStdString();
  QList<QByteArray> versions = treeOf(b.dir + QStringLiteral("/versions")).values();
  EXPECT_TRUE(versions.contains("甲改的第二稿")) << text.toStdString();
  bool named = false;
  for (const QStringList& k : b.kept) named |= k.value(1) == killCh(1) && k.value(2) == QStringLiteral("甲改的第二稿");
  EXPECT_TRUE(named);
}

// A server whose listing names no ETag (nginx) tells a later text of the
// same size from the one offered by its time: it is offered in its place,
// not taken for the offer still waiting.
TEST(SyncOffers, ALaterTextOfTheSameSizeIsOfferedAgainstNginx) {
  test::NginxWebDavServer server;
  if (!server.ok()) GTEST_SKIP() << "nginx with its WebDAV listing module is not installed";
  test::TempHome home;
  MicroTime::setClock({});
  Home a(home.root(), QStringLiteral("a")), b(home.root(), QStringLiteral("b"));
  put(a.novel(killCh(1)), "第一稿");
  a.sync(server.settings(), SyncDirection::both);
  b.sync(server.settings(), SyncDirection::both);
  ASSERT_EQ(slurp(b.novel(killCh(1))), "第一稿");
  QThread::msleep(15);
  put(a.novel(killCh(1)), "甲改的第二稿A");
  a.sync(server.settings(), SyncDirection::both);
  b.sync(server.settings(), SyncDirection::both);
  ASSERT_EQ(b.edits.findEdit(b.novelDir(), killCh(1)).value_or(PendingEdit{}).after, QStringLiteral("甲改的第二稿A"));
  // A second later, one of the same size.
  QThread::msleep(1100);
  put(a.novel(killCh(1)), "甲改的第二稿B");
  a.sync(server.settings(), SyncDirection::both);
  b.sync(server.settings(), SyncDirection::both);
  EXPECT_EQ(b.edits.findEdit(b.novelDir(), killCh(1)).value_or(PendingEdit{}).after, QStringLiteral("甲改的第二稿B"));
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

namespace pnd {
namespace {
namespace soak {

using test::Home;
using test::put;
using test::slurp;
using test::treeOf;

// What a soak did and found.
struct Figures {
  int homes = 0, edits = 0, runs = 0, kills = 0, accepted = 0, keptMine = 0, conflictRuns = 0;
  QStringList problems;
  QString text() const {
    return QStringLiteral("homes %1, edits %2, runs %3 (killed %4), reviews accepted %5, kept mine %6, runs with a conflict %7, problems %8")
        .arg(homes).arg(edits).arg(runs).arg(kills).arg(accepted).arg(keptMine).arg(conflictRuns).arg(problems.size());
  }
};

bool internalFile(const QString& rel) {
  return rel.contains(QStringLiteral("/.pendraleth/")) || rel.startsWith(QStringLiteral(".pendraleth/")) ||
         rel.contains(QStringLiteral(".bak-"));
}

// Homes against one server, random edits of chapters and novel data files
// (change, add, rename, delete, a new novel) and syncs at random times, a
// kill -9 in one run of five; then a final round in which each writer
// accepts what waits and keeps their own text in each conflict.
Figures runSoak(const WebDavSettings& settings, const QString& davDir, const QString& root, int homeCount, int rounds,
                quint32 seed) {
  Figures f;
  f.homes = homeCount;
  QRandomGenerator rng(seed);
  const QString identity = WebDavSyncEngine(settings).remoteIdentity();
  std::vector<std::unique_ptr<Home>> homes;
  const auto nameOf = [](int i) { return QStringLiteral("h%1").arg(i); };
  for (int i = 0; i < homeCount; ++i) homes.push_back(std::make_unique<Home>(root, nameOf(i)));
  QSet<QByteArray> written;  // every text an edit wrote
  QMap<QPair<int, QString>, QByteArray> lastEdit;  // (home, path in works) → its last text; empty: deleted
  QList<QStringList> kept;
  int serial = 0;
  const auto text = [&](int h) {
    const QByteArray t = QStringLiteral("「%1 的第 %2 次改动」").arg(nameOf(h)).arg(++serial).toUtf8() +
                         QByteArray(int(rng.bounded(200)), 'x');
    written.insert(t);
    return t;
  };
  // A text the writer replaced with one of their own, having read it: no
  // loss when it is gone.
  QSet<QByteArray> superseded;
  const auto write = [&](int h, const QString& rel, const QByteArray& t) {
    if (QFileInfo::exists(homes[h]->works() + u'/' + rel)) superseded.insert(slurp(homes[h]->works() + u'/' + rel));
    put(homes[h]->works() + u'/' + rel, t);
    if (qEnvironmentVariableIsSet("PND_SYNC_SOAK_TRACE")) std::cout << "W " << nameOf(h).toStdString() << " " << rel.toStdString() << " " << t.left(30).toStdString() << std::endl;
    lastEdit.insert({h, rel}, t);
    ++f.edits;
  };
  const auto novelsOf = [&](int h) {
    return QDir(homes[h]->works()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  };
  const auto chaptersOf = [&](int h, const QString& novel) {
    return QDir(homes[h]->works() + u'/' + novel + QStringLiteral("/章节内容")).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
  };
  const auto decideAll = [&](int h, bool always) {
    Home& home = *homes[h];
    for (const QString& novel : novelsOf(h)) {
      const QString folder = home.works() + u'/' + novel;
      test::runTask(home.edits.load(folder));
      for (const PendingEdit& e : home.edits.pendingEditsForProject(folder)) {
        const bool accept = always || rng.bounded(10) < 7;
        if (qEnvironmentVariableIsSet("PND_SYNC_SOAK_TRACE"))
          std::cout << (accept ? "A " : "K ") << nameOf(h).toStdString() << " " << novel.toStdString() << "/" << e.relativePath.toStdString()
                    << " after=" << e.after.left(12).toStdString() << " before=" << e.before.left(12).toStdString()
                    << " disk=" << slurp(folder + u'/' + e.relativePath).left(30).toStdString() << std::endl;
        // The landing keeps the text it replaces as a version first, as
        // the chapter's own door does.
        PendingEditConfirmer confirmer(&home.edits, nullptr, [&home](ProgramText t) -> QCoro::Task<MutationResult<QString>> {
          const QString path = t.root + u'/' + t.relativePath;
          if (QFileInfo::exists(path) && slurp(path) != t.text.toUtf8())
            home.keepVersion(slurp(path));
          put(path, t.text.toUtf8());
          co_return MutationResult<QString>::success(path);
        });
        if (accept) {
          if (!test::runTask(confirmer.accept(folder, e, e.after)).isSuccess()) f.problems << QStringLiteral("确认失败：") + e.relativePath;
          ++f.accepted;
        } else {
          if (!test::runTask(confirmer.keepMine(folder, e, e.before)).isSuccess()) f.problems << QStringLiteral("保留失败：") + e.relativePath;
          ++f.keptMine;
        }
      }
    }
  };
  // One run; a killed one leaves its home to be read again from its files,
  // as the program's next start does.
  const auto sync = [&](int h, bool mayKill) {
    ++f.runs;
    if (mayKill && rng.bounded(5) == 0) {
      kept << homes[h]->kept;
      if (syncKilledAfter(root, nameOf(h), settings, int(rng.bounded(4)))) ++f.kills;
      if (qEnvironmentVariableIsSet("PND_SYNC_SOAK_TRACE")) std::cout << "== " << nameOf(h).toStdString() << ": killed" << std::endl;
      homes[h] = std::make_unique<Home>(root, nameOf(h));
      return QString();
    }
    const QString said = homes[h]->sync(settings, SyncDirection::both);
    if (qEnvironmentVariableIsSet("PND_SYNC_SOAK_TRACE")) std::cout << "== " << nameOf(h).toStdString() << ": " << said.toStdString() << std::endl;
    if (said.contains(QStringLiteral("两边都改过"))) ++f.conflictRuns;
    return said;
  };

  // The first home's novel, then every home.
  for (int n = 1; n <= 4; ++n) write(0, QStringLiteral("书/章节内容/第%1章.md").arg(n), text(0));
  write(0, QStringLiteral("书/小说资料/人物.md"), text(0));
  for (int h = 0; h < homeCount; ++h) sync(h, false);

  for (int r = 0; r < rounds; ++r) {
    const int h = int(rng.bounded(homeCount));
    QThread::msleep(15);
    decideAll(h, false);
    const int edits = 1 + int(rng.bounded(3));
    for (int e = 0; e < edits; ++e) {
      const QStringList novels = novelsOf(h);
      if (novels.isEmpty()) break;
      const QString novel = novels.at(int(rng.bounded(int(novels.size()))));
      const QStringList chapters = chaptersOf(h, novel);
      const int op = int(rng.bounded(100));
      const QString chapterDir = novel + QStringLiteral("/章节内容/");
      if (op < 40 && !chapters.isEmpty()) {
        write(h, chapterDir + chapters.at(int(rng.bounded(int(chapters.size())))), text(h));
      } else if (op < 55) {
        write(h, chapterDir + QStringLiteral("第%1章.md").arg(chapters.size() + 1 + int(rng.bounded(3))), text(h));
      } else if (op < 65 && !chapters.isEmpty()) {
        const QString from = chapterDir + chapters.at(int(rng.bounded(int(chapters.size()))));
        const QString to = chapterDir + QStringLiteral("改名%1.md").arg(++serial);
        if (QFile::rename(homes[h]->works() + u'/' + from, homes[h]->works() + u'/' + to)) {
          lastEdit.insert({h, to}, slurp(homes[h]->works() + u'/' + to));
          lastEdit.insert({h, from}, QByteArray());
          ++f.edits;
        }
      } else if (op < 75 && !chapters.isEmpty()) {
        const QString gone = chapterDir + chapters.at(int(rng.bounded(int(chapters.size()))));
        if (QFile::remove(homes[h]->works() + u'/' + gone)) {
          lastEdit.insert({h, gone}, QByteArray());
          ++f.edits;
        }
      } else if (op < 85) {
        const QString fresh = QStringLiteral("新书%1").arg(++serial);
        write(h, fresh + QStringLiteral("/章节内容/第1章.md"), text(h));
        write(h, fresh + QStringLiteral("/小说资料/人物.md"), text(h));
      } else {
        write(h, novel + QStringLiteral("/小说资料/人物.md"), text(h));
      }
    }
    if (rng.bounded(10) < 7) sync(h, true);
  }

  // The final round: every writer syncs, accepts what waits and keeps their
  // own text in each conflict, until nothing moves.
  for (int pass = 0; pass < 5; ++pass) {
    for (int h = 0; h < homeCount; ++h) {
      QThread::msleep(15);
      sync(h, false);
      decideAll(h, true);
      for (auto [path, stamp] : homes[h]->state.load(identity).asKeyValueRange())
        if (!stamp.seen.isEmpty() && !stamp.keepMine && keepMyVersionIn(homes[h]->state, identity, path)) ++f.keptMine;
    }
  }
  for (int h = 0; h < homeCount; ++h) sync(h, false);
  for (auto& home : homes) kept << home->kept;

  // What the server holds, live and in its snapshots.
  const QString liveRoot = davDir + u'/' + resolveRemoteRoot(settings);
  const auto live = treeOf(liveRoot);
  QSet<QByteArray> anywhere;
  for (const QByteArray& t : treeOf(davDir)) anywhere.insert(t);
  for (const QStringList& k : kept) anywhere.insert(k.value(2).toUtf8());
  for (int h = 0; h < homeCount; ++h) {
    Home& home = *homes[h];
    const auto tree = treeOf(home.works());
    // The works folder with its backups, and the versions the runs kept.
    for (const QByteArray& t : treeOf(home.dir)) anywhere.insert(t);
    for (const QString& novel : novelsOf(h)) {
      const QString folder = home.works() + u'/' + novel;
      PendingEditsStore reread(nullptr);
      test::runTask(reread.load(folder));
      // Nothing waits for a review once every writer has answered.
      for (const PendingEdit& e : reread.pendingEditsForProject(folder))
        f.problems << nameOf(h) + QStringLiteral(" 还有待确认：") + novel + u'/' + e.relativePath;
    }
    if (!home.state.arrivingNovels().isEmpty()) f.problems << nameOf(h) + QStringLiteral(" 还有正在到来的小说");
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
      if (internalFile(it.key())) continue;
      if (!written.contains(it.value())) f.problems << nameOf(h) + QStringLiteral(" 的文件不完整：") + it.key();
      if (live.value(QStringLiteral("小说/") + it.key()) != it.value())
        f.problems << nameOf(h) + QStringLiteral(" 和云端不一样：") + it.key() + QStringLiteral("（本机「") +
                          QString::fromUtf8(it.value().left(40)) + QStringLiteral("」，云端「") +
                          QString::fromUtf8(live.value(QStringLiteral("小说/") + it.key()).left(40)) + QStringLiteral("」）");
    }
    // Every file of the server is here, unless this writer removed it.
    for (auto it = live.cbegin(); it != live.cend(); ++it) {
      if (!it.key().startsWith(QStringLiteral("小说/")) || internalFile(it.key())) continue;
      const QString rel = it.key().mid(3);
      if (!written.contains(it.value())) f.problems << QStringLiteral("云端的文件不完整：") + it.key();
      if (tree.contains(rel)) continue;
      const auto mine = lastEdit.constFind({h, rel});
      if (mine == lastEdit.constEnd() || !mine->isEmpty()) f.problems << nameOf(h) + QStringLiteral(" 缺了云端的：") + rel;
    }
  }
  // Every writer's last text of each file is in place or kept somewhere
  // the writer can open it.
  for (auto it = lastEdit.cbegin(); it != lastEdit.cend(); ++it)
    if (!it->isEmpty() && !anywhere.contains(*it) && !superseded.contains(*it))
      f.problems << nameOf(it.key().first) + QStringLiteral(" 的改动丢了：") + it.key().second + QStringLiteral("「") +
                        QString::fromUtf8(it->left(40)) + u'」';
  return f;
}

int soakRounds() {
  const int n = qEnvironmentVariableIntValue("PND_SYNC_SOAK_ROUNDS");
  return n > 0 ? n : 24;
}

TEST(SyncSoak, FourHomesAgainstApacheConverge) {
  test::WebDavServer server;
  ASSERT_TRUE(server.ok());
  test::TempHome home;
  MicroTime::setClock({});
  const quint32 seed = quint32(qEnvironmentVariableIntValue("PND_SYNC_SOAK_SEED")) + 7;
  const Figures f = runSoak(server.settings(), server.dir, home.root(), 4, soakRounds(), seed);
  std::cout << "soak (Apache, seed " << seed << "): " << f.text().toStdString() << std::endl;
  EXPECT_TRUE(f.problems.isEmpty()) << f.problems.join(u'\n').toStdString();
  EXPECT_GT(f.edits, soakRounds());
}

TEST(SyncSoak, FourHomesAgainstNginxConverge) {
  test::NginxWebDavServer server;
  if (!server.ok()) GTEST_SKIP() << "nginx with its WebDAV listing module is not installed";
  test::TempHome home;
  MicroTime::setClock({});
  const quint32 seed = quint32(qEnvironmentVariableIntValue("PND_SYNC_SOAK_SEED")) + 11;
  const Figures f = runSoak(server.settings(), server.file({}), home.root(), 4, soakRounds(), seed);
  std::cout << "soak (nginx, seed " << seed << "): " << f.text().toStdString() << std::endl;
  EXPECT_TRUE(f.problems.isEmpty()) << f.problems.join(u'\n').toStdString();
}

}  // namespace soak
}  // namespace
}  // namespace pnd
