// The conversation list's search over 1,000 saved conversations (each
// keystroke filters the whole list), and the history window of a long
// conversation before each request.
#include "assistant/conversation_session.h"
#include "assistant/history_window.h"

#include <benchmark/benchmark.h>

using namespace pnd;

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

}  // namespace

BENCHMARK_MAIN();
