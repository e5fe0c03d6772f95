// The conversation file: its format, the refusals and the backup, and what
// a damaged file leaves behind.
#include "assistant/conversation_store.h"
#include "core/json.h"
#include "killed_child.h"
#include "log_capture.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Fixture for tests that drive the store against a real file in a temporary home. The helpers
// read, write and list files without going through the store, so a test can plant exact bytes and
// then check what load and save did with them. Home and log are fresh for each test but last
// through all of its steps, so files and log lines left by an earlier step are still there for a
// later one.
class ConversationFile : public ::testing::Test {
 protected:
  QString path() const { return home.appSupport() + QStringLiteral("/ai_conversations.json"); }
  // A file that cannot be opened gives empty bytes, so a missing file and an empty one look alike
  // here; use QFile::exists where the difference matters.
  QByteArray read(const QString& p) const {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Replaces the whole content and creates the folder first, since nothing may have been saved
  // yet. The ASSERT only leaves this helper on failure: the calling test goes on.
  void write(const QString& p, const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // The time is in microseconds. The one message is a user message with its other fields empty,
  // the shortest form the file can hold.
  static AiConversation conversation(const QString& id, const QString& text, int64_t updated = 1000) {
    AiConversation c;
    c.id = id;
    c.updatedAt = MicroTime::fromMicros(updated);
    c.messages = {StoredMessage{text, true, {}, 0, false, {}, {}}};
    return c;
  }
  // The wildcard takes whatever follows "corrupt" in the name. These are bare file names, so
  // callers put home.appSupport() in front before reading one.
  QStringList asideFiles() const {
    return QDir(home.appSupport()).entryList({QStringLiteral("ai_conversations.json.corrupt*")}, QDir::Files);
  }

  TempHome home;
  LogCapture log;
};

}  // namespace

TEST_F(ConversationFile, WritesTheCompactFormatAndReadsItBack) {
  AiConversationStore store(path());
  AiConversation c = conversation(QStringLiteral("conv-1"), QStringLiteral("你好"));
  StoredMessage reply;
  reply.content = QStringLiteral("答");
  reply.processContent = QStringLiteral("想");
  reply.contextTokens = 12;
  reply.truncatedByLength = true;
  reply.toolSteps = {StoredToolStep{QStringLiteral("tool"), QStringLiteral("读取"), QStringLiteral("file_read")},
                     StoredToolStep{QStringLiteral("thinking"), QStringLiteral("t"), std::nullopt}};
  reply.toolExchanges = {ToolExchange{QStringLiteral("c1"), QStringLiteral("file_read"), QStringLiteral("{}"),
                                      QStringLiteral("正文")}};
  c.messages.append(reply);
  store.save(QStringLiteral("conv-1"), {c});

  const Json doc = *parseJson(read(path()));
  // A line break inside a text would be escaped in JSON, so a raw one could only come from
  // indented output.
  EXPECT_FALSE(read(path()).contains('\n'));
  EXPECT_EQ(doc["version"], 2);
  EXPECT_EQ(doc["activeId"], "conv-1");
  const Json& user = doc["conversations"][0]["messages"][0];
  // The whole object is compared, so a default field written out, such as a zero contextTokens,
  // would fail here.
  EXPECT_EQ(user, (Json{{"content", "你好"}, {"isUser", true}}));
  // A step without a tool name has no toolName key at all, not a null one.
  EXPECT_EQ(doc["conversations"][0]["messages"][1]["toolSteps"][1], (Json{{"kind", "thinking"}, {"text", "t"}}));

  // A second store object does the reading, so the result can only come from the file and not from
  // anything the first one remembers.
  const LoadedConversations loaded = AiConversationStore(path()).load();
  EXPECT_EQ(loaded.activeId, QStringLiteral("conv-1"));
  ASSERT_EQ(loaded.conversations.size(), 1);
  EXPECT_EQ(loaded.conversations[0].messages, c.messages);
  EXPECT_EQ(loaded.conversations[0].updatedAt, c.updatedAt);
}

// Each message is written as its Json value would be, key for key and byte
// for byte, whichever of its fields it has and whatever its texts hold.
TEST_F(ConversationFile, MessagesAreWrittenAsTheirJsonValues) {
  // Quotes, backslash, slash, line break, tab, a bare control character and an emoji that takes
  // two UTF-16 units: the characters where a writer's escaping or encoding could differ from
  // dumpJson.
  const QString odd = QStringLiteral("\"引号\" \\ 斜杠/ \n\t\x01 😀");
  StoredMessage full{odd, false, odd, 4096, true,
                     {StoredToolStep{QStringLiteral("tool"), odd, odd}, StoredToolStep{QStringLiteral("stream"), odd, std::nullopt}},
                     {ToolExchange{QStringLiteral("c1"), QStringLiteral("file_read"), odd, odd}},
                     RecoveryAction::retry};
  // The opposite of the full message: a null text and every optional field unset, so each optional
  // key has to be left out.
  const StoredMessage bare{QString(), true, {}, 0, false, {}, {}};
  // Builds the expected value independently of the store. The conditions are the format's rule for
  // optional keys: an empty text or list, a count of 0, a false truncatedByLength and an unset
  // action leave no key, while content and isUser are written even when empty or false.
  const auto valueOf = [](const StoredMessage& m) {
    Json j = Json::object();
    j["content"] = toStd(m.content);
    j["isUser"] = m.isUser;
    if (!m.processContent.isEmpty()) j["processContent"] = toStd(m.processContent);
    if (m.contextTokens > 0) j["contextTokens"] = m.contextTokens;
    if (m.truncatedByLength) j["truncatedByLength"] = true;
    if (m.failureAction) j["failureAction"] = toStd(valueName(*m.failureAction));
    if (!m.toolSteps.isEmpty()) {
      Json steps = Json::array();
      for (const StoredToolStep& s : m.toolSteps) {
        Json o{{"kind", toStd(s.kind)}, {"text", toStd(s.text)}};
        if (s.toolName) o["toolName"] = toStd(*s.toolName);
        steps.push_back(o);
      }
      j["toolSteps"] = steps;
    }
    if (!m.toolExchanges.isEmpty()) {
      Json ex = Json::array();
      for (const ToolExchange& e : m.toolExchanges)
        ex.push_back(Json{{"id", toStd(e.id)}, {"name", toStd(e.name)}, {"arguments", toStd(e.arguments)}, {"result", toStd(e.result)}});
      j["toolExchanges"] = ex;
    }
    return j;
  };
  AiConversation c = conversation(QStringLiteral("conv-1"), QStringLiteral("问"));
  c.messages = {bare, full};
  AiConversationStore store(path());
  store.save(c.id, {c});
  const QByteArray expected = dumpJson(Json::array({valueOf(bare), valueOf(full)}));
  // The closing brackets end the conversation, the list and the document in turn. So this also
  // requires messages to be the last key of its conversation and conversations the last key of the
  // file.
  const QByteArray messages = QByteArray(",\"messages\":") + expected + QByteArray("}]}");
  // Only the tail is compared, because the keys before messages are not what this test fixes.
  EXPECT_TRUE(read(path()).endsWith(messages)) << read(path()).toStdString();
  const LoadedConversations loaded = AiConversationStore(path()).load();
  ASSERT_EQ(loaded.conversations.size(), 1);
  EXPECT_EQ(loaded.conversations[0].messages, c.messages);
}

// The conversations not shown keep their messages in the file: loading
// reads the active one, opening another reads its messages then, and a save
// copies the unread ones over unchanged.
TEST_F(ConversationFile, MessagesStayInTheFileUntilTheirConversationIsOpened) {
  // The times fall from 3000 to 1000, so newest-first order is the same as the saved order and the
  // indexes below hold. The active conv-b sits in the middle, with an unread conversation on each
  // side of it.
  AiConversation a = conversation(QStringLiteral("conv-a"), QStringLiteral("甲的问题"), 3000);
  AiConversation b = conversation(QStringLiteral("conv-b"), QStringLiteral("乙的问题 \"引号\" 与\n换行"), 2000);
  StoredMessage reply;
  reply.content = QStringLiteral("乙的回答");
  reply.processContent = QStringLiteral("想了想");
  reply.toolSteps = {StoredToolStep{QStringLiteral("tool"), QStringLiteral("读取"), QStringLiteral("file_read")}};
  b.messages << reply;
  AiConversation c = conversation(QStringLiteral("conv-c"), QStringLiteral("丙"), 1000);
  AiConversationStore(path()).save(QStringLiteral("conv-b"), {a, b, c});

  AiConversationStore store(path());
  LoadedConversations loaded = store.load();
  ASSERT_EQ(loaded.conversations.size(), 3);
  EXPECT_EQ(loaded.conversations[1].id, QStringLiteral("conv-b"));
  EXPECT_FALSE(loaded.conversations[1].onDisk);
  EXPECT_EQ(loaded.conversations[1].messages, b.messages);
  const AiConversation& waiting = loaded.conversations[0];
  EXPECT_TRUE(waiting.onDisk);
  EXPECT_TRUE(waiting.messages.isEmpty());
  // The count is known although the message list is empty, so a list of conversations can be shown
  // without reading their texts.
  EXPECT_EQ(waiting.messageCount(), 1);
  // Counted in characters, not bytes: 甲的问题 is 4 characters but 12 bytes in UTF-8.
  EXPECT_EQ(waiting.storedChars, 4);
  EXPECT_EQ(store.messagesOf(waiting), a.messages);

  // A save with the open one changed: the others come over as they were,
  // in a file the earlier reader takes as before.
  loaded.conversations[1].messages << StoredMessage{QStringLiteral("新的一条"), true};
  // Entries 0 and 2 go in with empty message lists and onDisk set. Save has to take that as "copy
  // from the file", since writing the empty lists would erase both conversations.
  store.save(loaded.activeId, loaded.conversations);
  const Json doc = *parseJson(read(path()));
  EXPECT_EQ(doc["version"], 2);
  EXPECT_EQ(doc["conversations"][0]["messages"][0], (Json{{"content", "甲的问题"}, {"isUser", true}}));
  EXPECT_EQ(doc["conversations"][1]["messages"].size(), 3u);
  EXPECT_EQ(doc["conversations"][2]["id"], "conv-c");
  // conv-b grew by a message and stands before conv-c in the file, so conv-c has moved. The entry
  // loaded before the save must still find its messages.
  EXPECT_EQ(store.messagesOf(loaded.conversations[2]), c.messages);
  const LoadedConversations again = AiConversationStore(path()).load();
  EXPECT_EQ(again.conversations[1].messages.size(), 3);

  // Another program rewrote the file: its messages are found again.
  AiConversation changed = conversation(QStringLiteral("conv-a"), QStringLiteral("别处改过的甲"), 9000);
  // A separate store object plays the other program. It drops conv-b and puts conv-a second with a
  // longer text, so a position remembered from the earlier file no longer fits.
  AiConversationStore(path()).save(QStringLiteral("conv-c"), {c, changed});
  EXPECT_EQ(store.messagesOf(loaded.conversations[0])[0].content, QStringLiteral("别处改过的甲"));
}

TEST_F(ConversationFile, AnEmptyListNeverReplacesAFileWithContent) {
  AiConversationStore store(path());
  // A file of zero bytes has nothing to lose, so the empty list may be written over it.
  write(path(), QByteArray());
  store.save(std::nullopt, {});
  EXPECT_EQ(parseJson(read(path())).value()["conversations"], Json::array());
  // One byte that is not even JSON is enough for the refusal: content need not be readable to be
  // protected.
  write(path(), "x");
  store.save(std::nullopt, {});
  EXPECT_EQ(read(path()), "x");
  EXPECT_TRUE(log.contains(QStringLiteral("AiConversationStore: 拒绝用空列表覆盖已有的对话文件（1 字节）")));
}

TEST_F(ConversationFile, TheBackupIsRefreshedAtMostEveryThirtySeconds) {
  AiConversationStore store(path());
  int64_t now = 0;
  // The clock reads now by reference, so changing the variable moves the store's time without
  // waiting.
  store.clock = [&] { return MicroTime::fromMicros(now); };
  store.save(std::nullopt, {conversation(QStringLiteral("conv-1"), QStringLiteral("一"))});
  EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".bak")));  // nothing to back up yet
  now = 1'000'000;
  store.save(std::nullopt, {conversation(QStringLiteral("conv-1"), QStringLiteral("二"))});
  // The backup is the main file as it stood before this save, so it holds 一 and not 二.
  EXPECT_TRUE(read(path() + QStringLiteral(".bak")).contains("一"));
  now += 10'000'000;
  store.save(std::nullopt, {conversation(QStringLiteral("conv-1"), QStringLiteral("三"))});
  // At 11 s the backup made at 1 s is only 10 s old, so it stays as it is.
  EXPECT_TRUE(read(path() + QStringLiteral(".bak")).contains("一"));
  now += 21'000'000;
  store.save(std::nullopt, {conversation(QStringLiteral("conv-1"), QStringLiteral("四"))});
  // At 32 s the backup is 31 s old and is renewed from the main file, which then holds 三. The
  // version 二 never reaches a backup.
  EXPECT_TRUE(read(path() + QStringLiteral(".bak")).contains("三"));
}

