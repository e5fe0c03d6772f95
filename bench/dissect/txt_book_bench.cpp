// An uploaded TXT of 20 MiB with 3,000 chapter headings: reading, decoding
// and splitting it as the upload does (readTxtBook), with the peak resident
// memory it added. The floors (grep -cP with the heading pattern, csplit at
// the headings) run on the same file in compare.sh.
// Usage: bench_dissect [--write=<path>] [benchmark flags]
#include "dissect/txt_book.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace pnd;

namespace {

QByteArray bookBytes() {
  QByteArray out;
  out.reserve(qsizetype(kMaxTxtBytes));
  const QByteArray line = QStringLiteral("他推开门，风从山那边吹过来，带着雪的味道。\n").toUtf8();
  const qsizetype perChapter = (kMaxTxtBytes - 3000 * 32) / 3000;
  for (int i = 1; i <= 3000; ++i) {
    out += QStringLiteral("第%1章 风雪\n").arg(i).toUtf8();
    const qsizetype end = out.size() + perChapter;
    while (out.size() + line.size() <= end) out += line;
  }
  while (out.size() + line.size() <= kMaxTxtBytes) out += line;
  return out;
}

QString& bookPath() {
  static QTemporaryDir dir;
  static QString path;
  if (path.isEmpty()) {
    path = dir.path() + QStringLiteral("/book.txt");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bookBytes());
  }
  return path;
}

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ReadTxtBook(benchmark::State& state) {
  const QString path = bookPath();
  const long before = peakKb();
  qsizetype chapters = 0;
  for (auto _ : state) {
    TxtBook book = readTxtBook(path);
    chapters = book.chapters.size();
    benchmark::DoNotOptimize(book);
  }
  state.counters["chapters"] = double(chapters);
  state.counters["file_MiB"] = double(QFile(path).size()) / 1048576.0;
  state.counters["peak_added_MiB"] = double(peakKb() - before) / 1024.0;
}
BENCHMARK(BM_ReadTxtBook)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith(QStringLiteral("--write="))) {
      QFile f(arg.mid(8));
      f.open(QIODevice::WriteOnly);
      f.write(bookBytes());
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
