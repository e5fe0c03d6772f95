// Agent turns of the panel against the loopback model server: the real
// client, runner and tools, the real pending-edit store and conversation
// file in a temporary home.
#include "panel_fixture.h"
#include "log_capture.h"

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {
using PanelTurn = PanelWorld;
}  // namespace


// Each request of a turn takes the next queued reply, so this turn makes three: a read, an edit
// and the closing text. The first two become the reply's two tool exchanges and all three count as
// steps in the statistics. The edit goes to the pending store first and reaches the chapter file
// only through the accepted review.
TEST_F(PanelTurn, AnInstructionReadsAChapterStagesAnEditAndTheAcceptedReviewWritesIt) {
  server.enqueue(toolCallReply(QStringLiteral("file_read"), QStringLiteral(R"({"path":"章节内容/第1章.md"})")));
  server.enqueue(toolCallReply(QStringLiteral("file_edit"),
                               QStringLiteral(R"({"path":"章节内容/第1章.md","old_string":"正文","new_string":"雨夜的正文"})")));
  server.enqueue(answerReply(QStringLiteral("改好了，等你确认。")));
  // The blanks around the instruction check the trimming: the stored message and the conversation
  // title are both compared with the bare text below.
  panel->thread().choices.composerText = QStringLiteral("  把第一章改一下  ");
  runTask(panel->turns().sendMessage());

  EXPECT_TRUE(panel->thread().choices.composerText.isEmpty());
  ASSERT_EQ(thread().messages.size(), 2);
  EXPECT_EQ(thread().messages[0].content, QStringLiteral("把第一章改一下"));
  const ThreadMessage& reply = thread().messages[1];
  EXPECT_EQ(reply.content, QStringLiteral("改好了，等你确认。"));
  EXPECT_FALSE(reply.pending);
  EXPECT_EQ(reply.toolExchanges.size(), 2);
  EXPECT_FALSE(thread().running);

  // The review goes on after the send's task has finished. Both conditions are needed: a recorded
  // review alone does not show that the queue has finished, and the file and the toast are checked
  // right after.
  ASSERT_TRUE(waitUntil([&] { return !reviewed.isEmpty() && !thread().reviewQueue.running; }));
  ASSERT_EQ(reviewed.size(), 1);
  EXPECT_EQ(reviewed[0].relativePath, kChapter);
  EXPECT_TRUE(readAt(chapterPath()).contains("雨夜的正文"));
  EXPECT_TRUE(toasts.contains(
      QStringLiteral("已用 AI 的版本替换「第1章.md」，替换前的内容存成了版本「AI 改动确认前」，在「修改记录」里能找回。")));

  // The conversation is in the file, titled by the instruction.
  const LoadedConversations saved = AiConversationStore(store.path()).load();
  ASSERT_EQ(saved.conversations.size(), 1);
  EXPECT_EQ(saved.conversations[0].title, QStringLiteral("把第一章改一下"));
  EXPECT_EQ(saved.conversations[0].messages.size(), 2);
  EXPECT_TRUE(thread().statistics.summaryLine().startsWith(QStringLiteral("1 轮 · 3 步")));
}

TEST_F(PanelTurn, ANewFileWaitsForReviewUnlessConfirmationIsOff) {
  // Each pass writes to a path of its own, so the edit left pending by the first pass cannot be
  // mistaken for one of the second.
  for (const bool autoApply : {false, true}) {
    const QString rel = autoApply ? QStringLiteral("小说资料/直写.md") : QStringLiteral("小说资料/新设定.md");
    // With reviews not accepted, the staged edit is still in the store when findEdit looks for it,
    // and the file stays unwritten.
    acceptReviews = false;
    panel->thread().choices.autoApply = autoApply;
    server.enqueue(toolCallReply(QStringLiteral("file_write"),
                                 QStringLiteral(R"({"path":"%1","content":"新的设定"})").arg(rel)));
    server.enqueue(answerReply(QStringLiteral("写好了")));
    runTask(panel->turns().sendMessage(QStringLiteral("写一份设定")));
    const auto edit = world.s().pendingEdits.findEdit(novel, rel);
    if (autoApply) {
      EXPECT_FALSE(edit);
      EXPECT_EQ(readAt(novel + u'/' + rel), QStringLiteral("新的设定").toUtf8());
    } else {
      ASSERT_TRUE(edit);
      // A new file has no earlier text, so its before side is empty. QString compares null and
      // empty as equal, so this line does not tell the two apart.
      EXPECT_EQ(edit->before, QString());
      EXPECT_EQ(edit->after, QStringLiteral("新的设定"));
      EXPECT_EQ(readAt(novel + u'/' + rel), QByteArray("<missing>"));
    }
  }
}

