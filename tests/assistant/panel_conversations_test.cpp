// The conversation list operations of the panel (new, switch, copy, pin,
// rename, delete, search), the plain chat without a novel and the draft
// pick, against the loopback model server and the real conversation file.
#include "agent/chat_turn_support.h"
#include "assistant/assistant_sessions.h"
#include "assistant/conversation_session.h"
#include "panel_fixture.h"

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

// Builds a conversation with a single message from the writer. The time is in microseconds, so
// small numbers are enough to set which conversation is newer.
AiConversation saved(const QString& id, const QString& title, const QString& text, int64_t updated) {
  AiConversation c;
  c.id = id;
  c.title = title;
  c.updatedAt = MicroTime::fromMicros(updated);
  c.messages = {StoredMessage{text, true, {}, 0, false, {}, {}}};
  return c;
}

// The base class has already started a panel by the time this setup writes the file. The setup
// therefore replaces that panel with a second one that loads the two conversations, with "conv-a"
// open.
class PanelConversations : public PanelWorld {
 protected:
  // Two saved conversations in the file before the panel starts.
  void SetUp() override {
    PanelWorld::SetUp();
    AiConversation b = saved("conv-b", "第二段", "乙的问题", 2000);
    // The reply carries thinking, a step and an exchange as well as text, so a test can tell
    // whether a conversation comes back whole or just its visible answer.
    StoredMessage reply;
    reply.content = QStringLiteral("乙的回答");
    reply.processContent = QStringLiteral("乙的思考");
    reply.toolSteps = {StoredToolStep{QStringLiteral("tool"), QStringLiteral("读取 大纲.md"), QStringLiteral("file_read")}};
    reply.toolExchanges = {ToolExchange{"c1", "file_read", "{}", "大纲正文"}};
    b.messages.append(reply);
    store.save(QStringLiteral("conv-a"), {saved("conv-a", "第一段", "甲的问题", 3000), b});
    // Every session from inputs() shares this list through a pointer, and the base class's panel
    // has already used it. It is emptied so that the next panel fills it from the file just saved.
    list = ConversationList{};
    panel = makePanel(inputs());
  }
  QStringList titles() const {
    QStringList out;
    for (const AiConversation& c : list.conversations) out << c.title;
    return out;
  }
  // The file as a new run reads it, every conversation's messages read.
  LoadedConversations onDisk() const {
    // A second store on the same path reads what was really written, independent of anything the
    // fixture's own store holds in memory.
    AiConversationStore reader(store.path());
    LoadedConversations loaded = reader.load();
    for (AiConversation& c : loaded.conversations) {
      // Loading alone may leave the messages in the file, so they are fetched for each
      // conversation. The flag is then cleared because the messages are now in the object.
      c.messages = reader.messagesOf(c);
      c.onDisk = false;
    }
    return loaded;
  }
  // No novel open and a channel that runs no tools.
  AssistantSessionInputs plainChatInputs() {
    AssistantSessionInputs in = inputs();
    in.projectId.clear();
    in.projectRoot.clear();
    // With no registry, the client set below is the one model source in these inputs. Its
    // supportsTools answers false, which together with the empty project id leads to the plain
    // chat.
    in.registry = nullptr;
    in.client = std::make_shared<ToolessClient>(OpenAiCompatibleClient::create(endpoint, access, &http));
    return in;
  }
};

}  // namespace

