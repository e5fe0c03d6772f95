// The marks of the AI edit review: the exact line table at its 700-line
// limit, a long file with one changed line, the whole-block fallback above
// the limit, and GNU diff on the same texts in the same run.
#include "bench/floor.h"
#include "writing/text_diff.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace pnd;

namespace {

QString cjkLine(int seed) {
  QString line;
  for (int k = 0; k < 80; ++k) line += QChar(0x4E00 + (seed * 131 + k * 17) % 20000);
  return line;
}

QString text(int lines, int seed) {
  QStringList out;
  for (int i = 0; i < lines; ++i) out << cjkLine(seed < 0 ? i : 3 * i + seed);
  return out.join(u'\n');
}

// Every middle line differs on both sides.
std::pair<QString, QString> differing(int lines) { return {text(lines, 0), text(lines, 1)}; }
std::pair<QString, QString> oneChanged(int lines) {
  QStringList a = text(lines, -1).split(u'\n');
  QStringList b = a;
  b[lines / 2] = cjkLine(999999);
  return {a.join(u'\n'), b.join(u'\n')};
}

void highlights(benchmark::State& state, std::pair<QString, QString> texts) {
  for (auto _ : state) benchmark::DoNotOptimize(computeEditHighlights(texts.first, texts.second));
}

void gnuDiff(benchmark::State& state, std::pair<QString, QString> texts) {
  QTemporaryDir dir;
  for (const auto& [name, body] : {std::pair{"a", texts.first}, std::pair{"b", texts.second}}) {
    QFile f(dir.filePath(QString::fromLatin1(name)));
    f.open(QIODevice::WriteOnly);
    f.write(body.toUtf8());
  }
  for (auto _ : state) {
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("--minimal"), dir.filePath(QStringLiteral("a")),
                                        dir.filePath(QStringLiteral("b"))});
    diff.waitForFinished(-1);
    // diff answers 1 when the files differ, as they do here.
    pnd::bench::requireFloorRan(diff, "diff --minimal", {0, 1});
    benchmark::DoNotOptimize(diff.readAllStandardOutput());
  }
}

}  // namespace

BENCHMARK_CAPTURE(highlights, exact_700x700_differing, differing(700))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gnuDiff, exact_700x700_differing, differing(700))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(highlights, one_change_in_20000_lines, oneChanged(20000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gnuDiff, one_change_in_20000_lines, oneChanged(20000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(highlights, fallback_701x701_differing, differing(701))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gnuDiff, fallback_701x701_differing, differing(701))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