// With a novel open and a channel that cannot call tools, the agent's
// fallback writes the next chapter through the one writer of chapters
// instead of saying it fell back and writing nothing.
TEST_F(PanelTurn, AChannelWithoutToolsWritesTheNextChapterTheDeterministicWay) {
  AssistantSessionInputs in = inputs();
  // Both changes are needed to reach the fallback as set up here: no tool registry, and a client
  // wrapped so that it offers no tool calls. The wrapped client still talks to the loopback
  // server, so the request can be inspected afterwards.
  in.registry = nullptr;
  in.client = std::make_shared<ToolessClient>(OpenAiCompatibleClient::create(endpoint, access, &http));
  panel = makePanel(std::move(in));
  const QString chapter = QStringLiteral("# 第2章 雨夜\n\n") + QString(2100, u'雨');
  server.enqueue(answerReply(chapter));
  panel->thread().choices.composerText = QStringLiteral("写下一章");
  runTask(panel->turns().sendMessage());
  const QString path = novel + QStringLiteral("/章节内容/第2章.md");
  ASSERT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(QString::fromUtf8(readAt(path)), chapter);
  ASSERT_EQ(thread().messages.size(), 2);
  EXPECT_TRUE(thread().messages[1].content.contains(QString(50, u'雨')));
  // The request carried the novel's chapter as context, not an empty prompt.
  const QString sent = QString::fromUtf8(server.requests().back().body);
  EXPECT_TRUE(sent.contains(QStringLiteral("第 2 章")));
}

// The fallback's context fits the window of the model the turn runs on
// (8,000 tokens for a model the catalogue does not know), and the novel's
// canon library goes into it.
TEST_F(PanelTurn, TheFallbackFitsTheModelsWindowAndCarriesTheCanon) {
  // The file is one unbroken run of 6,000 characters, so the longest run found in the prompt shows
  // how much of it was kept: 5,000 must survive in both cases, the full 6,000 only with the larger
  // window.
  writeAt(novel + QStringLiteral("/小说资料/人物库.md"), QString(6000, u'人').toUtf8());
  struct Case {
    QString modelId;
    bool whole;
  };
  // The unknown model must lose the end of the character file and the whole canon section; the
  // known one must carry both. The same flag, whole, therefore decides both comparisons below.
  for (const Case& c : {Case{QStringLiteral("test-model"), false}, Case{QStringLiteral("deepseek-chat"), true}}) {
    SCOPED_TRACE(c.modelId.toStdString());
    EndpointConfig e = endpoint;
    e.modelId = c.modelId;
    AssistantSessionInputs in = inputs();
    in.registry = nullptr;
    in.client = std::make_shared<ToolessClient>(OpenAiCompatibleClient::create(e, access, &http));
    in.canon = [](const QString& projectId) {
      CanonEntry hero;
      hero.projectId = projectId;
      hero.type = CanonEntryType::character;
      hero.name = QStringLiteral("林照");
      hero.description = QStringLiteral("使旧剑的少年");
      return QList<CanonEntry>{hero};
    };
    panel = makePanel(std::move(in));
    server.enqueue(answerReply(QStringLiteral("# 第2章 雨夜\n\n") + QString(100, u'雨')));
    runTask(panel->turns().sendMessage(QStringLiteral("写下一章")));
    // The context travels in the system message, the first of the request. back() picks the
    // request of this pass, since the server keeps those of the earlier pass too.
    const Json sent = server.requests().back().json();
    const QString system = fromStd(sent["messages"][0]["content"].get<std::string>());
    // Within 8,000 the character file, sorted first, takes it all.
    EXPECT_EQ(system.contains(QStringLiteral("## 人物\n- 林照：使旧剑的少年")), c.whole);
    EXPECT_TRUE(system.contains(QString(5000, u'人')));
    EXPECT_EQ(system.contains(QString(6000, u'人')), c.whole);
    // The fallback has just written chapter 2. Without removing it, the second pass would find
    // another chapter in the novel and no longer start from the same state as the first.
    QFile::remove(novel + QStringLiteral("/章节内容/第2章.md"));
  }
}