TEST_F(PanelConversations, SwitchingOpensTheOtherConversationWholeAndStopsARunningTurn) {
  ASSERT_EQ(thread().activeConversationId, QStringLiteral("conv-a"));
  int resets = 0;
  // Counts how often the shown messages are replaced as a whole: zero times for a switch to the
  // open conversation and once for a real switch.
  QObject::connect(panel.get(), &AssistantSession::messageWindowReset, [&] { ++resets; });

  // Switching to the open conversation does nothing at all.
  panel->conversations().switchConversation(QStringLiteral("conv-a"));
  EXPECT_EQ(resets, 0);

  // The second piece is held back and this test does not release it, so the turn cannot finish
  // normally before the switch.
  server.enqueue(slowAnswerReply(QStringLiteral("甲的回"), QStringLiteral("答")));
  auto turn = panel->turns().sendMessage(QStringLiteral("甲的新问题"));
  // A step on the last message shows that the turn has got under way. Without this wait the switch
  // could come before there is anything to stop.
  ASSERT_TRUE(waitUntil([&] { return !thread().messages.last().toolSteps.isEmpty(); }));
  panel->conversations().switchConversation(QStringLiteral("conv-b"));
  // Checked before the turn's task is run to its end: the switch itself must free the panel,
  // without waiting for the task to unwind.
  EXPECT_FALSE(thread().running);
  EXPECT_EQ(resets, 1);
  // Running the stopped task to its end gives it every chance to write into the thread, so the
  // checks that follow would catch a late result.
  runTask(std::move(turn));

  // The other conversation is shown whole; nothing of the stopped turn landed in it.
  ASSERT_EQ(thread().messages.size(), 2);
  EXPECT_EQ(thread().messages[0].content, QStringLiteral("乙的问题"));
  EXPECT_EQ(thread().messages[1].content, QStringLiteral("乙的回答"));
  EXPECT_EQ(thread().messages[1].processContent, QStringLiteral("乙的思考"));
  EXPECT_EQ(thread().messages[1].toolExchanges.size(), 1);
  EXPECT_EQ(thread().messages[1].toolSteps.size(), 1);
  EXPECT_FALSE(thread().running);

  // The first conversation was saved with the writer's message before the
  // switch; which one is open lands with the next autosave tick.
  panel->conversations().autosave();
  const LoadedConversations disk = onDisk();
  EXPECT_EQ(disk.activeId, QStringLiteral("conv-b"));
  const auto a = std::find_if(disk.conversations.begin(), disk.conversations.end(),
                              [](const AiConversation& c) { return c.id == "conv-a"; });
  ASSERT_NE(a, disk.conversations.end());
  // Index 0 is the message saved by the setup and index 1 the one just sent. value() gives an
  // empty message if the second is absent, so the check fails instead of reading out of range.
  EXPECT_EQ(a->messages.value(1).content, QStringLiteral("甲的新问题"));

  // An unknown id opens the first conversation of the list.
  panel->conversations().switchConversation(QStringLiteral("conv-gone"));
  // The first entry is read from the list rather than named, so the check does not depend on how
  // the conversations are sorted at this point.
  EXPECT_EQ(thread().activeConversationId, list.conversations.first().id);
}

TEST_F(PanelConversations, NewCopyPinAndRename) {
  // The new conversation goes to the top, so the list is now the new one, "第一段" and "第二段". The
  // index 2 used for pinning below relies on this.
  panel->conversations().newConversation();
  EXPECT_EQ(list.conversations.first().title, QStringLiteral("新对话"));
  EXPECT_EQ(thread().activeConversationId, list.conversations.first().id);
  EXPECT_TRUE(thread().messages.isEmpty());
  const QString fresh = list.conversations.first().id;
  EXPECT_TRUE(fresh.startsWith("conv-"));

  // A pinned conversation still stands below the new one until the next sort.
  panel->conversations().togglePinned(list.conversations[2]);  // 第二段
  EXPECT_EQ(titles().first(), QStringLiteral("第二段"));
  // The pinned conversation is at the top now, so the same call on the first entry takes the pin
  // off again.
  panel->conversations().togglePinned(list.conversations.first());
  EXPECT_FALSE(list.conversations.first().pinned);

  // Taken by value, because copying adds an entry to the list and a reference into it might no
  // longer be valid for the comparisons below.
  const AiConversation first = list.conversations.first();
  panel->conversations().copyConversation(first);
  EXPECT_TRUE(toasts.contains(QStringLiteral("已复制为「") + first.title + QStringLiteral("(1)」")));
  EXPECT_EQ(thread().activeConversationId, fresh);  // the copy is not opened
  const auto copy = std::find_if(list.conversations.begin(), list.conversations.end(),
                                 [&](const AiConversation& c) { return c.title == first.title + "(1)"; });
  ASSERT_NE(copy, list.conversations.end());
  // The copy has the same messages but an id of its own, so later changes and deletions can
  // address the two separately.
  EXPECT_EQ(copy->messages, first.messages);
  EXPECT_NE(copy->id, first.id);

  // The name is trimmed before it is stored. The second call trims to nothing and must leave "改名"
  // in place.
  panel->conversations().renameConversation(fresh, QStringLiteral("  改名  "));
  panel->conversations().renameConversation(fresh, QStringLiteral("   "));  // an empty answer changes nothing
  const auto renamed = std::find_if(list.conversations.begin(), list.conversations.end(),
                                    [&](const AiConversation& c) { return c.id == fresh; });
  EXPECT_EQ(renamed->title, QStringLiteral("改名"));
  // There was no call to autosave before this read, so the new conversation, the copy and the new
  // name must have reached the file through the operations themselves.
  const LoadedConversations disk = onDisk();
  EXPECT_EQ(disk.conversations.size(), list.conversations.size());
  EXPECT_TRUE(std::any_of(disk.conversations.begin(), disk.conversations.end(),
                          [](const AiConversation& c) { return c.title == "改名"; }));
}

