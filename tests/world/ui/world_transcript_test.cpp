// The transcript of a long line: only the entries in sight are built, the
// rest hold an estimated place until they scroll in; away from the end the
// entry at the top of the view stays put while those above it are built;
// a streamed reply changes the streaming bubble only, and a burst of
// notifications is shown once.
#include "core/error_hooks.h"
#include "shell/ui/chat/follow_latest_scroller.h"
#include "world/ui/world_bubbles.h"
#include "world/ui/world_transcript_column.h"
#include "world_ui_rig.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Past the view's frame wait and the rest after a long jump.
void settle(int rounds = 10) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTest::qWait(20);
  }
}

// The bubbles of the line's messages (the streaming one apart).
int messageBubbles(const WorldUiRig& rig) {
  int n = 0;
  for (auto* b : rig.view->findChildren<WorldMessageBubble*>())
    if (b->objectName().startsWith(QStringLiteral("world-message-"))) ++n;
  return n;
}

QScrollBar* barOf(const WorldUiRig& rig) { return rig.key<QScrollArea>(QStringLiteral("world-narrative"))->verticalScrollBar(); }

// The built entry nearest the top of the view, in sight, and its distance
// below the top.
std::pair<QWidget*, int> topEntry(const WorldUiRig& rig) {
  auto* area = rig.key<QScrollArea>(QStringLiteral("world-narrative"));
  const WorldTranscriptColumn* column = rig.view->transcriptColumn();
  const int top = area->verticalScrollBar()->value();
  for (int i = 0; i < column->count(); ++i)
    if (QWidget* e = column->entry(i); e && e->isVisible()) {
      const int y = e->mapTo(area->widget(), QPoint(0, 0)).y();
      if (y >= top + area->viewport()->height()) break;
      if (y + e->height() > top) return {e, y - top};
    }
  return {nullptr, 0};
}

int viewportY(const WorldUiRig& rig, QWidget* w) {
  auto* area = rig.key<QScrollArea>(QStringLiteral("world-narrative"));
  return w->mapTo(area->viewport(), QPoint(0, 0)).y();
}

}  // namespace

TEST(WorldTranscript, ALongLineBuildsWhatIsInSightAndKeepsTheTopEntryStill) {
  WorldUiRig rig(longWorldChat(2000));
  rig.show(WorldPanelPresentation::panel, 560, 760);
  settle();
  WorldTranscriptColumn* column = rig.view->transcriptColumn();
  ASSERT_NE(column, nullptr);
  ASSERT_EQ(column->count(), 2000);
  // Opened at its end, with the newest entries built and the rest estimated.
  QScrollBar* bar = barOf(rig);
  EXPECT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  EXPECT_NE(column->entry(1999), nullptr);
  EXPECT_NE(rig.key(QStringLiteral("world-message-1999")), nullptr);
  EXPECT_EQ(column->entry(0), nullptr);
  EXPECT_LE(column->builtCount(), 60);
  EXPECT_EQ(messageBubbles(rig), column->builtCount());

  // Half-way up: the entries there are built; then a screen further up, the
  // entry that was at the top of the view stays where it was while the
  // entries above it are built and measured.
  rig.view->scroller()->stopFollowing();
  bar->setValue(bar->maximum() / 2);
  settle();
  const int middle = bar->value();
  ASSERT_NE(topEntry(rig).first, nullptr);
  const int builtBefore = column->builtCount();
  bar->setValue(middle - 3 * rig.key(QStringLiteral("world-narrative"))->height() / 2);
  QWidget* anchor = topEntry(rig).first;
  ASSERT_NE(anchor, nullptr);
  const QPointer<QWidget> held(anchor);
  const int y = viewportY(rig, anchor);
  settle();
  EXPECT_GT(column->builtCount(), builtBefore);
  ASSERT_FALSE(held.isNull());
  EXPECT_EQ(viewportY(rig, held), y);
  EXPECT_LE(column->builtCount(), 120);

  // "回到最开始": the first entries are built and the first stays at the top.
  auto* toTop = rig.key<QAbstractButton>(QStringLiteral("world-scroll-to-top"));
  ASSERT_NE(toTop, nullptr);
  ASSERT_TRUE(waitUntil([&] { return toTop->isVisible() && toTop->isEnabled(); }));
  click(toTop);
  ASSERT_TRUE(waitUntil([&] { return bar->value() == 0 && column->entry(0) != nullptr; }));
  settle();
  QWidget* first = column->entry(0);
  ASSERT_NE(first, nullptr);
  const int firstY = viewportY(rig, first);
  settle();
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(column->entry(0), first);
  EXPECT_EQ(viewportY(rig, first), firstY);
  EXPECT_LE(column->builtCount(), 160);
}

