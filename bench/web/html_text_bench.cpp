// HTML to text of a 5 MiB page: the one-line form of the page fetch and the
// line form of the blurb search, on a page of ordinary markup (paragraphs,
// links, inline scripts and styles, entities) and on a hostile one (a long
// run of unclosed tags and entity fragments). --write=<file> writes the
// ordinary page for the peer comparison in compare.sh.

#include "web/html_text.h"

#include <QFile>
#include <benchmark/benchmark.h>
#include <cstring>

namespace {

constexpr qsizetype kPageBytes = 5 * 1024 * 1024;

QByteArray ordinaryPage() {
  QByteArray page = "<html><head><style>p{color:red}</style><script>var x = '<b>';</script></head><body>";
  const QByteArray block =
      "<div class=\"row\"><h2><a href=\"https://example.com/a?b=1&amp;c=2\">第十章 雨夜 &amp; 归人</a></h2>"
      "<p>他推开门，&ldquo;你来了&rdquo;，屋里只有一盏灯&nbsp;&middot;&nbsp;窗外下着雨&hellip;</p>"
      "<!-- comment --><ul><li>条目一</li><li>条目&#20108;</li></ul><br/>"
      "<script type=\"text/javascript\">window.ad = {slot: 3};</script></div>\n";
  while (page.size() < kPageBytes) page += block;
  page += "</body></html>";
  return page;
}

QByteArray hostilePage() {
  QByteArray page;
  const QByteArray block = "<<<div <span &amp;&#x110000;&#99999999999; &#x <script> <!-- <br ";
  while (page.size() < kPageBytes) page += block;
  return page;
}

void BM_FlatText(benchmark::State& state, QByteArray (*make)()) {
  const QString html = QString::fromUtf8(make());
  for (auto _ : state) benchmark::DoNotOptimize(pnd::htmlToFlatText(html));
  state.SetBytesProcessed(state.iterations() * html.size() * 2);
}

void BM_PlainText(benchmark::State& state, QByteArray (*make)()) {
  const QString html = QString::fromUtf8(make());
  for (auto _ : state) benchmark::DoNotOptimize(pnd::htmlToPlainText(html));
  state.SetBytesProcessed(state.iterations() * html.size() * 2);
}

void BM_DecodeAndFlatten(benchmark::State& state) {
  const QByteArray body = ordinaryPage();
  for (auto _ : state)
    benchmark::DoNotOptimize(pnd::htmlToFlatText(pnd::decodePageBody(body, QStringLiteral("text/html; charset=utf-8"))));
}

BENCHMARK_CAPTURE(BM_FlatText, ordinary_5MiB, ordinaryPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlatText, hostile_5MiB, hostilePage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainText, ordinary_5MiB, ordinaryPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainText, hostile_5MiB, hostilePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndFlatten)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write=", 8) == 0) {
      QFile f(QString::fromLocal8Bit(argv[i] + 8));
      if (!f.open(QIODevice::WriteOnly)) return 1;
      f.write(ordinaryPage());
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
