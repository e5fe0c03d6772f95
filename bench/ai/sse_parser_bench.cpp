// Throughput of the server-sent-events path of the model clients: line
// framing with the UTF-8 check, the JSON of every data line, and reply
// assembly (text, tool calls, usage), over a recorded-style stream of small
// deltas cut into network-sized pieces.
//
//   bench_sse_parser [--rounds N] [--benchmark_filter=...]
//
// First, the ratio to the floor: `grep -c '^data:'` over the same 5 MB file,
// both timed the same way in the same run, N interleaved rounds (16 unless
// told): the processor time each spends on the bytes, the file's read
// included and a process's start left out (grep's time on the file less its
// time on an empty file; the parser's in this process). Then the Google
// Benchmark cases. Reply length is a range: a flat MB/s across 1, 5 and
// 20 MB shows that assembly appends instead of re-concatenating.

#include "bench/floor.h"
#include "ai/stream_parsing.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace pnd;

namespace {

const char* kPieces[] = {"他", "抬起头，", "望向", "远处的", "山峦。", "风", "吹过", "竹林，", "沙沙作响", "。\\n\\n",
                         "“你", "终于", "来了。”", "她", "轻声", "说道，", "眼中", "闪过", "一丝", "笑意。"};

QByteArray openAiStream(qsizetype bytes) {
  QByteArray out;
  out.reserve(bytes + 512);
  int i = 0;
  while (out.size() < bytes) {
    out += R"(data: {"id":"chatcmpl-8f2a","object":"chat.completion.chunk","created":1767225600,"model":"deepseek-chat","choices":[{"index":0,"delta":{"content":")";
    out += kPieces[i++ % 20];
    out += R"("},"logprobs":null,"finish_reason":null}]})";
    out += "\n\n";
    if (i % 500 == 0) {
      out += R"(data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"章节"}}]}}]})";
      out += "\n\n";
    }
  }
  out += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":9000,"completion_tokens":40000,"prompt_cache_hit_tokens":8000}})";
  out += "\n\ndata: [DONE]\n\n";
  return out;
}

QByteArray anthropicStream(qsizetype bytes) {
  QByteArray out;
  out.reserve(bytes + 512);
  out += "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":9000,\"output_tokens\":1}}}\n\n";
  int i = 0;
  while (out.size() < bytes) {
    out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"";
    out += kPieces[i++ % 20];
    out += "\"}}\n\n";
  }
  out += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":40000}}\n\n";
  out += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return out;
}

// Feeds the body in pieces of a TCP segment's size, as the reply delivers it.
template <class OnLine>
void feedInPieces(const QByteArray& body, OnLine&& onLine) {
  SseLineFramer framer;
  const SseLineFramer::LineHandler handler = onLine;
  constexpr qsizetype kPiece = 1448;
  for (qsizetype at = 0; at < body.size(); at += kPiece)
    framer.feed(QByteArrayView(body).sliced(at, std::min(kPiece, body.size() - at)), handler);
  framer.finish();
}

