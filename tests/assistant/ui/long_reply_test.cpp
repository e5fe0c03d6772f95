// A model's reply of many megabytes: streamed as fast as the loopback
// allows, the panel keeps answering and shows the reply's last part (what
// lies before it behind "前面还有 … 字，点这里展开"); stored, it comes back at
// the next start after the window shows, read off the interface thread, and
// opens in the time of its last part. Nothing of the reply is lost.
#include "panel_rig.h"
#include "qt_wait.h"
#include "assistant/ui/reply_text.h"
#include "shell/ui/markdown_view.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// About `bytes` of Markdown on the wire in content deltas of about 8 KB.
QList<QByteArray> bigReply(qsizetype bytes, QString* all) {
  QList<QByteArray> events;
  const QString sentence = QStringLiteral("雨夜里，他推开那扇门，灯还亮着，远处传来三声急促的敲门声。");
  qsizetype sent = 0;
  for (int i = 0; sent < bytes; ++i) {
    QString piece;
    if (i % 40 == 0) piece += QStringLiteral("## 第%1节\n\n").arg(i / 40 + 1);
    while (piece.size() < 2700) piece += (i % 5 == 3 ? QStringLiteral("- ") : QString()) + sentence.repeated(4) + QStringLiteral("\n\n");
    *all += piece;
    sent += piece.toUtf8().size();
    events << contentDelta(piece);
  }
  events << dataLine(choiceDelta(Json::object(), "stop")) << QByteArray("data: [DONE]\n\n");
  return events;
}

// The widgets a reply's text has in its bubble.
int replyWidgets(QWidget* item) {
  int n = 0;
  for (QWidget* w : item->findChildren<QWidget*>())
    if (w->objectName() == QStringLiteral("ai-reply-live-text") || w->objectName() == QStringLiteral("ai-reply-markdown"))
      ++n;
  return n;
}

const QRegularExpression kFoldText(QStringLiteral("^前面还有 (\\d+) 字，点这里展开$"));

}  // namespace

