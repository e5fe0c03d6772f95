// The start-up health check of many endpoints: 40 loopback endpoints that
// answer their read-only probe after 50 to 500 ms. Probed together the check
// takes about as long as the slowest endpoint (500 ms), not the sum of all
// latencies (about 11 s).
//
//   bench_health_seed [--benchmark_filter=...]

#include "ai/provider_health.h"
#include "ai/model_access_hooks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace pnd;

namespace {

// The thread's lambda holds this, so an endpoint must not move once built; the benchmark keeps
// each one behind a unique_ptr.
struct SlowEndpoint {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  explicit SlowEndpoint(int latencyMs) {
    server.Get(".*", [latencyMs](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
      res.set_content(R"({"data":[{"id":"m1"}]})", "application/json");
    });
    // Binding here, before the thread starts, makes port known by the time the constructor
    // returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~SlowEndpoint() {
    // listen_after_bind blocks its thread until the server is stopped, so joining first would wait
    // forever.
    server.stop();
    thread.join();
  }
};

void BM_SeedFortyEndpoints(benchmark::State& state) {
  const int count = 40;
  // Declared before health, so the servers are destroyed after it.
  std::vector<std::unique_ptr<SlowEndpoint>> servers;
  std::vector<EndpointConfig> endpoints;
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    // Multiplying before dividing spreads the latencies evenly: i = 0 gives 50, i = 1 gives 50 +
    // 450 / 39 = 61, and i = 39 gives 500.
    const int latency = 50 + i * 450 / (count - 1);
    sum += latency;
    servers.push_back(std::make_unique<SlowEndpoint>(latency));
    EndpointConfig e;
    e.id = QStringLiteral("custom-%1").arg(i);
    e.name = e.id;
    e.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(servers.back()->port);
    e.apiKey = QStringLiteral("sk-bench-%1").arg(i);
    e.modelId = QStringLiteral("m1");
    endpoints.push_back(e);
  }
  auto access = std::make_shared<ModelAccess>();
  ProviderHealthRegistry health(ProbeContext{ChannelAccount{}, access});
  for (auto _ : state) {
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
      auto seeding = health.seed(endpoints);
      co_await std::move(seeding);
      done = true;
    };
    auto task = run();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  // Reads the state left by the last iteration; 40 means that each endpoint ended as ok, and a
  // lower count puts the timing in doubt.
  int ok = 0;
  for (const auto& e : endpoints) ok += health.healthOf(e.id) == ProviderHealth::ok;
  state.counters["endpoints_ok"] = ok;
  state.counters["sum_of_latencies_ms"] = sum;
}

}  // namespace

// Wall time is the measure, since the latency is spent in the servers' sleeping threads; the
// iteration count is fixed at 3.
BENCHMARK(BM_SeedFortyEndpoints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
