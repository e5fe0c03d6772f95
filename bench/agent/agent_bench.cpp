// The agent runtime's own costs:
//
//   bench_agent [--benchmark_filter=...]
//
// BM_ToolRound: a run of 200 tool rounds with the model scripted in-process
// answering at once and tools that do no file work; the counter per_round
// is the loop's own cost of one round. BM_JournalAppend: one run-journal
// append with fsync, in a run of 200 events. BM_Compaction: the plan and the
// checkpoint replacement over a history of 1,000,000 characters, with the
// clipping pass that precedes them in every round.
// bench/agent/compare.sh puts sha256sum + dd conv=fsync beside the append.

#include "agent/agent_run_journal.h"
#include "agent/agent_runner.h"
#include "agent/agent_toolbox.h"
#include "agent/context_compaction.h"
#include "agent/file_tools.h"
#include "core/atomic_write.h"
#include "ai/llm_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace pnd;

namespace {

// InstantClient's last turn, the iteration limit in BM_ToolRound and the divisor of per_round all
// rest on this number, and BM_JournalAppend takes it as the length of one run.
constexpr int kRounds = 200;

// Answers every turn at once: a tool call until the last round, then text.
class InstantClient : public LlmClient {
 public:
  static std::shared_ptr<InstantClient> make() {
    EndpointConfig c;
    c.modelId = QStringLiteral("bench-model");
    return std::shared_ptr<InstantClient>(new InstantClient(c));
  }
  // Counts turns over the client's whole life and is not reset, so each run needs a new client: a
  // used one would answer with text at once.
  int turn = 0;
  QCoro::Task<ChatCompletion> chat(int64_t, QList<ChatMessage>, QList<ToolDefinition>, double, CancelToken) override {
    co_return ChatCompletion{};
  }
  QCoro::Task<QString> text(int64_t, QList<ChatMessage>, double, CancelToken) override { co_return QString(); }
  QCoro::Task<void> cancel(int64_t) override { co_return; }

 protected:
  QCoro::Task<void> produceChat(StreamSink<ChatStreamEvent> sink, int64_t, QList<ChatMessage>, QList<ToolDefinition>,
                                double) override {
    ChatCompletion c;
    // The increment comes before the comparison: turns 1 to 199 ask for the tool and turn 200
    // gives the closing text.
    if (++turn < kRounds) {
      // The turn number goes into the id and the arguments, so no two calls in a run are alike:
      // turn 7 has id 7 and the text 第7轮.
      c.toolCalls = {ToolCall{QString::number(turn), QStringLiteral("word_count"),
                              QStringLiteral("{\"text\":\"第%1轮\"}").arg(turn)}};
      c.finishReason = QStringLiteral("tool_calls");
    } else {
      c.content = QStringLiteral("完成");
    }
    sink.push(StreamChunk{QStringLiteral("想"), true});
    sink.push(StreamDone{c});
    sink.finish();
    co_return;
  }
  QCoro::Task<void> produceText(StreamSink<QString> sink, int64_t, QList<ChatMessage>, double) override {
    sink.finish();
    co_return;
  }

