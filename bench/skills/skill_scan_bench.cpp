// The start-up load of a skills root with 200 skills of 5 files each
// (SKILL.md, manifest.yaml, manifest.json, install-metadata.json and one
// reference), warm file cache:
//
//   bench_skill_scan [--benchmark_filter=...]
//
// BM_ScanRoot is the disk part alone (what runs on the worker thread);
// BM_LoadAll adds the hop to the worker and back and the registration of
// every skill on the calling thread, as start-up awaits it; BM_StartUp is
// the whole skill step of start-up (initialise, asset seeding, load).

#include "skills/local_skill_loader.h"
#include "skills/skill_registry.h"
#include "skills/skill_services.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace pnd;

namespace {

constexpr int kSkills = 200;

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  f.write(bytes);
}

// One Documents folder with its skills root, made once per process.
QString documentsFolder() {
  static QTemporaryDir dir;
  static const bool made = [] {
    const QString root = dir.path() + QStringLiteral("/pendraleth_skills");
    const QByteArray body = QString(QStringLiteral("按作者的要求完成这一步。\n")).repeated(120).toUtf8();
    for (int i = 0; i < kSkills; ++i) {
      const QString id = QStringLiteral("skill-%1").arg(i, 3, 10, QLatin1Char('0'));
      const QString folder = root + u'/' + id;
      // Half in each SKILL.md form.
      const QByteArray n = QByteArray::number(i);
      const QByteArray skill = i % 2 == 0 ? QByteArray("---\ntitle: 技能 " + n + "\ndescription: 第 " + n + " 个\n---\n" + body)
                                          : QByteArray("# 技能 " + n + "\n> 第 " + n + " 个\n" + body);
      writeFile(folder + QStringLiteral("/SKILL.md"), skill);
      writeFile(folder + QStringLiteral("/manifest.yaml"), "requires:\n  - canon.read\n  - document.read\n");
      writeFile(folder + QStringLiteral("/manifest.json"), "{\"skill_id\":\"" + id.toUtf8() + "\",\"files\":{}}");
      writeFile(folder + QStringLiteral("/install-metadata.json"), "{\"skill_id\":\"" + id.toUtf8() + "\"}");
      writeFile(folder + QStringLiteral("/references/notes.md"), QByteArray(4096, 'x'));
    }
    return true;
  }();
  Q_UNUSED(made);
  return dir.path();
}

QString skillsRoot() { return documentsFolder() + QStringLiteral("/pendraleth_skills"); }

template <typename T>
T run(QCoro::Task<T> task) {
  std::optional<T> result;
  QEventLoop loop;
  auto runner = [&]() -> QCoro::Task<void> {
    result.emplace(co_await std::move(task));
    loop.quit();
  };
  auto t = runner();
  if (!result) loop.exec();
  return std::move(*result);
}

void BM_ScanRoot(benchmark::State& state) {
  const QString root = skillsRoot();
  for (auto _ : state) {
    const auto loaded = scanLocalSkillRoot(root);
    if (loaded.size() != kSkills) state.SkipWithError("not every skill loaded");
  }
}
BENCHMARK(BM_ScanRoot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadAll(benchmark::State& state) {
  const QString root = skillsRoot();
  for (auto _ : state) {
    SkillRegistry registry([] { return std::optional<QString>(documentsFolder()); });
    LocalSkillLoader loader(&registry);
    if (run(loader.loadAll(root)) != kSkills) state.SkipWithError("not every skill loaded");
  }
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartUp(benchmark::State& state) {
  const QString docs = documentsFolder();
  for (auto _ : state) {
    SkillServices services = run(startSkillServices(std::nullopt, {[docs] { return std::optional<QString>(docs); }, {}}));
    if (!services.ready) state.SkipWithError("start-up step failed");
  }
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