void BM_OpenAiStream(benchmark::State& state) {
  const QByteArray body = openAiStream(state.range(0) << 20);
  qsizetype answer = 0;
  for (auto _ : state) {
    qsizetype chunks = 0;
    OpenAiStreamAssembler assembler([&](const StreamChunkView&) { ++chunks; });
    feedInPieces(body, [&](QByteArrayView line) { assembler.handleLine(line); });
    const ChatCompletion c = assembler.completion();
    answer = c.content.size();
    benchmark::DoNotOptimize(chunks);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
  state.counters["reply_chars"] = double(answer);
}

void BM_AnthropicStream(benchmark::State& state) {
  const QByteArray body = anthropicStream(state.range(0) << 20);
  for (auto _ : state) {
    AnthropicStreamState s;
    qsizetype chunks = 0;
    feedInPieces(body, [&](QByteArrayView line) {
      if (s.parseEvent(line)) ++chunks;
    });
    benchmark::DoNotOptimize(s.toCompletion());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A child's processor time (user and system) as the kernel accounts it.
// Its count goes to a file: grep told to write to /dev/null stops at the
// first match.
double grepCpuSeconds(const QByteArray& path, const QByteArray& countFile) {
  const char* argv[] = {"grep", "-c", "^data:", path.constData(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, countFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  pnd::bench::requireFloorStatus(started == 0, started, "grep -c '^data:' (could not start)");
  int status = 0;
  rusage use{};
  const bool reaped = wait4(pid, &status, 0, &use) == pid;
  // grep counts matching lines: 0 found some, 1 found none (the empty file).
  const int code = reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pnd::bench::requireFloorStatus(reaped && WIFEXITED(status), code == 1 ? 0 : code, "grep -c '^data:'");
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// The parser's processor time on the file: read as a reply's body arrives,
// a buffer at a time (as grep reads it), each read framed in pieces of a TCP
// segment's size, every line read and the reply assembled.
double parserCpuSeconds(const QString& path, qsizetype& replyChars) {
  const double start = threadCpuSeconds();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) std::exit(1);
  qsizetype chunks = 0;
  OpenAiStreamAssembler assembler([&](const StreamChunkView&) { ++chunks; });
  SseLineFramer framer;
  const SseLineFramer::LineHandler handler = [&](QByteArrayView line) { assembler.handleLine(line); };
  constexpr qsizetype kRead = 96 * 1024, kPiece = 1448;
  std::vector<char> buffer(kRead);
  for (qint64 got; (got = f.read(buffer.data(), kRead)) > 0;)
    for (qsizetype at = 0; at < got; at += kPiece)
      framer.feed(QByteArrayView(buffer.data() + at, std::min<qsizetype>(kPiece, got - at)), handler);
  framer.finish();
  replyChars = assembler.content().size();
  benchmark::DoNotOptimize(chunks);
  return threadCpuSeconds() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The ratio to the floor, printed before anything else.
void compareWithFloor(int rounds) {
  const QByteArray body = openAiStream(5 << 20);
  const QString dir = QDir::temp().filePath(QStringLiteral("pnd_sse_bench_%1").arg(QCoreApplication::applicationPid()));
  QDir().mkpath(dir);
  const QString path = dir + QStringLiteral("/stream.txt"), emptyPath = dir + QStringLiteral("/empty.txt");
  for (const auto& [file, bytes] : {std::pair{path, body}, std::pair{emptyPath, QByteArray()}}) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::exit(1);
  }
  const QByteArray native = QFile::encodeName(path), emptyNative = QFile::encodeName(emptyPath);
  const QByteArray countFile = QFile::encodeName(dir + QStringLiteral("/count.txt"));
  std::vector<double> ours, grepBytes, grepWhole, ratios;
  qsizetype replyChars = 0;
  parserCpuSeconds(path, replyChars);  // a warm-up of each, not counted
  grepCpuSeconds(native, countFile);
  for (int i = 0; i < rounds; ++i) {
    const double a = parserCpuSeconds(path, replyChars);
    const double whole = grepCpuSeconds(native, countFile);
    const double empty = grepCpuSeconds(emptyNative, countFile);
    ours.push_back(a);
    grepWhole.push_back(whole);
    grepBytes.push_back(whole - empty);
    ratios.push_back((whole - empty) / a);
  }
  QFile count(QFile::decodeName(countFile));
  const bool counted = count.open(QIODevice::ReadOnly) && count.readAll().trimmed() == "0";  // the last: the empty file
  QDir(dir).removeRecursively();
  pnd::bench::requireFloorStatus(counted, 0, "grep -c '^data:' (its count)");
  const double mb = double(body.size()) / (1 << 20);
  std::printf("ratio to floor: %.2fx (median of %d interleaved rounds, %.2f-%.2fx): the parser at %.0f MB/s beside "
              "grep -c '^data:' at %.0f MB/s on the same %.1f MB, processor time on the bytes, a process's start left out\n",
              median(ratios), rounds, *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), mb / median(ours), mb / median(grepBytes), mb);
  std::printf("  grep with its process start: %.0f MB/s (%.2fx); reply %lld characters\n", mb / median(grepWhole),
              median(grepWhole) / median(ours), static_cast<long long>(replyChars));
  std::fflush(stdout);
}

// The floor as a Google Benchmark case: the same 5 MB through grep, the
// process start included, in wall time.
void BM_GrepFloor(benchmark::State& state) {
  const QByteArray body = openAiStream(5 << 20);
  const QString path = QDir::temp().filePath(QStringLiteral("pnd_sse_bench_%1.txt").arg(QCoreApplication::applicationPid()));
  {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(body);
  }
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("^data:"), path});
    p.waitForFinished(-1);
    pnd::bench::requireFloorRan(p, "grep -c '^data:'");
    benchmark::DoNotOptimize(p.readAllStandardOutput());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
  QFile::remove(path);
}

}  // namespace

BENCHMARK(BM_OpenAiStream)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnthropicStream)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = 16;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[i + 1]));
      std::copy(argv + i + 2, argv + argc, argv + i);
      argc -= 2;
      break;
    }
  compareWithFloor(rounds);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
