// The quick-tool runner and its skill bindings, with the real client on the
// loopback relay.

#include "core/error_hooks.h"
#include "tools/blurb_tool.h"
#include "tools/idea_tool.h"
#include "tools/naming_tool.h"
#include "tools_fixture.h"

#include <QFileInfo>

using namespace pnd;
using namespace pnd::test;

// Runs quick tools through the runner and checks what reached the server, not just what was passed
// in: the messages, the limits, the temperature and the purpose header. The binding tests work on
// one shared QuickToolSkillBinding, which reads and writes a small JSON file and decides whether a
// skill's text takes the place of a tool's own prompt; the fixture resets it around each test. The
// remaining tests cover refusal on the free channel, requests that overlap, failures and stops. In
// these the client's own purpose has to come out unchanged, and a stopped request has to let go of
// its connection.
class QuickToolRunner : public ToolsTest {};

TEST_F(QuickToolRunner, EachToolSendsItsTwoMessagesBudgetTemperatureAndPurpose) {
  struct Row {
    QuickTool tool;
    QString system;
    int maxTokens;
    double temperature;
    const char* purpose;
  };
  // Each row gives both the arguments and the expected request. The last two tools get a
  // one-character prompt, since only its arrival is checked.
  const QList<Row> rows{
      {QuickTool::blurb, blurbSystemPrompt(), 2600, 0.85, "tool_blurb"},
      {QuickTool::idea, ideaSystemPrompt(), 4096, 0.95, "tool_idea"},
      {QuickTool::naming, namingSystemPrompt(), 2048, 0.7, "tool_naming"},
      {QuickTool::bookDissect, QStringLiteral("拆"), 3072, 0.6, "tool_book_dissect"},
      {QuickTool::styleDistill, QStringLiteral("蒸"), 3000, 0.4, "tool_style_distill"},
  };
  server.setHandler([](const FakeRequest&) { return FakeReply::json(200, textReply(QStringLiteral("好"))); });
  for (const Row& r : rows) {
    const QString reply = runTask(runQuickTool(r.maxTokens, r.system, r.tool, QStringLiteral("用户的话"), r.temperature));
    EXPECT_EQ(reply, QStringLiteral("好"));
    const FakeRequest& req = server.requests().last();
    const Json body = req.json();
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(systemOf(req), r.system);
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(userOf(req), QStringLiteral("用户的话"));
    EXPECT_EQ(body["pendraleth_max_output_tokens"], r.maxTokens) << r.purpose;
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), r.temperature);
    EXPECT_FALSE(body.contains("tools"));
    // The key may be absent or false, as both mean an unstreamed reply. contains() comes first
    // because a const Json must not be indexed by a key it does not have.
    EXPECT_FALSE(body.contains("stream") && body["stream"].get<bool>());
    EXPECT_EQ(req.header("x-pendraleth-purpose"), QByteArray(r.purpose));
  }
  // The name tool's request function fills in 2048 and 0.7.
  auto naming = namingRequestThroughRunner();
  runTask(naming(QStringLiteral("系统"), QStringLiteral("用户"), std::nullopt, std::nullopt, CancelToken()));
  EXPECT_EQ(server.requests().last().json()["pendraleth_max_output_tokens"], 2048);
  EXPECT_DOUBLE_EQ(server.requests().last().json()["temperature"].get<double>(), 0.7);
  // Six requests have gone out under three or more different purposes, and the client is back on
  // the one it started with.
  EXPECT_EQ(client->purpose(), QStringLiteral("chat"));
}

