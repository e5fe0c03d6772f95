// Two and three homes against one real Apache, as a table of scenarios, and
// the fault rows: the same homes with the scriptable fault proxy in front of
// the server. After every fault, nothing is lost on either home or on the
// server (live root or snapshot), and the next clean run finishes.
#include "sync_homes.h"

#include "projects/store/memo_store.h"
#include "sync/cloud_snapshots.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace pnd {
namespace {

using test::FaultProxy;
using test::Home;
using test::put;
using test::runTask;
using test::slurp;
using test::treeOf;

QString ch(int n) { return QStringLiteral("章节内容/第%1章.md").arg(n); }
QString remoteCh(int n) { return QStringLiteral("小说/书/") + ch(n); }

// The file system's clock moves on between edits of one scenario.
void tick() { QThread::msleep(15); }

bool has(const QString& text, const QString& part) { return text.contains(part); }

// One scenario's world: the homes, the server's folder of its remote root.
struct World {
  World(test::WebDavServer& s, FaultProxy& p, const QString& rootName)
      : server(s), proxy(p), root(rootName), a(home.root(), QStringLiteral("a")), b(home.root(), QStringLiteral("b")),
        c(home.root(), QStringLiteral("c")) {}
  QString remote() const { return u'/' + root + u'/'; }
  // The fault tables run every home through the proxy (its rules empty but
  // for the faulty run): the server's address is part of what the state
  // file is kept for.
  QString sync(Home& h, SyncDirection d = SyncDirection::both) {
    return throughProxy ? viaProxy(h, d) : h.sync(server.settings(remote()), d);
  }
  QString viaProxy(Home& h, SyncDirection d = SyncDirection::both) { return h.sync(proxy.settings(remote()), d); }
  QByteArray onServer(const QString& rel) const { return server.read(root + u'/' + rel); }
  QString serverFile(const QString& rel) const { return server.file(root + u'/' + rel); }
  // The snapshots of this root, each as its tree.
  QList<QMap<QString, QByteArray>> snapshots() const {
    QList<QMap<QString, QByteArray>> out;
    const QString container = server.file(root + QStringLiteral("-备份"));
    for (const QString& d : QDir(container).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
      out << treeOf(container + u'/' + d);
    return out;
  }
  // Whether `text` is kept anywhere on the server: live root or a snapshot.
  bool serverKeeps(const QString& rel, const QByteArray& text) const {
    if (onServer(rel) == text) return true;
    for (const auto& snap : snapshots())
      if (snap.value(rel) == text) return true;
    return false;
  }
  // The two chapters both homes share after a first round.
  void shareTwoChapters() {
    put(a.novel(ch(1)), "一");
    put(a.novel(ch(2)), "二");
    sync(a);
    sync(b);
    ASSERT_EQ(slurp(b.novel(ch(2))), "二");
  }

  test::WebDavServer& server;
  FaultProxy& proxy;
  QString root;
  bool throughProxy = false;
  test::TempHome home;
  Home a, b, c;
};

class SyncHomes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::WebDavServer;
    proxy_ = new FaultProxy(*server_);
  }
  static void TearDownTestSuite() {
    delete proxy_;
    delete server_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << "the WebDAV server did not start";
    ASSERT_TRUE(proxy_->ok()) << "the fault proxy did not start";
    proxy_->clear();
    MicroTime::setClock({});
  }

  struct Scenario {
    const char* name;
    std::function<void(World&)> run;
  };
  void runTable(const QList<Scenario>& table, bool throughProxy = false) {
    int i = 0;
    for (const Scenario& s : table) {
      SCOPED_TRACE(s.name);
      proxy_->clear();
      proxy_->clearLog();
      World w(*server_, *proxy_, QStringLiteral("R%1-").arg(++i) + QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()).left(12));
      w.throughProxy = throughProxy;
      s.run(w);
    }
  }

  static test::WebDavServer* server_;
  static FaultProxy* proxy_;
};

test::WebDavServer* SyncHomes::server_ = nullptr;
FaultProxy* SyncHomes::proxy_ = nullptr;

