// One telemetry collection over 50 novels of 400 chapters of 3,000
// characters, as the service runs it (the reading on a worker), beside
// `find … -name '*.md' -print0 | xargs -0 wc -m` over the same files in the
// same run. Counter ui_blocked_max_ms: the longest the interface thread went
// without running its 1 ms timer while the collection was under way, beside
// the same figure for an idle event loop (the machine's own floor).
#include "bench/floor.h"
#include "qt_wait.h"

#include "service_info/telemetry.h"

#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using namespace pnd;

namespace {

struct Shelf {
  QTemporaryDir root;
  QStringList novels;
  Shelf() {
    QString chapter;
    for (int i = 0; i < 3000; ++i) chapter += QChar(u'一' + (i * 7919) % 2000);
    const QByteArray bytes = chapter.toUtf8();
    for (int n = 1; n <= 50; ++n) {
      const QString novel = root.path() + QStringLiteral("/书%1").arg(n);
      QDir().mkpath(novel + QStringLiteral("/章节内容"));
      for (int c = 1; c <= 400; ++c) {
        QFile f(novel + QStringLiteral("/章节内容/第%1章.md").arg(c));
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
      }
      novels << novel;
    }
  }
};

Shelf& shelf() {
  static Shelf s;
  return s;
}

// The longest gap between beats of a 1 ms timer on this thread while
// `work` runs the event loop.
template <typename Work>
double longestBlockMs(Work&& work) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer beat;
  beat.setTimerType(Qt::PreciseTimer);
  beat.callOnTimeout([&] {
    const qint64 t = clock.nsecsElapsed();
    longest = std::max(longest, t - last);
    last = t;
  });
  beat.start(1);
  work();
  beat.stop();
  longest = std::max(longest, clock.nsecsElapsed() - last);
  return double(longest) / 1e6;
}

void TelemetryCollection50Novels(benchmark::State& state) {
  Shelf& s = shelf();
  QTemporaryDir data;
  TelemetryService::Config config;
  config.dataFolder = [path = data.path()] { return path; };
  config.projectFolders = [&s] { return s.novels; };
  TelemetryService service(config);
  test::runTask(service.loadState());
  double worst = 0;
  for (auto _ : state) worst = std::max(worst, longestBlockMs([&] { test::runTask(service.collectToday(), 600000); }));
  state.counters["ui_blocked_max_ms"] = worst;
}
BENCHMARK(TelemetryCollection50Novels)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor: the same beat over an idle event loop for as long, so a loaded
// machine's scheduling delays are told apart from the service's own blocks.
void FloorIdleEventLoop(benchmark::State& state) {
  double worst = 0;
  for (auto _ : state)
    worst = std::max(worst, longestBlockMs([] {
      QEventLoop idle;
      QTimer::singleShot(700, &idle, &QEventLoop::quit);
      idle.exec();
    }));
  state.counters["ui_blocked_max_ms"] = worst;
}
BENCHMARK(FloorIdleEventLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void PeerWcOverTheSameFiles(benchmark::State& state) {
  Shelf& s = shelf();
  for (auto _ : state) {
    QProcess p;
    p.setWorkingDirectory(s.root.path());
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("find . -name '*.md' -print0 | xargs -0 wc -m >/dev/null")});
    p.waitForFinished(-1);
    pnd::bench::requireFloorRan(p, "find | xargs wc -m");
  }
}
BENCHMARK(PeerWcOverTheSameFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