TEST_F(QuickToolRunner, BoundSkillReplacesPrompt) {
  writeSkill(QStringLiteral("my-style"), "---\nname: 我的简介风格\ndescription: 短句\n---\n只写短句的简介。\n");
  runTask(QuickToolSkillBinding::instance().bind(QuickTool::blurb, QStringLiteral("my-style")));
  QFile file(bindingFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The comparison is byte for byte, so the compact form and the order of the keys are part of the
  // file's format.
  EXPECT_EQ(file.readAll(), QByteArray(R"({"version":1,"tools":{"blurb":"my-style"}})"));

  server.setHandler([](const FakeRequest&) { return FakeReply::json(200, textReply(QStringLiteral("【悬念式】甲"))); });
  runTask(runQuickTool(2600, blurbSystemPrompt(), QuickTool::blurb, QStringLiteral("资料"), 0.85));
  // The call passed the built-in prompt, yet the skill's body was sent, without its front matter
  // and without the line break at its end.
  EXPECT_EQ(systemOf(server.requests().last()), QStringLiteral("只写短句的简介。"));
  // A tool without a binding still sends its own prompt.
  runTask(runQuickTool(4096, ideaSystemPrompt(), QuickTool::idea, QStringLiteral("要求"), 0.95));
  EXPECT_EQ(systemOf(server.requests().last()), ideaSystemPrompt());
}

TEST_F(QuickToolRunner, BindingsAreWrittenSortedAndUnbound) {
  auto& binding = QuickToolSkillBinding::instance();
  // No skill "a" or "b" exists in this home: bind() stores an id without asking for its folder.
  runTask(binding.bind(QuickTool::idea, QStringLiteral("b")));
  runTask(binding.bind(QuickTool::blurb, QStringLiteral(" a ")));
  auto read = [&] {
    QFile f(bindingFile());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  };
  // The tools were bound as idea, then blurb, and the file has them sorted by key; the id " a "
  // was trimmed on the way.
  EXPECT_EQ(read(), QByteArray(R"({"version":1,"tools":{"blurb":"a","idea":"b"}})"));
  runTask(binding.bind(QuickTool::blurb, std::nullopt));
  EXPECT_EQ(read(), QByteArray(R"({"version":1,"tools":{"idea":"b"}})"));
  // A blank id unbinds just as nullopt does. Removing the last binding leaves an empty object in
  // the file.
  runTask(binding.bind(QuickTool::idea, QStringLiteral("  ")));
  EXPECT_EQ(read(), QByteArray(R"({"version":1,"tools":{}})"));
}

TEST_F(QuickToolRunner, BindingFileIsReadTolerantly) {
  struct Row {
    const char* text;
    std::optional<QString> blurb;
    bool logged;
  };
  // JSON of the wrong shape and a file of spaces count as no bindings and log nothing; only text
  // that does not parse is logged. A number is taken as its digits, so 123 becomes "123", and ids
  // are trimmed.
  const QList<Row> rows{
      {"[]", std::nullopt, false},
      {R"({"version":1,"tools":["blurb"]})", std::nullopt, false},
      {R"({"tools":{"blurb":123}})", QStringLiteral("123"), false},
      {R"({"tools":{"blurb":"  "}})", std::nullopt, false},
      {"   ", std::nullopt, false},
      {"{not json", std::nullopt, true},
      {R"({"tools":{"blurb":" x ","zzz":"kept"}})", QStringLiteral("x"), false},
  };
  for (const Row& r : rows) {
    // Drops what the previous row loaded, so that the check below is of this row's file.
    QuickToolSkillBinding::instance().resetForTests();
    logs.clear();
    writeBindingFile(r.text);
    runTask(QuickToolSkillBinding::instance().ensureLoaded());
    EXPECT_EQ(QuickToolSkillBinding::instance().skillIdFor(QuickTool::blurb), r.blurb) << r.text;
    EXPECT_EQ(logs.filter(QStringLiteral("QuickToolSkillBinding: 读取失败，按没有绑定处理")).size(), r.logged ? 1 : 0)
        << r.text;
  }
  // Keys that are no tool's survive the next save.
  runTask(QuickToolSkillBinding::instance().bind(QuickTool::idea, QStringLiteral("y")));
  QFile f(bindingFile());
  f.open(QIODevice::ReadOnly);
  EXPECT_EQ(f.readAll(), QByteArray(R"({"version":1,"tools":{"blurb":"x","idea":"y","zzz":"kept"}})"));
}

TEST_F(QuickToolRunner, BoundSkillFallsBackToTheBuiltInPrompt) {
  // Three skills that give no usable prompt: a body of spaces, front matter that is never closed,
  // and a file of more than 2 MiB.
  writeSkill(QStringLiteral("blank"), "---\nname: 空\ndescription: 空\n---\n   \n");
  writeSkill(QStringLiteral("open"), "---\nname: 没收尾\n只有开头\n");
  writeSkill(QStringLiteral("big"), "---\nname: 大\ndescription: 大\n---\n" + QByteArray(2 * 1024 * 1024, 'x'));
  // This folder lies beside the skills root and holds a well-formed skill. The id "../x" would
  // reach it, so an empty result shows that the path was refused and not that the file was
  // missing.
  QDir().mkpath(home.root() + QStringLiteral("/x"));
  QFile outside(home.root() + QStringLiteral("/x/SKILL.md"));
  outside.open(QIODevice::WriteOnly);
  outside.write("---\nname: 外面\ndescription: 外面\n---\n不该读到\n");
  outside.close();
  writeSkill(QStringLiteral("naming-skill"), "---\nname: 起名\ndescription: 起名\n---\n起名的提示词\n");
  // The naming and ranking tools are bound to a skill that reads well, and still get no prompt
  // from it.
  writeBindingFile(R"({"version":1,"tools":{"blurb":"blank","idea":"../x","book-dissect":"open",)"
                   R"("style-distill":"big","naming":"naming-skill","ranking":"naming-skill"}})");
  runTask(QuickToolSkillBinding::instance().ensureLoaded());
  for (QuickTool tool : enumValues<QuickTool>())
    EXPECT_FALSE(runTask(boundSkillPrompt(tool))) << quickToolKey(tool).toStdString();
  writeBindingFile(R"({"tools":{"idea":"../../x"}})");
  QuickToolSkillBinding::instance().resetForTests();
  runTask(QuickToolSkillBinding::instance().ensureLoaded());
  EXPECT_FALSE(runTask(boundSkillPrompt(QuickTool::idea)));
}

TEST_F(QuickToolRunner, FreeChannelServesOnlyNaming) {
  // The runner asks for the provider through a function that reads this member, so setting it here
  // is enough.
  provider = kFreeChannelId;
  writeSkill(QStringLiteral("s"), "---\nname: s\ndescription: s\n---\n正文\n");
  runTask(QuickToolSkillBinding::instance().bind(QuickTool::blurb, QStringLiteral("s")));
  server.setHandler([](const FakeRequest&) { return FakeReply::json(200, textReply(QStringLiteral("林清寒｜冷"))); });
  for (QuickTool tool : {QuickTool::blurb, QuickTool::idea, QuickTool::bookDissect, QuickTool::styleDistill,
                         QuickTool::ranking}) {
    // Refused before the first wait: no skill file is read, nothing is sent.
    auto task = runQuickTool(2600, QStringLiteral("p"), tool, QStringLiteral("u"), 0.85);
    // The task has already finished without the event loop turning; its exception is kept and
    // thrown when runTask waits for it.
    EXPECT_TRUE(task.isReady());
    EXPECT_THROW(runTask(std::move(task)), FreeChannelToolRefusal);
  }
  EXPECT_TRUE(server.requests().isEmpty());
  EXPECT_EQ(runTask(runQuickTool(2048, namingSystemPrompt(), QuickTool::naming, QStringLiteral("u"))),
            QStringLiteral("林清寒｜冷"));
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(QuickToolRunner, OverlappingCallsBesideAnAgentStreamKeepTheirOwnPurpose) {
  // The two tool replies wait until released; the chat stream answers at once.
  server.setHandler([](const FakeRequest& r) {
    if (r.json().contains("stream") && r.json()["stream"].get<bool>()) return answerReply(QStringLiteral("聊"));
    FakeReply held;
    held.hold();
    const QByteArray body = textReply(QStringLiteral("好"));
    // The length is counted on the UTF-8 bytes, not on characters, or the client would misjudge
    // where the body ends.
    held.raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
             "\r\n\r\n" + body);
    return held;
  });
  // The held replies must not run into the client's own time limit while the test waits up to 5
  // seconds for them.
  access->limits.plain = std::chrono::milliseconds(10000);
  std::optional<QString> a, b;
  // The coroutines use the captures through these lambda objects, so both lambdas and the two
  // results must outlive the tasks.
  auto first = [&]() -> QCoro::Task<void> { a = co_await runQuickTool(4096, QStringLiteral("p"), QuickTool::idea, QStringLiteral("u"), 0.95); };
  auto second = [&]() -> QCoro::Task<void> { b = co_await runQuickTool(2600, QStringLiteral("p"), QuickTool::blurb, QStringLiteral("u"), 0.85); };
  auto one = first();
  auto two = second();
  // Both tools have started, but neither leaves its purpose set on the client while it waits.
  EXPECT_EQ(client->purpose(), QStringLiteral("chat"));
  // With both requests held, the chat really runs beside them, and the order of the purposes
  // checked below is fixed.
  ASSERT_TRUE(waitUntil([&] { return server.held() == 2; }, 5000));
  const StreamResult chat = drain(client->streamChat(100, hello(), {}, 0.5));
  EXPECT_EQ(chat.answer(), QStringLiteral("聊"));
  server.release();
  ASSERT_TRUE(waitUntil([&] { return a && b; }, 5000));
  QList<QByteArray> purposes;
  for (const FakeRequest& r : server.requests()) purposes << r.header("x-pendraleth-purpose");
  EXPECT_EQ(purposes, (QList<QByteArray>{"tool_idea", "tool_blurb", "chat"}));
  EXPECT_EQ(client->purpose(), QStringLiteral("chat"));
}

TEST_F(QuickToolRunner, AFailingModelLeavesThePurposeAsItWas) {
  server.setHandler([](const FakeRequest&) { return FakeReply::json(500, R"({"error":{"message":"坏了"}})"); });
  // A purpose other than the default shows that the old value is put back, not simply "chat".
  client->setPurpose(QStringLiteral("write_chapter"));
  EXPECT_ANY_THROW(runTask(runQuickTool(4096, QStringLiteral("p"), QuickTool::idea, QStringLiteral("u"), 0.95)));
  EXPECT_EQ(client->purpose(), QStringLiteral("write_chapter"));
  {
    // Scopes that end out of order end on the outside value too.
    auto outer = std::make_unique<PurposeScope>(*client, QStringLiteral("a"));
    auto inner = std::make_unique<PurposeScope>(*client, QStringLiteral("b"));
    // The scope made first ends first, while "b" still holds. When the second one ends the value
    // must be "write_chapter"; a scope that only restored what it had found would leave "a".
    outer.reset();
    EXPECT_EQ(client->purpose(), QStringLiteral("b"));
    inner.reset();
  }
  EXPECT_EQ(client->purpose(), QStringLiteral("write_chapter"));
}

// A stopped quick-tool request, 起名's included, closes its connection to a
// model whose reply never ends within a second of the stop.
TEST_F(QuickToolRunner, AStopClosesTheRequestsConnection) {
  struct Row {
    const char* tool;
    std::function<QCoro::Task<QString>(CancelToken)> ask;
  };
  const QList<Row> rows{
      {"起名",
       [](CancelToken stop) {
         return namingRequestThroughRunner()(namingSystemPrompt(), QStringLiteral("用户"), std::nullopt, std::nullopt,
                                              std::move(stop));
       }},
      {"拆书",
       [](CancelToken stop) {
         return runQuickTool(3072, QStringLiteral("拆"), QuickTool::bookDissect, QStringLiteral("章节"), 0.6,
                             std::move(stop));
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tool);
    // A new model for each row, so that its count of pieces and its closed flag start afresh.
    EndlessModel model;
    talkTo(model);
    CancelToken stop;
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
      // How the stopped request ends is of no interest here, only that it does, so the exception
      // is swallowed.
      try {
        auto asking = r.ask(stop);
        (void)co_await std::move(asking);
      } catch (...) {
      }
      done = true;
    };
    spawnGuarded(run(), QStringLiteral("test quick tool"));
    // The stop has to hit a reply that is already flowing, so a few pieces must have gone out
    // first.
    ASSERT_TRUE(waitUntil([&] { return model.pieces > 2; }));
    ASSERT_FALSE(model.closed);
    stop.cancel();
    EXPECT_TRUE(waitUntil([&] { return model.closed; }, 1000));
    // The coroutine holds references to this row's locals and must be finished before they go out
    // of scope.
    EXPECT_TRUE(waitUntil([&] { return done; }, 5000));
  }
}
