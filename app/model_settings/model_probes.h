#pragma once

// The overview's test of every listed model: one probe per model without
// any chat request (the server's eligibility check for official models, its
// reachability check for free ones, the read-only GET for the writer's own
// endpoints), at most four in flight, and the summary of the results.

#include "ai/ai_enums.h"
#include "ai/channel_server.h"
#include "ai/model_menu_sections.h"
#include "ai/provider_health.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace pnd {

struct ModelProbeResult {
  ModelProbeStatus status = ModelProbeStatus::failed;
  qint64 latencyMs = 0;
};

inline constexpr int kProbeWorkers = 4;

// How one model is probed: the account for the two server channels, the
// probe context and the endpoint lookup for custom rows.
struct ModelProber {
  ChannelAccount account;
  ProbeContext context;
  std::function<std::optional<EndpointConfig>(const QString& endpointId)> findById;
  // Never fails: every failure is a failed result with the elapsed time.
  QCoro::Task<ModelProbeResult> probeModel(ModelMenuEntry entry) const;
};

// "共 3 个模型 · 可连通 2 · 不可用 1 · 平均 151 ms · 最慢 181 ms · 最快 120 ms".
QString probeSummary(const QHash<QString, ModelProbeResult>& results);
// "可连通 · 延迟 12 ms" and its kind.
QString probeLine(const ModelProbeResult& result);

// Runs `probe` over `entries` with min(4, n) workers sharing one queue.
// `deliver` gets each result as it completes and answers whether to go on
// (false once the screen that asked is gone: the worker stops).
QCoro::Task<void> probeAllModels(std::vector<ModelMenuEntry> entries,
                                 std::function<QCoro::Task<ModelProbeResult>(ModelMenuEntry)> probe,
                                 std::function<bool(const ModelMenuEntry&, ModelProbeResult)> deliver);

}  // namespace pnd