TEST(ConversationCopyTitle, NumbersTheFirstFreeSlot) {
  // Each id is made from its title, so the entries are distinct as long as the titles are.
  const auto withTitles = [](QStringList titles) {
    QList<AiConversation> out;
    for (const QString& t : titles) out << saved("conv-" + t, t, "x", 1);
    return out;
  };
  struct Case {
    QString title;
    QStringList existing;
    QString expected;
  };
  // A trailing number is taken off before counting: "大纲(3)" becomes "大纲", whose (1) is in use, so
  // the result is (2). If nothing is left, as with "(7)", the default title is numbered instead. A
  // number inside the title, as in "第(1)章", is part of the name and stays.
  const Case cases[] = {
      {"大纲", {"大纲"}, "大纲(1)"},
      {"大纲(3)", {"大纲(3)", "大纲(1)"}, "大纲(2)"},
      {"(7)", {"(7)"}, "新对话(1)"},
      {"(7)", {"(7)", "新对话(1)"}, "新对话(2)"},
      {" 人设 (2)", {}, "人设(1)"},
      {"第(1)章", {"第(1)章"}, "第(1)章(1)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(copyTitleFor(withTitles(c.existing), c.title), c.expected) << c.title.toStdString();
}

TEST_F(PanelConversations, DeletingTheOpenConversationOpensTheFirstRemainingOne) {
  // Deleting another conversation leaves the thread alone.
  const QList<ThreadMessage> before = thread().messages;
  // Index 1 is "conv-b", which is not open, so the thread must keep its conversation and its
  // messages.
  panel->conversations().removeConversations({list.conversations[1]});
  EXPECT_EQ(thread().activeConversationId, QStringLiteral("conv-a"));
  EXPECT_EQ(thread().messages.size(), before.size());
  EXPECT_EQ(titles(), QStringList{"第一段"});

  // Deleting the only one leaves one empty conversation, active and saved.
  panel->conversations().removeConversations({list.conversations[0]});
  ASSERT_EQ(list.conversations.size(), 1);
  EXPECT_EQ(list.conversations[0].title, QStringLiteral("新对话"));
  EXPECT_EQ(thread().activeConversationId, list.conversations[0].id);
  EXPECT_TRUE(thread().messages.isEmpty());
  // The replacement conversation must be in the file as well as in memory, and be marked as the
  // active one there; otherwise a new run would start from the deleted state.
  const LoadedConversations disk = onDisk();
  ASSERT_EQ(disk.conversations.size(), 1);
  EXPECT_EQ(disk.activeId, list.conversations[0].id);
  panel->conversations().removeConversations({});  // an empty selection deletes nothing
  EXPECT_EQ(list.conversations.size(), 1);
}

TEST_F(PanelConversations, DeletingTheConversationOfARunningTurnFreesThePanel) {
  server.enqueue(slowAnswerReply(QStringLiteral("写")));
  auto turn = panel->turns().sendMessage(QStringLiteral("写点什么"));
  // Once the request has arrived at the server, the turn is truly waiting on the model, so the
  // deletion hits it midway.
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
  panel->conversations().removeConversations({list.conversations[0]});
  runTask(std::move(turn));
  EXPECT_FALSE(thread().running);
  EXPECT_EQ(thread().activeConversationId, QStringLiteral("conv-b"));
  // These are the two messages "conv-b" was saved with. A third would mean that the deleted
  // conversation's turn had written into it.
  EXPECT_EQ(thread().messages.size(), 2);
  // A second turn has to run through normally, which shows more than the running flag does:
  // nothing left over from the deleted turn blocks the next one.
  server.enqueue(answerReply(QStringLiteral("在")));
  runTask(panel->turns().sendMessage(QStringLiteral("还在吗")));
  EXPECT_EQ(thread().messages.last().content, QStringLiteral("在"));
}

TEST_F(PanelConversations, ANewConversationDuringATurnDropsTheLateResultAndFreesThePanel) {
  server.enqueue(slowAnswerReply(QStringLiteral("旧")));
  auto turn = panel->turns().sendMessage(QStringLiteral("写点什么"));
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
  panel->conversations().newConversation();
  EXPECT_TRUE(thread().running);  // a new conversation does not stop the turn
  // The held pieces go out now, so the old turn ends by itself with a complete answer while an
  // empty conversation is open. That answer must not appear in the thread, yet the end of the turn
  // must still clear the running flag.
  server.release();
  runTask(std::move(turn));
  EXPECT_TRUE(thread().messages.isEmpty());
  EXPECT_FALSE(thread().running);
}

TEST(ConversationSearch, TitlesTextAndThinkingOfAThousandConversations) {
  QList<AiConversation> all;
  for (int i = 0; i < 1000; ++i) {
    AiConversation c = saved(QStringLiteral("conv-%1").arg(i), QStringLiteral("对话 %1").arg(i),
                             QStringLiteral("第 %1 段的问题").arg(i), i);
    StoredMessage reply;
    reply.content = QStringLiteral("回答");
    // The word is placed in the thinking of one conversation and nowhere else, so finding 777
    // proves that thinking is searched.
    reply.processContent = i == 777 ? QStringLiteral("想到了 Phoenix 计划") : QStringLiteral("想");
    c.messages.append(reply);
    all << c;
  }
  // Just the title changes; the message still reads "第 10 段的问题". This is also why the last count
  // in this test has one match less.
  all[10].title = QStringLiteral("Dragon 大纲");
  // The expected numbers are positions in the list handed to the search, not conversation ids.
  struct Case {
    const char* query;
    QList<qsizetype> expected;
  };
  const Case cases[] = {
      {"phoenix", {777}},      // thinking only, any case
      {" DRAGON ", {10}},      // the title, trimmed, any case
      {"第 999 段", {999}},    // message text
      {"没有这个", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(searchConversations(all, QString::fromUtf8(c.query)), c.expected) << c.query;
  // A query that trims to nothing filters nothing, so every conversation is returned.
  EXPECT_EQ(searchConversations(all, QStringLiteral("   ")).size(), 1000);
  // 1, 1x, 1xx, less 10 which was renamed.
  EXPECT_EQ(searchConversations(all, QStringLiteral("对话 1")).size(), 1 + 10 + 100 - 1);
}

TEST_F(PanelConversations, APlainChatWithoutANovelStreamsThinkingAndAnswer) {
  auto chat = makePanel(plainChatInputs());
  AssistantThread& plain = chat->thread();
  // The list is shared with the fixture's panel and its open conversation already has a message,
  // so an empty one is opened to make the positions below predictable.
  chat->conversations().newConversation();
  // Thinking and answer arrive in one text stream, told apart by the tags alone. The session has
  // to split them into the two fields checked below.
  server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("<think>想一想</think>")), contentDelta(QStringLiteral("你好呀")),
                                 dataLine(choiceDelta(Json::object(), "stop")), "data: [DONE]\n\n"}));
  runTask(chat->turns().sendMessage(QStringLiteral("你好")));
  ASSERT_EQ(plain.messages.size(), 2);
  EXPECT_EQ(plain.messages[1].content, QStringLiteral("你好呀"));
  EXPECT_EQ(plain.messages[1].processContent, QStringLiteral("想一想"));
  EXPECT_FALSE(plain.messages[1].pending);
  EXPECT_FALSE(plain.running);
  EXPECT_FALSE(server.requests().last().json().contains("tools"));
  EXPECT_EQ(plain.statistics.modelCalls, 1);
  EXPECT_EQ(plain.statistics.firstTokenCount, 1);

  // The next plain turn sends the earlier reply with its thinking in think tags.
  server.enqueue(FakeReply::json(500, R"({"error":{"message":"boom"}})"));
  runTask(chat->turns().sendMessage(QStringLiteral("再来")));
  const QStringList sent = requestMessages(server.requests().last());
  // The first message of the request is skipped, and the comparison covers the history and the new
  // question.
  EXPECT_EQ(sent.mid(1), (QStringList{"user:你好", "assistant:<think>\n想一想\n</think>\n\n你好呀", "user:再来"}));
  EXPECT_TRUE(plain.messages.last().content.startsWith(QStringLiteral("这次回复中断了"))) << plain.messages.last().content.toStdString();
  EXPECT_FALSE(plain.running);
}

