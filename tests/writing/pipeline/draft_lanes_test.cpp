// Three lanes of the same request: each collects its own stream, fails or
// finishes alone, and describes its failure in plain words.
#include "qt_wait.h"

#include "ai/ai_exception.h"
#include "writing/pipeline/draft_lanes.h"

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// A stream that gives its pieces, then ends or fails.
TextStream scripted(QStringList pieces, std::exception_ptr failure = {}) {
  // The pieces and the failure are captured by value because the producer may run after scripted
  // has returned. The failure is sent after the pieces, so a failing lane has already received
  // text.
  return TextStream([pieces, failure](StreamSink<QString> sink) {
    for (const auto& p : pieces) sink.push(p);
    if (failure)
      sink.fail(failure);
    else
      sink.finish();
  });
}

}  // namespace

TEST(DraftLanesTest, EachLaneEndsOnItsOwn) {
  int calls = 0;
  int redraws = 0;
  DraftLanes lanes(
      [&](const QString& request) {
        EXPECT_EQ(request, QStringLiteral("写一段"));
        // The call count decides the script: the first lane succeeds, the second breaks off after
        // one piece, the third sends blanks.
        switch (calls++) {
          case 0: return scripted({QStringLiteral("甲"), QStringLiteral("乙")});
          case 1: return scripted({QStringLiteral("半")}, std::make_exception_ptr(AIException(AIExceptionType::unknown, QStringLiteral("网络断了"), true)));
          default: return scripted({QStringLiteral("  ")});
        }
      },
      QStringLiteral("写一段"), [&] { ++redraws; });
  lanes.openLanes();
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& l : lanes.lanes())
      if (l.running()) return false;
    return true;
  }));
  EXPECT_TRUE(lanes.lanes()[0].pickable());
  EXPECT_EQ(lanes.lanes()[0].text, QStringLiteral("甲乙"));
  EXPECT_EQ(lanes.lanes()[1].error, QStringLiteral("网络断了"));
  // A lane that fails keeps the text it had received before the error.
  EXPECT_EQ(lanes.lanes()[1].text, QStringLiteral("半"));
  // Blanks alone count as no content, so a stream that finished normally still ends as an error
  // and can't be picked.
  EXPECT_EQ(lanes.lanes()[2].error, QStringLiteral("这一路没有返回任何内容"));
  EXPECT_FALSE(lanes.lanes()[2].pickable());
  EXPECT_GT(redraws, 3);
}

TEST(DraftLanesTest, ErrorsAreDescribedPlainly) {
  struct Case {
    std::exception_ptr error;
    QString text;
  };
  // A model timeout gets a fixed phrase instead of its own message. The "Exception: " prefix is
  // stripped, and if nothing remains a general phrase takes its place. An AIException keeps its
  // message, even one of the timeout type.
  const QList<Case> cases = {
      {std::make_exception_ptr(ModelTimeoutError(QStringLiteral("连接超时"), std::chrono::seconds(30))), QStringLiteral("等太久没等到回应")},
      {std::make_exception_ptr(std::runtime_error("Exception: 配额用完")), QStringLiteral("配额用完")},
      {std::make_exception_ptr(std::runtime_error("Exception: ")), QStringLiteral("这一路失败了")},
      {std::make_exception_ptr(AIException(AIExceptionType::timeout, QStringLiteral("请求超时"), true)), QStringLiteral("请求超时")},
  };
  for (const auto& c : cases) EXPECT_EQ(describeLaneError(c.error), c.text);
}
