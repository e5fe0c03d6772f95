// The rescue-copy search when a chapter opens, on a novel of 2,000 chapters
// and 5,000 other files, all below the chapter's folder (the worst case:
// every file is looked at), with three rescue copies among them.
#include "projects/store/rescue_copy_finder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>

namespace {

QString dataDir() { return qEnvironmentVariable("PND_BENCH_DIR"); }

void touch(const QString& path) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write("x");
}

void prepare(const QString& root) {
  const QString chapters = root + QStringLiteral("/章节内容");
  QDir().mkpath(chapters);
  for (int i = 1; i <= 2000; ++i) touch(chapters + QStringLiteral("/第%1章.md").arg(i));
  for (int d = 0; d < 50; ++d) {
    const QString folder = chapters + QStringLiteral("/资料/%1").arg(d);
    QDir().mkpath(folder);
    for (int i = 0; i < 100; ++i) touch(folder + QStringLiteral("/笔记%1.md").arg(i));
  }
  for (const char* copy : {"第7章.未保存副本-20260301-2215.md", "第9章.未保存副本-20260302-0800.md",
                           "资料/3/笔记.未保存副本-20260303-1200.md"}) {
    touch(chapters + u'/' + QString::fromUtf8(copy));
  }
}

void BM_RescueCopySearchWarm(benchmark::State& state) {
  const QString chapter = dataDir() + QStringLiteral("/章节内容/第1章.md");
  { pnd::RescueCopyFinder warmup; warmup.find(chapter); }
  qsizetype found = 0;
  for (auto _ : state) {
    pnd::RescueCopyFinder finder;  // nothing announced yet: every copy counts
    found = finder.find(chapter).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["copies"] = double(found);
}
BENCHMARK(BM_RescueCopySearchWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--prepare=", 10) == 0) {
      prepare(QString::fromLocal8Bit(argv[i] + 10));
      return 0;
    }
  }
  if (dataDir().isEmpty()) {
    std::fprintf(stderr, "PND_BENCH_DIR is not set (run bench/projects/rescue_compare.sh)\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
