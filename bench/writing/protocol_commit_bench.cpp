// A commit through the mutation protocol in a novel whose change journal
// already holds 100,000 events, next to sha256sum over the same journal file
// (the floor: reading and hashing every byte once).
//
//   bench_protocol_commit [--benchmark_filter=...]
//
// The journal is written once into a temporary folder; the protocol's
// in-memory index is loaded by the first operation (BM_ColdIndexLoad shows
// that cost on its own), after which each commit reads only what it needs.

#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/protocol_primitives.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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
}

struct Fixture {
  QTemporaryDir dir;
  QString root;
  QString journal;
  std::shared_ptr<MutationProtocol> protocol;
  int counter = 0;

  Fixture() {
    root = dir.path() + QStringLiteral("/novel");
    QDir().mkpath(root + QStringLiteral("/.pendraleth/mutations"));
    QDir().mkpath(root + QStringLiteral("/章节内容"));
    journal = root + QStringLiteral("/.pendraleth/mutations/events.jsonl");
    writeJournal(journal);
    protocol = std::make_shared<MutationProtocol>(std::make_shared<Registry>(root));
  }

  ChangeRequest nextChange() {
    ChangeRequest r;
    r.projectId = QStringLiteral("bench");
    r.origin = ChangeOrigin::userUi;
    r.action = ChangeAction::replaceText;
    r.target = {QStringLiteral("章节内容/第1章.md"), QStringLiteral("chapter")};
    r.payload = QStringLiteral("第一章 第%1稿\n").arg(++counter) + QString(3000, QChar(u'文'));
    return r;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ColdIndexLoad(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    MutationEventLog fresh(f.root);  // as a new process would see the journal
    benchmark::DoNotOptimize(fresh.eventCount());
  }
  state.counters["journal_MB"] = double(QFileInfo(f.journal).size()) / 1e6;
}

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
    benchmark::DoNotOptimize(p.readAllStandardOutput());
  }
}

}  // namespace

BENCHMARK(BM_ColdIndexLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha256sumFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Commit)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_ApplyUserEdit)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_MAIN();
