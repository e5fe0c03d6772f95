// Cloud and LAN sync, each beside its peer or floor in the same run:
//   - a sync of 1,000 chapters with one changed, against a private Apache
//     WebDAV server on loopback, with the client's real 200 ms pacing;
//     floor: the 200 ms gaps between the run's requests; peer: `rclone sync` of the same
//     tree to the same server after the same one change;
//   - the LAN share's package of 10,000 files; peer: `zip -r -q` of the
//     same folder.
// Medians of three. Run it as bench/sync/compare.sh does.
#include "bench/floor.h"
#include "core/micro_time.h"
#include "sync/incoming_files.h"
#include "sync/lan_share_service.h"
#include "sync/lan_sync_prefs.h"
#include "sync/sync_catalog.h"
#include "sync/sync_engine.h"
#include "sync/sync_state_store.h"
#include "sync/webdav_client.h"

#include "tests/sync/webdav_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace pnd;

namespace {

// Times each job three times beside its peer and prints medians, all under one temporary folder. A
// first unpaced sync uploads the whole tree and leaves its record in the shared state store, so
// each timed round has one rewritten chapter to send. The package part then builds its own folder
// and catalog and runs without the server. Asynchronous work goes through wait, which pumps the
// event loop until the task's result arrives, so a task that never finishes would hang the run.
template <typename T>
T wait(QCoro::Task<T> task) {
  std::optional<T> out;
  auto run = [&]() -> QCoro::Task<void> { out = co_await std::move(task); };
  auto t = run();
  while (!out) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return *out;
}

void put(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

// Takes a copy, so the caller's rounds keep their order. The list must not be empty; three values
// give index 1, the middle one.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct SyncRun {
  double ms = 0;
  int requests = 0;
};

// The time covers collecting the files as well as the engine's run. A fatal error is only printed:
// the time and request count still go back to the caller.
SyncRun syncOnce(const WebDavSettings& settings, SyncContentCatalog& catalog, const WebDavSyncStateStore& state,
                 const QString& works, bool paced) {
  catalog.setWorksRoot(works);
  QElapsedTimer clock;
  clock.start();
  const SyncFileMap files = catalog.collect();
  WebDavSyncEngine engine(settings, &state);
  // Unpaced runs get the test client's quick settings, for the first upload that is not measured.
  if (!paced) test::quickClient(*engine.client());
  IncomingFileApplier applier(works, catalog.skillsRoot(), catalog.appDataPaths(), nullptr);
  const SyncRunResult result = wait(engine.run(SyncDirection::both, files, [&applier](QString path, QString text) {
    return applier.apply(std::move(path), std::move(text));
  }));
  SyncRun r;
  r.ms = double(clock.nsecsElapsed()) / 1e6;
  // Read while the engine is still open; the clock has already been read, so closing is not
  // counted.
  r.requests = engine.client()->requestCount();
  engine.close();
  if (!result.fatalError.isEmpty()) std::fprintf(stderr, "sync failed: %s\n", qPrintable(result.fatalError));
  return r;
}

// Returns wall time in milliseconds, process start included, waiting at most ten minutes.
double runProcess(const QString& program, const QStringList& args, const QString& cwd = {}) {
  QProcess p;
  if (!cwd.isEmpty()) p.setWorkingDirectory(cwd);
  QElapsedTimer clock;
  clock.start();
  p.start(program, args);
  p.waitForFinished(600000);
  pnd::bench::requireFloorRan(p, qPrintable(program));
  return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir home;
  const QString works = home.path() + QStringLiteral("/works");
  const QByteArray chapter = QString(1000, u'字').toUtf8();  // 3 KB
  for (int i = 1; i <= 1000; ++i) put(works + QStringLiteral("/书/章节内容/第%1章.md").arg(i), chapter);

  test::WebDavServer server;
  if (!server.ok()) {
    std::fprintf(stderr, "the WebDAV server did not start\n");
    return 1;
  }
  SyncContentCatalog catalog{SyncCatalogPaths{works, {}, {}, {}, {}, {}}};
  WebDavSyncStateStore state(home.path() + QStringLiteral("/webdav_sync_state.json"));
  const WebDavSettings settings = server.settings();
  // The result is dropped, so this upload enters no median.
  syncOnce(settings, catalog, state, works, false);  // the first, full upload

  std::vector<double> ours, floors, peers;
  int requests = 0;
  // Empty when rclone is not installed; peers then stays empty and its part of the report is left
  // out.
  const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
  QStringList rcloneArgs;
  if (!rclone.isEmpty()) {
    // rclone expects the password given to --webdav-pass in its own obscured form.
    QProcess obscure;
    obscure.start(rclone, {QStringLiteral("obscure"), server.pass});
    obscure.waitForFinished(30000);
    pnd::bench::requireFloorRan(obscure, "rclone obscure");
    const QString pass = QString::fromUtf8(obscure.readAllStandardOutput()).trimmed();
    // The target folder rclone/书 is rclone's own on the server. One transfer and one checker keep
    // it from working in parallel.
    rcloneArgs = {QStringLiteral("sync"), works + QStringLiteral("/书"), QStringLiteral(":webdav:rclone/书"),
                  QStringLiteral("--webdav-url=") + server.url, QStringLiteral("--webdav-user=") + server.user,
                  QStringLiteral("--webdav-pass=") + pass, QStringLiteral("--transfers=1"), QStringLiteral("--checkers=1")};
    runProcess(rclone, rcloneArgs);  // its first, full upload
  }
  for (int round = 0; round < 3; ++round) {
    // The round's digit makes the 3,000 bytes 3,001. Later rounds change only that last byte, so
    // the size stays the same.
    put(works + QStringLiteral("/书/章节内容/第500章.md"), chapter + QByteArray::number(round));
    QThread::msleep(20);
    const SyncRun r = syncOnce(settings, catalog, state, works, true);
    ours.push_back(r.ms);
    // Keeps the last round's count, while the printed times are medians.
    requests = r.requests;
    // The gap runs between the starts of two requests: the first one waits for none.
    floors.push_back(std::max(0, r.requests - 1) * 200.0);
    if (!rclone.isEmpty()) peers.push_back(runProcess(rclone, rcloneArgs));
  }
  std::printf("sync, 1,000 chapters, one changed: %.0f ms (%d requests; floor (requests - 1) x 200 ms = %.0f ms)", median(ours), requests,
              median(floors));
  if (!peers.empty()) std::printf("; rclone sync of the same tree: %.0f ms", median(peers));
  std::printf("\n");

  // The LAN share's package of 10,000 files beside zip -r -q.
  const QString many = home.path() + QStringLiteral("/many");
  const QByteArray small = QString(300, u'文').toUtf8();
  for (int n = 1; n <= 10; ++n)
    for (int i = 1; i <= 1000; ++i) put(many + QStringLiteral("/书%1/章节内容/第%2章.md").arg(n).arg(i), small);
  SyncContentCatalog manyCatalog{SyncCatalogPaths{many, {}, {}, {}, {}, {}}};
  LanSyncPrefs prefs;
  // wait stores its result in an optional, which cannot hold void, so the load is wrapped in a
  // task returning bool.
  wait([&]() -> QCoro::Task<bool> {
    co_await prefs.load();
    co_return true;
  }());
  LanShareService share(&manyCatalog, &prefs, home.path() + QStringLiteral("/lan_share"));
  std::vector<double> pack, zip;
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer clock;
    clock.start();
    const auto built = wait(share.buildPackage());
    pack.push_back(double(clock.nsecsElapsed()) / 1e6);
    if (!built) std::fprintf(stderr, "package failed: %s\n", qPrintable(share.statusText()));
    // zip updates an archive that already exists, so each round must start without one.
    QFile::remove(home.path() + QStringLiteral("/peer.zip"));
    // The archive lies beside the packed folder, not in it, so zip does not take in its own
    // output.
    zip.push_back(runProcess(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("-q"), home.path() + QStringLiteral("/peer.zip"), QStringLiteral(".")}, many));
  }
  std::printf("LAN share package, 10,000 files: %.0f ms; zip -r -q of the same folder: %.0f ms\n", median(pack), median(zip));
  return 0;
}