TEST_F(PanelTurn, LongMessagesAndASendWhileRunning) {
  // One character over the limit of 50,000. The send is refused before anything is added to the
  // thread, and the text stays in the composer so the writer can split it. Further down, exactly
  // 50,000 goes through.
  panel->thread().choices.composerText = QString(50001, u'字');
  runTask(panel->turns().sendMessage());
  // value(0) gives an empty string when there is no toast, so a missing one fails the comparison
  // instead of indexing past the end.
  EXPECT_EQ(toasts.value(0), QStringLiteral("单条消息最多 5 万字（当前 50,001 字）：请拆成两条发，或用 # 引用要改的章节让它自己去读。"));
  EXPECT_EQ(panel->thread().choices.composerText.size(), 50001);
  EXPECT_TRUE(thread().messages.isEmpty());

  server.enqueue(answerReply(QStringLiteral("收到")));
  panel->thread().choices.composerText = QString(50000, u'字');
  // The task starts running at the call and has taken the composer's text by the time it first
  // suspends. The second text must be set after this line, or the first send would take it
  // instead.
  auto first = panel->turns().sendMessage();
  panel->thread().choices.composerText = QStringLiteral("第二条");
  runTask(panel->turns().sendMessage());  // the first turn is still running
  EXPECT_EQ(panel->thread().choices.composerText, QStringLiteral("第二条"));
  runTask(std::move(first));
  ASSERT_EQ(thread().messages.size(), 2);
  EXPECT_EQ(thread().messages[0].content.size(), 50000);
  EXPECT_EQ(thread().messages[1].content, QStringLiteral("收到"));
}

TEST_F(PanelTurn, StopWhileAQuestionWaitsAnswersSkipAndEndsTheTurn) {
  server.enqueue(toolCallReply(QStringLiteral("question"), QStringLiteral(R"({"question":"主角叫什么？","options":["林舟","沈烈"]})")));
  server.enqueue(answerReply(QStringLiteral("不会到这里")));
  // The turn suspends inside the question tool, so running the task to its end here would hang.
  // The test waits for the question to show up, acts on it, and only then drives the task to
  // completion.
  auto turn = panel->turns().sendMessage(QStringLiteral("写开头"));
  ASSERT_TRUE(waitUntil([&] { return thread().questionIndex.has_value(); }));
  // Copied out of the optional, so the checks after the stop do not depend on the index still
  // being set.
  const int q = *thread().questionIndex;
  EXPECT_EQ(thread().messages[q].options, (QStringList{"林舟", "沈烈"}));
  panel->turns().stopGeneration();
  runTask(std::move(turn));
  EXPECT_TRUE(thread().messages[q].answered);
  EXPECT_EQ(thread().messages[q + 1].content, QStringLiteral("跳过"));
  EXPECT_TRUE(thread().messages[q + 1].isUser);
  EXPECT_FALSE(thread().running);
  EXPECT_FALSE(thread().questionSlot);
  // A stop is not a failure: none of the messages may carry the text that a failed step leaves in
  // the reply.
  for (const ThreadMessage& m : thread().messages) EXPECT_FALSE(m.content.contains(QStringLiteral("没做完")));
  // A second answer changes nothing.
  const qsizetype n = thread().messages.size();
  panel->turns().answerQuestion(q, QStringLiteral("林舟"));
  EXPECT_EQ(thread().messages.size(), n);
}

TEST_F(PanelTurn, AnAnsweredQuestionGoesBackToTheModelAndTheRestLandsBelow) {
  server.enqueue(toolCallReply(QStringLiteral("question"), QStringLiteral(R"({"question":"主角叫什么？"})")));
  server.enqueue(answerReply(QStringLiteral("就叫林舟。")));
  auto turn = panel->turns().sendMessage(QStringLiteral("写开头"));
  ASSERT_TRUE(waitUntil([&] { return thread().questionIndex.has_value(); }));
  panel->turns().answerQuestion(*thread().questionIndex, QStringLiteral("林舟"));
  runTask(std::move(turn));
  // The answer becomes a user message below the question, and what the model says next lands in a
  // message after it, not in the one from before the question. Hence the last two messages are the
  // answer and then the closing text.
  EXPECT_EQ(thread().messages.last().content, QStringLiteral("就叫林舟。"));
  EXPECT_EQ(thread().messages[thread().messages.size() - 2].content, QStringLiteral("林舟"));
  // dump() leaves non-ASCII characters unescaped by default, so the Chinese text can be searched
  // for directly in the serialized request.
  EXPECT_TRUE(server.requests().last().json().dump().find("用户回答：林舟") != std::string::npos);
}