TEST_F(SyncHomes, TwoAndThreeHomesAgainstOneServer) {
  runTable({
      {"a chapter edited on A waits on B, once, and lands when B accepts it",
       [](World& w) {
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(1)), "一（甲改）");
         w.sync(w.a);
         const QString arrived = w.sync(w.b);
         EXPECT_TRUE(has(arrived, QStringLiteral("1 章等你在编辑器里确认"))) << arrived.toStdString();
         EXPECT_EQ(slurp(w.b.novel(ch(1))), "一");
         const auto edit = w.b.edits.findEdit(w.b.novelDir(), ch(1));
         ASSERT_TRUE(edit.has_value());
         EXPECT_TRUE(edit->fromSync());
         EXPECT_EQ(edit->summary, QStringLiteral("云同步带来的新版本"));
         EXPECT_EQ(edit->before, QStringLiteral("一"));
         EXPECT_EQ(edit->after, QStringLiteral("一（甲改）"));
         // The edit survives the store being read again from its file.
         PendingEditsStore reread(nullptr);
         runTask(reread.load(w.b.novelDir()));
         EXPECT_TRUE(reread.findEdit(w.b.novelDir(), ch(1)).value_or(PendingEdit{}).fromSync());
         // The progress line saw the chapter in hand.
         EXPECT_TRUE(w.b.progress.filter(remoteCh(1)).size() >= 1) << w.b.progress.join(u'\n').toStdString();
         // Not offered again while the server holds the same copy.
         const QString again = w.sync(w.b);
         EXPECT_TRUE(has(again, QStringLiteral("下载 0 个"))) << again.toStdString();
         EXPECT_TRUE(has(again, QStringLiteral("1 章等你在编辑器里确认"))) << again.toStdString();
         EXPECT_EQ(w.b.edits.pendingEditsForProject(w.b.novelDir()).size(), 1);
         // Accepted: the same text on both sides, no conflict, nothing offered.
         w.b.decide(ch(1), true);
         EXPECT_EQ(slurp(w.b.novel(ch(1))), "一（甲改）");
         const QString settled = w.sync(w.b);
         EXPECT_FALSE(has(settled, QStringLiteral("两边都改过"))) << settled.toStdString();
         EXPECT_FALSE(has(settled, QStringLiteral("等你在编辑器里确认"))) << settled.toStdString();
         // B's next edit goes up as usual, and reaches A the same way.
         tick();
         put(w.b.novel(ch(1)), "一（乙再改）");
         const QString up = w.sync(w.b);
         EXPECT_TRUE(has(up, QStringLiteral("上传 1 个"))) << up.toStdString();
         EXPECT_EQ(w.onServer(remoteCh(1)), "一（乙再改）");
         w.sync(w.a);
         EXPECT_EQ(w.a.edits.findEdit(w.a.novelDir(), ch(1)).value_or(PendingEdit{}).after, QStringLiteral("一（乙再改）"));
       }},
      {"a chapter A adds to a novel B has lands in B's tree, nothing waits",
       [](World& w) {
         w.shareTwoChapters();
         put(w.a.novel(ch(4)), "第四章（甲新写的）");
         w.sync(w.a);
         const QString text = w.sync(w.b);
         EXPECT_TRUE(has(text, QStringLiteral("下载 1 个"))) << text.toStdString();
         EXPECT_FALSE(has(text, QStringLiteral("等你在编辑器里确认"))) << text.toStdString();
         EXPECT_EQ(slurp(w.b.novel(ch(4))), "第四章（甲新写的）");
         EXPECT_TRUE(w.b.edits.pendingEditsForProject(w.b.novelDir()).isEmpty());
         // The open pages hear of the new file at once.
         EXPECT_TRUE(w.b.announced.contains(w.b.novel(ch(4)))) << w.b.announced.join(u'\n').toStdString();
         // It is B's now like any chapter: the next run has nothing to do.
         EXPECT_TRUE(has(w.sync(w.b), QStringLiteral("上传 0 个、下载 0 个")));
       }},
      {"an offer an older run left for a chapter with no file is answered by the file",
       [](World& w) {
         w.shareTwoChapters();
         put(w.a.novel(ch(5)), "第五章");
         w.sync(w.a);
         // What a run cut off before this fix left: a sync edit of a file
         // that does not exist here.
         runTask(w.b.edits.load(w.b.novelDir()));
         ASSERT_TRUE(runTask(w.b.edits.add(w.b.novelDir(), ch(5), QString(), QStringLiteral("第五章"),
                                           QString::fromUtf16(kSyncEditOrigin))).isSuccess());
         const QString text = w.sync(w.b);
         EXPECT_FALSE(has(text, QStringLiteral("等你在编辑器里确认"))) << text.toStdString();
         EXPECT_EQ(slurp(w.b.novel(ch(5))), "第五章");
         EXPECT_TRUE(w.b.edits.pendingEditsForProject(w.b.novelDir()).isEmpty());
       }},
      {"memos and conversations added on both homes between syncs reach both",
       [](World& w) {
         const auto memo = [](const char* id, const char* text, const char* at) -> QByteArray {
           return QByteArray("{\"id\":\"") + id + "\",\"groupId\":\"g\",\"text\":\"" + text +
                  "\",\"pinned\":false,\"sortIndex\":0,\"createdAt\":\"2026-12-01T10:00:00.000\",\"updatedAt\":\"" + at + "\"}";
         };
         const auto memos = [](const QList<QByteArray>& cards) -> QByteArray {
           QByteArray out = "{\"version\":1,\"groups\":[{\"id\":\"g\",\"name\":\"默认\"}],\"cards\":[";
           for (qsizetype i = 0; i < cards.size(); ++i) out += (i ? "," : "") + cards[i];
           return out + "]}";
         };
         const auto chat = [](const QList<QByteArray>& ids) -> QByteArray {
           QByteArray out = "{\"version\":2,\"activeId\":null,\"conversations\":[";
           for (qsizetype i = 0; i < ids.size(); ++i)
             out += (i ? "," : "") + QByteArray("{\"id\":\"") + ids[i] +
                    "\",\"title\":\"t\",\"pinned\":false,\"createdAt\":\"2026-12-01T10:00:00+08:00\",\"updatedAt\":\"2026-12-01T10:00:00+08:00\",\"messages\":[]}";
           return out + "]}";
         };
         put(w.a.memos(), memos({memo("m0", "共同", "2026-12-01T10:00:00.000")}));
         put(w.a.conversations(), chat({"c0"}));
         put(w.a.novel(ch(1)), "一");
         w.sync(w.a);
         w.sync(w.b);
         tick();
         // Both add one of each; the shared memo is edited on both, B later.
         put(w.a.memos(), memos({memo("m0", "甲改的", "2026-12-02T10:00:00.000"), memo("ma", "甲的备忘", "2026-12-02T10:00:00.000")}));
         put(w.a.conversations(), chat({"c0", "ca"}));
         put(w.b.memos(), memos({memo("m0", "乙改的", "2026-12-03T10:00:00.000"), memo("mb", "乙的备忘", "2026-12-03T10:00:00.000")}));
         put(w.b.conversations(), chat({"c0", "cb"}));
         for (int round = 0; round < 2; ++round) {
           const QString ta = w.sync(w.a);
           const QString tb = w.sync(w.b);
           EXPECT_FALSE(has(ta, QStringLiteral("两边都改过"))) << round << ta.toStdString();
           EXPECT_FALSE(has(tb, QStringLiteral("两边都改过"))) << round << tb.toStdString();
         }
         for (Home* h : {&w.a, &w.b}) {
           MemoStore board(h->memos());
           board.load();
           QStringList texts;
           for (const Memo& m : board.memos()) texts << m.text;
           texts.sort();
           EXPECT_EQ(texts, (QStringList{QStringLiteral("乙改的"), QStringLiteral("乙的备忘"), QStringLiteral("甲的备忘")})) << h->dir.toStdString();
           const QByteArray chats = slurp(h->conversations());
           EXPECT_TRUE(chats.contains("\"ca\"") && chats.contains("\"cb\"") && chats.contains("\"c0\"")) << chats.toStdString();
           EXPECT_TRUE(h->announced.contains(h->memos())) << h->dir.toStdString();
         }
         EXPECT_EQ(slurp(w.a.memos()), slurp(w.b.memos()));
         EXPECT_EQ(w.onServer(QStringLiteral("备忘录/memos.json")), slurp(w.a.memos()));
         // A's own older edit of the shared memo is kept beside A's file.
         bool keptAside = false;
         const QDir support(QFileInfo(w.a.memos()).absolutePath());
         for (const QString& n : support.entryList({QStringLiteral("memos.json.bak-*")}, QDir::Files))
           keptAside |= slurp(support.filePath(n)).contains("甲改的");
         EXPECT_TRUE(keptAside);
       }},
      {"kept mine: the writer's text goes up on the next run",
       [](World& w) {
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(2)), "二（甲改）");
         w.sync(w.a);
         w.sync(w.b);
         w.b.decide(ch(2), false);
         EXPECT_EQ(slurp(w.b.novel(ch(2))), "二");
         const QString up = w.sync(w.b);
         EXPECT_TRUE(has(up, QStringLiteral("上传 1 个"))) << up.toStdString();
         EXPECT_EQ(w.onServer(remoteCh(2)), "二");
         EXPECT_TRUE(w.serverKeeps(remoteCh(2), "二（甲改）"));
       }},
      {"a novel made on A arrives whole on B and is registered once",
       [](World& w) {
         put(w.b.novel(ch(1)), "乙的书");
         w.sync(w.b);
         const QString fresh = w.a.works() + QStringLiteral("/新书");
         put(fresh + QStringLiteral("/章节内容/第1章.md"), "第一章的正文");
         put(fresh + QStringLiteral("/章节内容/第2章.md"), "第二章的正文");
         put(fresh + QStringLiteral("/章节内容/第3章.MD"), "第三章的正文");
         put(fresh + QStringLiteral("/小说资料/人物.md"), "人物");
         put(fresh + QStringLiteral("/.pendraleth/project.json"), "{\"id\":\"p-1\",\"title\":\"新书\"}");
         w.sync(w.a);
         const QString text = w.sync(w.b);
         EXPECT_FALSE(has(text, QStringLiteral("等你在编辑器里确认"))) << text.toStdString();
         QMap<QString, QByteArray> arrived = treeOf(w.b.works() + QStringLiteral("/新书"));
         EXPECT_EQ(arrived, treeOf(fresh));
         EXPECT_EQ(w.b.registered, QStringList{w.b.works() + QStringLiteral("/新书")});
         // A third home, never synced, gets both novels whole.
         w.sync(w.c);
         EXPECT_EQ(treeOf(w.c.works() + QStringLiteral("/新书")), treeOf(fresh));
         EXPECT_EQ(slurp(w.c.novel(ch(1))), "乙的书");
       }},
      {"a conversation and a memo added on B reach A and the stores are told",
       [](World& w) {
         put(w.a.memos(), "{\"memos\":[]}");
         put(w.a.novel(ch(1)), "一");
         w.sync(w.a);
         w.sync(w.b);
         tick();
         put(w.b.memos(), "{\"memos\":[\"乙的备忘\"]}");
         put(w.b.conversations(), "{\"conversations\":[\"乙的对话\"]}");
         w.sync(w.b);
         // A file below a group that is not the group's own file is not it.
         put(w.serverFile(QStringLiteral("备忘录/old/notes-2019.json")), "{\"memos\":[\"旧\"]}");
         const QString text = w.sync(w.a);
         EXPECT_EQ(slurp(w.a.memos()), "{\"memos\":[\"乙的备忘\"]}");
         EXPECT_EQ(slurp(w.a.conversations()), "{\"conversations\":[\"乙的对话\"]}");
         EXPECT_TRUE(w.a.announced.contains(w.a.memos())) << w.a.announced.join(u'\n').toStdString();
         EXPECT_TRUE(w.a.announced.contains(w.a.conversations())) << w.a.announced.join(u'\n').toStdString();
         EXPECT_TRUE(has(text, QStringLiteral("不是同步会传的文件"))) << text.toStdString();
         // A's next run has nothing to put back.
         const QString next = w.sync(w.a);
         EXPECT_TRUE(has(next, QStringLiteral("上传 0 个"))) << next.toStdString();
         EXPECT_EQ(w.onServer(QStringLiteral("备忘录/memos.json")), "{\"memos\":[\"乙的备忘\"]}");
       }},
      {"an edit on both sides keeps both texts and stays a conflict",
       [](World& w) {
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(1)), "一（甲）");
         w.sync(w.a);
         tick();
         put(w.b.novel(ch(1)), "一（乙）");
         for (int run = 0; run < 3; ++run) {
           const QString text = w.sync(w.b);
           EXPECT_TRUE(has(text, QStringLiteral("跳过 1 个（两边都改过、谁都没覆盖）：") + remoteCh(1))) << run << text.toStdString();
           EXPECT_EQ(slurp(w.b.novel(ch(1))), "一（乙）");
           EXPECT_EQ(w.onServer(remoteCh(1)), "一（甲）");
         }
         ASSERT_FALSE(w.b.kept.isEmpty());
         EXPECT_EQ(w.b.kept.first(), (QStringList{w.b.works() + QStringLiteral("/书"), ch(1), QStringLiteral("一（甲）")}));
         EXPECT_TRUE(has(w.sync(w.b), QStringLiteral("已留在各章的「修改记录」里")));
         // A sees the same conflict from its side once B's text is up? B never
         // uploaded: A's run is clean.
         EXPECT_FALSE(has(w.sync(w.a), QStringLiteral("两边都改过")));
       }},
      {"a conflict settled for the writer's own text goes up and reaches A as an arriving version",
       [](World& w) {
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(1)), "一（甲）");
         w.sync(w.a);
         tick();
         put(w.b.novel(ch(1)), "一（乙）");
         EXPECT_TRUE(has(w.sync(w.b), QStringLiteral("两边都改过")));
         const QString identity = WebDavSyncEngine(w.server.settings(w.remote())).remoteIdentity();
         ASSERT_TRUE(keepMyVersionIn(w.b.state, identity, remoteCh(1)));
         const QString text = w.sync(w.b);
         EXPECT_FALSE(has(text, QStringLiteral("两边都改过"))) << text.toStdString();
         EXPECT_TRUE(has(text, QStringLiteral("上传 1 个"))) << text.toStdString();
         EXPECT_EQ(w.onServer(remoteCh(1)), "一（乙）");
         EXPECT_TRUE(w.serverKeeps(remoteCh(1), "一（甲）"));
         w.sync(w.a);
         EXPECT_EQ(w.a.edits.findEdit(w.a.novelDir(), ch(1)).value_or(PendingEdit{}).after, QStringLiteral("一（乙）"));
         EXPECT_EQ(slurp(w.a.novel(ch(1))), "一（甲）");
         // Nothing left to settle: B's next run is quiet.
         EXPECT_FALSE(has(w.sync(w.b), QStringLiteral("两边都改过")));
         EXPECT_FALSE(keepMyVersionIn(w.b.state, identity, remoteCh(2)));
       }},
      {"another device's upload between the listing and the upload is a conflict, not an overwrite",
       [](World& w) {
         w.shareTwoChapters();
         // Apache's tag of a file older than a second is strong: the one an
         // upload can be conditional on.
         QThread::msleep(1100);
         put(w.a.novel(ch(1)), "一（甲）");
         w.a.beforeFile = [&w](const QString& path) {
           if (path == remoteCh(1)) put(w.serverFile(remoteCh(1)), "一（别的电脑刚传的）");
         };
         const QString text = w.sync(w.a);
         w.a.beforeFile = {};
         EXPECT_TRUE(has(text, QStringLiteral("跳过 1 个（两边都改过、谁都没覆盖）：") + remoteCh(1))) << text.toStdString();
         EXPECT_EQ(w.onServer(remoteCh(1)), "一（别的电脑刚传的）");
         EXPECT_EQ(slurp(w.a.novel(ch(1))), "一（甲）");
         const QString next = w.sync(w.a);
         EXPECT_TRUE(has(next, QStringLiteral("两边都改过"))) << next.toStdString();
         EXPECT_EQ(w.onServer(remoteCh(1)), "一（别的电脑刚传的）");
       }},
      {"the skills folder in use at each run, not the one of the start",
       [](World& w) {
         QString skills = w.a.dir + QStringLiteral("/skills-old");
         w.a.catalog.setRootLookups([&w] { return w.a.works(); }, [&skills] { return skills; });
         put(skills + QStringLiteral("/旧技能.md"), "旧");
         put(w.a.novel(ch(1)), "一");
         w.sync(w.a);
         EXPECT_EQ(w.onServer(QStringLiteral("技能/旧技能.md")), "旧");
         skills = w.a.dir + QStringLiteral("/skills-new");
         put(skills + QStringLiteral("/新技能.md"), "新");
         w.sync(w.a);
         EXPECT_EQ(w.onServer(QStringLiteral("技能/新技能.md")), "新");
         // A download lands in the folder in use too.
         put(w.serverFile(QStringLiteral("技能/别处来的.md")), "来");
         w.sync(w.a);
         EXPECT_EQ(slurp(skills + QStringLiteral("/别处来的.md")), "来");
         w.a.catalog.setRootLookups({}, {});
       }},
      {"the program's hidden files never come from the server; a 第9章.MD new here is written",
       [](World& w) {
         w.shareTwoChapters();
         const QByteArray editsBefore = slurp(w.b.novelDir() + QStringLiteral("/.pendraleth/pending_edits.json"));
         put(w.serverFile(QStringLiteral("小说/书/.pendraleth/pending_edits.json")), "{\"version\":1,\"edits\":[]}");
         put(w.serverFile(QStringLiteral("小说/书/章节内容/第9章.MD")), "九");
         const QString text = w.sync(w.b);
         EXPECT_TRUE(has(text, QStringLiteral("不是同步会传的文件"))) << text.toStdString();
         EXPECT_EQ(slurp(w.b.novel(QStringLiteral("章节内容/第9章.MD"))), "九");
         EXPECT_FALSE(w.b.edits.findEdit(w.b.novelDir(), QStringLiteral("章节内容/第9章.MD")).has_value());
         EXPECT_NE(slurp(w.b.novelDir() + QStringLiteral("/.pendraleth/pending_edits.json")), QByteArray("{\"version\":1,\"edits\":[]}"));
         Q_UNUSED(editsBefore);
       }},
  });
}

