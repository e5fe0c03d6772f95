// A turn the writer stops says so in its reply: "已停止", after what had
// streamed, and in place of an empty frame when nothing had come.
#include "panel_rig.h"
#include "qt_wait.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

// Each case holds the server's reply open, so the turn can't end by itself before it is stopped.
// The four cases cross chat or agent turn with text or none, and expect the same mark.
TEST(StoppedTurn, TheReplySaysItWasStopped) {
  struct Case {
    const char* name;
    bool withNovel;
    bool someText;
  };
  for (const Case& c : {Case{"plain chat with text", false, true}, Case{"plain chat before any text", false, false},
                        Case{"agent turn with text", true, true}, Case{"agent turn before any text", true, false}}) {
    SCOPED_TRACE(c.name);
    PanelRig rig({.withNovel = c.withNovel});
    FakeReply reply;
    reply.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
    if (c.someText) reply.chunk(contentDelta(QStringLiteral("雨夜里，他推开那扇门。")));
    reply.hold();
    rig.server.enqueue(reply);
    rig.typeAndEnter(QStringLiteral("写一段。"));
    ASSERT_TRUE(waitUntil([&] { return rig.thread().running && rig.server.held() > 0; }));
    // A held reply only tells that the server has got that far; the pause gives the panel time to
    // take in the chunk before the stop.
    if (c.someText) QTest::qWait(300);
    rig.session->turns().stopGeneration();
    QLabel* mark = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      rig.settle();
      // Looked up anew on each poll, since settling may replace the reply's widgets.
      mark = rig.find<QLabel>(QStringLiteral("ai-reply-stopped"));
      return mark && mark->isVisible();
    }));
    EXPECT_EQ(mark->text(), QStringLiteral("已停止"));
    EXPECT_FALSE(rig.thread().running);
    rig.server.release();
  }
}