TEST_F(ConversationFile, ADamagedMainFileFallsBackToTheBackupAndIsKeptAside) {
  struct Case {
    const char* name;
    QByteArray main;
  } cases[] = {
      {"array at the top", "[1,2]"},
      {"number as title", R"({"conversations":[{"id":"conv-9","title":3}]})"},
      {"not json", "{\"conversations\":[{\"id\":"},
      {"element not an object", R"({"conversations":[1]})"},
  };
  for (const Case& c : cases) {
    // Clears the main file, the backup and the set-aside copy of the case before. Otherwise
    // QFile::copy would not replace the old backup, and the count of one set-aside file would be
    // wrong.
    for (const QString& f : QDir(home.appSupport()).entryList(QDir::Files)) QFile::remove(home.appSupport() + u'/' + f);
    AiConversationStore(path()).save(QStringLiteral("conv-2"),
                                     {conversation(QStringLiteral("conv-2"), QStringLiteral("备份里的"))});
    // The copy is taken while the main file is still good; the damage is written only afterwards.
    QFile::copy(path(), path() + QStringLiteral(".bak"));
    write(path(), c.main);

    AiConversationStore store(path());
    const LoadedConversations loaded = store.load();
    ASSERT_EQ(loaded.conversations.size(), 1) << c.name;
    EXPECT_EQ(loaded.conversations[0].messages[0].content, QStringLiteral("备份里的")) << c.name;
    EXPECT_EQ(loaded.activeId, QStringLiteral("conv-2"));
    // The damaged file survives the saves that follow, and never lands in the backup.
    store.save(loaded.activeId, loaded.conversations);
    ASSERT_EQ(asideFiles().size(), 1) << c.name;
    EXPECT_EQ(read(home.appSupport() + u'/' + asideFiles()[0]), c.main) << c.name;
    // Save normally copies the main file to the backup. Doing that with the damaged one would
    // destroy the only good copy.
    EXPECT_TRUE(read(path() + QStringLiteral(".bak")).contains("备份里的")) << c.name;
    EXPECT_TRUE(log.contains(QStringLiteral("AiConversationStore: 主文件读取失败，改用备份 — "))) << c.name;
  }
}

