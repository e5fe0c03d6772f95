// The web-novel sites' scraping and fetching:
// - a 2 MiB contents page with 5,000 chapter links, read as the contents
//   step does (links, the chapter pattern, the number order);
// - a 2 MiB page with 10,000 unclosed "<a" (and "<br" with no ">"), for
//   the links and the chapter text: each must stay linear;
// - 20 chapters from a loopback site answering each in 200 ms, fetched one
//   after another through the site's reader (robots.txt, guard, decode,
//   cleaning): the time beside the summed delay.
// The floor of the two pages (grep -o '<a ' | wc -l on the same file) runs
// in compare_sites.sh.
// Usage: bench_dissect_sites [--write=<folder>] [benchmark flags]
#include "dissect/site_scrape.h"
#include "dissect/web_novel_sources.h"
#include "novel_sites_fake.h"
#include "qt_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

using namespace pnd;
using namespace pnd::test;

namespace {

constexpr qsizetype kPageBytes = 2 * 1024 * 1024;

// Pads a page with `filler` up to 2 MiB of UTF-8, counting as it goes.
QString padded(QString page, const QString& filler, const QString& end) {
  qsizetype bytes = page.toUtf8().size() + end.toUtf8().size();
  const qsizetype fillerBytes = filler.toUtf8().size();
  while (bytes + fillerBytes <= kPageBytes) {
    page += filler;
    bytes += fillerBytes;
  }
  return page + end;
}

QString contentsPage() {
  QString page = QStringLiteral("<html><head><title>目录</title></head><body><div id=\"list\"><dl><dt>正文</dt>");
  for (int i = 5000; i >= 1; --i)
    page += QStringLiteral("<dd><a href=\"/1_1/%1.html\" title=\"第%1章\">%1、第%1章 风雪夜归人</a></dd>\n").arg(i);
  page += QStringLiteral("</dl></div>");
  return padded(page, QStringLiteral("<p>页脚的说明文字，与目录无关。</p>\n"), QStringLiteral("</body></html>"));
}

QString unclosedPage() {
  QString page;
  // Each anchor opens and never closes; each "<br" lacks its own ">".
  for (int i = 0; i < 10000; ++i) page += QStringLiteral("<a href=\"/1_1/%1.html\">第%1章 风雪<br ").arg(i);
  return padded(page, QStringLiteral("萧炎站在山崖上，望着远处的云海。"), QString());
}

const QString& contents() {
  static const QString page = contentsPage();
  return page;
}
const QString& unclosed() {
  static const QString page = unclosedPage();
  return page;
}

void BM_ContentsPage5000Links(benchmark::State& state) {
  static const QRegularExpression chapter(QStringLiteral("^/\\d+_\\d+/\\d+\\.html$"));
  qsizetype found = 0;
  for (auto _ : state) {
    QList<WebNovelChapterRef> refs;
    for (const PageLink& l : scrapePageLinks(contents()))
      if (chapter.match(l.href).hasMatch()) refs.append({l.text, l.href});
    refs = orderChaptersByNumber(refs);
    found = refs.size();
    benchmark::DoNotOptimize(refs);
  }
  state.counters["chapters"] = double(found);
  state.counters["page_MiB"] = double(contents().toUtf8().size()) / 1048576.0;
}
BENCHMARK(BM_ContentsPage5000Links)->Unit(benchmark::kMillisecond);

void BM_UnclosedAnchorsLinks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(scrapePageLinks(unclosed()));
  state.counters["page_MiB"] = double(unclosed().toUtf8().size()) / 1048576.0;
}
BENCHMARK(BM_UnclosedAnchorsLinks)->Unit(benchmark::kMillisecond);

void BM_UnclosedAnchorsChapterText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(extractChapterText(unclosed()));
}
BENCHMARK(BM_UnclosedAnchorsChapterText)->Unit(benchmark::kMillisecond);

void BM_TwentyChaptersAt200ms(benchmark::State& state) {
  NovelSitesFake sites(35, std::chrono::milliseconds(200));
  WebNovelSources sources(sites.options(std::chrono::milliseconds(10000)));
  double overhead = 0;
  for (auto _ : state) {
    setRobotsFetchSettingsForTests({});  // every round asks robots.txt again
    const auto aiqu = sources.sourceNamed(kAiquName);
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= 20; ++i)
      benchmark::DoNotOptimize(
          runTask(aiqu->chapterText({QString(), sites.aiqu.url(QStringLiteral("/1_1/%1.html").arg(i))})));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    overhead = (ms - 20 * 200.0) / (20 * 200.0) * 100.0;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["summed_delay_ms"] = 20 * 200.0;
  state.counters["over_delay_pct"] = overhead;
}
BENCHMARK(BM_TwentyChaptersAt200ms)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The peer: the same 20 pages through a bare QNetworkAccessManager (no
// robots.txt, no guard, no decoding), so the fake's and the transport's own
// cost shows beside ours.
void BM_TwentyPagesBareQt(benchmark::State& state) {
  NovelSitesFake sites(35, std::chrono::milliseconds(200));
  QNetworkAccessManager manager;
  double overhead = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= 20; ++i) {
      QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(sites.aiqu.url(QStringLiteral("/1_1/%1.html").arg(i)))));
      waitUntil([reply] { return reply->isFinished(); });
      benchmark::DoNotOptimize(reply->readAll());
      reply->deleteLater();
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    overhead = (ms - 20 * 200.0) / (20 * 200.0) * 100.0;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["over_delay_pct"] = overhead;
}
BENCHMARK(BM_TwentyPagesBareQt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith(QStringLiteral("--write="))) {
      const QString folder = arg.mid(8);
      for (const auto& [name, page] : {std::pair{QStringLiteral("/contents.html"), &contents()},
                                       std::pair{QStringLiteral("/unclosed.html"), &unclosed()}}) {
        QFile f(folder + name);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(page->toUtf8());
      }
      return 0;
    }
  }
  contents();  // the pages are built before any timing
  unclosed();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
