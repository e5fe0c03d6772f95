/*
 * Sums the time and tokens of a thread's model calls and tool steps, and formats them as one line
 * of text. Callers feed each finished call to recordModelCall, which keeps separate totals for the
 * generation phase, so that the speed is not lowered by the wait for the first token. summaryLine
 * reads the totals, derives the averages and leaves out each segment that has no data. The
 * stats_format functions do the rounding and are written so that a rounded value does not cross
 * into the wrong unit or claim a full 100%.
 */
#include "assistant/run_statistics.h"

#include <QStringList>
#include <cmath>

namespace pnd {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// The cast cuts toward zero: 1999 µs count as 1 ms.
int64_t wholeMs(RunStatistics::Duration d) { return duration_cast<milliseconds>(d).count(); }

// The value rounded to tenths, without a trailing ".0".
QString oneDecimal(double x) {
  const double r = std::round(x * 10.0) / 10.0;
  // Cut by hand: a pattern made at each call was compiled at each call, and
  // the live figures are made again at every rebuild of a running turn.
  QString text = QString::number(r, 'f', 1);
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return text;
}

// From 100 up the decimal goes: 123.4 becomes "123", while 12.34 becomes "12.3".
QString compact(double x) { return x >= 100 ? QString::number(static_cast<int64_t>(std::round(x))) : oneDecimal(x); }

}  // namespace

void RunStatistics::recordModelCall(Duration d, const std::optional<TokenUsage>& usage,
                                    std::optional<Duration> firstToken) {
  ++modelCalls;
  modelTime += d;
  const int64_t c = usage ? usage->completionTokens : 0;
  if (firstToken) {
    firstTokenTotal += *firstToken;
    ++firstTokenCount;
    // Only the time after the first token counts as generation. A call of 5000 ms with its first
    // token at 1000 ms adds 4000 ms. When both fall in the same millisecond, neither time nor
    // tokens are added, so the two totals stay in step.
    if (wholeMs(*firstToken) < wholeMs(d) && c > 0) {
      generationTime += milliseconds(wholeMs(d) - wholeMs(*firstToken));
      generationTokens += c;
    }
  } else if (c > 0) {
    // Without a first-token time the whole call counts as generation.
    generationTime += d;
    generationTokens += c;
  }
  // Usage with zero prompt and zero completion tokens is treated like absent usage.
  if (usage && (usage->promptTokens != 0 || usage->completionTokens != 0)) {
    promptTokens += usage->promptTokens;
    cachedPromptTokens += usage->cacheHitPromptTokens;
    completionTokens += c;
  }
}

std::optional<RunStatistics::Duration> RunStatistics::averageFirstToken() const {
  if (firstTokenCount == 0) return std::nullopt;
  return Duration(firstTokenTotal.count() / firstTokenCount);
}

double RunStatistics::tokensPerSecond() const {
  const int64_t ms = wholeMs(generationTime);
  // A generation time below 1 ms gives 0 here instead of a division by zero.
  if (ms == 0 || generationTokens == 0) return 0;
  return static_cast<double>(generationTokens) / (static_cast<double>(ms) / 1000.0);
}

QString RunStatistics::summaryLine() const {
  using namespace stats_format;
  QStringList segments;
  if (modelCalls > 0) {
    segments << QStringLiteral("%1 轮 · %2 步").arg(rounds).arg(modelCalls);
    QStringList times;
    if (modelTime.count() > 0) times << QStringLiteral("模型 ") + duration(modelTime);
    if (toolTime.count() > 0) times << QStringLiteral("工具调用 ") + duration(toolTime);
    if (!times.isEmpty()) segments << times.join(QStringLiteral(" · "));
    QStringList pace;
    if (const auto first = averageFirstToken()) pace << QStringLiteral("首字平均 ") + duration(*first);
    const double tps = tokensPerSecond();
    if (generationTime.count() > 0 && tps > 0) pace << speed(tps) + QStringLiteral(" 词元/秒");
    if (!pace.isEmpty()) segments << pace.join(QStringLiteral(" · "));
  }
  if (promptTokens > 0 || completionTokens > 0) {
    if (promptTokens != 0 && cachedPromptTokens != 0)
      segments << QStringLiteral("缓存命中 ") +
                      percent(static_cast<double>(cachedPromptTokens) / static_cast<double>(promptTokens)) +
                      QStringLiteral("%");
    segments << QStringLiteral("输入 ") + tokens(promptTokens) + QStringLiteral(" 词元 · 输出 ") +
                    tokens(completionTokens) + QStringLiteral(" 词元");
  }
  return segments.join(QStringLiteral(" | "));
}

namespace stats_format {

QString duration(RunStatistics::Duration t) {
  const double s = static_cast<double>(wholeMs(t)) / 1000.0;
  if (s < 60) return oneDecimal(s) + QStringLiteral("秒");
  // Whole seconds are rounded before the split, so the rest stays between 0 and 59: 125.4 s gives
  // 2分5秒.
  const auto whole = static_cast<int64_t>(std::round(s));
  return QStringLiteral("%1分%2秒").arg(whole / 60).arg(whole % 60);
}

QString speed(double x) {
  if (x < 0) return QStringLiteral("0");
  if (x >= 10) return QString::number(static_cast<int64_t>(std::round(x)));
  return oneDecimal(x);
}

QString percent(double r) {
  // A ratio below 1 is never shown as 100. 0.996 rounds to 100, so it falls through to tenths and
  // shows "99.6"; 0.9996 would round to 100 even in tenths and shows "99.9".
  const auto p = static_cast<int64_t>(std::round(r * 100));
  if (p < 100) return QString::number(p);
  if (r >= 1) return QStringLiteral("100");
  const double tenths = std::round(r * 1000) / 10;
  if (tenths >= 100) return QStringLiteral("99.9");
  return QString::number(tenths, 'f', 1);
}

QString tokens(int64_t n) {
  if (n < 1000) return QString::number(n);
  if (n < 1'000'000) {
    // 999,950 would round to "1000K"; that result is rejected and the value goes on to the
    // millions, where it shows as "1M".
    const QString k = compact(static_cast<double>(n) / 1000.0);
    if (k != QLatin1String("1000")) return k + u'K';
  }
  return compact(static_cast<double>(n) / 1'000'000.0) + u'M';
}

}  // namespace stats_format

}  // namespace pnd