TEST_F(PanelTurn, ALateResultOfAnotherConversationDoesNotLand) {
  server.enqueue(slowAnswerReply(QStringLiteral("旧对话的回答")));
  auto turn = panel->turns().sendMessage(QStringLiteral("写"));
  // The writer switches to another conversation holding one message.
  thread().activeConversationId = QStringLiteral("conv-other");
  // The new list has an empty reply at index 1, the same place the running turn's reply had. A
  // turn that found its message by index alone would write into it, so the turn has to compare the
  // conversation as well.
  thread().messages = {ThreadMessage::user(QStringLiteral("别的对话")), ThreadMessage{}};
  server.release();
  runTask(std::move(turn));
  EXPECT_EQ(thread().messages[1].content, QString());
  EXPECT_TRUE(thread().messages[1].toolSteps.isEmpty());
}

TEST_F(PanelTurn, AServerFailureEndsInTheReplyAsText) {
  FakeReply cut;
  // The stream opens normally with status 200, delivers one piece of text and then closes without
  // an end, so the failure comes after part of the answer has already arrived.
  cut.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  cut.chunk(contentDelta(QStringLiteral("写到一半"))).close();
  // The disconnect case must stay last: the check after the loop reads the last message of the
  // thread and expects the partial text of the cut stream there.
  const std::pair<const char*, FakeReply> cases[] = {
      {"HTTP 500", FakeReply::json(500, R"({"error":{"message":"boom"}})")},
      {"HTTP 429", FakeReply::json(429, R"({"error":{"message":"slow down"}})")},
      {"disconnect", cut},
  };
  for (const auto& [name, reply] : cases) {
    server.enqueue(reply);
    runTask(panel->turns().sendMessage(QStringLiteral("写")));
    const ThreadMessage& last = thread().messages.last();
    EXPECT_FALSE(last.isUser) << name;
    EXPECT_TRUE(last.content.contains(QStringLiteral("这一步没做完"))) << name << " " << last.content.toStdString();
    EXPECT_FALSE(last.pending) << name;
    EXPECT_FALSE(thread().running) << name;
  }
  // The partial text of the cut stream stays above the divider.
  EXPECT_TRUE(thread().messages.last().content.startsWith(QStringLiteral("写到一半\n\n---\n\n")));
}

TEST_F(PanelTurn, TheNextTurnCarriesTheEarlierOneWithItsToolWorkButNotInMemorylessMode) {
  server.enqueue(toolCallReply(QStringLiteral("file_read"), QStringLiteral(R"({"path":"章节内容/第1章.md"})")));
  server.enqueue(answerReply(QStringLiteral("读完了")));
  runTask(panel->turns().sendMessage(QStringLiteral("读第一章")));
  server.enqueue(answerReply(QStringLiteral("好")));
  runTask(panel->turns().sendMessage(QStringLiteral("再说说")));
  QStringList sent = requestMessages(server.requests().last());
  // The six are the system prompt, the first instruction, the assistant's tool call, the tool's
  // result, the first answer and the new instruction. The call and its result must both be
  // replayed, in this order, between the instruction and the answer they belong to.
  ASSERT_EQ(sent.size(), 6) << sent.join(" | ").toStdString();
  EXPECT_TRUE(sent[0].startsWith("system:"));
  EXPECT_EQ(sent.mid(1, 2), (QStringList{"user:读第一章", "assistant:[calls]"}));
  EXPECT_TRUE(sent[3].startsWith("tool:")) << sent[3].toStdString();
  EXPECT_EQ(sent.mid(4), (QStringList{"assistant:读完了", "user:再说说"}));

  // Memoryless mode empties what is sent, not what is kept: the third request holds just the
  // system prompt and its own instruction, while the thread grows to three turns of two messages
  // each.
  thread().memoryless = true;
  EXPECT_TRUE(panel->turns().historyWindow().isEmpty());
  EXPECT_TRUE(panel->turns().historyForModel().isEmpty());
  server.enqueue(answerReply(QStringLiteral("嗯")));
  runTask(panel->turns().sendMessage(QStringLiteral("第三条")));
  sent = requestMessages(server.requests().last());
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[1], "user:第三条");
  EXPECT_EQ(thread().messages.size(), 6);  // the thread still shows everything
}