// A fault row: the setup both homes share, the fault, the run through the
// proxy and what its report says; then nothing is lost and a clean run
// finishes.
TEST_F(SyncHomes, FaultRowsLoseNothing) {
  // COPY refused as not supported: a MOVE, the live root rebuilt from it.
  const auto moveRow = [](int status) {
    return [status](World& w) {
      w.shareTwoChapters();
      tick();
      put(w.b.novel(ch(2)), "二（乙）");
      put(w.b.novel(ch(3)), "三（乙的新章）");
      w.sync(w.b);
      tick();
      put(w.a.novel(ch(1)), "一（甲）");
      put(w.a.novel(ch(2)), "二（甲）");
      w.proxy.setRules(QStringLiteral("[{\"method\":\"COPY\",\"action\":\"status\",\"status\":%1}]").arg(status).toUtf8());
      const QString text = w.viaProxy(w.a);
      EXPECT_TRUE(has(text, QStringLiteral("旧内容是整体改名的（这台云端不支持 COPY），云端目录已从这份备份原样搬回"))) << text.toStdString();
      EXPECT_TRUE(has(text, QStringLiteral("跳过 1 个（两边都改过、谁都没覆盖）：") + remoteCh(2))) << text.toStdString();
      EXPECT_EQ(w.onServer(remoteCh(1)), "一（甲）");
      EXPECT_EQ(w.onServer(remoteCh(2)), "二（乙）");
      EXPECT_EQ(w.onServer(remoteCh(3)), "三（乙的新章）");
      ASSERT_EQ(w.snapshots().size(), 2);
      EXPECT_EQ(w.snapshots().last().value(remoteCh(1)), "一");
      // The conflict stays a conflict, with the fault and without.
      EXPECT_TRUE(has(w.viaProxy(w.a), QStringLiteral("两边都改过")));
      w.proxy.clear();
      const QString clean = w.sync(w.a);
      EXPECT_TRUE(has(clean, QStringLiteral("两边都改过"))) << clean.toStdString();
      EXPECT_EQ(slurp(w.a.novel(ch(2))), "二（甲）");
      // The chapter only B had is written on A, where it had no file.
      EXPECT_EQ(slurp(w.a.novel(ch(3))), "三（乙的新章）");
      EXPECT_FALSE(w.a.edits.findEdit(w.a.novelDir(), ch(3)).has_value());
    };
  };
  // Any other failure of the COPY: the run stops and changes nothing.
  const auto stopRow = [](QByteArray rule, QString said) {
    return [rule, said](World& w) {
      w.shareTwoChapters();
      tick();
      put(w.a.novel(ch(1)), "一（甲）");
      const QByteArray stateBefore = slurp(w.a.state.path());
      const auto serverBefore = treeOf(w.server.file(w.root));
      w.proxy.setRules(rule);
      w.a.tweak = [](WebDavClient& c) { c.totalMs = 3000; };
      const QString text = w.viaProxy(w.a);
      w.a.tweak = {};
      EXPECT_TRUE(text.startsWith(QStringLiteral("云端旧版备份没做成，这次一个文件都没动：服务器内部复制（COPY）失败：") + said))
          << text.toStdString();
      EXPECT_EQ(treeOf(w.server.file(w.root)), serverBefore);
      EXPECT_TRUE(w.snapshots().isEmpty());
      EXPECT_EQ(slurp(w.a.state.path()), stateBefore);
      EXPECT_EQ(slurp(w.a.novel(ch(1))), "一（甲）");
      w.proxy.clear();
      const QString clean = w.sync(w.a);
      EXPECT_TRUE(has(clean, QStringLiteral("上传 1 个"))) << clean.toStdString();
      EXPECT_EQ(w.onServer(remoteCh(1)), "一（甲）");
    };
  };
  runTable({
      {"COPY 501", moveRow(501)},
      {"COPY 405", moveRow(405)},
      {"COPY 507", stopRow("[{\"method\":\"COPY\",\"action\":\"status\",\"status\":507}]", QStringLiteral("507"))},
      {"COPY 423", stopRow("[{\"method\":\"COPY\",\"action\":\"status\",\"status\":423}]", QStringLiteral("423"))},
      {"COPY 500", stopRow("[{\"method\":\"COPY\",\"action\":\"status\",\"status\":500}]", QStringLiteral("500"))},
      {"COPY time-out", stopRow("[{\"method\":\"COPY\",\"action\":\"hang\",\"seconds\":30}]", QStringLiteral("服务器回答得太慢：超过 3 秒还没传完"))},
      {"PUT 507 part-way",
       [](World& w) {
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(1)), "一（甲）");
         put(w.a.novel(ch(2)), "二（甲）");
         put(w.a.novel(ch(3)), "三（甲）");
         w.proxy.setRules("[{\"method\":\"PUT\",\"action\":\"status\",\"status\":507,\"after\":1}]");
         const QString text = w.viaProxy(w.a);
         EXPECT_TRUE(has(text, QStringLiteral("上传 1 个"))) << text.toStdString();
         EXPECT_TRUE(has(text, QStringLiteral("失败 2 个：507"))) << text.toStdString();
         int up = 0;
         for (int n = 1; n <= 3; ++n) up += w.onServer(remoteCh(n)) == slurp(w.a.novel(ch(n)));
         EXPECT_EQ(up, 1);
         EXPECT_TRUE(w.serverKeeps(remoteCh(1), "一"));
         EXPECT_TRUE(w.serverKeeps(remoteCh(2), "二"));
         w.proxy.clear();
         const QString clean = w.sync(w.a);
         EXPECT_TRUE(has(clean, QStringLiteral("上传 2 个"))) << clean.toStdString();
         w.sync(w.b);
         for (int n = 1; n <= 2; ++n)
           EXPECT_EQ(w.b.edits.findEdit(w.b.novelDir(), ch(n)).value_or(PendingEdit{}).after.toUtf8(), slurp(w.a.novel(ch(n)))) << n;
         EXPECT_EQ(slurp(w.b.novel(ch(3))), slurp(w.a.novel(ch(3))));
       }},
      {"GET body cut halfway, and one longer than declared",
       [](World& w) {
         put(w.a.memos(), "{\"memos\":[]}");
         w.shareTwoChapters();
         tick();
         put(w.a.memos(), QByteArray("{\"memos\":[\"") + QByteArray(3000, 'm') + "\"]}");
         w.sync(w.a);
         const QByteArray before = slurp(w.b.memos());
         for (const QByteArray& rule : {QByteArray("[{\"method\":\"GET\",\"path\":\"memos\",\"action\":\"cut_body\"}]"),
                                       QByteArray("[{\"method\":\"GET\",\"path\":\"memos\",\"action\":\"long_body\",\"extra\":100}]")}) {
           w.proxy.setRules(rule);
           const QString text = w.viaProxy(w.b);
           const QByteArray now = slurp(w.b.memos());
           // Either the whole text or the old one: never a part of it.
           EXPECT_TRUE(now == before || now == slurp(w.a.memos())) << text.toStdString();
         }
         w.proxy.clear();
         w.sync(w.b);
         EXPECT_EQ(slurp(w.b.memos()), slurp(w.a.memos()));
       }},
      {"a listing with .., another host, a control character and a backslash",
       [](World& w) {
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(2)), "二（甲）");
         w.sync(w.a);
         const QString base = QStringLiteral("/dav/") + w.root + QStringLiteral("/小说/书/");
         const QStringList hrefs{base + QStringLiteral("../../../escape1.md"), base + QStringLiteral("%2e%2e/%2e%2e/escape2.md"),
                                 QStringLiteral("http://evil.example") + base + QStringLiteral("escape3.md"),
                                 base + QStringLiteral("bad%01name.md"), base + QStringLiteral("bad%5Cname.md"),
                                 QStringLiteral("/etc/escape4.md")};
         QString rule = QStringLiteral("[{\"method\":\"PROPFIND\",\"path\":\"") + w.root +
                        QStringLiteral("/$\",\"action\":\"inject_listing\",\"hrefs\":[");
         for (const QString& h : hrefs) rule += u'"' + h + QStringLiteral("\",");
         rule.chop(1);
         rule += QStringLiteral("]}]");
         w.proxy.setRules(rule.toUtf8());
         for (int run = 0; run < 2; ++run) {
           const QString text = w.viaProxy(w.b);
           EXPECT_TRUE(text.startsWith(QStringLiteral("本次同步："))) << text.toStdString();
           EXPECT_TRUE(has(text, QStringLiteral("失败 6 个："))) << text.toStdString();
           EXPECT_TRUE(has(text, QStringLiteral("云端给的路径不安全，跳过了"))) << text.toStdString();
           EXPECT_TRUE(has(text, QStringLiteral("指向别的服务器"))) << text.toStdString();
         }
         // The rest of the run went on: the edited chapter waits on B.
         EXPECT_EQ(w.b.edits.findEdit(w.b.novelDir(), ch(2)).value_or(PendingEdit{}).after, QStringLiteral("二（甲）"));
         for (const QString& line : w.proxy.requests())
           EXPECT_FALSE(line.contains(QStringLiteral("escape")) || line.contains(QStringLiteral("bad"))) << line.toStdString();
         EXPECT_TRUE(treeOf(w.b.works()).keys().filter(QStringLiteral("escape")).isEmpty());
         EXPECT_TRUE(treeOf(w.b.dir).keys().filter(QStringLiteral("bad")).isEmpty());
       }},
      {"ETags that change on every request",
       [](World& w) {
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(1)), "一（甲）");
         put(w.b.novel(ch(2)), "二（乙）");
         w.proxy.setRules("[{\"action\":\"random_etag\"}]");
         w.viaProxy(w.a);
         w.viaProxy(w.b);
         w.viaProxy(w.a);
         // Versions that never hold still are a conflict, never an
         // overwrite: every text is where it was.
         EXPECT_EQ(slurp(w.a.novel(ch(1))), "一（甲）");
         EXPECT_EQ(slurp(w.b.novel(ch(2))), "二（乙）");
         EXPECT_EQ(slurp(w.b.novel(ch(1))), "一");
         EXPECT_TRUE(w.serverKeeps(remoteCh(1), "一"));
         EXPECT_TRUE(w.serverKeeps(remoteCh(2), "二"));
         // Once the server's versions hold, both edits travel.
         w.proxy.clear();
         EXPECT_TRUE(has(w.sync(w.a), QStringLiteral("上传 1 个")));
         EXPECT_TRUE(has(w.sync(w.b), QStringLiteral("上传 1 个")));
         EXPECT_EQ(w.onServer(remoteCh(1)), "一（甲）");
         EXPECT_EQ(w.onServer(remoteCh(2)), "二（乙）");
       }},
  }, true);
}