TEST_F(ConversationFile, ADamagedFileWithoutBackupStartsEmptyButIsNotLost) {
  write(path(), "{broken");
  AiConversationStore store(path());
  EXPECT_TRUE(store.load().conversations.isEmpty());
  store.save(std::nullopt, {conversation(QStringLiteral("conv-1"), QStringLiteral("新的"))});
  ASSERT_EQ(asideFiles().size(), 1);
  EXPECT_EQ(read(home.appSupport() + u'/' + asideFiles()[0]), "{broken");
  EXPECT_TRUE(read(path()).contains("新的"));
}

TEST_F(ConversationFile, MissingFileAndDefaultsForMissingKeys) {
  write(path() + QStringLiteral(".bak"), R"({"conversations":[{"id":"conv-b"}]})");
  // A missing main file means an empty start, even with a readable backup beside it; only a main
  // file that is there but damaged leads to the backup.
  EXPECT_TRUE(AiConversationStore(path()).load().conversations.isEmpty());  // the backup is not consulted
  write(path(), R"({"conversations":[{"id":""},{"id":"conv-1","messages":[{"contextTokens":7.9,"toolSteps":[{}],)"
                R"("toolExchanges":[{}]}]}]})");
  const auto loaded = AiConversationStore(path()).load();
  // The conversation with an empty id is dropped, which leaves conv-1.
  ASSERT_EQ(loaded.conversations.size(), 1);
  const AiConversation& c = loaded.conversations[0];
  EXPECT_EQ(c.title, QStringLiteral("新对话"));
  EXPECT_FALSE(loaded.activeId);
  // The messages are in memory although the file names no active conversation, so they can be read
  // here without messagesOf.
  const StoredMessage& m = c.messages[0];
  // 7.9 is cut to 7, not rounded to 8.
  EXPECT_EQ(m.contextTokens, 7);
  EXPECT_EQ(m.toolSteps[0], (StoredToolStep{QStringLiteral("tool"), QString(), std::nullopt}));
  EXPECT_EQ(m.toolExchanges[0].arguments, QStringLiteral("{}"));
}

