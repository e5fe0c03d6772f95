// The conversation file replaced or removed beneath the running sessions (a
// restore from a backup, a reset of the local data): every session reads it
// again, and no autosave writes the conversations it held before back.
#include "assistant/assistant_sessions.h"

#include "temp_home.h"

#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

using namespace pnd;
using namespace pnd::test;

namespace {

AiConversation conversationOf(const QString& id, const QString& question) {
  AiConversation c;
  c.id = id;
  c.title = question;
  c.messages = {StoredMessage{question, true, {}, 0, false, {}, {}}};
  return c;
}

void saveOne(const QString& path, const QString& id, const QString& question) {
  AiConversationStore(path).save(id, {conversationOf(id, question)});
}

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's time set well in the past, so any rewrite shows in it.
QDateTime agedFile(const QString& path) {
  QFile f(path);
  const QDateTime old = QDateTime::currentDateTime().addDays(-3);
  if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(old, QFileDevice::FileModificationTime)) return {};
  f.close();
  return QFileInfo(path).lastModified();
}

}  // namespace

TEST(AssistantSessionsReload, ARewrittenFileIsReadAgainAndARemovedOneStaysRemoved) {
  TempHome home;
  const QString path = home.appSupport() + QStringLiteral("/ai_conversations.json");
  saveOne(path, QStringLiteral("conv-old"), QStringLiteral("旧的问题"));
  AssistantSessions sessions(path);
  AssistantSession& first = sessions.sessionFor(QStringLiteral("p-1"), {});
  AssistantSession& second = sessions.sessionFor(QStringLiteral("p-2"), {});
  ASSERT_EQ(first.thread().messages.size(), 1);
  EXPECT_EQ(first.thread().messages[0].content, QStringLiteral("旧的问题"));

  // A restore wrote the backup's conversations.
  saveOne(path, QStringLiteral("conv-restored"), QStringLiteral("备份里的问题"));
  const QByteArray restored = [&] {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  sessions.reloadFromDisk();
  ASSERT_EQ(first.thread().messages.size(), 1);
  EXPECT_EQ(first.thread().messages[0].content, QStringLiteral("备份里的问题"));
  EXPECT_EQ(second.thread().activeConversationId, QStringLiteral("conv-restored"));
  first.conversations().saveIfChanged();
  second.conversations().saveIfChanged();
  QFile again(path);
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), restored);
  again.close();

  // A reset removed the file: the sessions hold nothing to write back.
  ASSERT_TRUE(QFile::remove(path));
  sessions.reloadFromDisk();
  EXPECT_TRUE(first.thread().messages.isEmpty());
  first.conversations().saveIfChanged();
  second.conversations().saveIfChanged();
  EXPECT_FALSE(QFileInfo::exists(path));
}

// Opening another conversation changes nothing the writer made: the file is
// not encoded and written while the thread is built. Which conversation is
// open reaches it when the store closes; a change made before a switch is
// written at the switch.
TEST(AssistantSessionsSwitch, NothingChangedWritesNothingAndAChangeBeforeTheSwitchIsKept) {
  TempHome home;
  const QString path = home.appSupport() + QStringLiteral("/ai_conversations.json");
  AiConversation a = conversationOf(QStringLiteral("conv-a"), QStringLiteral("甲的问题"));
  AiConversation b = conversationOf(QStringLiteral("conv-b"), QStringLiteral("乙的问题"));
  b.updatedAt = MicroTime::fromMicros(a.updatedAt.micros() - 1'000'000);
  AiConversationStore(path).save(a.id, {a, b});
  const auto messagesIn = [&](const QString& id) {
    AiConversationStore store(path);
    const LoadedConversations loaded = store.load();
    for (const AiConversation& c : loaded.conversations)
      if (c.id == id) return store.messagesOf(c);
    return QList<StoredMessage>();
  };

  {
    AssistantSessions sessions(path);
    AssistantSession& session = sessions.sessionFor(QStringLiteral("p-1"), {});
    ASSERT_EQ(session.thread().activeConversationId, a.id);
    const QByteArray before = bytesOf(path);
    const QDateTime aged = agedFile(path);
    ASSERT_TRUE(aged.isValid());

    session.conversations().switchConversation(b.id);
    ASSERT_EQ(session.thread().activeConversationId, b.id);
    ASSERT_EQ(session.thread().messages.size(), 1);
    EXPECT_EQ(session.thread().messages[0].content, QStringLiteral("乙的问题"));
    session.conversations().switchConversation(a.id);
    session.conversations().switchConversation(b.id);
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(QFileInfo(path).lastModified(), aged);
    // The 2-second tick writes which conversation is open.
    session.conversations().autosave();
    EXPECT_EQ(AiConversationStore(path).load().activeId, b.id);
    session.conversations().switchConversation(a.id);
  }
  // Closing the store writes what the last switch held back.
  EXPECT_EQ(AiConversationStore(path).load().activeId, a.id);
  {
    AssistantSessions sessions(path);
    sessions.sessionFor(QStringLiteral("p-1"), {}).conversations().switchConversation(b.id);
  }
  EXPECT_EQ(AiConversationStore(path).load().activeId, b.id);
  EXPECT_EQ(messagesIn(a.id).size(), 1);

  {
    AssistantSessions sessions(path);
    AssistantSession& session = sessions.sessionFor(QStringLiteral("p-1"), {});
    ASSERT_EQ(session.thread().activeConversationId, b.id);
    ThreadMessage added;
    added.isUser = true;
    added.content = QStringLiteral("乙的第二句");
    session.thread().messages.append(added);
    session.conversations().switchConversation(a.id);
    EXPECT_TRUE(bytesOf(path).contains(QStringLiteral("乙的第二句").toUtf8()));
  }
  EXPECT_EQ(AiConversationStore(path).load().activeId, a.id);
  const QList<StoredMessage> inB = messagesIn(b.id);
  ASSERT_EQ(inB.size(), 2);
  EXPECT_EQ(inB[1].content, QStringLiteral("乙的第二句"));
}

