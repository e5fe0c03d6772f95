// The statistics line and its number formats.
#include "assistant/run_statistics.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace std::chrono_literals;
namespace f = pnd::stats_format;

TEST(StatsFormat, NumbersAsTheLineShowsThem) {
  EXPECT_EQ(f::duration(12345ms), QStringLiteral("12.3秒"));
  EXPECT_EQ(f::duration(0ms), QStringLiteral("0秒"));
  EXPECT_EQ(f::duration(59960ms), QStringLiteral("60秒"));
  EXPECT_EQ(f::duration(60400ms), QStringLiteral("1分0秒"));
  EXPECT_EQ(f::duration(125400ms), QStringLiteral("2分5秒"));
  const std::pair<double, const char*> speeds[] = {{8.25, "8.3"}, {7.0, "7"}, {12.6, "13"}, {-1, "0"}};
  for (auto [x, s] : speeds) EXPECT_EQ(f::speed(x), QString::fromLatin1(s)) << x;
  const std::pair<double, const char*> percents[] = {{0.5, "50"}, {0.995, "99.5"}, {0.9996, "99.9"}, {1.0, "100"}};
  for (auto [r, s] : percents) EXPECT_EQ(f::percent(r), QString::fromLatin1(s)) << r;
  const std::pair<int64_t, const char*> counts[] = {
      {950, "950"}, {12345, "12.3K"}, {123456, "123K"}, {999950, "1M"}, {2500000, "2.5M"}};
  for (auto [n, s] : counts) EXPECT_EQ(f::tokens(n), QString::fromLatin1(s)) << n;
}

// A round without a model call gives an empty line, and a call without usage leaves out speed,
// cache and token counts.
TEST(StatsLine, SegmentsAppearOnlyWithTheirNumbers) {
  RunStatistics failed;
  failed.nextRound();
  EXPECT_EQ(failed.summaryLine(), QString());

  RunStatistics local;
  local.nextRound();
  local.recordModelCall(2000ms, std::nullopt, 500ms);
  local.addToolTime(1500ms);
  EXPECT_EQ(local.summaryLine(), QStringLiteral("1 轮 · 1 步 | 模型 2秒 · 工具调用 1.5秒 | 首字平均 0.5秒"));

  RunStatistics cloud;
  cloud.nextRound();
  // Speed counts only the time after the first token: 100 tokens over 3 s minus 1 s is 50 per
  // second. The cache share is 1,000 of 2,000 input tokens, 50%.
  cloud.recordModelCall(3000ms, TokenUsage{2000, 100, std::nullopt, 1000}, 1000ms);
  EXPECT_EQ(cloud.summaryLine(), QStringLiteral("1 轮 · 1 步 | 模型 3秒 | 首字平均 1秒 · 50 词元/秒 | 缓存命中 50% | "
                                                "输入 2K 词元 · 输出 100 词元"));
  // A first token at the very end adds nothing to the speed.
  RunStatistics late;
  // The generation time is 1,000 ms minus 1,000 ms, zero, so its tokens are left out too.
  late.recordModelCall(1000ms, TokenUsage{10, 10, std::nullopt, 0}, 1000ms);
  EXPECT_EQ(late.generationTokens, 0);
  EXPECT_EQ(late.tokensPerSecond(), 0);
  EXPECT_FALSE(late.summaryLine().contains(QStringLiteral("缓存命中")));
  // Without a first-token time the whole call counts as generation.
  RunStatistics plain;
  plain.recordModelCall(2000ms, TokenUsage{10, 40, std::nullopt, 0}, std::nullopt);
  EXPECT_DOUBLE_EQ(plain.tokensPerSecond(), 20);
}