TEST(ConversationOrder, PinnedFirstThenLatest) {
  QList<AiConversation> list(3);
  list[0].id = QStringLiteral("old");
  list[0].updatedAt = MicroTime::fromMicros(1);
  list[1].id = QStringLiteral("pinned");
  list[1].pinned = true;
  // The pinned one has the oldest time, so only its pin can bring it to the front.
  list[1].updatedAt = MicroTime::fromMicros(0);
  list[2].id = QStringLiteral("new");
  list[2].updatedAt = MicroTime::fromMicros(2);
  sortConversations(list);
  EXPECT_EQ((QStringList{list[0].id, list[1].id, list[2].id}), (QStringList{"pinned", "new", "old"}));
}

TEST(ConversationTitle, CollapsesBlanksAndCutsAtSixteen) {
  // Each run of blanks, line breaks included, becomes one space, and those at the ends go.
  EXPECT_EQ(conversationTitleFrom(QStringLiteral("  写  第三章\n 大纲 ")), QStringLiteral("写 第三章 大纲"));
  EXPECT_EQ(conversationTitleFrom(QString(16, u'字')), QString(16, u'字'));
  // The limit counts the kept characters without the ellipsis: 17 become 16 plus "…", while
  // exactly 16 stay unmarked.
  EXPECT_EQ(conversationTitleFrom(QString(17, u'字')), QString(16, u'字') + QStringLiteral("…"));
  EXPECT_TRUE(newConversationId().startsWith(QStringLiteral("conv-")));
}