TEST_F(PanelTurn, AttachedFilesSkillsAndTheWebNoteGoAboveTheInstructionForOneTurn) {
  // One character over the 6,000 that an attached file may contribute, so the text is cut by a
  // single character and the note with the real length and the way to read on appears.
  writeAt(novel + QStringLiteral("/小说资料/长设定.md"), QString(6001, u'设').toUtf8());
  // This text lies outside the novel and must not show up in the composed turn. The entry for its
  // path reads the same as the one for a file that does not exist.
  writeAt(world.home.home() + QStringLiteral("/外面.md"), "不该读到");
  panel->thread().choices.attachedFiles = {QStringLiteral("小说资料/长设定.md"), QStringLiteral("../../../外面.md"),
                          QStringLiteral("小说资料/没有.md")};
  panel->thread().choices.selectedSkills = {QStringLiteral("大纲"), QStringLiteral("人设")};
  panel->thread().choices.webSearch = true;
  // Composing also consumes: the attached files and the chosen skills are cleared by the call,
  // while the web search switch stays on until it is turned off. Calling it a second time
  // therefore gives a different text.
  const QString text = panel->turns().composeTurnText(QStringLiteral("写"));
  const QString expectedFile = QStringLiteral("【本轮参考资料】\n===== 小说资料/长设定.md =====\n") + QString(6000, u'设') +
                               QStringLiteral("…\n（这个文件正文约 6001 字，这里只给了前 6000 字；要读后面的，改用 file_read 并指定 start。）\n\n"
                                              "===== ../../../外面.md =====\n（读不到这个文件）\n\n"
                                              "===== 小说资料/没有.md =====\n（读不到这个文件）");
  const QString expected = expectedFile + QStringLiteral("\n\n【本轮要用的技能】大纲、人设（先用 skill_lookup 把它们的正文读出来，再动手。）\n\n"
                                                "【联网搜索已开启】需要外部/最新信息时，先用 web_search 工具查，再回答；查到的内容要标明来源与时间，查不到就直说查不到。"
                                                "\n\n---\n写");
  // Compared inside EXPECT_TRUE so that a failure prints the last 400 characters rather than two
  // texts of more than 6,000.
  EXPECT_TRUE(text == expected) << text.right(400).toStdString();
  EXPECT_TRUE(panel->thread().choices.attachedFiles.isEmpty());
  EXPECT_TRUE(panel->thread().choices.selectedSkills.isEmpty());
  EXPECT_TRUE(panel->thread().choices.webSearch);
  panel->thread().choices.webSearch = false;
  // With nothing chosen the instruction comes back unchanged, without even the divider.
  EXPECT_EQ(panel->turns().composeTurnText(QStringLiteral("写")), QStringLiteral("写"));
}

TEST_F(PanelTurn, SilenceOfTheModelEndsTheTurnAtTheIdleLimit) {
  AssistantSessionInputs in = inputs();
  in.streamIdleTimeout = 50ms;  // stands in for the 60 seconds
  auto quick = makePanel(in);
  // The checks must look at the thread of this second panel; the turn does not run on the
  // fixture's own one.
  AssistantThread& other = quick->thread();
  FakeReply silent;
  silent.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  // The connection stays open after one piece of text, so neither an end of stream nor a
  // disconnect can finish the turn. Only the idle limit is left to do it.
  silent.chunk(contentDelta(QStringLiteral("开了个头"))).hold();
  server.enqueue(silent);
  runTask(quick->turns().sendMessage(QStringLiteral("写")));
  const ThreadMessage& last = other.messages.last();
  EXPECT_TRUE(last.content.contains(QStringLiteral("这一步没做完"))) << last.content.toStdString();
  EXPECT_FALSE(last.pending);
  EXPECT_FALSE(other.running);
}

