// The search texts kept beside the conversation file: the first search of
// a new run reads that one file, not the messages of every conversation
// not opened yet; an entry that no longer matches its conversation, and a
// file that is damaged or cannot be written, cost only the conversations
// they concern.
#include "assistant/conversation_text_index.h"
#include "assistant/ui/lists/conversation_list_view.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

AiConversation conversationOf(const QString& id, const QString& said, const QString& thought, int64_t updated) {
  AiConversation c;
  c.id = id;
  c.title = QStringLiteral("对话 ") + id;
  c.createdAt = c.updatedAt = MicroTime::fromMillis(updated);
  StoredMessage ask;
  ask.content = QStringLiteral("问：") + said;
  ask.isUser = true;
  StoredMessage reply;
  reply.content = QStringLiteral("答：") + said + QStringLiteral("，后来呢");
  reply.processContent = thought;
  c.messages << ask << reply;
  return c;
}

// One run of the program: the store over the file and a search over the
// loaded list that counts the conversations it had to read.
struct SearchRun {
  explicit SearchRun(const QString& path) : store(path) {
    loaded = store.load();
    index.stored = &store.textIndex();
    index.readMessages = [this](const AiConversation& c) {
      ++reads;
      return store.messagesOf(c);
    };
    index.reset(loaded.conversations);
  }
  QStringList ids(const QString& query) {
    QStringList out;
    for (const int i : index.matches(query)) out << loaded.conversations[i].id;
    out.sort();
    return out;
  }
  AiConversationStore store;
  LoadedConversations loaded;
  ConversationSearchIndex index;
  int reads = 0;
};

}  // namespace

TEST(ConversationTextIndex, ANewRunSearchesFromTheFileBesideTheConversations) {
  test::TempHome home;
  const QString path = home.appSupport() + QStringLiteral("/ai_conversations.json");
  const QList<AiConversation> saved{conversationOf(QStringLiteral("c1"), QStringLiteral("青铜门"), QStringLiteral("伏笔"), 3000),
                                    conversationOf(QStringLiteral("c2"), QStringLiteral("玉佩"), QString(), 2000),
                                    conversationOf(QStringLiteral("c3"), QStringLiteral("Profile 青铜"), QString(), 1000)};
  AiConversationStore(path).save(QStringLiteral("c1"), saved);
  const QStringList bronze{QStringLiteral("c1"), QStringLiteral("c3")};
  {
    // The first run ever: the two conversations not opened are read once.
    SearchRun run(path);
    EXPECT_EQ(run.ids(QStringLiteral("青铜")), bronze);
    EXPECT_EQ(run.ids(QStringLiteral("伏笔")), QStringList{QStringLiteral("c1")});
    EXPECT_EQ(run.ids(QStringLiteral("profile")), QStringList{QStringLiteral("c3")});
    EXPECT_EQ(run.reads, 2);
    ConversationTextIndex::waitForWrites();
  }
  EXPECT_TRUE(QFile::exists(path + QStringLiteral(".search")));
  {
    // The next run reads no conversation: the texts come from the file.
    SearchRun run(path);
    EXPECT_EQ(run.ids(QStringLiteral("青铜")), bronze);
    EXPECT_EQ(run.ids(QStringLiteral("玉佩")), QStringList{QStringLiteral("c2")});
    EXPECT_TRUE(run.ids(QStringLiteral("沈烈")).isEmpty());
    EXPECT_EQ(run.reads, 0);
    EXPECT_EQ(run.store.textIndex().takenFromFile(), 3);
  }
  // A conversation changed since (written by another run, or restored):
  // only its entry is made again.
  QList<AiConversation> changed = saved;
  changed[2] = conversationOf(QStringLiteral("c3"), QStringLiteral("沈烈"), QString(), 4000);
  AiConversationStore(path).save(QStringLiteral("c1"), changed);
  {
    SearchRun run(path);
    EXPECT_EQ(run.ids(QStringLiteral("青铜")), QStringList{QStringLiteral("c1")});
    EXPECT_EQ(run.ids(QStringLiteral("沈烈")), QStringList{QStringLiteral("c3")});
    EXPECT_EQ(run.reads, 1);
    ConversationTextIndex::waitForWrites();
  }
  {
    SearchRun run(path);
    EXPECT_EQ(run.ids(QStringLiteral("沈烈")), QStringList{QStringLiteral("c3")});
    EXPECT_EQ(run.reads, 0);
  }
}

TEST(ConversationTextIndex, ADamagedOrUnwritableFileCostsOnlyASlowerSearch) {
  test::TempHome home;
  const QString path = home.appSupport() + QStringLiteral("/ai_conversations.json");
  const QList<AiConversation> saved{conversationOf(QStringLiteral("c1"), QStringLiteral("青铜门"), QString(), 3000),
                                    conversationOf(QStringLiteral("c2"), QStringLiteral("玉佩"), QString(), 2000),
                                    conversationOf(QStringLiteral("c3"), QStringLiteral("古镇"), QString(), 1000)};
  AiConversationStore(path).save(QStringLiteral("c1"), saved);
  {
    SearchRun run(path);
    EXPECT_EQ(run.ids(QStringLiteral("古镇")), QStringList{QStringLiteral("c3")});
    ConversationTextIndex::waitForWrites();
  }
  const QString index = path + QStringLiteral(".search");
  QFile f(index);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray whole = f.readAll();
  f.close();
  struct Case {
    const char* name;
    QByteArray bytes;
    int reads;  // of the two conversations not opened
  };
  const QList<Case> cases{
      {"cut inside the last entry", whole.left(whole.size() - 5), 1},
      {"a header that does not decode", whole.left(whole.indexOf('\n') + 1) + QByteArray("{\"id\":\xff\xfe\n"), 2},
      {"a length past the end", QByteArray(whole).replace("\"length\":", "\"length\":9"), 2},
      {"another kind of file", QByteArray("[1,2,3]"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile w(index);
    ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
    w.write(c.bytes);
    w.close();
    SearchRun run(path);
    EXPECT_EQ(run.ids(QStringLiteral("青铜")), QStringList{QStringLiteral("c1")});
    EXPECT_EQ(run.ids(QStringLiteral("古镇")), QStringList{QStringLiteral("c3")});
    EXPECT_EQ(run.ids(QStringLiteral("玉佩")), QStringList{QStringLiteral("c2")});
    EXPECT_EQ(run.reads, c.reads);
    ConversationTextIndex::waitForWrites();
  }
  // A folder where the file should be: nothing can be kept, every search
  // still finds what it should.
  QFile::remove(index);
  ASSERT_TRUE(QDir().mkpath(index));
  for (int round = 0; round < 2; ++round) {
    SearchRun run(path);
    EXPECT_EQ(run.ids(QStringLiteral("古镇")), QStringList{QStringLiteral("c3")});
    EXPECT_EQ(run.reads, 2);
    ConversationTextIndex::waitForWrites();
  }
}
