#pragma once

// The model work of one assistant thread, summed over its turns, and the
// one line under the composer that shows it.

#include "ai/chat_types.h"

#include <QString>
#include <chrono>
#include <optional>

namespace pnd {

struct RunStatistics {
  using Duration = std::chrono::microseconds;

  int64_t rounds = 0;
  int64_t modelCalls = 0;
  Duration modelTime{0};
  Duration toolTime{0};
  Duration firstTokenTotal{0};
  int64_t firstTokenCount = 0;
  Duration generationTime{0};
  int64_t generationTokens = 0;
  int64_t promptTokens = 0;
  int64_t cachedPromptTokens = 0;
  int64_t completionTokens = 0;

  // Returns the rounds before this one.
  int64_t nextRound() { return rounds++; }
  void addToolTime(Duration d) { toolTime += d; }
  void recordModelCall(Duration d, const std::optional<TokenUsage>& usage, std::optional<Duration> firstToken);

  std::optional<Duration> averageFirstToken() const;
  double tokensPerSecond() const;
  // Shown only when rounds or modelCalls are above 0.
  QString summaryLine() const;
};

namespace stats_format {
QString duration(RunStatistics::Duration t);
QString speed(double x);
QString percent(double r);
QString tokens(int64_t n);
}  // namespace stats_format

}  // namespace pnd
