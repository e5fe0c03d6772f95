/*
 * Derives the token budgets from a window and an output reserve given in K (1024 tokens), and
 * converts between stored parameters and page text. The budgets form a chain: available input
 * comes first, the compaction trigger and the kept recent part are shares of it, and the history
 * budget is a share of the trigger. The summary and the status line call the same functions, so
 * their figures agree.
 */
#include "model_settings/param_values.h"

#include <algorithm>

namespace pnd {

// Widening windowK first makes the subtraction and the product 64-bit. With 1000 and 128 the
// result is 872 × 1024 = 892928; a reserve as large as the window gives the floor of 1024.
int64_t availableInputTokens(int windowK, int reserveK) {
  return std::max<int64_t>((int64_t(windowK) - reserveK) * 1024, 1024);
}

// Multiplies before dividing, so less than one token is lost: 892928 × 8 / 10 = 714342.
int64_t compactionTriggerTokens(int windowK, int reserveK) {
  return availableInputTokens(windowK, reserveK) * 8 / 10;
}

int64_t keepRecentTokens(int windowK, int reserveK) {
  return availableInputTokens(windowK, reserveK) * 16 / 100;
}

// Three quarters of the trigger, not of the available input: 714342 × 3 / 4 = 535756, which keeps
// history below the compaction point.
int64_t historyBudgetTokens(int windowK, int reserveK) {
  return compactionTriggerTokens(windowK, reserveK) * 3 / 4;
}

std::vector<ParamRow> effectiveSummary(const ParamSummaryInput& in) {
  // Rounds down to whole K, so 714342 tokens read 697K.
  const auto k = [](int64_t tokens) -> QString { return QString::number(tokens / 1024) + QStringLiteral("K"); };
  return {
      {QStringLiteral("上下文窗口"),
       QString::number(in.windowK) + QStringLiteral("K（") + QString::number(int64_t(in.windowK) * 1024) +
           QStringLiteral(" tokens）")},
      {QStringLiteral("输出预留"), QString::number(in.reserveK) + QStringLiteral("K")},
      {QStringLiteral("实际可用输入"), k(availableInputTokens(in.windowK, in.reserveK))},
      {QStringLiteral("自动压缩触发线"), k(compactionTriggerTokens(in.windowK, in.reserveK)) + QStringLiteral("（到达就自动压缩）")},
      {QStringLiteral("保留最近的内容"), k(keepRecentTokens(in.windowK, in.reserveK)) + QStringLiteral("（压缩时原样保留）")},
      {QStringLiteral("历史预算"), k(historyBudgetTokens(in.windowK, in.reserveK)) + QStringLiteral("（每轮最多带上这么多）")},
      {QStringLiteral("最大输出"), QString::number(in.maxOutputK) + QStringLiteral("K")},
      {QStringLiteral("工具结果上限"), QString::number(in.toolResultCapK) + QStringLiteral("K（超过会掐掉中间）")},
      {QStringLiteral("工具循环上限"), QString::number(in.agentIterations) + QStringLiteral("步（一轮最多执行几步）")},
  };
}

QString compactionStatus(bool autoCompact, int windowK, int reserveK) {
  if (!autoCompact) return QStringLiteral("已关闭：不会再自动压缩");
  return QStringLiteral("已启用：最多带到 ") + QString::number(compactionTriggerTokens(windowK, reserveK) / 1024) +
         QStringLiteral(" K 就压缩一次");
}

int readParamField(const QString& text, int defaultValue, int minimum, int maximum) {
  const QString t = text.trimmed();
  // Must come before parsing: empty text fails to parse, and all_of is true for an empty range, so
  // it would end as the maximum.
  if (t.isEmpty()) return std::clamp(defaultValue, minimum, maximum);
  bool ok = false;
  // A run of digits longer than an int reads as the largest value rather
  // than as unreadable: the writer asked for "a lot", not for the minimum.
  const qlonglong v = t.toLongLong(&ok);
  if (!ok) {
    const bool allDigits = std::all_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
    // With a range of 1 to 100, twenty nines overflow 64 bits and give 100, while "12k" gives 1. A
    // number such as 3000000000 still parses and is clamped below.
    return allDigits ? maximum : minimum;
  }
  // Clamping in 64 bits comes before the cast, so the value fits an int. minimum must not exceed
  // maximum, as std::clamp requires.
  return int(std::clamp<qlonglong>(v, minimum, maximum));
}

// Fixed decimals keep trailing zeros, so 1 reads 1.0.
QString temperatureText(double value) { return QString::number(value, 'f', 1); }
QString topPText(double value) { return QString::number(value, 'f', 2); }

QString topPSummary(double value) {
  return topPText(value) + (value >= 1.0 ? QStringLiteral("（不裁剪）") : QStringLiteral("（已生效）"));
}

}  // namespace pnd
