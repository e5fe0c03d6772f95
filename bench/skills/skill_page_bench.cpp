// The skills page and the library reinstall, each beside its floor in the
// same run, warm file cache:
//
//   QT_QPA_PLATFORM=offscreen bench_skill_page [--benchmark_filter=...]
//
// BM_PageOpen: the management page over 1,000 loaded skills, built, shown
// and painted under the program's own style sheet (rows made only near the
// view; the counter says how many); BM_SearchKeystroke: one keystroke in its
// search field, painted (rows moved and hidden, none made again);
// BM_FloorCatSkillFiles: the shell's `find <root> -maxdepth 2 -name SKILL.md
// | xargs cat` over the same root.
// BM_Reinstall: installFromLibrary of a 50-file, 2 MB skill over its own
// earlier copy (staging, rollback copy, swap); BM_FloorCopyTwice: `cp -a` of
// the same folder twice.

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "skills/local_skill_loader.h"
#include "skills/skill_registry.h"
#include "skills/skill_store.h"
#include "skills/ui/skill_management_page.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace pnd;

namespace {

constexpr int kSkills = 1000;
constexpr int kInstallFiles = 50;

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  f.write(bytes);
}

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

void runVoid(QCoro::Task<void> task) {
  bool done = false;
  QEventLoop loop;
  auto runner = [&]() -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
    loop.quit();
  };
  auto t = runner();
  if (!done) loop.exec();
}

QTemporaryDir& documents() {
  static QTemporaryDir dir;
  return dir;
}
QString skillsRoot() { return documents().path() + QStringLiteral("/pendraleth_skills"); }

void makeSkills() {
  const QByteArray body = QString(QStringLiteral("按作者的要求完成这一步。\n")).repeated(40).toUtf8();
  for (int i = 0; i < kSkills; ++i) {
    const QByteArray n = QByteArray::number(i);
    writeFile(skillsRoot() + QStringLiteral("/skill-%1/SKILL.md").arg(i, 4, 10, QLatin1Char('0')),
              "---\nname: 技能 " + n + "\ndescription: 第 " + n + " 个技能的简介\n---\n" + body);
  }
}

struct Loaded {
  std::unique_ptr<SkillRegistry> registry;
  std::unique_ptr<SkillStore> store;
  std::unique_ptr<LocalSkillLoader> loader;
};

Loaded& loaded() {
  static Loaded l = [] {
    makeSkills();
    const QString docs = documents().path();
    DocumentsLookup lookup = [docs] { return std::optional<QString>(docs); };
    Loaded out;
    out.registry = std::make_unique<SkillRegistry>(lookup);
    out.registry->registerBuiltIns();
    out.store = std::make_unique<SkillStore>(std::nullopt, SkillStore::Options{lookup, {}, {}});
    out.loader = std::make_unique<LocalSkillLoader>(out.registry.get());
    run(out.loader->loadAll(skillsRoot()));
    runVoid(out.registry->enablePrefs().ensureLoaded());
    return out;
  }();
  return l;
}

SkillPageDeps pageDeps() {
  Loaded& l = loaded();
  SkillPageDeps d;
  d.registry = l.registry.get();
  d.store = l.store.get();
  d.loader = l.loader.get();
  return d;
}

// The program's looks, applied to the whole application as at start-up:
// every widget made is styled by the sheet.
void applyTheme() {
  static EndpointList endpoints;
  static SettingsService settings{&endpoints, nullptr};
  static AppThemeController* theme = [] {
    runVoid(settings.load(documents().path() + QStringLiteral("/pendraleth_data/settings.json")));
    auto* t = new AppThemeController(&settings, qApp);
    t->setSystemDarkProvider([] { return false; });
    t->refresh();
    return t;
  }();
  (void)theme;
}

void BM_PageOpen(benchmark::State& state) {
  pageDeps();
  applyTheme();
  int rows = 0;
  for (auto _ : state) {
    SkillManagementPage page(pageDeps());
    page.resize(1024, 720);
    page.show();
    QCoreApplication::processEvents();
    rows = page.rowWidgetCount();
  }
  state.counters["rows_made"] = rows;
}
BENCHMARK(BM_PageOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchKeystroke(benchmark::State& state) {
  applyTheme();
  SkillManagementPage page(pageDeps());
  page.resize(1024, 720);
  page.show();
  QCoreApplication::processEvents();
  auto* search = page.findChild<QLineEdit*>(QStringLiteral("skill-search"));
  if (!search) {
    state.SkipWithError("no search field");
    return;
  }
  const int builds = page.rowBuilds();
  bool longer = false;
  for (auto _ : state) {
    // One character typed, then taken back: both are keystrokes.
    search->setText(longer ? QStringLiteral("技能 1") : QStringLiteral("技能 12"));
    longer = !longer;
    QCoreApplication::processEvents();
  }
  if (page.rowBuilds() != builds) state.SkipWithError("a keystroke rebuilt rows");
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorCatSkillFiles(benchmark::State& state) {
  pageDeps();
  for (auto _ : state) {
    const int code = QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                              QStringLiteral("find \"$0\" -maxdepth 2 -name SKILL.md | xargs cat > /dev/null"),
                                                              skillsRoot()});
    if (code != 0) state.SkipWithError("find | xargs cat failed");
  }
}
BENCHMARK(BM_FloorCatSkillFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// 50 files of 41,000 bytes: 2,050,000 bytes, under the library's limits.
QList<QPair<QString, QString>> installFiles() {
  QList<QPair<QString, QString>> files;
  for (int i = 0; i < kInstallFiles; ++i)
    files.append({i == 0 ? QStringLiteral("SKILL.md") : QStringLiteral("references/part-%1.md").arg(i, 2, 10, QLatin1Char('0')),
                  QString(41000, QChar(u'a' + i % 26))});
  return files;
}

void BM_Reinstall(benchmark::State& state) {
  SkillStore& store = *loaded().store;
  const auto files = installFiles();
  if (run(store.installFromLibrary(QStringLiteral("bench-install"), files)).isFailure()) {
    state.SkipWithError("first install failed");
    return;
  }
  for (auto _ : state)
    if (run(store.installFromLibrary(QStringLiteral("bench-install"), files)).isFailure()) state.SkipWithError("reinstall failed");
}
BENCHMARK(BM_Reinstall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorCopyTwice(benchmark::State& state) {
  const QString source = skillsRoot() + QStringLiteral("/bench-install");
  if (!QFileInfo::exists(source) && run(loaded().store->installFromLibrary(QStringLiteral("bench-install"), installFiles())).isFailure()) {
    state.SkipWithError("install failed");
    return;
  }
  const QString a = documents().path() + QStringLiteral("/copy-a");
  const QString b = documents().path() + QStringLiteral("/copy-b");
  for (auto _ : state) {
    const int code = QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("rm -rf \"$1\" \"$2\" && cp -a \"$0\" \"$1\" && cp -a \"$0\" \"$2\""),
                                                              source, a, b});
    if (code != 0) state.SkipWithError("cp -a failed");
  }
}
BENCHMARK(BM_FloorCopyTwice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
