// The sync's own records (the state file, its journal of landed stamps, the
// list of novels still arriving) are read as input from outside: one that
// names a path outside its roots, reaches through a link or cannot be read
// is refused whole, kept beside its place, named in one line, and nothing
// acts on it.
#include "sync_homes.h"

#include <QDirIterator>
#include <functional>

namespace pnd {
namespace {
namespace records {

using test::Home;
using test::put;
using test::slurp;
using test::treeOf;

QString ch(int n) { return QStringLiteral("章节内容/第%1章.md").arg(n); }

// The copies a refusal set aside next to `file`.
QStringList refusedCopies(const QString& file) {
  const QFileInfo fi(file);
  return QDir(fi.absolutePath()).entryList({fi.fileName() + QStringLiteral(".refused-*")}, QDir::Files | QDir::Hidden);
}

TEST(SyncRecords, ARecordNamingAPathOutsideItsRootsIsRefusedWholeAndKept) {
  test::WebDavServer server;
  ASSERT_TRUE(server.ok());
  test::TempHome home;
  struct Row {
    const char* name;
    // Plants the record in B's data; answers the record's file.
    std::function<QString(Home& b, const QString& outside)> plant;
  };
  const auto stateWith = [](const QString& key) {
    return [key](Home& b, const QString&) {
      QByteArray text = slurp(b.state.path());
      text.replace(QByteArray("\"files\":{"), QByteArray("\"files\":{\"" + key.toUtf8() + "\":{\"local\":\"2026-01-01T00:00:00Z\"},"));
      put(b.state.path(), text);
      return b.state.path();
    };
  };
  const auto journalWith = [](const QString& path) {
    return [path](Home& b, const QString&) {
      put(b.state.journalPath(), "{\"remote\":\"x\",\"path\":\"" + path.toUtf8() + "\",\"stamp\":{\"sent\":\"ab\"}}\n");
      return b.state.journalPath();
    };
  };
  const auto arriving = [](std::function<QString(Home&, const QString&)> folder) {
    return [folder](Home& b, const QString& outside) {
      put(b.state.arrivingPath(), "{\"novels\":[\"" + folder(b, outside).toUtf8() + "\"]}");
      return b.state.arrivingPath();
    };
  };
  const QList<Row> rows{
      {"a stamp for a path that climbs out", stateWith(QStringLiteral("../../别处/日记.md"))},
      {"a stamp for a restore's staging folder", stateWith(QStringLiteral("小说/.pendraleth-restore-x/journal.json"))},
      {"a stamp for an absolute path", stateWith(QStringLiteral("/etc/passwd"))},
      {"a state file that is a link",
       [](Home& b, const QString& outside) {
         put(outside + QStringLiteral("/state.json"), slurp(b.state.path()));
         QFile::remove(b.state.path());
         QFile::link(outside + QStringLiteral("/state.json"), b.state.path());
         return b.state.path();
       }},
      {"a state file that cannot be read", [](Home& b, const QString&) {
         put(b.state.path(), "{\"files\":");
         return b.state.path();
       }},
      {"a journal line for a path outside", journalWith(QStringLiteral("../../../别处/日记.md"))},
      {"a journal line for a hidden novel", journalWith(QStringLiteral("小说/.回收站/第1章.md"))},
      {"a folder inside a novel listed as arriving",
       arriving([](Home& b, const QString&) -> QString { return b.novelDir() + QStringLiteral("/章节内容"); })},
      {"a path that climbs out listed as arriving",
       arriving([](Home& b, const QString&) -> QString { return b.works() + QStringLiteral("/../别处/书"); })},
      {"a folder outside the works folder listed as arriving",
       arriving([](Home&, const QString& outside) -> QString { return outside + QStringLiteral("/书"); })},
      {"a link in the works folder listed as arriving",
       arriving([](Home& b, const QString& outside) -> QString {
         QDir().mkpath(outside + QStringLiteral("/书"));
         QFile::link(outside + QStringLiteral("/书"), b.works() + QStringLiteral("/链接书"));
         return b.works() + QStringLiteral("/链接书");
       })},
      {"a staging name listed as arriving",
       arriving([](Home& b, const QString&) -> QString { return b.works() + QStringLiteral("/.pendraleth-restore-x"); })},
      {"an arriving list that cannot be read", [](Home& b, const QString&) {
         put(b.state.arrivingPath(), "[[[");
         return b.state.arrivingPath();
       }},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString root = home.root() + QStringLiteral("/row%1").arg(++i);
    const QString remote = QStringLiteral("/R%1/").arg(i);
    const QString outside = root + QStringLiteral("/别处");
    QDir().mkpath(outside);
    put(outside + QStringLiteral("/书/章节内容/第1章.md"), "别处的文字");
    Home a(root, QStringLiteral("a")), b(root, QStringLiteral("b"));
    put(a.novel(ch(1)), "一");
    put(a.novel(ch(2)), "二");
    a.sync(server, SyncDirection::both, remote);
    b.sync(server, SyncDirection::both, remote);
    ASSERT_EQ(slurp(b.novel(ch(2))), "二");
    QThread::msleep(15);
    put(a.novel(ch(1)), "一（甲改）");
    a.sync(server, SyncDirection::both, remote);

    const QString file = row.plant(b, outside);
    const QFileInfo planted(file);
    const QByteArray bytes = planted.isSymLink() ? QByteArray() : slurp(file);
    const auto outsideBefore = treeOf(outside);
    const QStringList registeredBefore = b.registered;
    const QString text = b.sync(server, SyncDirection::both, remote);
    EXPECT_TRUE(text.startsWith(QStringLiteral("云同步的"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("不对劲，没有照着做："))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("没有照着做")), 1) << text.toStdString();
    // Kept whole beside its place, never used again.
    const QStringList copies = refusedCopies(file);
    ASSERT_EQ(copies.size(), 1) << text.toStdString();
    if (!bytes.isEmpty()) {
      EXPECT_EQ(slurp(planted.absolutePath() + u'/' + copies.first()), bytes);
    }
    // Nothing the record named was acted on: the writer's chapter waits for
    // review, nothing outside changed, no folder was taken for a novel.
    // Without the stamps of a refused state file both sides look changed:
    // the server's text is kept as a conflict's version instead.
    EXPECT_EQ(slurp(b.novel(ch(1))), "一");
    bool keptAsVersion = false;
    for (const QStringList& k : b.kept) keptAsVersion |= k.value(2) == QStringLiteral("一（甲改）");
    EXPECT_TRUE(b.edits.findEdit(b.novelDir(), ch(1)).value_or(PendingEdit{}).after == QStringLiteral("一（甲改）") || keptAsVersion)
        << text.toStdString();
    EXPECT_EQ(treeOf(outside), outsideBefore);
    EXPECT_EQ(b.registered, registeredBefore);
    EXPECT_FALSE(QFileInfo::exists(b.works() + QStringLiteral("/.pendraleth-restore-x")));
    // The next run starts from sound records and says nothing of it.
    const QString next = b.sync(server, SyncDirection::both, remote);
    EXPECT_FALSE(next.contains(QStringLiteral("没有照着做"))) << next.toStdString();
  }
}

}  // namespace records
}  // namespace
}  // namespace pnd
