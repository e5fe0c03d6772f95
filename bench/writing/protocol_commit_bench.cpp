// The mutation protocol in a novel whose change journal already holds
// 100,000 events, next to sha256sum over the same journal file (the floor:
// reading and hashing every byte once).
//
//   bench_protocol_commit [--benchmark_filter=...]
//   bench_protocol_commit --prepare=<folder>   writes <folder>/novel and exits;
//   PND_BENCH_DIR=<folder> bench_protocol_commit  runs on it
//
// The journal is written once into a temporary folder and read whole once,
// which leaves its checkpoint beside it. The cold figures are the first
// operation of a new process: each iteration starts this program again as a
// child that runs one operation and reports how long it took (the file is in
// the page cache, nothing else is warm), then how long the verification of
// the journal's prefix took to finish on its worker thread. The warm figures
// run in this process after the index is loaded.

#include "bench/floor.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/protocol_primitives.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace pnd;

namespace {

class Registry : public ProjectRegistryReader {
 public:
  explicit Registry(QString root) : root_(std::move(root)) {}
  MutationResult<QList<RegisteredProjectEntry>> listProjects() override {
    return MutationResult<QList<RegisteredProjectEntry>>::success({{QStringLiteral("bench"), root_, std::nullopt}});
  }
  MutationResult<std::optional<RegisteredProjectEntry>> findProject(const QString&) override {
    return MutationResult<std::optional<RegisteredProjectEntry>>::success(
        RegisteredProjectEntry{QStringLiteral("bench"), root_, std::nullopt});
  }

 private:
  QString root_;
};

constexpr int kEvents = 100'000;

// Proposals (with 1,000 characters of chapter text each), approvals, intents
// and receipts, chained as the journal writes them.
void writeJournal(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  QString previous(64, u'0');
  const std::string content = QString(1000, QChar(u'字')).toStdString();
  QByteArray buffer;
  for (int i = 0; i < kEvents; ++i) {
    const int n = i / 4;
    const QString cand = QStringLiteral("cand-bench-%1").arg(n);
    const QString key = QStringLiteral("idem-bench-%1").arg(n);
    MutationEvent e;
    e.aggregateId = cand;
    Json p = Json::object({{"schema_version", 1}});
    switch (i % 4) {
      case 0:
        e.eventType = QStringLiteral("candidate_proposed");
        e.eventId = QStringLiteral("evt-propose-") + cand;
        p["id"] = toStd(cand);
        p["content"] = content;
        break;
      case 1:
        e.eventType = QStringLiteral("candidate_approved");
        e.eventId = QStringLiteral("evt-decide-appr-bench-%1").arg(n);
        p["id"] = toStd(QStringLiteral("appr-bench-%1").arg(n));
        break;
      case 2:
        e.eventType = QStringLiteral("commit_intent");
        e.eventId = QStringLiteral("evt-intent-intent-bench-%1").arg(n);
        e.idempotencyKey = key;
        p["id"] = toStd(QStringLiteral("intent-bench-%1").arg(n));
        p["idempotency_key"] = toStd(key);
        break;
      default:
        e.eventType = QStringLiteral("candidate_committed");
        e.eventId = QStringLiteral("evt-commit-rcpt-bench-%1").arg(n);
        e.idempotencyKey = key;
        p["id"] = toStd(QStringLiteral("rcpt-bench-%1").arg(n));
        p["idempotency_key"] = toStd(key);
        break;
    }
    e.payload = p;
    const std::string pt = compactJsonText(p);
    e = e.copyWithChain(sha256Hex(QByteArrayView(pt.data(), qsizetype(pt.size()))), previous, i + 1,
                        QStringLiteral("2026-03-01T08:15:30.123456Z"));
    const std::string line = e.compactText();
    previous = sha256Hex(QByteArrayView(line.data(), qsizetype(line.size())));
    buffer.append(line.data(), qsizetype(line.size()));
    buffer.append('\n');
  }
  f.write(buffer);
  // On disk before anything is measured: a first fsync would otherwise wait
  // for the whole file's write-back.
  f.flush();
  ::fsync(f.handle());
}

struct Fixture {
  QTemporaryDir dir;
  QString root;
  QString journal;
  QString smallRoot;  // a novel whose journal is new: the floor of a cold process
  std::shared_ptr<MutationProtocol> protocol;
  int counter = 0;

