// The shelf on a works root of 500 novels (2,000 chapters in the largest):
//   - a warm reload of the shelf: listing, word totals from the document
//     index, covers, the cards built;
//   - one search keystroke (filter, order, rebuild of the shown cards);
//   - today's words of 500 novels from their statistics journals, and the
//     30 days of one 50 MB journal (tail windows only);
//   - the floor: find <root> -maxdepth 3 -name project.json | xargs cat.
#include "bench/floor.h"
#include "core/storage_service.h"
#include "library/ui/novel_library_screen.h"
#include "library/writing_stats.h"
#include "projects/store/collection_store.h"
#include "projects/store/document_service.h"
#include "projects/store/project_repository.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <optional>

using namespace pnd;

namespace {

constexpr int kNovels = 500;
// Novel 0 alone gets this many chapters; the other 499 get 3 each, so the root holds 2000 + 499 *
// 3 = 3497 chapter files.
constexpr int kLargest = 2000;

// Blocks on a coroutine by turning the Qt event loop until the result is filled. The optional lets
// T lack a default constructor.
template <typename T>
T run(QCoro::Task<T> task) {
  std::optional<T> result;
  auto runner = [&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); };
  // A QCoro task starts at once, so the body runs here up to its first suspension. It holds
  // references to `result` and `task`, which stay alive because this frame doesn't return before
  // the result is set.
  auto t = runner();
  while (!result) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return std::move(*result);
}

