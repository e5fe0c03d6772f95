#pragma once

// Computers against one server for the sync tests: each home has its works
// folder with the novel "书", its program data, its state file and the
// editor's pending edits, and runs the same cloud sync run the settings page
// starts. Plus the fault proxy in front of the real Apache.

#include "core/micro_time.h"
#include "projects/workspace/pending_edits_store.h"
#include "sync/cloud_sync_run.h"
#include "sync/incoming_files.h"
#include "sync/sync_engine.h"
#include "writing/review_confirm.h"

#include "qt_wait.h"
#include "temp_home.h"
#include "webdav_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace pnd::test {

inline void put(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

inline QByteArray slurp(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below a folder, "relative path → bytes".
inline QMap<QString, QByteArray> treeOf(const QString& root) {
  QMap<QString, QByteArray> out;
  for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
    const QString p = it.next();
    out.insert(QDir(root).relativeFilePath(p), slurp(p));
  }
  return out;
}

// One computer: its works folder, its program data and its state file.
struct Home {
  explicit Home(const QString& root, const QString& name) : dir(root + u'/' + name) { QDir().mkpath(works()); }
  QString works() const { return dir + QStringLiteral("/works"); }
  QString novelDir(const QString& novel = QStringLiteral("书")) const { return works() + u'/' + novel; }
  QString novel(const QString& rel) const { return works() + QStringLiteral("/书/") + rel; }
  QString memos() const { return dir + QStringLiteral("/support/memos.json"); }
  QString conversations() const { return dir + QStringLiteral("/support/ai_conversations.json"); }

  QString sync(const WebDavServer& server, SyncDirection d, const QString& remote = QStringLiteral("/Pendraleth/")) {
    return sync(server.settings(remote), d);
  }
  QString sync(const WebDavSettings& settings, SyncDirection d) {
    CloudSyncRunInputs in;
    in.settings = settings;
    in.catalog = &catalog;
    in.worksRoot = works();
    in.stateStore = &state;
    in.pendingEdits = openEdits ? openEdits : &edits;
    in.novelIdentity = [this](QString folder) -> QCoro::Task<std::optional<QString>> {
      registered << folder;
      co_return QStringLiteral("id-") + QFileInfo(folder).fileName();
    };
    in.announceRewritten = [this](QStringList paths) { announced << paths; };
    in.keepServerVersion = [this](QString root, QString inner, QString text) -> QCoro::Task<void> {
      kept << QStringList{root, inner, text};
      // On disk as well, as the version history keeps it: a run killed
      // after it still leaves the text for the writer.
      keepVersion(text.toUtf8());
      co_return;
    };
    in.prepareClient = [this](WebDavClient& c) {
      quickClient(c);
      if (tweak) tweak(c);
    };
    in.progress = [this](int done, int total, QString path) {
      progress << QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(path);
      if (beforeFile && !path.isEmpty()) beforeFile(path);
    };
    return runTask(runCloudSyncOn(in, d), 120000);
  }

  // The writer answers the review of an arriving chapter as the editor's
  // dialog does: the confirmer lands the text (here straight on disk).
  void decide(const QString& rel, bool accept) {
    const auto edit = edits.findEdit(novelDir(), rel);
    ASSERT_TRUE(edit.has_value()) << rel.toStdString();
    PendingEditConfirmer confirmer(&edits, nullptr, [](ProgramText t) -> QCoro::Task<MutationResult<QString>> {
      const QString path = t.root + u'/' + t.relativePath;
      put(path, t.text.toUtf8());
      co_return MutationResult<QString>::success(path);
    });
    if (accept) ASSERT_TRUE(runTask(confirmer.accept(novelDir(), *edit, edit->after)).isSuccess());
    else ASSERT_TRUE(runTask(confirmer.keepMine(novelDir(), *edit, edit->before)).isSuccess());
  }

  // Keeps a text on disk as the version history does, under a name no
  // earlier version of this home took (a home read again after a kill
  // counts from its files).
  void keepVersion(const QByteArray& text) {
    QString path;
    do {
      path = dir + QStringLiteral("/versions/%1-%2.md").arg(QCoreApplication::applicationPid()).arg(++keptSerial);
    } while (QFileInfo::exists(path));
    put(path, text);
  }

  QString dir;
  SyncContentCatalog catalog{SyncCatalogPaths{{}, dir + QStringLiteral("/support/ai_conversations.json"), {},
                                              dir + QStringLiteral("/support/memos.json"), {}, {}}};
  WebDavSyncStateStore state{dir + QStringLiteral("/pendraleth_data/webdav_sync_state.json")};
  PendingEditsStore edits{nullptr};
  // The store the program's open pages follow, when the home has them.
  PendingEditsStore* openEdits = nullptr;
  QStringList registered, announced, progress;
  QList<QStringList> kept;
  int keptSerial = 0;
  std::function<void(WebDavClient&)> tweak;
  // Runs as the run takes up a file (another device acts meanwhile).
  std::function<void(const QString&)> beforeFile;
};

// The scriptable fault proxy (tests/support/webdav-fault-proxy) in front
// of a real server: the faults a test writes into its rules file, and the
// log of every request that came through.
class FaultProxy {
 public:
  explicit FaultProxy(const WebDavServer& server) {
    rules_ = dir_.path() + QStringLiteral("/rules.json");
    log_ = dir_.path() + QStringLiteral("/requests.log");
    setRules("[]");
    const QUrl up(server.url);
    proc_.setProgram(QStringLiteral(PND_SOURCE_DIR "/tests/support/webdav-fault-proxy"));
    proc_.setArguments({QStringLiteral("http://127.0.0.1:%1").arg(up.port()), rules_, log_});
    proc_.start();
    if (!proc_.waitForStarted(10000)) return;
    QByteArray out;
    while (!out.contains('\n') && proc_.waitForReadyRead(10000)) out += proc_.readAllStandardOutput();
    if (!out.startsWith("PROXY ")) return;
    url = QString::fromUtf8(out.mid(6).trimmed()) + up.path().mid(1);
    base_ = server.settings();
  }
  ~FaultProxy() {
    proc_.kill();
    proc_.waitForFinished(5000);
  }
  bool ok() const { return !url.isEmpty(); }
  void setRules(const QByteArray& json) { put(rules_, json); }
  void clear() { setRules("[]"); }
  QStringList requests() const { return QString::fromUtf8(slurp(log_)).split(u'\n', Qt::SkipEmptyParts); }
  void clearLog() { put(log_, {}); }
  WebDavSettings settings(const QString& remotePath = QStringLiteral("/Pendraleth/")) const {
    WebDavSettings s = base_;
    s.serverUrl = url;
    s.remotePath = remotePath;
    return s;
  }

  QString url;

 private:
  QTemporaryDir dir_;
  QString rules_, log_;
  WebDavSettings base_;
  QProcess proc_;
};

// Two homes against one real WebDAV server, each test from a clear clock.
class TwoHomesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << "the WebDAV server did not start";
    MicroTime::setClock({});
  }
  // The file system's clock moves on between edits of one test.
  static void tick() { QThread::msleep(15); }

  TempHome home;
  WebDavServer server;
  Home a{home.root(), QStringLiteral("a")};
  Home b{home.root(), QStringLiteral("b")};
};

}  // namespace pnd::test