TEST_F(PanelTurn, ABlockedReviewWaitsInStepsAndResumesAfterTheOtherDialogCloses) {
  openDialogs = 1;  // another panel's review dialog is open
  // The other dialog closes during the third wait. The queue then finds the way free at its next
  // look, which gives exactly three waits of 300 ms before the single review.
  onWait = [this] {
    if (waits.size() == 3) openDialogs = 0;
  };
  server.enqueue(toolCallReply(QStringLiteral("file_edit"),
                               QStringLiteral(R"({"path":"章节内容/第1章.md","old_string":"正文","new_string":"新正文"})")));
  server.enqueue(answerReply(QStringLiteral("改好了")));
  runTask(panel->turns().sendMessage(QStringLiteral("改")));
  ASSERT_TRUE(waitUntil([&] { return reviewed.size() == 1 && !thread().reviewWaiting; }));
  EXPECT_EQ(waits.size(), 3);
  for (const auto w : waits) EXPECT_EQ(w, 300ms);
  EXPECT_EQ(reviewed[0].relativePath, kChapter);
  EXPECT_TRUE(thread().reviewQueue.paths.isEmpty());
  EXPECT_TRUE(readAt(chapterPath()).contains("新正文"));
}

TEST_F(PanelTurn, AnEmptyFinalAnswerAfterStepsIsReplacedByTheModelsShortReport) {
  server.enqueue(toolCallReply(QStringLiteral("file_read"), QStringLiteral(R"({"path":"章节内容/第1章.md"})")));
  // Requests after the queued tool call are answered here by content. The ordinary follow-up gets
  // a single blank, which must count as an empty answer; the request for a report is recognised by
  // its wording and gets the text that ends up in the reply.
  server.setHandler([](const FakeRequest& r) {
    const bool report = r.json().dump().find("你刚才为了完成用户的请求") != std::string::npos;
    return answerReply(report ? QStringLiteral("读了第一章，没有改动。") : QStringLiteral(" "));
  });
  runTask(panel->turns().sendMessage(QStringLiteral("看看第一章")));
  EXPECT_EQ(thread().messages.last().content, QStringLiteral("读了第一章，没有改动。"));
  // The report request is the last one sent. It also states that no file change awaits
  // confirmation, so the model is told as much before it sums up a turn that only read.
  const QString lastRequest = QString::fromStdString(server.requests().last().json().dump());
  EXPECT_TRUE(lastRequest.contains(QStringLiteral("（这一轮没有产生待确认的文件改动）")));
}

TEST_F(PanelTurn, TheNextChapterRunStagesTheChapterAndStartsOnlyOnce) {
  acceptReviews = false;
  server.enqueue(toolCallReply(QStringLiteral("file_write"),
                               QStringLiteral(R"({"path":"章节内容/第2章.md","content":"第二章正文"})")));
  server.enqueue(answerReply(QStringLiteral("第二章写好了")));
  // The run is already under way when the call returns, so the second start meets a running
  // thread. One round in the statistics and two messages in the thread show that it added nothing.
  auto run = panel->turns().continueNextChapter();
  runTask(panel->turns().continueNextChapter());  // a second start while running does nothing
  runTask(std::move(run));
  ASSERT_EQ(thread().messages.size(), 2);
  EXPECT_EQ(thread().messages[0].content, QStringLiteral("🤖 交给 AI 自主创作下一章"));
  EXPECT_EQ(thread().messages[1].content, QStringLiteral("第二章写好了"));
  // The thread shows a short label, while the model receives the full instruction. The two texts
  // differ, so each is checked in its own place.
  EXPECT_EQ(requestMessages(server.requests().first()).last(),
            QStringLiteral("user:请阅读小说资料中的设定与前情，续写下一章并保存到 章节内容/ 目录。"));
  const auto edit = world.s().pendingEdits.findEdit(novel, QStringLiteral("章节内容/第2章.md"));
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->after, QStringLiteral("第二章正文"));
  EXPECT_EQ(thread().statistics.rounds, 1);
  ASSERT_TRUE(waitUntil([&] { return !reviewed.isEmpty(); }));
}

