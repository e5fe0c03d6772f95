// The project store's hot paths on a large novel:
//   - refreshing the document index of a novel of 2,000 chapters while
//     documents.json already holds 50,000 rows of 50 other novels;
//   - opening that novel into the workspace (warm), and its first open,
//     when the index holds none of its rows yet;
//   - saving a 20 KB chapter: the time the caller's event loop is blocked,
//     and the whole durable write.
// Run through bench/projects/compare.sh for the side-by-side comparison with
// sqlite3, jq, find | wc and dd. `--prepare=DIR` only writes the data set.
#include "core/storage_service.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/collection_store.h"
#include "projects/store/document_scanner.h"
#include "projects/store/document_service.h"
#include "projects/store/project_repository.h"
#include "projects/workspace/pending_edits_store.h"
#include "projects/workspace/workspace_controller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <cstring>
#include <optional>
#include <unistd.h>

using namespace pnd;

namespace {

constexpr int kChapters = 2000;
constexpr int kChapterChars = 3000;
constexpr int kOtherNovels = 50;
constexpr int kOtherRows = 50000;

template <typename T>
T run(QCoro::Task<T> task) {
  std::optional<T> result;
  auto runner = [&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); };
  auto t = runner();
  while (!result) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return std::move(*result);
}

void run(QCoro::Task<void> task) {
  bool done = false;
  auto runner = [&]() -> QCoro::Task<void> {
    co_await std::move(task);
    done = true;
  };
  auto t = runner();
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(bytes);
}

QString chapterText(int n) {
  QString t = QStringLiteral("# 第%1章\n\n").arg(n);
  const QString line = QStringLiteral("夜色沉沉，城头的灯一盏接一盏亮起来，他握紧了手里的刀。\n");
  while (t.size() < kChapterChars) t += line;
  return t.left(kChapterChars);
}

struct DataSet {
  QString root;
  QString dataFolder() const { return root + QStringLiteral("/data"); }
  QString novel() const { return root + QStringLiteral("/works/巨著"); }
  QString projectId() const { return QStringLiteral("p-big"); }
};

// The novel, the 50,000 rows of other novels, and the rows a refresh writes
// (for the comparison tools).
void prepare(const DataSet& d) {
  const QString novel = d.novel();
  writeFile(novel + QStringLiteral("/.pendraleth/project.json"),
            QStringLiteral(R"({"id":"%1","name":"巨著","createdAt":"2026-01-01T00:00:00.000","updatedAt":"2026-01-01T00:00:00.000","schemaVersion":2})")
                .arg(d.projectId())
                .toUtf8());
  for (int i = 1; i <= kChapters; ++i)
    writeFile(novel + QStringLiteral("/章节内容/第%1章.md").arg(i), chapterText(i).toUtf8());
  Json rows = Json::array();
  for (int i = 0; i < kOtherRows; ++i) {
    ProjectDocument doc = ProjectDocument::create(QStringLiteral("p-%1").arg(i % kOtherNovels), QStringLiteral("第%1章").arg(i),
                                                  QStringLiteral("/w/书%1/章节内容/第%2章.md").arg(i % kOtherNovels).arg(i), 3000);
    doc.id = documentIdFor(doc.projectId, QStringLiteral("章节内容/第%1章.md").arg(i));
    rows.push_back(doc.toJson());
  }
  writeFile(d.dataFolder() + QStringLiteral("/documents.json"), dumpJson(rows));
  writeFile(d.root + QStringLiteral("/documents.base.json"), dumpJson(rows));
  Json fresh = Json::array();
  auto listed = DocumentScanner::listDocuments(novel, d.projectId());
  for (const auto& doc : listed.value()) fresh.push_back(doc.toJson());
  writeFile(d.root + QStringLiteral("/refresh_rows.json"), dumpJson(fresh));
}

DataSet& dataSet() {
  static QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/pnd-bench-XXXXXX"));
  static DataSet d = [] {
    DataSet set{qEnvironmentVariableIsSet("PND_BENCH_DIR") ? qEnvironmentVariable("PND_BENCH_DIR") : tmp.path()};
    if (!QFileInfo::exists(set.novel() + QStringLiteral("/.pendraleth/project.json"))) prepare(set);
    return set;
  }();
  return d;
}

struct Services {
  StorageService storage;
  CollectionStore collections{&storage};
  std::shared_ptr<AtomicFileStore> files = std::make_shared<AtomicFileStore>();
  DocumentService documents{&collections, files};
  ProjectRepository repository{&collections};
  PendingEditsStore pendingEdits{files};
  std::unique_ptr<WorkspaceController> workspace;
  explicit Services(const DataSet& d) {
    (void)storage.init(d.dataFolder());
    (void)collections.init();
    workspace = std::make_unique<WorkspaceController>(&documents, &repository,
                                                      d.dataFolder() + QStringLiteral("/recent_projects.json"), &pendingEdits);
  }
  ~Services() { run(storage.drain()); }
};