TEST_F(PanelConversations, StoppingAPlainChatEndsASilentStreamAtOnce) {
  auto chat = makePanel(plainChatInputs());
  AssistantThread& plain = chat->thread();
  chat->conversations().newConversation();
  // The stream stays open and silent after the first piece, since this test does not release the
  // server. The turn can therefore end early through the stop alone.
  server.enqueue(slowAnswerReply(QStringLiteral("开头"), QStringLiteral("后面")));
  auto turn = chat->turns().sendMessage(QStringLiteral("讲个故事"));
  ASSERT_TRUE(waitUntil([&] { return plain.messages.last().content == QStringLiteral("开头"); }));
  chat->turns().stopGeneration();
  runTask(std::move(turn));  // ends long before the minute of silence
  // What had arrived before the stop is kept as the reply, and the held piece is not added.
  EXPECT_EQ(plain.messages.last().content, QStringLiteral("开头"));
  EXPECT_FALSE(plain.messages.last().pending);
  EXPECT_FALSE(plain.running);
}

TEST_F(PanelConversations, TheDraftPickRunsThreeLanesAndKeepsTheChosenText) {
  // A handler answers every request alike, so it does not matter in which order the three lanes
  // reach the server.
  server.setHandler([](const FakeRequest&) { return answerReply(QStringLiteral("<think>构思</think>第三稿")); });
  QList<QStringList> lanePieces;
  QStringList instructions;
  AssistantSessionInputs in = inputs();
  // The lambda below captures this by reference, so clearing it later changes what the same dialog
  // returns in the second turn.
  std::optional<QString> choice = QStringLiteral("<think>构思</think>第三稿");
  in.showDraftPick = [&](QString instruction, DraftLaneFactory lanes) -> QCoro::Task<std::optional<QString>> {
    instructions << instruction;
    // The three lanes run side by side.
    std::vector<TextStream> streams;
    // All three streams are created before the first one is read. Creating each inside the reading
    // loop would run the lanes one after another.
    for (int i = 0; i < 3; ++i) streams.push_back(lanes(instruction));
    for (TextStream& s : streams) {
      QStringList pieces;
      while (auto p = co_await s.next()) pieces << *p;
      lanePieces << pieces;
    }
    co_return choice;
  };
  auto p = makePanel(in);
  AssistantThread& picks = p->thread();
  picks.memoryless = true;
  p->conversations().newConversation();
  p->thread().choices.draftPick = true;
  p->thread().choices.attachedFiles = {QStringLiteral("章节内容/第1章.md")};
  runTask(p->turns().sendMessage(QStringLiteral("写个开头")));
  EXPECT_EQ(instructions, QStringList{"写个开头"});
  ASSERT_EQ(lanePieces.size(), 3);
  EXPECT_EQ(lanePieces[0].join(""), QStringLiteral("<think>构思</think>第三稿"));
  ASSERT_EQ(picks.messages.size(), 2);
  EXPECT_EQ(picks.messages[0].content, QStringLiteral("写个开头"));  // unchanged, no material added
  // The chosen text comes back with its tags, and the session separates it into thinking and
  // answer just as it does for a streamed reply.
  EXPECT_EQ(picks.messages[1].content, QStringLiteral("第三稿"));
  EXPECT_EQ(picks.messages[1].processContent, QStringLiteral("构思"));
  // Each lane counts as a model call, but the pick as a whole does not count as a round.
  EXPECT_EQ(picks.statistics.modelCalls, 3);
  EXPECT_EQ(picks.statistics.rounds, 0);
  EXPECT_FALSE(picks.running);
  EXPECT_EQ(p->thread().choices.attachedFiles.size(), 1);  // kept for the next normal turn
  for (const FakeRequest& r : server.requests()) EXPECT_EQ(requestMessages(r).size(), 2);  // memoryless: no history

  // The dialog now returns no choice. The writer's message stays last in the thread, no reply
  // follows it, and a toast tells the writer that the pick is void.
  choice.reset();
  runTask(p->turns().sendMessage(QStringLiteral("再抽一次")));
  EXPECT_EQ(picks.messages.last().content, QStringLiteral("再抽一次"));
  EXPECT_TRUE(toasts.contains(QStringLiteral("三路都没选，这次抽卡作废。")));
}