TEST(SavedMessages, LeaveOutEmptyPlaceholdersAndFinishedQuestions) {
  ThreadMessage thinkingOnly;
  thinkingOnly.processContent = QStringLiteral("想");
  ThreadMessage placeholder;
  placeholder.pending = placeholder.working = true;
  ThreadMessage question;
  question.isQuestion = true;
  question.content = QStringLiteral("问");
  ThreadMessage reply;
  reply.content = QStringLiteral("答");
  reply.pending = true;
  TimelineStep s;
  s.kind = QStringLiteral("tool");
  s.text = QStringLiteral("读取");
  s.toolName = QStringLiteral("file_read");
  s.toolCallId = QStringLiteral("c1");
  reply.toolSteps = {s};
  // Two of four are kept: thinking alone is enough to save a message, and so is content that is
  // still pending. The placeholder has neither, and the question is left out although it has text.
  const QList<StoredMessage> saved = storedMessagesOf({thinkingOnly, placeholder, question, reply});
  ASSERT_EQ(saved.size(), 2);
  EXPECT_EQ(saved[0].processContent, QStringLiteral("想"));
  EXPECT_EQ(saved[1].toolSteps[0], (StoredToolStep{QStringLiteral("tool"), QStringLiteral("读取"), QStringLiteral("file_read")}));
  const QList<ThreadMessage> back = threadMessagesOf(saved);
  // The pending mark and the tool call id are not carried through the stored form, so a reply
  // saved halfway comes back as one that waits for nothing.
  EXPECT_FALSE(back[1].pending);
  EXPECT_FALSE(back[1].toolSteps[0].toolCallId);
  EXPECT_EQ(back[1].content, QStringLiteral("答"));
}

