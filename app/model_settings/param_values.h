#pragma once

// What the AI parameter page shows and how it reads its fields, without
// widgets: the effective-values summary (token arithmetic in whole numbers,
// floors) and the digits-only number fields.

#include <QString>
#include <cstdint>
#include <vector>

namespace pnd {

struct ParamRow {
  QString label;
  QString value;
};

// max((windowK − reserveK) × 1024, 1024).
int64_t availableInputTokens(int windowK, int reserveK);
int64_t compactionTriggerTokens(int windowK, int reserveK);
int64_t keepRecentTokens(int windowK, int reserveK);
int64_t historyBudgetTokens(int windowK, int reserveK);

struct ParamSummaryInput {
  int windowK = 1000;
  int reserveK = 128;
  int maxOutputK = 128;
  int toolResultCapK = 24;
  int agentIterations = 16;
};
// The nine rows of the summary, in page order.
std::vector<ParamRow> effectiveSummary(const ParamSummaryInput& in);

// The status line under the automatic compaction switch.
QString compactionStatus(bool autoCompact, int windowK, int reserveK);

// A number field's text as the value to store: trimmed, empty gives the
// default, unreadable gives the minimum, then clamped to the range.
int readParamField(const QString& text, int defaultValue, int minimum, int maximum);

QString temperatureText(double value);
QString topPText(double value);
// "0.50（已生效）", "1.00（不裁剪）".
QString topPSummary(double value);

}  // namespace pnd