TEST_F(PanelConversations, TheAutoSendPromptGoesOutOnceAndThePrefillWaitsInTheComposer) {
  server.enqueue(answerReply(QStringLiteral("开始吧")));
  int autoCleared = 0;
  int prefillCleared = 0;
  AssistantSessionInputs in = inputs();
  in.autoSendPrompt = QStringLiteral("按设定开一本新书");
  in.clearAutoSend = [&] { ++autoCleared; };
  in.prefillText = QStringLiteral("草稿里的话");
  in.clearPrefill = [&] { ++prefillCleared; };
  // An empty list of its own makes this session load the conversations from the file. It is
  // declared before the panel, so it outlives the session that holds a pointer to it.
  ConversationList fresh;
  in.conversationList = &fresh;
  auto p = makePanel(in);
  AssistantThread& started = p->thread();
  // The file's active conversation holds one message already.
  ASSERT_TRUE(waitUntil([&] { return started.messages.size() == 3 && !started.running; }));
  EXPECT_EQ(started.messages[1].content, QStringLiteral("按设定开一本新书"));
  EXPECT_EQ(started.messages[2].content, QStringLiteral("开始吧"));
  EXPECT_EQ(autoCleared, 1);
  EXPECT_EQ(p->thread().choices.composerText, QStringLiteral("草稿里的话"));  // put there, not sent
  EXPECT_EQ(prefillCleared, 1);

  // The same prompt handed again is not sent twice; a new one is.
  p->applyInputChanges(in);
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requests().size(), 1);
  server.enqueue(answerReply(QStringLiteral("好")));
  in.autoSendPrompt = QStringLiteral("第二个");
  p->applyInputChanges(in);
  // The three earlier messages plus the new prompt and its answer make five.
  ASSERT_TRUE(waitUntil([&] { return started.messages.size() == 5 && !started.running; }));
  EXPECT_EQ(started.messages[3].content, QStringLiteral("第二个"));
}