namespace {

// The child: saves the conversation file over and over, each save a new
// version, and reports every save that landed through the pipe until the
// parent kills it. A forked copy of the test process; only the blocking
// save runs in it.
[[noreturn]] void saveUntilKilled(const QString& path, int reportFd) {
  AiConversationStore store(path);
  // 20,000 characters of three bytes each make every save write about 60 KB, which gives the kill
  // more chance to land inside a write.
  const QString padding(20000, u'字');
  reportChildReady(reportFd);
  for (int n = 1; n < 1000000; ++n) {
    AiConversation c;
    c.id = QStringLiteral("conv-1");
    // The version number stands before the bar so the parent can read it back: "37|字字…" is version
    // 37.
    c.messages = {StoredMessage{QString::number(n) + u'|' + padding, true, {}, 0, false, {}, {}}};
    store.save(QStringLiteral("conv-1"), {c});
    // Reported only after save has returned, so a number the parent has received stands for a
    // finished save.
    reportLanded(reportFd, n);
  }
  ::_exit(0);
}

}  // namespace

TEST_F(ConversationFile, AProcessKilledWhileSavingLeavesAWholeFile) {
  auto* random = QRandomGenerator::global();
  // All rounds share one path, so each child starts on the file that the killed one before it left
  // behind.
  for (int kill = 0; kill < 40; ++kill) {
    const KilledChild child =
        killChildMidWrite([&](int fd) { saveUntilKilled(path(), fd); }, random->bounded(500, 8000));
    ASSERT_TRUE(child.started && child.signalled);
    const int landed = child.lastLanded;
    // The file may then be absent or still hold an earlier round's version, so there is no number
    // to compare it with.
    if (landed < 0) continue;  // killed before its first save ended
    const LoadedConversations loaded = AiConversationStore(path()).load();
    ASSERT_EQ(loaded.conversations.size(), 1) << "kill " << kill;
    ASSERT_EQ(loaded.conversations[0].messages.size(), 1);
    const int version = loaded.conversations[0].messages[0].content.section(u'|', 0, 0).toInt();
    // With 37 reported, the file may hold 37, or 38 if the kill came after that save took effect
    // but before its report. Anything lower means a finished save was lost.
    EXPECT_TRUE(version == landed || version == landed + 1) << "read " << version << ", landed " << landed;
    EXPECT_TRUE(asideFiles().isEmpty()) << "kill " << kill << ": the file read as damaged";
  }
}