void BM_RefreshIndex(benchmark::State& state) {
  DataSet& d = dataSet();
  Services s(d);
  for (auto _ : state) {
    auto r = run(s.documents.refreshIndex(d.novel(), d.projectId()));
    if (r.isFailure() || r.value().size() != kChapters) state.SkipWithError("refresh failed");
  }
  state.counters["chapters"] = kChapters;
  state.counters["rows"] = double(kOtherRows + kChapters);
}
BENCHMARK(BM_RefreshIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The old way, one queued upsert per document (each reads and rewrites the
// whole file): the cost of one, to multiply by 2,000.
void BM_RefreshOnePutPerDocument(benchmark::State& state) {
  DataSet& d = dataSet();
  Services s(d);
  auto docs = DocumentScanner::listDocuments(d.novel(), d.projectId()).value();
  int i = 0;
  QElapsedTimer total;
  total.start();
  for (auto _ : state) {
    const ProjectDocument& doc = docs[i++ % docs.size()];
    if (run(s.collections.put(QStringLiteral("documents"), doc.id, doc.toJson())).isFailure()) state.SkipWithError("put failed");
  }
  // Seconds a refresh of all 2,000 chapters would take this way.
  state.counters["x2000_s"] = double(total.nsecsElapsed()) / 1e9 / double(state.iterations()) * kChapters;
}
BENCHMARK(BM_RefreshOnePutPerDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_OpenNovelWarm(benchmark::State& state) {
  DataSet& d = dataSet();
  Services s(d);
  (void)run(s.workspace->openProject(d.novel()));  // warm the caches
  for (auto _ : state) {
    auto r = run(s.workspace->openProject(d.novel()));
    if (r.isFailure() || r.value().documents.size() != kChapters) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_OpenNovelWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The novel's first open: documents.json holds only the other novels' rows,
// so every chapter is counted. Each round starts from that file again; the
// copy and whatever the previous open left queued are outside the time.
void BM_OpenNovelFirst(benchmark::State& state) {
  DataSet& d = dataSet();
  Services s(d);
  const QString index = d.dataFolder() + QStringLiteral("/documents.json");
  const QString base = d.root + QStringLiteral("/documents.base.json");
  for (auto _ : state) {
    run(s.storage.drain());
    QFile::remove(index);
    if (!QFile::copy(base, index)) state.SkipWithError("copy failed");
    // On disk before the open, as an index of an earlier day is: the open's
    // own durable writes do not wait for these 14 MB.
    QFile copied(index);
    if (!copied.open(QIODevice::ReadOnly) || ::fsync(copied.handle()) != 0) state.SkipWithError("sync failed");
    QElapsedTimer t;
    t.start();
    auto r = run(s.workspace->openProject(d.novel()));
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    if (r.isFailure() || r.value().documents.size() != kChapters) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_OpenNovelFirst)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

QString twentyKb() {
  QString t;
  while (t.toUtf8().size() < 20 * 1024) t += QStringLiteral("城门未开，风从北边来。");
  return t;
}

// What the editor's event loop waits for when it saves: the call until the
// write is handed to the writer thread.
void BM_ChapterSaveBlocking(benchmark::State& state) {
  DataSet& d = dataSet();
  AtomicFileStore store;
  const QString path = d.root + QStringLiteral("/save/章节内容/第1章.md");
  const QString text = twentyKb();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    auto task = store.writeText(path, text);
    const double blocked = double(t.nsecsElapsed()) / 1e9;
    if (run(std::move(task)).isFailure()) state.SkipWithError("save failed");
    state.SetIterationTime(blocked);
  }
}
BENCHMARK(BM_ChapterSaveBlocking)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(50);

// The whole durable save: temporary file with fsync, backup, rename, folder fsync.
void BM_ChapterSaveDurable(benchmark::State& state) {
  DataSet& d = dataSet();
  AtomicFileStore store;
  const QString path = d.root + QStringLiteral("/save/章节内容/第2章.md");
  const QString text = twentyKb();
  for (auto _ : state)
    if (store.writeTextNow(path, text).isFailure()) state.SkipWithError("save failed");
}
BENCHMARK(BM_ChapterSaveDurable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--prepare=", 10) == 0) {
      DataSet d{QString::fromLocal8Bit(argv[i] + 10)};
      prepare(d);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