// A hostile server: a listing without end, answers trickled a byte at a
// time, a tree without end. Each ends the run (or the file) with its own
// line, and the writer can stop a run.
TEST_F(SyncHomes, AHostileServerCannotHoldARun) {
  runTable({
      {"a listing that never ends",
       [](World& w) {
         w.shareTwoChapters();
         const QByteArray stateBefore = slurp(w.b.state.path());
         w.proxy.setRules("[{\"method\":\"PROPFIND\",\"action\":\"endless_listing\"}]");
         w.b.tweak = [](WebDavClient& c) { c.maxListingBytes = 1024 * 1024; };
         const QString text = w.viaProxy(w.b);
         EXPECT_TRUE(text.startsWith(QStringLiteral("列不出远端目录，一个文件都没动：失败 1 个：云端的目录列表超过 1 MiB，没有读完")))
             << text.toStdString();
         EXPECT_EQ(slurp(w.b.state.path()), stateBefore);
       }},
      {"a listing trickled a byte a second",
       [](World& w) {
         w.shareTwoChapters();
         w.proxy.setRules("[{\"method\":\"PROPFIND\",\"action\":\"trickle\",\"every\":0.5}]");
         w.b.tweak = [](WebDavClient& c) { c.totalMs = 2000; };
         const QString text = w.viaProxy(w.b);
         EXPECT_TRUE(has(text, QStringLiteral("超过 2 秒还没传完，停下了"))) << text.toStdString();
       }},
      {"a download trickled the same way",
       [](World& w) {
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(1)), "一（甲）");
         put(w.a.novel(ch(2)), "二（甲）");
         w.sync(w.a);
         w.proxy.setRules(("[{\"method\":\"GET\",\"path\":\"" + ch(1).toUtf8() + "\",\"action\":\"trickle\",\"every\":0.5}]"));
         w.b.tweak = [](WebDavClient& c) { c.totalMs = 2000; };
         const QString text = w.viaProxy(w.b);
         EXPECT_TRUE(has(text, QStringLiteral("超过 2 秒还没传完，停下了"))) << text.toStdString();
         // A server that proved too slow is given no further transfer this
         // run; the next run brings both chapters.
         EXPECT_TRUE(has(text, QStringLiteral("服务器太慢，这次只传了 0 个，剩下的下次再传。"))) << text.toStdString();
         EXPECT_FALSE(w.b.edits.findEdit(w.b.novelDir(), ch(1)).has_value());
         EXPECT_FALSE(w.b.edits.findEdit(w.b.novelDir(), ch(2)).has_value());
         w.proxy.clear();
         w.viaProxy(w.b);
         EXPECT_EQ(w.b.edits.findEdit(w.b.novelDir(), ch(1)).value_or(PendingEdit{}).after, QStringLiteral("一（甲）"));
         EXPECT_EQ(w.b.edits.findEdit(w.b.novelDir(), ch(2)).value_or(PendingEdit{}).after, QStringLiteral("二（甲）"));
       }},
      {"a trickled listing and trickled downloads end the run by itself; 停止同步 ends it at once",
       [](World& w) {
         // The deadline a request has over all its attempts ends a run
         // within a minute.
         EXPECT_LE(WebDavClient(w.server.settings()).totalMs, 50000);
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(1)), "一（甲）");
         put(w.a.novel(ch(2)), "二（甲）");
         w.sync(w.a);
         w.proxy.setRules("[{\"method\":\"GET\",\"action\":\"trickle\",\"every\":0.5}]");
         w.b.tweak = [](WebDavClient& c) { c.totalMs = 1500; };
         QElapsedTimer clock;
         clock.start();
         const QString text = w.viaProxy(w.b);
         // Each trickled download is given up once, never tried again.
         EXPECT_LT(clock.elapsed(), 2 * 1500 + 1500) << text.toStdString();
         EXPECT_TRUE(has(text, QStringLiteral("超过 1 秒还没传完，停下了"))) << text.toStdString();
         // The writer stops a run held by a trickle: it ends at once.
         w.b.tweak = [](WebDavClient& c) { c.totalMs = 30000; };
         QElapsedTimer stopClock;
         QTimer::singleShot(500, [&stopClock] {
           stopClock.start();
           stopCloudSync();
         });
         const QString stopped = w.viaProxy(w.b);
         EXPECT_LT(stopClock.elapsed(), 2000) << stopped.toStdString();
         EXPECT_TRUE(stopped.startsWith(QStringLiteral("同步已停止"))) << stopped.toStdString();
         w.b.tweak = {};
       }},
      {"a folder tree without end",
       [](World& w) {
         w.shareTwoChapters();
         w.proxy.setRules("[{\"method\":\"PROPFIND\",\"action\":\"deep_listing\"}]");
         const QString text = w.viaProxy(w.b);
         EXPECT_TRUE(has(text, QStringLiteral("云端的文件夹套得太深（超过 16 层），里面的没有列"))) << text.toStdString();
       }},
      {"停止同步 stops a run at the request in hand",
       [](World& w) {
         w.shareTwoChapters();
         tick();
         put(w.a.novel(ch(1)), "一（甲）");
         w.sync(w.a);
         w.proxy.setRules("[{\"method\":\"GET\",\"action\":\"hang\",\"seconds\":30}]");
         QTimer::singleShot(800, [] { stopCloudSync(); });
         const QString text = w.viaProxy(w.b);
         EXPECT_TRUE(text.startsWith(QStringLiteral("同步已停止"))) << text.toStdString();
         // A stopped request is no failure of the server.
         EXPECT_FALSE(has(text, QStringLiteral("失败"))) << text.toStdString();
         EXPECT_FALSE(has(text, QStringLiteral("连不上服务器"))) << text.toStdString();
         EXPECT_FALSE(cloudSyncRunning());
         w.proxy.clear();
         w.sync(w.b);
         EXPECT_EQ(w.b.edits.findEdit(w.b.novelDir(), ch(1)).value_or(PendingEdit{}).after, QStringLiteral("一（甲）"));
       }},
  }, true);
}