TEST(AssistantSessionsTest, OneSessionPerNovelForTheWholeRun) {
  TempHome home;
  AssistantSessions sessions(home.appSupport() + QStringLiteral("/ai_conversations.json"));
  // The reference is held while fifty more sessions are created, so sessions must not move in
  // memory when others are added.
  AssistantSession& first = sessions.sessionFor(QStringLiteral("p-1"), {});
  first.thread().messages.append(ThreadMessage::user(QStringLiteral("留着")));
  for (int i = 0; i < 50; ++i) sessions.sessionFor(QStringLiteral("p-%1").arg(i + 2), {});
  // Asking again for a known novel gives the same object, with the message added above still in
  // its thread; the inputs passed the second time do not replace it.
  EXPECT_EQ(&sessions.sessionFor(QStringLiteral("p-1"), {}), &first);
  EXPECT_EQ(sessions.find(QStringLiteral("p-1")), &first);
  EXPECT_EQ(first.thread().messages.size(), 1);
  // The empty id, used when no novel is open, has a session of its own that is just as stable as a
  // novel's.
  EXPECT_NE(&sessions.sessionFor(QString(), {}), &first);
  EXPECT_EQ(&sessions.sessionFor(QString(), {}), &sessions.sessionFor(QString(), {}));
  // Looking up an unknown id returns null, whereas sessionFor would create the session.
  EXPECT_EQ(sessions.find(QStringLiteral("p-99")), nullptr);
  EXPECT_EQ(sessions.store().path(), home.appSupport() + QStringLiteral("/ai_conversations.json"));
  // Every novel's session has a conversation of its own in the one list.
  QSet<QString> ids;
  for (int i = 1; i <= 51; ++i)
    ids.insert(sessions.find(QStringLiteral("p-%1").arg(i))->thread().activeConversationId.value_or(QString()));
  // The sessions run from "p-1" to "p-51". Two sharing a conversation would give fewer than 51
  // ids, and one without a conversation would add the empty string, which the next line rules out.
  EXPECT_EQ(ids.size(), 51);
  EXPECT_FALSE(ids.contains(QString()));
}

TEST_F(PanelConversations, ASecondNovelsPanelOpensAConversationOfTheLoadedList) {
  // These inputs still point at the fixture's list, which the first panel has loaded, so the
  // second panel has to start from that list.
  AssistantSessionInputs in = inputs();
  in.projectId = QStringLiteral("p-2");
  auto other = makePanel(in);
  AssistantThread& second = other->thread();
  EXPECT_EQ(second.activeConversationId, list.conversations.first().id);
  EXPECT_EQ(second.messages.size(), list.conversations.first().messages.size());

  // Opening its conversation again keeps the thread's unsaved live work.
  second.messages.append(ThreadMessage::user(QStringLiteral("还没存")));
  other->conversations().openActiveConversation();
  EXPECT_EQ(second.messages.last().content, QStringLiteral("还没存"));
}