  // In `folder` (prepared there when it holds no journal yet), else in a
  // temporary folder.
  explicit Fixture(const QString& folder = {}) {
    root = (folder.isEmpty() ? dir.path() : folder) + QStringLiteral("/novel");
    journal = root + QStringLiteral("/.pendraleth/mutations/events.jsonl");
    if (!QFileInfo::exists(journal)) {
      QDir().mkpath(root + QStringLiteral("/.pendraleth/mutations"));
      QDir().mkpath(root + QStringLiteral("/章节内容"));
      writeJournal(journal);
      (void)MutationEventLog(root).eventCount();  // read whole once: leaves the checkpoint
    }
    smallRoot = QFileInfo(root).path() + QStringLiteral("/small");
    QDir().mkpath(smallRoot + QStringLiteral("/章节内容"));
    protocol = std::make_shared<MutationProtocol>(std::make_shared<Registry>(root));
  }

  QString checkpoint() const { return root + QStringLiteral("/.pendraleth/mutations/events.checkpoint"); }
  ChangeRequest nextChange() { return change(++counter); }

  static ChangeRequest change(int n) {
    ChangeRequest r;
    r.projectId = QStringLiteral("bench");
    r.origin = ChangeOrigin::userUi;
    r.action = ChangeAction::replaceText;
    r.target = {QStringLiteral("章节内容/第1章.md"), QStringLiteral("chapter")};
    r.payload = QStringLiteral("第一章 第%1稿\n").arg(n) + QString(3000, QChar(u'文'));
    return r;
  }
};

Fixture& fixture() {
  static Fixture f(qEnvironmentVariable("PND_BENCH_DIR"));
  return f;
}

// ---- Cold: the first operation of a new process ---------------------------

// What the child runs as its first operation on the novel at `root`.
int runChild(const char* op, const QString& root) {
  MutationProtocol protocol(std::make_shared<Registry>(root));
  QElapsedTimer t;
  t.start();
  bool ok = false;
  if (std::strcmp(op, "edit") == 0) {
    // The writer saves a change: propose, decide and commit.
    ok = protocol.applyUserEditNow(Fixture::change(int(QDateTime::currentMSecsSinceEpoch() % 100000))).isSuccess();
  } else if (std::strcmp(op, "retry") == 0) {
    // A commit retried after a restart, whose receipt lies deep in the journal.
    const auto r = protocol.commitNow({QStringLiteral("cand-bench-10"), QStringLiteral("appr-bench-10"),
                                       QStringLiteral("idem-bench-10"), QStringLiteral("bench")});
    ok = r.isSuccess() && r.value().id == QStringLiteral("rcpt-bench-10");
  } else if (std::strcmp(op, "count") == 0) {
    ok = MutationEventLog::forRoot(root)->eventCount() > 0;
  }
  const double opMs = double(t.nsecsElapsed()) / 1e6;
  // Waits for the verification of the prefix (read whole and checked).
  const bool sound = MutationEventLog::forRoot(root)->problems().isEmpty();
  const double verifiedMs = double(t.nsecsElapsed()) / 1e6;
  std::printf("op_ms=%.3f verified_ms=%.3f ok=%d sound=%d\n", opMs, verifiedMs, ok, sound);
  return ok && sound ? 0 : 1;
}

void coldRun(benchmark::State& state, const char* op, bool withCheckpoint, bool small = false) {
  Fixture& f = fixture();
  const QString root = small ? f.smallRoot : f.root;
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  double verified = 0;
  std::vector<double> times;
  for (auto _ : state) {
    if (!withCheckpoint) QFile::remove(f.checkpoint());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QStringLiteral("--cold=") + QString::fromLatin1(op), QStringLiteral("--root=") + root});
    child.waitForFinished(-1);
    const QByteArray out = child.readAllStandardOutput();
    double opMs = 0, verifiedMs = 0;
    int ok = 0, sound = 0;
    if (child.exitCode() != 0 ||
        std::sscanf(out.constData(), "op_ms=%lf verified_ms=%lf ok=%d sound=%d", &opMs, &verifiedMs, &ok, &sound) != 4) {
      state.SkipWithError(("child failed: " + out.toStdString()).c_str());
      break;
    }
    state.SetIterationTime(opMs / 1e3);
    times.push_back(opMs);
    verified += verifiedMs;
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
  }
  state.counters["verified_ms"] = benchmark::Counter(verified, benchmark::Counter::kAvgIterations);
  state.counters["journal_MB"] =
      double(QFileInfo(root + QStringLiteral("/.pendraleth/mutations/events.jsonl")).size()) / 1e6;
  if (!QFileInfo::exists(f.checkpoint())) (void)MutationEventLog(f.root).eventCount();  // put it back
}