 private:
  explicit InstantClient(EndpointConfig c) : LlmClient(std::move(c), nullptr, nullptr) {}
};

// Runs a coroutine to its end from ordinary code. A QCoro task starts at once, so done may be set
// before the loop is reached; otherwise pumping events resumes it. The coroutine uses references
// held by the closure, so body and t must stay alive until then.
void runToEnd(QCoro::Task<AgentRunResult> task) {
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
  };
  auto t = body();
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_ToolRound(benchmark::State& state) {
  for (auto _ : state) {
    auto box = std::make_shared<AgentToolbox>();
    box->registerTool({QStringLiteral("word_count"), {}, {}, {},
                       [](const AgentToolbox&, const ToolCall& c, const Json&) -> QCoro::Task<ToolResult> {
                         co_return ToolResult{QStringLiteral("3 字"), false, QStringLiteral("数字数 ") + c.id};
                       }});
    auto client = InstantClient::make();
    auto runner = AgentRunner::create(client, box);
    runner->settings.maxIterations = kRounds + 5;
    runToEnd(runner->run({}, QStringLiteral("系统"), QStringLiteral("数一数")));
  }
  // Rate and invert together turn the count into seconds per round: 10 iterations make 2,000
  // rounds, and if they took 1 second the counter comes to 0.0005 seconds.
  state.counters["per_round"] =
      benchmark::Counter(double(state.iterations()) * kRounds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ToolRound)->Unit(benchmark::kMillisecond);

void BM_JournalAppend(benchmark::State& state) {
  QTemporaryDir dir;
  AgentRunJournal journal = AgentRunJournal::forProject(dir.path());
  int run = 0, n = 0;
  AgentRunEvent e;
  e.eventType = QStringLiteral("tool_call");
  e.payload = Json{{"tool", "file_read"}, {"isError", false}, {"display", "读取 小说资料/人物库.md"}};
  e.runId = QStringLiteral("run-0");
  for (auto _ : state) {
    // Append 201 restarts n at 1 and moves on to run-1, so no run id receives more than 200
    // events, however many iterations the library picks.
    if (++n > kRounds) {
      n = 1;
      e.runId = QStringLiteral("run-") + QString::number(++run);
    }
    auto r = journal.append(e);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_JournalAppend)->Unit(benchmark::kMicrosecond);

void BM_Compaction(benchmark::State& state) {
  QList<ChatMessage> history{ChatMessage::system(QString(2000, u'规'))};
  for (int i = 0; i < 500; ++i) {
    // Messages come in pairs: an even i calls file_read with id i, and the odd one after it
    // answers with id i - 1. The 250 pairs of 1,000 and 2,996 characters plus the system message's
    // 2,000 come to about 1,001,000.
    if (i % 2 == 0)
      history << ChatMessage::assistant(QString(1000, u'想'),
                                        QList<ToolCall>{ToolCall{QString::number(i), QStringLiteral("file_read"), "{}"}});
    else
      history << ChatMessage::tool(QString::number(i - 1), QStringLiteral("file_read"), QString(2996, u'章'));
  }
  ContextCompactionPolicy policy;
  policy.windowTokens = 200000;  // 1M characters ≈ 250K rough tokens
  for (auto _ : state) {
    // The clipped copy does not feed the later steps: the plan and the checkpoint are both given
    // history itself.
    auto clipped = clipLongToolResults(history, 24000);
    auto plan = policy.planCompaction(history);
    if (!plan) state.SkipWithError("no plan");
    auto replaced = applyCheckpoint(history, *plan, QStringLiteral("## Current Work\n- 读完了"));
    benchmark::DoNotOptimize(clipped);
    benchmark::DoNotOptimize(replaced);
  }
}
BENCHMARK(BM_Compaction)->Unit(benchmark::kMillisecond);

// Pumps events as runToEnd does, but hands the result back. Taking box and call by reference holds
// because the function does not return before the dispatch has finished.
ToolResult dispatchNow(const AgentToolbox& box, const ToolCall& call) {
  bool done = false;
  ToolResult r;
  auto body = [&]() -> QCoro::Task<void> {
    r = co_await box.dispatch(call);
    done = true;
  };
  auto t = body();
  while (!done) QCoreApplication::processEvents();
  return r;
}

// A novel of 2,000 chapters × 3,000 characters and 200 material files, made
// once per process (PND_BENCH_DIR keeps it for compare.sh).
QString searchNovel() {
  static QTemporaryDir dir;
  static const QString root = [] {
    const QString given = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PND_BENCH_DIR"));
    const QString r = (given.isEmpty() ? dir.path() : given) + QStringLiteral("/小说");
    if (QFile::exists(r + QStringLiteral("/章节内容/第2000章.md"))) return r;
    QString chapter;
    while (chapter.size() < 3000) chapter += QStringLiteral("林舟握紧了剑，雨夜里的城门缓缓打开。\n");
    // The sentence has 19 characters with its line break, so 158 copies make 3,002 and the cut
    // brings the chapter to exactly 3,000.
    chapter = chapter.left(3000);
    for (int i = 1; i <= 2000; ++i) {
      QString text = chapter;
      if (i <= 2000) text.replace(0, 4, i <= 5000 ? QStringLiteral("苏晚苏晚") : QStringLiteral("林舟握紧"));
      (void)writeFileDurably(r + QStringLiteral("/章节内容/第%1章.md").arg(i), text.toUtf8());
    }
    for (int i = 1; i <= 200; ++i)
      (void)writeFileDurably(r + QStringLiteral("/小说资料/资料%1.md").arg(i), QString(3000, u'设').toUtf8());
    return r;
  }();
  return root;
}

void BM_Search(benchmark::State& state) {
  AgentToolbox box;
  box.projectRoot = searchNovel();
  registerProjectFileTools(box);
  // Argument 1 searches for a name that stands twice at the start of each chapter, 4,000
  // occurrences in all and so under the limit of 5,000; argument 0 searches for a phrase that no
  // file contains.
  const Json args = state.range(0) ? Json{{"query", "苏晚"}, {"limit", 5000}} : Json{{"query", "查无此词"}};
  const ToolCall call{QStringLiteral("1"), QStringLiteral("file_search"), QString::fromUtf8(dumpJson(args))};
  for (auto _ : state) {
    ToolResult r = dispatchNow(box, call);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Search)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ReadPage(benchmark::State& state) {
  static QTemporaryDir dir;
  const QString root = dir.path() + QStringLiteral("/书");
  (void)writeFileDurably(root + QStringLiteral("/章节内容/第1章.md"), QString(2 * 1024 * 1024 / 3, u'字').toUtf8());
  AgentToolbox box;
  box.projectRoot = root;
  registerProjectFileTools(box);
  int64_t start = 0;
  for (auto _ : state) {
    const ToolCall call{QStringLiteral("1"), QStringLiteral("file_read"),
                        QStringLiteral("{\"path\":\"章节内容/第1章.md\",\"start\":%1}").arg(start)};
    ToolResult r = dispatchNow(box, call);
    // Successive reads step through the file and wrap: after 29 steps start is 684,400, and the
    // next gives 708,000 % 699,000 = 9,000. The file holds 2,097,152 / 3 = 699,050 characters, so
    // start stays inside it.
    start = (start + 23600) % 699000;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // runToEnd and dispatchNow pump this object's event loop, so it must exist before the benchmarks
  // run.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