TEST_F(PanelTurn, ANovelWhoseFolderCannotBeFoundRunsNothing) {
  AssistantSessionInputs in = inputs();
  in.projectRoot.clear();
  // The lambda is a coroutine and captures nothing. Captures would live in the closure and not in
  // the coroutine's frame, so adding some requires the closure to outlive the task.
  in.findProjectRoot = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  auto lost = makePanel(in);
  AssistantThread& other = lost->thread();
  // Both entry points stop before any request is made, each with its own wording: the chapter run
  // adds one message and no instruction, the send says that the turn could not bring its tools.
  runTask(lost->turns().continueNextChapter());
  ASSERT_EQ(other.messages.size(), 1);
  EXPECT_EQ(other.messages[0].content,
            QStringLiteral("读不到这本小说的目录（项目记录可能损坏）。回总览重新打开《雨夜》再试。"));
  runTask(lost->turns().sendMessage(QStringLiteral("写")));
  EXPECT_EQ(other.messages.last().content,
            QStringLiteral("读不到这本小说的目录（项目记录可能损坏），这一轮没能带上工具。回总览重新打开《雨夜》再试。"));
  EXPECT_FALSE(other.running);
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PanelTurn, WithNoPanelShowingItTheTurnRunsOnAndItsReviewWaitsForThePanel) {
  server.enqueue(toolCallReply(QStringLiteral("file_edit"),
                               QStringLiteral(R"({"path":"章节内容/第1章.md","old_string":"正文","new_string":"后台改的正文"})")));
  // The answer comes in two parts with the second held back until release(). This keeps the turn
  // running while the panel is detached; joined, the parts read 改好了.
  server.enqueue(slowAnswerReply(QStringLiteral("改"), QStringLiteral("好了")));
  LogCapture log;
  auto turn = panel->turns().sendMessage(QStringLiteral("后台改第一章"));
  panel->detachView();  // the writer went to another novel: the panel is released
  EXPECT_EQ(log.count(QStringLiteral("[ai] 面板销毁（项目 p-1） —— 注意：这一轮还在生成中")), 1) << log.lines().join(u'\n').toStdString();
  // A held reply means the second request has arrived, so the file edit was already staged with no
  // panel attached.
  ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }));
  EXPECT_TRUE(thread().running);
  server.release();
  runTask(std::move(turn));
  EXPECT_FALSE(thread().running);
  EXPECT_EQ(thread().messages.last().content, QStringLiteral("改好了"));
  const LoadedConversations disk = AiConversationStore(store.path()).load();
  ASSERT_EQ(disk.conversations.size(), 1);
  ASSERT_EQ(disk.conversations[0].messages.size(), 2);
  EXPECT_EQ(disk.conversations[0].messages[1].content, QStringLiteral("改好了"));

  // The staged edit opens no dialog over the other novel; it waits.
  QCoreApplication::processEvents();
  EXPECT_TRUE(reviewed.isEmpty());
  EXPECT_TRUE(world.s().pendingEdits.findEdit(novel, kChapter));
  panel->attachView();  // back to this novel
  ASSERT_TRUE(waitUntil([&] { return reviewed.size() == 1 && !thread().reviewQueue.running; }));
  EXPECT_TRUE(readAt(chapterPath()).contains("后台改的正文"));
  // Released again with no turn running: the plain line.
  panel->detachView();
  // The count includes the first release, whose longer line contains the same words. The note
  // about a running turn staying at one shows that the second release was logged without it.
  EXPECT_EQ(log.count(QStringLiteral("[ai] 面板销毁（项目 p-1）")), 2);
  EXPECT_EQ(log.count(QStringLiteral("这一轮还在生成中")), 1);
}

TEST_F(PanelTurn, TheEndOfTheSessionMidTurnSavesTheReplySoFar) {
  server.enqueue(slowAnswerReply(QStringLiteral("写到"), QStringLiteral("一半")));
  auto turn = panel->turns().sendMessage(QStringLiteral("写"));
  // While the turn streams, its text is found in the timeline steps of the reply. Waiting for the
  // first part makes sure there is something to save when the session ends.
  ASSERT_TRUE(waitUntil([&] {
    return std::any_of(thread().messages.last().toolSteps.begin(), thread().messages.last().toolSteps.end(),
                       [](const TimelineStep& s) { return s.text.contains(QStringLiteral("写到")); });
  }));
  panel.reset();  // the program closes
  // The server is never told to release the second part, so the task has to end because the
  // session is gone. Until a new panel exists, the checks read only the file.
  runTask(std::move(turn));
  const LoadedConversations disk = AiConversationStore(store.path()).load();
  ASSERT_EQ(disk.conversations.size(), 1);
  ASSERT_EQ(disk.conversations[0].messages.size(), 2);
  EXPECT_EQ(disk.conversations[0].messages[0].content, QStringLiteral("写"));
  EXPECT_FALSE(disk.conversations[0].messages[1].toolSteps.isEmpty());

  // A new session over the same file works at once.
  list = ConversationList{};
  panel = makePanel(inputs());
  server.enqueue(answerReply(QStringLiteral("接着写")));
  runTask(panel->turns().sendMessage(QStringLiteral("继续")));
  EXPECT_EQ(thread().messages.last().content, QStringLiteral("接着写"));
}