// A void task has no value to wait for, so a flag set after the co_await ends the loop.
void run(QCoro::Task<void> task) {
  bool done = false;
  auto runner = [&]() -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
  };
  auto t = runner();
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void writeAt(const QString& path, const QByteArray& bytes) {
  // Drops the last path section: "/a/b/c.md" makes the folder "/a/b".
  QDir().mkpath(path.section(u'/', 0, -2));
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// One journal record, ended by a newline. The first arg() fills both %1 places, so the day field
// and the timestamp agree.
QByteArray journalLine(const QString& day, int words) {
  return QStringLiteral(R"({"schema":1,"day":"%1","at":"%1T10:00:00+08:00","path":"章节内容/第1章.md","words":%2,"prev":0,"by":"unknown"})")
             .arg(day)
             .arg(words)
             .toUtf8() +
         '\n';
}

// Member order matters: `root` is built from `dir`, and the later members take pointers to the
// earlier ones. Destruction runs in reverse, so the temporary folder goes last.
struct World {
  QTemporaryDir dir;
  QString root = dir.path() + QStringLiteral("/works");
  StorageService storage;
  CollectionStore collections{&storage};
  std::shared_ptr<AtomicFileStore> files = std::make_shared<AtomicFileStore>();
  DocumentService documents{&collections, files};
  ProjectRepository repository{&collections};
  QString bigJournalNovel;

  World() {
    (void)storage.init(dir.path() + QStringLiteral("/data"));
    (void)collections.init();
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    for (int i = 0; i < kNovels; ++i) {
      // Three padded digits (7 gives 小说007), so the search text 小说4 begins exactly the names 400
      // to 499.
      const QString name = QStringLiteral("小说%1").arg(i, 3, 10, QLatin1Char('0'));
      const QString folder = root + u'/' + name;
      // The update day cycles through 01 to 28 (i = 27 gives 28, i = 28 gives 01 again), which is
      // valid in any month. The id must match the one passed to refreshIndex below.
      writeAt(folder + QStringLiteral("/.pendraleth/project.json"),
              QStringLiteral(R"({"id":"n%1","name":"%2","description":"","directoryPath":"%3","premise":"第%1个故事","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-%4T03:04:05.000","schemaVersion":2})")
                  .arg(i)
                  .arg(name, folder)
                  .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                  .toUtf8());
      const int chapters = i == 0 ? kLargest : 3;
      for (int c = 1; c <= chapters; ++c)
        writeAt(folder + QStringLiteral("/章节内容/第%1章.md").arg(c), QByteArray("# 章\n\n") + QByteArray(600, 'a'));
      writeAt(folder + QStringLiteral("/.pendraleth/writing_stats.jsonl"), journalLine(today, 100 + i));
      (void)run(documents.refreshIndex(folder, QStringLiteral("n%1").arg(i)));
    }
    // One journal of 50 MB: old days, then the last 30.
    bigJournalNovel = root + QStringLiteral("/小说000");
    QFile big(writingStatsPath(bigJournalNovel));
    // WriteOnly alone truncates, so the journal begins with the old days.
    big.open(QIODevice::WriteOnly);
    const QByteArray old = journalLine(QStringLiteral("2020-01-01"), 10);
    QByteArray block;
    // Writing blocks of 10,000 whole lines keeps the calls few and cuts no record; the size passes
    // 50 MiB by at most one block.
    for (int k = 0; k < 10000; ++k) block += old;
    while (big.size() < 50 * 1024 * 1024) big.write(block);
    // Oldest day first, so today ends the file: 30 days of 20 lines, 1,000 words a day.
    for (int d = 29; d >= 0; --d)
      for (int k = 0; k < 20; ++k) big.write(journalLine(QDate::currentDate().addDays(-d).toString(QStringLiteral("yyyy-MM-dd")), 50));
  }
};

World& world() {
  static World w;
  return w;
}

// Built on first use and shared by the benchmarks. The reload in here is the cold one, so those
// timed later are warm.
NovelLibraryScreen* screen() {
  static NovelLibraryScreen* s = [] {
    LibraryInputs in;
    in.worksRoot = [] { return world().root; };
    in.repository = &world().repository;
    in.documents = &world().documents;
    auto* made = new NovelLibraryScreen(std::move(in));
    made->resize(1440, 900);
    made->show();
    run(made->reloadNow());
    return made;
  }();
  return s;
}

void BM_ShelfReloadWarm(benchmark::State& state) {
  NovelLibraryScreen* s = screen();
  for (auto _ : state) run(s->reloadNow());
  state.counters["novels"] = double(s->novels().size());
}
BENCHMARK(BM_ShelfReloadWarm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SearchKeystroke(benchmark::State& state) {
  NovelLibraryScreen* s = screen();
  bool typed = false;
  for (auto _ : state) {
    // Alternates between filtering and clearing, so the text differs on every round and the mean
    // covers both directions.
    s->setSearchText(typed ? QString() : QStringLiteral("小说4"));
    typed = !typed;
  }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_TodayWords500(benchmark::State& state) {
  NovelLibraryScreen* s = screen();
  const WritingStatsReader reader;
  // Taken before the loop, so only the journal reading is timed.
  const QList<Project> projects = s->novels();
  for (auto _ : state) benchmark::DoNotOptimize(reader.todayWordsPerProject(projects));
}
BENCHMARK(BM_TodayWords500)->Unit(benchmark::kMillisecond);

void BM_ThirtyDaysOf50MbJournal(benchmark::State& state) {
  const WritingStatsReader reader;
  JournalReadTrace trace;
  for (auto _ : state) {
    // Cleared each round, so the counters describe the last read alone.
    trace = {};
    benchmark::DoNotOptimize(reader.readDays(world().bigJournalNovel, 30, &trace));
  }
  state.counters["windows"] = double(trace.windowSizes.size());
  state.counters["bytesRead"] = double(trace.windowSizes.isEmpty() ? 0 : trace.windowSizes.last());
}
BENCHMARK(BM_ThirtyDaysOf50MbJournal)->Unit(benchmark::kMicrosecond);

void BM_FloorFindCat(benchmark::State& state) {
  const QString root = world().root;
  for (auto _ : state) {
    QProcess p;
    // The second "sh" becomes $0 and the root $1, so the shell never parses the path as script.
    // Depth 3 is just enough for root/novel/.pendraleth/project.json.
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("find \"$1\" -maxdepth 3 -name project.json | xargs cat > /dev/null"),
                                   QStringLiteral("sh"), root});
    p.waitForFinished(-1);
    pnd::bench::requireFloorRan(p, "find -name project.json | xargs cat");
  }
}
BENCHMARK(BM_FloorFindCat)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must precede QApplication, which picks its platform plugin on construction. A value already
  // set is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
