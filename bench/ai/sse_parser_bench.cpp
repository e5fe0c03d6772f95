// Throughput of the server-sent-events path of the model clients: line
// framing with the UTF-8 check, the JSON of every data line, and reply
// assembly (text, tool calls, usage), over a recorded-style stream of small
// deltas cut into network-sized pieces. The floor is `grep -c '^data:'`
// over the same file.
//
//   bench_sse_parser [--benchmark_filter=...]
//
// Reply length is a range: a flat MB/s across 1, 5 and 20 MB shows that
// assembly appends instead of re-concatenating.

#include "bench/floor.h"
#include "ai/stream_parsing.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>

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

// The floor: the same 5 MB through grep, the process start included.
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
