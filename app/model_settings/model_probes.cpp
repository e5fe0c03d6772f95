/*
 * Probes models one at a time or as a batch and turns the results into text. The batch function
 * puts the entries in a shared queue and starts a few worker coroutines, each of which takes an
 * entry, awaits its probe, hands over the result and then takes the next. The single probe picks
 * its request by the entry's channel and reports a status with the elapsed time. The text
 * functions only read finished results, so they can run on a partly filled set.
 */
#include "model_settings/model_probes.h"

#include "ai/server_model_lists.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>

namespace pnd {

QCoro::Task<ModelProbeResult> ModelProber::probeModel(ModelMenuEntry entry) const {
  QElapsedTimer watch;
  watch.start();
  // Stays failed unless a branch below proves otherwise, so a missing account, an unset findById
  // or an unknown endpoint id all end as failed without a request.
  ModelProbeStatus status = ModelProbeStatus::failed;
  try {
    if (entry.channelId == kOfficialChannelId) {
      if (account.exists()) {
        auto verifying = requestOfficialVerify(account, entry.modelId);
        co_await std::move(verifying);
        // Reached only when the awaited call returned without throwing; for the two server
        // channels that is the whole test.
        status = ModelProbeStatus::ok;
      }
    } else if (entry.channelId == kFreeChannelId) {
      if (account.exists()) {
        auto probing = probeFreeModel(account, entry.modelId);
        co_await std::move(probing);
        status = ModelProbeStatus::ok;
      }
    } else if (const auto endpoint = findById ? findById(entry.endpointId) : std::nullopt) {
      auto probing = probeEndpoint(context, *endpoint);
      const ProbeOutcome outcome = co_await std::move(probing);
      // A custom endpoint reports failure in its outcome rather than only by throwing. A label
      // containing kNoReadOnlyProbe means that no verdict was possible, so it is kept apart from a
      // real failure.
      if (outcome.ok) status = ModelProbeStatus::ok;
      else if (outcome.failureLabel && outcome.failureLabel->contains(kNoReadOnlyProbe))
        status = ModelProbeStatus::unsupported;
    }
  } catch (...) {
    status = ModelProbeStatus::failed;
  }
  co_return ModelProbeResult{status, watch.elapsed()};
}

QString probeSummary(const QHash<QString, ModelProbeResult>& results) {
  int ok = 0, failed = 0, unsupported = 0;
  qint64 sum = 0, slowest = 0, fastest = 0;
  for (const ModelProbeResult& r : results) {
    switch (r.status) {
      case ModelProbeStatus::ok:
        // The first ok result seeds both extremes. Had fastest started from its 0, std::min would
        // keep 0 for good. Failed and unsupported results stay out of the latency figures.
        slowest = ok == 0 ? r.latencyMs : std::max(slowest, r.latencyMs);
        fastest = ok == 0 ? r.latencyMs : std::min(fastest, r.latencyMs);
        sum += r.latencyMs;
        ++ok;
        break;
      case ModelProbeStatus::failed: ++failed; break;
      case ModelProbeStatus::unsupported: ++unsupported; break;
    }
  }
  QStringList parts{QStringLiteral("共 %1 个模型").arg(results.size()), QStringLiteral("可连通 %1").arg(ok)};
  if (failed > 0) parts << QStringLiteral("不可用 %1").arg(failed);
  if (unsupported > 0) parts << QStringLiteral("不可测 %1").arg(unsupported);
  if (ok > 0) {
    // Halves away from zero: 150.5 reads 151.
    const qint64 mean = std::llround(double(sum) / ok);
    parts << QStringLiteral("平均 %1 ms").arg(mean) << QStringLiteral("最慢 %1 ms").arg(slowest)
          << QStringLiteral("最快 %1 ms").arg(fastest);
  }
  return parts.join(QStringLiteral(" · "));
}

QString probeLine(const ModelProbeResult& result) {
  const QString tail = QStringLiteral(" · 延迟 %1 ms").arg(result.latencyMs);
  switch (result.status) {
    case ModelProbeStatus::ok: return QStringLiteral("可连通") + tail;
    case ModelProbeStatus::failed: return QStringLiteral("不可用") + tail;
    // Leaves the switch for the return below, so the function returns a value on every path.
    case ModelProbeStatus::unsupported: break;
  }
  return QStringLiteral("不可测") + tail;
}

namespace {

// Shared by all workers of one run. Each worker holds a shared_ptr to it, which also keeps the
// captures of a lambda coroutine in probe alive while that coroutine is suspended.
struct ProbeQueue {
  std::deque<ModelMenuEntry> pending;
  std::function<QCoro::Task<ModelProbeResult>(ModelMenuEntry)> probe;
  std::function<bool(const ModelMenuEntry&, ModelProbeResult)> deliver;
};

QCoro::Task<void> probeWorker(std::shared_ptr<ProbeQueue> queue) {
  while (!queue->pending.empty()) {
    // No suspension lies between the empty check and the pop, so workers on one thread cannot take
    // the same entry. There is no lock for workers on several threads.
    ModelMenuEntry entry = std::move(queue->pending.front());
    queue->pending.pop_front();
    auto probing = queue->probe(entry);
    const ModelProbeResult result = co_await std::move(probing);
    // A false answer ends this worker only and leaves the rest of the queue untouched; the others
    // stop when their own next delivery is refused.
    if (!queue->deliver(entry, result)) co_return;
  }
}

}  // namespace

QCoro::Task<void> probeAllModels(std::vector<ModelMenuEntry> entries,
                                 std::function<QCoro::Task<ModelProbeResult>(ModelMenuEntry)> probe,
                                 std::function<bool(const ModelMenuEntry&, ModelProbeResult)> deliver) {
  auto queue = std::make_shared<ProbeQueue>();
  queue->pending.assign(entries.begin(), entries.end());
  queue->probe = std::move(probe);
  queue->deliver = std::move(deliver);
  // Two entries give 2 workers, ten give 4, and none gives 0, so the run then finishes at once.
  // The queue took copies, so entries still has its full size here.
  const int workers = std::min<int>(kProbeWorkers, int(entries.size()));
  // Every worker starts at once (tasks run eagerly up to their first wait);
  // then each is awaited in turn, which ends when the last has finished.
  std::vector<QCoro::Task<void>> running;
  running.reserve(workers);
  for (int i = 0; i < workers; ++i) running.push_back(probeWorker(queue));
  for (auto& task : running) co_await std::move(task);
}

}  // namespace pnd