TEST(WebDavAccountInAddress, IsNeverKeptShownOrKeyed) {
  EXPECT_EQ(webDavAddressWithoutAccount(QStringLiteral("https://me:secret@dav.example/dav/")), QStringLiteral("https://dav.example/dav/"));
  EXPECT_EQ(webDavAddressWithoutAccount(QStringLiteral("dav.example/x")), QStringLiteral("dav.example/x"));
  EXPECT_EQ(webDavAddressWithoutAccount(QStringLiteral("https://me@dav.example/a@b")), QStringLiteral("https://dav.example/a@b"));
  EXPECT_EQ(passwordInAddress(QStringLiteral("https://me:p%40ss@dav.example/")), QStringLiteral("p@ss"));
  EXPECT_EQ(passwordInAddress(QStringLiteral("https://dav.example/")), QString());
  WebDavSettings s;
  s.serverUrl = QStringLiteral("https://me:secret@dav.example/dav/");
  s.username = QStringLiteral("me");
  s.enabled = true;
  WebDavSyncEngine engine(s);
  EXPECT_FALSE(engine.remoteIdentity().contains(QStringLiteral("secret"))) << engine.remoteIdentity().toStdString();
  s.serverUrl = QStringLiteral("https://dav.example/dav/");
  EXPECT_EQ(WebDavSyncEngine(s).remoteIdentity(), engine.remoteIdentity());
}

}  // namespace
}  // namespace pnd

namespace pnd {
namespace {

// A run that uploads into folders its own listing just showed sends no
// MKCOL for them: only the remote root is made sure of, as every run does.
TEST_F(SyncHomes, AnUploadIntoListedFoldersMakesNoFolder) {
  runTable(
      {{"one chapter changed",
        [](World& w) {
          w.shareTwoChapters();
          tick();
          put(w.a.novel(ch(2)), "二（甲改）");
          w.proxy.clearLog();
          const QString report = w.sync(w.a);
          EXPECT_TRUE(has(report, QStringLiteral("上传 1 个"))) << report.toStdString();
          EXPECT_EQ(w.onServer(remoteCh(2)), "二（甲改）");
          const QStringList mkcol = w.proxy.requests().filter(QRegularExpression(QStringLiteral("^MKCOL ")));
          EXPECT_EQ(mkcol.size(), 2) << mkcol.join(u'\n').toStdString();  // the root and the snapshots' container
          for (const QString& m : mkcol) EXPECT_FALSE(m.contains(QStringLiteral("%E5%B0%8F%E8%AF%B4")) || m.contains(QStringLiteral("小说"))) << m.toStdString();
        }}},
      true);
}

}  // namespace
}  // namespace pnd
