// The side bar's file tree on a long novel: 2,000 chapters in the chapter
// folder plus a few notes. Measures the full listing (what a reload does:
// list, sort, flatten) and the search filter for each keystroke of a query.
// PND_BENCH_TREE_ROOT names an existing novel folder to use instead (the
// shell comparison in compare.sh builds one and passes it).
#include "projects/workspace/project_file_tree.h"
#include "projects/store/novel_layout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

using namespace pnd;

namespace {

constexpr int kChapters = 2000;

QString novelRoot() {
  static std::unique_ptr<QTemporaryDir> temp;
  static QString root;
  if (!root.isEmpty()) return root;
  if (const char* given = std::getenv("PND_BENCH_TREE_ROOT"); given && *given) {
    root = QString::fromLocal8Bit(given);
    return root;
  }
  temp = std::make_unique<QTemporaryDir>();
  root = temp->path();
  const QString chapters = root + QStringLiteral("/章节内容");
  const QString notes = root + QStringLiteral("/小说资料");
  QDir().mkpath(chapters);
  QDir().mkpath(notes + QStringLiteral("/人物"));
  const QByteArray body = QByteArray("　　夜色渐深，城门外的风吹得旗帜猎猎作响。\n").repeated(40);
  for (int i = 1; i <= kChapters; ++i) {
    QFile f(chapters + QStringLiteral("/第%1章 风起.md").arg(i));
    if (f.open(QIODevice::WriteOnly)) f.write(body);
  }
  for (int i = 1; i <= 20; ++i) {
    QFile f(notes + QStringLiteral("/人物/角色%1.md").arg(i));
    if (f.open(QIODevice::WriteOnly)) f.write("设定");
  }
  QFile outline(notes + QStringLiteral("/大纲.md"));
  if (outline.open(QIODevice::WriteOnly)) outline.write("大纲");
  return root;
}

QSet<QString> openFolders() {
  return {layout::chaptersFolder(), layout::materialsFolder()};
}

void BM_ListAndFlatten(benchmark::State& state) {
  const QString root = novelRoot();
  const QSet<QString> open = openFolders();
  qsizetype rows = 0;
  for (auto _ : state) {
    const QList<ProjectFileNode> tree = copySortedFileTree(listProjectFiles(root), true);
    const QList<FileTreeRow> visible = visibleFileRows(tree, {}, open);
    rows = visible.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ListAndFlatten)->Unit(benchmark::kMillisecond);

void BM_ListOnly(benchmark::State& state) {
  const QString root = novelRoot();
  for (auto _ : state) {
    auto tree = listProjectFiles(root);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ListOnly)->Unit(benchmark::kMillisecond);

void BM_SortOnly(benchmark::State& state) {
  const QList<ProjectFileNode> listed = listProjectFiles(novelRoot());
  for (auto _ : state) {
    auto sorted = copySortedFileTree(listed, state.range(0) != 0);
    benchmark::DoNotOptimize(sorted);
  }
}
BENCHMARK(BM_SortOnly)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One keystroke of "第1234章" at a time: the filter runs on every change.
void BM_SearchPerKeystroke(benchmark::State& state) {
  const QList<ProjectFileNode> tree = copySortedFileTree(listProjectFiles(novelRoot()), true);
  const QSet<QString> open = openFolders();
  const QString query = QStringLiteral("第1234章").left(int(state.range(0)));
  qsizetype rows = 0;
  for (auto _ : state) {
    const QList<FileTreeRow> visible = visibleFileRows(tree, query, open);
    rows = visible.size();
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel(query.toStdString());
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_SearchPerKeystroke)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