// Five megabytes in deltas of 8 KB, as fast as the loopback gives them, into
// a plain chat and into an agent's turn (its answer streaming into the step
// list): the turn ends within the patience bound, the bubble never holds
// more than its last part, and the settled reply shows that part under the
// fold row, which shows a part more at each press.
TEST(LongReply, AFiveMegabyteStreamEndsAndShowsItsLastPart) {
  for (const bool withNovel : {true, false}) {
    SCOPED_TRACE(withNovel ? "agent turn" : "plain chat");
    PanelRig rig({.withNovel = withNovel});
    QString text;
    rig.server.enqueue(FakeReply::sse(bigReply(5 * 1024 * 1024, &text), 200, 0));
    rig.server.setHandler([](const FakeRequest&) { return answerReply(QStringLiteral("好的。")); });
    QThread serverThread;
    rig.server.moveToThread(&serverThread);
    serverThread.start();
    rig.typeAndEnter(QStringLiteral("写一个很长的回答。"));
    int mostWidgets = 0;
    const bool ended = waitUntil([&] {
      if (QWidget* item = rig.find<QWidget>(QStringLiteral("ai-message-1"))) mostWidgets = std::max(mostWidgets, replyWidgets(item));
      return !rig.thread().running && !rig.thread().messages.isEmpty() && !rig.thread().messages.last().pending;
    });
    QMetaObject::invokeMethod(&rig.server, [&rig] { rig.server.moveToThread(QCoreApplication::instance()->thread()); },
                              Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    ASSERT_TRUE(ended);
    ASSERT_EQ(rig.thread().messages.size(), 2);
    EXPECT_EQ(rig.thread().messages.last().content.trimmed(), text.trimmed());
    // Saved whole (written on the store's thread, the window not held).
    rig.store.waitForFlush();
    {
      AiConversationStore reader(rig.store.path());
      const LoadedConversations disk = reader.load();
      ASSERT_EQ(disk.conversations.size(), 1);
      ASSERT_EQ(disk.conversations[0].messages.size(), 2);
      EXPECT_EQ(disk.conversations[0].messages[1].content.trimmed(), text.trimmed());
    }
    // Never more than the part shown (and half as much again) in pieces.
    EXPECT_LE(mostWidgets, int(ReplyText::kShownTail * 3 / 2 / ReplyText::kPieceSize) + 4);
    rig.settle();
    QWidget* item = rig.find<QWidget>(QStringLiteral("ai-message-1"));
    ASSERT_TRUE(item);
    auto* reply = item->findChild<ReplyText*>(QStringLiteral("ai-reply-text"));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(waitUntil([&] { return reply->finished(); }));
    auto* fold = item->findChild<QPushButton*>(QStringLiteral("ai-reply-markdown-fold"));
    ASSERT_TRUE(fold);
    const auto m = kFoldText.match(fold->text());
    ASSERT_TRUE(m.hasMatch()) << fold->text().toStdString();
    const qsizetype hidden = m.captured(1).toLongLong();
    EXPECT_EQ(hidden, reply->shownFrom());
    EXPECT_GT(hidden, text.size() / 2);
    int shownChars = 0;
    for (auto* view : item->findChildren<MarkdownView*>(QStringLiteral("ai-reply-markdown")))
      shownChars += view->document()->characterCount();
    EXPECT_GT(shownChars, ReplyText::kOpenedTail / 2);
    EXPECT_LT(shownChars, 4 * ReplyText::kShownTail);
    // A press shows a part more, before the part shown.
    fold->click();
    ASSERT_TRUE(waitUntil([&] { return reply->finished(); }));
    EXPECT_LT(reply->shownFrom(), hidden);
    EXPECT_GE(reply->shownFrom(), hidden - 2 * ReplyText::kExpandStep);
  }
}

// A conversation holding a reply of 20 MB is the last one: the next start
// gives the sessions what the file holds only after the window's first
// turn of the loop, read off the interface thread, and the panel shows the
// reply's last part under the fold row within the patience bound.
TEST(LongReply, AConversationHoldingATwentyMegabyteReplyOpensAtTheStart) {
  StoreWorld world;
  const QString file = world.home.appSupport() + QStringLiteral("/ai_conversations.json");
  const QString paragraph = QStringLiteral("雨夜里，他推开那扇门，灯还亮着，远处传来三声急促的敲门声。").repeated(8) +
                            QStringLiteral("\n\n");
  QString reply;
  reply.reserve(7 * 1024 * 1024 + paragraph.size());
  while (reply.toUtf8().size() < 20 * 1024 * 1024) reply += paragraph.repeated(200);
  {
    AiConversation c;
    c.id = QStringLiteral("conv-long");
    c.title = QStringLiteral("长回答");
    c.messages << StoredMessage{QStringLiteral("写一个很长的回答。"), true} << StoredMessage{reply, false};
    AiConversationStore(file).save(c.id, {c});
  }
  AssistantSessions sessions(file);
  sessions.setRestoreInBackground(true);
  QWidget host;
  host.resize(560, 900);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  host.show();
  AssistantSession& session = sessions.sessionFor(QString(), {});
  auto* panel = new AiAssistantPanel({}, session, &host);
  layout->addWidget(panel);
  // Nothing of the file before the window's next turn.
  EXPECT_TRUE(session.thread().messages.isEmpty());
  EXPECT_TRUE(sessions.restoring());
  QPushButton* fold = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    fold = host.findChild<QPushButton*>(QStringLiteral("ai-reply-markdown-fold"));
    return fold != nullptr;
  }));
  EXPECT_FALSE(sessions.restoring());
  ASSERT_EQ(session.thread().messages.size(), 2);
  EXPECT_EQ(session.thread().messages.last().content, reply);
  EXPECT_EQ(session.thread().activeConversationId, QStringLiteral("conv-long"));
  const auto m = kFoldText.match(fold->text());
  ASSERT_TRUE(m.hasMatch()) << fold->text().toStdString();
  EXPECT_GT(m.captured(1).toLongLong(), reply.size() - 2 * ReplyText::kShownTail);
  int shownChars = 0;
  for (auto* view : host.findChildren<MarkdownView*>(QStringLiteral("ai-reply-markdown")))
    shownChars += view->document()->characterCount();
  EXPECT_GT(shownChars, 0);
  EXPECT_LT(shownChars, 3 * ReplyText::kShownTail);
  delete panel;
}