void BM_ColdFirstEdit(benchmark::State& state) { coldRun(state, "edit", true); }
void BM_ColdRetriedCommit(benchmark::State& state) { coldRun(state, "retry", true); }
void BM_ColdEventCount(benchmark::State& state) { coldRun(state, "count", true); }
// The same first edit in a novel with a new journal: what a new process
// costs whatever the journal holds (loading, first use of the code, fsync).
void BM_ColdFirstEditSmallNovel(benchmark::State& state) { coldRun(state, "edit", true, true); }
// The same first edit when no checkpoint is there (the first opening after
// an upgrade, or after a checkpoint was dropped): the journal is read whole.
void BM_ColdFirstEditWithoutCheckpoint(benchmark::State& state) { coldRun(state, "edit", false); }

// ---- Warm: the index is loaded ---------------------------------------------

void BM_Commit(benchmark::State& state) {
  Fixture& f = fixture();
  (void)MutationEventLog::forRoot(f.root)->eventCount();  // index loaded once per process
  for (auto _ : state) {
    state.PauseTiming();
    auto cand = f.protocol->proposeNow(f.nextChange());
    auto appr = f.protocol->decideNow(
        {cand.value().id, QStringLiteral("user"), true, QStringLiteral("user_direct_edit"), QStringLiteral("bench")});
    const CommitRequest req{cand.value().id, appr.value().id, newProtocolId(QStringLiteral("idem")), QStringLiteral("bench")};
    state.ResumeTiming();
    auto receipt = f.protocol->commitNow(req);
    if (receipt.isFailure()) state.SkipWithError(receipt.errorOrNull()->message().toStdString().c_str());
  }
}

void BM_ApplyUserEdit(benchmark::State& state) {
  Fixture& f = fixture();
  (void)MutationEventLog::forRoot(f.root)->eventCount();
  for (auto _ : state) {
    auto receipt = f.protocol->applyUserEditNow(f.nextChange());
    if (receipt.isFailure()) state.SkipWithError(receipt.errorOrNull()->message().toStdString().c_str());
  }
}

void BM_Sha256sumFloor(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {f.journal});
    p.waitForFinished(-1);
    pnd::bench::requireFloorRan(p, "sha256sum");
    benchmark::DoNotOptimize(p.readAllStandardOutput());
  }
}

}  // namespace

BENCHMARK(BM_Sha256sumFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdFirstEdit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ColdRetriedCommit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ColdEventCount)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ColdFirstEditSmallNovel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ColdFirstEditWithoutCheckpoint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Commit)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ApplyUserEdit)->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv) {
  // A child started by a cold benchmark: --cold=<op> --root=<novel folder>.
  const char* op = nullptr;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cold=", 7) == 0) op = argv[i] + 7;
    if (std::strncmp(argv[i], "--root=", 7) == 0) root = argv[i] + 7;
  }
  if (op && root) return runChild(op, QString::fromLocal8Bit(root));
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--prepare=", 10) == 0) {
      Fixture prepared(QString::fromLocal8Bit(argv[i] + 10));
      std::printf("%s\n", qPrintable(prepared.journal));
      return 0;
    }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