// While a turn runs, each tick puts the growing answer in the file but does
// not wait for the disk (the writer types meanwhile); the first tick after
// the turn flushes, also when the answer did not change at its end, and on a
// thread of its own, not the one the writer types on.
TEST(AssistantSessionsSwitch, ATurnsTicksReachTheFileAndTheTurnsEndFlushesIt) {
  TempHome home;
  const QString path = home.appSupport() + QStringLiteral("/ai_conversations.json");
  AiConversation a = conversationOf(QStringLiteral("conv-a"), QStringLiteral("甲的问题"));
  AiConversationStore(path).save(a.id, {a});
  AssistantSessions sessions(path);
  AssistantSession& session = sessions.sessionFor(QStringLiteral("p-1"), {});
  int flushes = 0;
  bool flushedHere = false;
  sessions.store().syncFolder = [&](const QString&) {
    ++flushes;
    flushedHere = flushedHere || QThread::currentThread() == QCoreApplication::instance()->thread();
  };
  AssistantThread& thread = session.thread();
  ThreadMessage question;
  question.isUser = true;
  question.content = QStringLiteral("写下一章");
  ThreadMessage reply;
  reply.pending = true;
  thread.messages << question << reply;
  thread.running = true;

  struct Tick {
    const char* what;
    QString answer;
    bool running;
    int flushesAfter;
  };
  const Tick ticks[] = {
      {"the question and the first words", QStringLiteral("雨夜"), true, 0},
      {"more of the answer", QStringLiteral("雨夜里，他推开门"), true, 0},
      {"a tick with nothing new", QStringLiteral("雨夜里，他推开门"), true, 0},
      {"the turn ends on the same text", QStringLiteral("雨夜里，他推开门"), false, 1},
      {"a later tick with nothing new", QStringLiteral("雨夜里，他推开门"), false, 1},
  };
  for (const Tick& t : ticks) {
    thread.messages.last().content = t.answer;
    thread.messages.last().pending = t.running;
    thread.running = t.running;
    session.conversations().autosave();
    EXPECT_TRUE(bytesOf(path).contains(t.answer.toUtf8())) << t.what;
    sessions.store().waitForFlush();
    EXPECT_EQ(flushes, t.flushesAfter) << t.what;
    EXPECT_EQ(sessions.store().hasUnflushedWrite(), t.running) << t.what;
  }
  // A change after the turn is a flushed save of its own.
  thread.messages.last().content += QStringLiteral("。");
  session.conversations().autosave();
  sessions.store().waitForFlush();
  EXPECT_EQ(flushes, 2);
  EXPECT_FALSE(flushedHere);
}

// A save held back never writes over a file rewritten beneath the store.
TEST(AssistantSessionsSwitch, AHeldBackSaveGivesWayToARestoredFile) {
  TempHome home;
  const QString path = home.appSupport() + QStringLiteral("/ai_conversations.json");
  const AiConversation a = conversationOf(QStringLiteral("conv-a"), QStringLiteral("甲的问题"));
  const AiConversation b = conversationOf(QStringLiteral("conv-b"), QStringLiteral("乙的问题"));
  AiConversationStore(path).save(a.id, {a, b});
  QByteArray restored;
  {
    AssistantSessions sessions(path);
    AssistantSession& session = sessions.sessionFor(QStringLiteral("p-1"), {});
    session.conversations().switchConversation(b.id);
    saveOne(path, QStringLiteral("conv-restored"), QStringLiteral("备份里的问题"));
    restored = bytesOf(path);
    sessions.reloadFromDisk();
    session.conversations().saveIfChanged();
  }
  EXPECT_EQ(bytesOf(path), restored);
}
