// One search keystroke in the model menu over 500 models: the filter and the
// repaint of the menu (offscreen), measured per keystroke.
#include "ai/llm_client_registry.h"
#include "ai/model_channels.h"
#include "core/settings_service.h"
#include "model_settings/ui/model_menu.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace pnd;

// The settings, the channels and the menu are built once, before the timed loop, so an iteration
// covers only the new search text, the repaint and the row count.
static void BM_MenuSearchKeystroke(benchmark::State& state) {
  QTemporaryDir dir;
  LlmClientRegistry registry;
  SettingsService settings(&registry, nullptr);
  // Answers every variable with a null string, so settings read through it do not depend on the
  // machine's environment.
  settings.setEnvReader([](const char*) { return QString(); });
  {
    // No event loop runs here, so events are pumped by hand until the load is done; the endpoints
    // are added only after that.
    auto loading = settings.load(dir.path() + QStringLiteral("/settings.json"));
    while (!loading.isReady()) QCoreApplication::processEvents();
  }
  ModelChannels channels(settings, registry);
  for (int i = 0; i < int(state.range(0)); ++i) {
    EndpointConfig e;
    e.id = QStringLiteral("custom-%1").arg(i);
    e.name = QStringLiteral("接口 %1").arg(i);
    e.baseUrl = QStringLiteral("http://127.0.0.1:9/v1");
    // Multiples of 7 become deepseek, the rest qwen: 0 gives model-deepseek-0, 1 gives
    // model-qwen-1. Of 500, 72 are deepseek.
    e.modelId = QStringLiteral("model-%1-%2").arg(i % 7 ? "qwen" : "deepseek").arg(i);
    channels.settings().addEndpoint(e);
  }
  ModelMenuDialog menu(channels, std::nullopt);
  menu.resize(560, 620);
  menu.show();
  QCoreApplication::processEvents();
  const QStringList queries{QStringLiteral("q"), QStringLiteral("qw"), QStringLiteral("deep"), QStringLiteral("model-1")};
  int n = 0;
  for (auto _ : state) {
    menu.setSearchText(queries[n++ % queries.size()]);
    // repaint() paints at once, where update() would only queue it outside the measured iteration.
    menu.repaint();
    benchmark::DoNotOptimize(menu.visibleRowCount());
  }
  state.SetLabel("models=" + std::to_string(state.range(0)));
}
BENCHMARK(BM_MenuSearchKeystroke)->Arg(500)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
