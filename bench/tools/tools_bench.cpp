// The quick tools' own work, beside its floors:
//   - the writing instructions' material and statistics of a novel of 2,000
//     chapters of 12 KB (warm), off the interface thread as the dashboard
//     runs it; floor: find 章节内容 -name '*.md' -print0 | xargs -0 wc -m;
//   - reading a 1 MB reply as names, ideas (cards and the count asked for)
//     and synopses, and a card of a megabyte of rules; floor: grep -c '【'
//     on the same file.
#include "bench/floor.h"
#include "library/creation_dashboard.h"
#include "tools/blurb_tool.h"
#include "tools/idea_tool.h"
#include "tools/naming_tool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <benchmark/benchmark.h>

using namespace pnd;

namespace {

QTemporaryDir& novel() {
  static QTemporaryDir dir;
  static bool made = false;
  if (!made) {
    made = true;
    QDir().mkpath(dir.path() + QStringLiteral("/章节内容"));
    const QByteArray chapter = QString(4000, u'字').toUtf8();  // 12 KB
    for (int i = 1; i <= 2000; ++i) {
      QFile f(dir.path() + QStringLiteral("/章节内容/第%1章.md").arg(i));
      f.open(QIODevice::WriteOnly);
      f.write(chapter);
    }
    QFile s(dir.path() + QStringLiteral("/设定.md"));
    s.open(QIODevice::WriteOnly);
    s.write(QString(3000, u'设').toUtf8());
  }
  return dir;
}

QString& bigReply() {
  static QString text;
  if (text.isEmpty()) {
    QStringList lines;
    int i = 0;
    while (text.size() < 1024 * 1024 / 3) {
      lines << QStringLiteral("【脑洞 %1】标题%1\n%1. 名字%1｜说明说明说明\n【悬念式】正文正文正文正文").arg(++i);
      if (lines.size() % 1000 == 0) text = lines.join(u'\n');
    }
    text = lines.join(u'\n');
  }
  return text;
}

void InstructionMaterialAndStatistics(benchmark::State& state) {
  const QString root = novel().path();
  instructionProgressText(root);  // warm
  for (auto _ : state) {
    auto future = QtConcurrent::run([root] { return std::make_pair(instructionMaterialsText(root), instructionProgressText(root)); });
    benchmark::DoNotOptimize(future.result());
  }
}
BENCHMARK(InstructionMaterialAndStatistics)->Unit(benchmark::kMillisecond);

void FloorWcOfChapters(benchmark::State& state) {
  const QString root = novel().path();
  for (auto _ : state) {
    QProcess p;
    p.setWorkingDirectory(root);
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("find 章节内容 -name '*.md' -print0 | xargs -0 wc -m >/dev/null")});
    p.waitForFinished(-1);
    pnd::bench::requireFloorRan(p, "find 章节内容 | xargs wc -m");
  }
}
BENCHMARK(FloorWcOfChapters)->Unit(benchmark::kMillisecond);

void ParseNames1MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parseNameList(bigReply()));
}
BENCHMARK(ParseNames1MB)->Unit(benchmark::kMillisecond);

void ParseIdeas1MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parseIdeaReply(bigReply()));
}
BENCHMARK(ParseIdeas1MB)->Unit(benchmark::kMillisecond);

void ParseIdeaCount1MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parseIdeaCount(bigReply()));
}
BENCHMARK(ParseIdeaCount1MB)->Unit(benchmark::kMillisecond);

// One card whose body is a megabyte of "---" rules: each one trimmed off the
// end must not copy the body again.
void ParseIdeasOfRules1MB(benchmark::State& state) {
  static const QString text = QStringLiteral("【脑洞 1】标题\n正文\n") + QString(1024 * 1024 / 3, u'-');
  for (auto _ : state) benchmark::DoNotOptimize(parseIdeaReply(text));
}
BENCHMARK(ParseIdeasOfRules1MB)->Unit(benchmark::kMillisecond);

void ParseBlurbs1MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parseBlurbs(bigReply()));
}
BENCHMARK(ParseBlurbs1MB)->Unit(benchmark::kMillisecond);

void FloorGrepMarkers(benchmark::State& state) {
  static QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/reply.txt");
  QFile f(file);
  f.open(QIODevice::WriteOnly);
  f.write(bigReply().toUtf8());
  f.close();
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("【"), file});
    p.waitForFinished(-1);
    pnd::bench::requireFloorRan(p, "grep -c 【");
  }
}
BENCHMARK(FloorGrepMarkers)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
