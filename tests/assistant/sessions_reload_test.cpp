// The conversation file replaced or removed beneath the running sessions (a
// restore from a backup, a reset of the local data): every session reads it
// again, and no autosave writes the conversations it held before back.
#include "assistant/assistant_sessions.h"

#include "temp_home.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

void saveOne(const QString& path, const QString& id, const QString& question) {
  AiConversation c;
  c.id = id;
  c.title = question;
  c.messages = {StoredMessage{question, true, {}, 0, false, {}, {}}};
  AiConversationStore(path).save(id, {c});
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