// Scrolled from the end to the top a screen at a time, the line keeps the
// entries near the view only: those left far behind are dropped (their
// place held at the height they had), and built again on the way back.
TEST(WorldTranscript, EntriesFarOutOfViewAreDropped) {
  WorldUiRig rig(longWorldChat(2000));
  rig.show(WorldPanelPresentation::panel, 560, 760);
  settle();
  WorldTranscriptColumn* column = rig.view->transcriptColumn();
  ASSERT_NE(column, nullptr);
  QScrollBar* bar = barOf(rig);
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  rig.view->scroller()->stopFollowing();
  const int view = rig.key<QScrollArea>(QStringLiteral("world-narrative"))->viewport()->height();
  int most = 0;
  for (int step = 0; step < 30; ++step) {
    bar->setValue(std::max(0, bar->value() - view));
    settle(4);
    most = std::max(most, column->builtCount());
  }
  settle();
  EXPECT_EQ(column->entry(1999), nullptr);
  EXPECT_LT(most, 150);
  EXPECT_EQ(messageBubbles(rig), column->builtCount());
  // What is in sight stays put while entries far below are dropped.
  const auto [seen, offset] = topEntry(rig);
  ASSERT_NE(seen, nullptr);
  const QPointer<QWidget> held(seen);
  const int y = viewportY(rig, seen);
  settle();
  ASSERT_FALSE(held.isNull());
  EXPECT_EQ(viewportY(rig, held), y);
  // Back at the end, the newest entry is there again.
  for (int step = 0; step < 40 && bar->value() < bar->maximum(); ++step) {
    bar->setValue(std::min(bar->maximum(), bar->value() + view));
    settle(4);
  }
  settle();
  EXPECT_NE(column->entry(1999), nullptr);
  EXPECT_LT(column->builtCount(), 150);
}

TEST(WorldTranscript, AStreamedReplyChangesTheStreamingBubbleOnly) {
  WorldUiRig rig(longWorldChat(300));
  // A long reply in many small pieces.
  QString text;
  // (Short enough at the reading size that the entries above it stay within
  // the screens kept around the view: those further up are dropped by
  // design, which is not what is checked here.)
  for (int i = 0; i < 30; ++i) text += QStringLiteral("巷口的灯笼被风吹得一明一暗，有人在跟着你。");
  text += QStringLiteral("\n```json\n{\"state_patch\":{},\"suggestions\":[\"去西市\"],\"summary\":\"雨夜\"}\n```");
  rig.server.setHandler([text](const FakeRequest& r) {
    if (r.path != kRelay.toUtf8()) return FakeReply::json(404, R"({"ok":false})");
    FakeReply reply;
    reply.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
    for (qsizetype i = 0; i < text.size(); i += 8) reply.chunk(contentDelta(text.mid(i, 8))).pause(4);
    reply.chunk("data: [DONE]\n\n").endChunks().close();
    return reply;
  });
  rig.show(WorldPanelPresentation::panel, 560, 760);
  settle();
  WorldTranscriptColumn* column = rig.view->transcriptColumn();
  ASSERT_EQ(column->count(), 300);
  QList<QPointer<QWidget>> before;
  QList<int> indexes;
  for (int i = 0; i < column->count(); ++i)
    if (QWidget* e = column->entry(i)) {
      before.append(e);
      indexes.append(i);
    }
  ASSERT_FALSE(before.isEmpty());
  auto stillTheSame = [&] {
    for (int k = 0; k < before.size(); ++k)
      if (before[k].isNull() || column->entry(indexes[k]) != before[k]) return false;
    return true;
  };

  WorldChatController& c = *rig.controller;
  bool done = false;
  spawnGuarded(
      [](WorldChatController* c, bool* done) -> QCoro::Task<void> {
        co_await c->sendPlayerTurn(QStringLiteral("继续"));
        *done = true;
      }(&c, &done),
      QStringLiteral("test turn"));
  auto* streaming = rig.key<WorldStreamingText>(QStringLiteral("world-streaming-text"));
  ASSERT_NE(streaming, nullptr);
  // Several refreshes while the reply grows: the same entries every time, the
  // streaming bubble showing what has come, the delete buttons held off.
  qsizetype seen = 0;
  int growths = 0;
  while (growths < 5 && !done) {
    ASSERT_TRUE(waitUntil([&] { return done || streaming->text().size() > seen; }));
    if (done) break;
    seen = streaming->text().size();
    ++growths;
    EXPECT_TRUE(stillTheSame());
    EXPECT_TRUE(c.streamingProse().startsWith(streaming->text()));
  }
  EXPECT_GE(growths, 3);
  if (QWidget* last = column->entry(indexes.last())) {
    auto* del = last->findChild<QToolButton*>(QStringLiteral("world-action-删除"));
    ASSERT_NE(del, nullptr);
    EXPECT_FALSE(del->isEnabled());
  }
  ASSERT_TRUE(waitUntil([&] { return done; }, 60000));
  settle();
  // The reply and the player's turn are two new entries; the others stay.
  EXPECT_EQ(column->count(), 302);
  EXPECT_TRUE(stillTheSame());
  EXPECT_NE(column->entry(301), nullptr);
  auto* del = column->entry(indexes.last())->findChild<QToolButton*>(QStringLiteral("world-action-删除"));
  EXPECT_TRUE(del->isEnabled());
}

TEST(WorldTranscript, ABurstOfNotificationsIsShownOnce) {
  WorldUiRig rig(longWorldChat(60));
  rig.show(WorldPanelPresentation::panel, 560, 760);
  settle();
  auto* timer = rig.view->findChild<QTimer*>(QStringLiteral("world-refresh-timer"));
  ASSERT_NE(timer, nullptr);
  QSignalSpy refreshes(timer, &QTimer::timeout);
  for (int i = 0; i < 50; ++i) Q_EMIT rig.controller->changed();
  settle();
  EXPECT_EQ(refreshes.size(), 1);
}
