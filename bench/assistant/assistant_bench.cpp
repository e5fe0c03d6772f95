// The conversation list's search over 1,000 saved conversations (each
// keystroke filters the whole list), the history window of a long
// conversation before each request, and the start of a run over a file of
// those 1,000 conversations: how long loading it takes and how much memory
// the process holds after it, beside an empty store (each measured in a new
// process: this program started again with --load=<file>).
#include "assistant/conversation_session.h"
#include "assistant/history_window.h"
#include "resident_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>

using namespace pnd;
using pnd::bench::residentMb;

namespace {

// 1,000 conversations of 20 messages, about 300 characters each (6 million
// characters in all), thinking on every reply.
const QList<AiConversation>& thousandConversations() {
  static const QList<AiConversation> all = [] {
    QList<AiConversation> out;
    const QString line = QStringLiteral("林舟推开城门，雨水顺着檐角落下，远处传来马蹄声。");
    for (int i = 0; i < 1000; ++i) {
      AiConversation c;
      c.id = QStringLiteral("conv-%1").arg(i);
      c.title = QStringLiteral("第 %1 章的修改").arg(i);
      for (int m = 0; m < 20; ++m) {
        StoredMessage s;
        s.isUser = m % 2 == 0;
        s.content = line.repeated(12) + QString::number(i * 100 + m);
        if (!s.isUser) s.processContent = QStringLiteral("先想想节奏。").repeated(10);
        c.messages << s;
      }
      out << c;
    }
    return out;
  }();
  return all;
}

void BM_SearchMiss(benchmark::State& state) {
  const auto& all = thousandConversations();
  for (auto _ : state) benchmark::DoNotOptimize(searchConversations(all, QStringLiteral("沈烈")));
}
BENCHMARK(BM_SearchMiss)->Unit(benchmark::kMillisecond);

void BM_SearchLatin(benchmark::State& state) {
  const auto& all = thousandConversations();
  for (auto _ : state) benchmark::DoNotOptimize(searchConversations(all, QStringLiteral("Phoenix")));
}
BENCHMARK(BM_SearchLatin)->Unit(benchmark::kMillisecond);

void BM_HistoryWindow(benchmark::State& state) {
  // 1,000 messages of about 300 characters.
  QList<ThreadMessage> thread;
  for (int round = 0; round < 50; ++round)
    for (const StoredMessage& s : thousandConversations().first().messages) {
      ThreadMessage m;
      m.isUser = s.isUser;
      m.content = s.content;
      m.processContent = s.processContent;
      thread << m;
    }
  for (auto _ : state) benchmark::DoNotOptimize(selectHistoryWindow(thread, 2143024));
}
BENCHMARK(BM_HistoryWindow)->Unit(benchmark::kMillisecond);

// In the child: loads the file as the program's start does and tells the
// time and the memory held after it.
int loadChild(const QString& file) {
  const double before = residentMb();
  QElapsedTimer t;
  t.start();
  AiConversationStore store(file);
  const LoadedConversations loaded = store.load();
  const double ms = double(t.nsecsElapsed()) / 1e6;
  std::printf("load_ms=%.3f rss_mb=%.3f before_mb=%.3f count=%d\n", ms, residentMb(), before, int(loaded.conversations.size()));
  return 0;
}

void BM_StartWithThousandConversations(benchmark::State& state) {
  static QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/ai_conversations.json");
  const QString empty = dir.path() + QStringLiteral("/none.json");
  if (!QFileInfo::exists(file)) AiConversationStore(file).save(QStringLiteral("conv-0"), thousandConversations());
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  auto run = [&](const QString& path, double& ms, double& rss) {
    QProcess child;
    child.start(self, {QStringLiteral("--load=") + path});
    child.waitForFinished(-1);
    double before = 0;
    int count = 0;
    return std::sscanf(child.readAllStandardOutput().constData(), "load_ms=%lf rss_mb=%lf before_mb=%lf count=%d", &ms, &rss,
                       &before, &count) == 4;
  };
  double emptyRss = 0, rss = 0, ms = 0;
  for (auto _ : state) {
    double emptyMs = 0;
    if (!run(empty, emptyMs, emptyRss) || !run(file, ms, rss)) {
      state.SkipWithError("child failed");
      break;
    }
    state.SetIterationTime(ms / 1e3);
  }
  state.counters["file_MB"] = double(QFileInfo(file).size()) / 1e6;
  state.counters["rss_empty_mb"] = emptyRss;
  state.counters["rss_loaded_mb"] = rss;
  state.counters["rss_more_mb"] = rss - emptyRss;
}
BENCHMARK(BM_StartWithThousandConversations)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--load=", 7) == 0) return loadChild(QString::fromUtf8(argv[i] + 7));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
