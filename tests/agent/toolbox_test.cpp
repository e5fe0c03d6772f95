// The offer, the dispatch refusals, labels, time-outs and argument rules.
#include "agent_fixture.h"

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

// Drives the agent's toolbox without a model: which tools it offers, which calls it refuses before
// a tool runs, and how it labels, times and reads a call. The helper below registers an echo
// handler for each name in the agreed order and, for a chat turn, adds the hooks that trash and
// skills depend on. Calls go through dispatch, which checks the open novel, the tool name and the
// JSON before a handler sees any arguments. Labels, time-outs and argument readers are free
// functions and need no toolbox.
std::shared_ptr<AgentToolbox> fullBox(bool chatTurn) {
  auto box = std::make_shared<AgentToolbox>();
  auto log = std::make_shared<ToolLog>();
  for (const QString& n : agentToolOrder()) registerEcho(*box, n, log);
  if (chatTurn) {
    box->confirmTrash = [](QString) -> QCoro::Task<bool> { co_return true; };
    // Both skill hooks find nothing, yet the skill tools are still offered: the offer depends on a
    // hook being set, not on what it returns.
    box->lookupSkillText = [](QString) { return std::optional<QString>(); };
    box->readSkillReference = [](QString, QString) { return std::optional<QString>(); };
  }
  return box;
}

QStringList names(const QList<ToolDefinition>& defs) {
  QStringList out;
  for (const auto& d : defs) out << d.name;
  return out;
}

TEST(Offer, FollowsTheSetUp) {
  auto chat = fullBox(true);
  EXPECT_EQ(names(chat->toolDefinitions()), agentToolOrder());
  auto next = fullBox(false);
  const auto defs = next->toolDefinitions();
  // No skill tools, and no trash: without the writer's dialog a model's
  // own "confirmed" would be the only consent.
  EXPECT_EQ(defs.size(), 13);
  EXPECT_FALSE(names(defs).contains(QStringLiteral("skill_lookup")));
  EXPECT_FALSE(names(defs).contains(QStringLiteral("file_trash")));
  // With false as second argument the definition is the variant for a turn without a dialog: the
  // model has to pass "confirmed", and the description tells it to ask the user first.
  const auto askFirst = builtInToolDefinition(QStringLiteral("file_trash"), false);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(askFirst->parameters["required"], (Json{"path", "confirmed"}));
  EXPECT_TRUE(askFirst->description.contains(QStringLiteral("必须先问用户")));
  // The flag is set on a box that is already filled, so the offer has to be worked out on each
  // call. The question tool drops out along with the file tools.
  chat->noNovelOpen = true;
  EXPECT_EQ(names(chat->toolDefinitions()),
            (QStringList{"skill_lookup", "skill_read_file", "web_search", "web_fetch", "novel_ranking"}));
  // Schemas as the model receives them.
  const Json listDir = toolRequestJson(*builtInToolDefinition(QStringLiteral("list_dir")));
  EXPECT_EQ(dumpJson(listDir["function"]["parameters"]),
            QByteArray(R"({"type":"object","properties":{"path":{"type":"string","description":"相对项目根目录的路径，默认根目录"}}})"));
  const Json read = builtInToolDefinition(QStringLiteral("file_read"))->parameters;
  EXPECT_EQ(dumpJson(read["properties"]["mode"]),
            QByteArray(R"({"type":"string","enum":["read","list"],"description":"读取文件或列目录，默认 read"})"));
  const Json q = builtInToolDefinition(QStringLiteral("question"))->parameters;
  // 42 is the exact byte length of the expected prefix, and the two must change together.
  EXPECT_EQ(dumpJson(q["properties"]["options"]).left(42), QByteArray(R"({"type":"array","items":{"type":"string"},)"));
}

TEST(Offer, ARegisteredToolFromElsewhereIsOfferedAndLabelled) {
  AgentToolbox box;
  // The three empty fields are description, schema and label. An empty description is filled from
  // the built-in definition of the same name, as checked below.
  box.registerTool({QStringLiteral("web_search"), {}, {}, {},
                    [](const AgentToolbox& b, const ToolCall&, const Json& a) -> QCoro::Task<ToolResult> {
                      // The handler gets the toolbox as a parameter and reads the switch when
                      // called. That is why turning it on after registration still yields 开.
                      co_return ToolResult{textArgument(a, "query") + (b.webSearchEnabled ? "开" : "关"), false, {}};
                    }});
  Json schema = Json{{"type", "object"}, {"properties", Json::object()}};
  box.registerTool({QStringLiteral("novel_extra"), QStringLiteral("额外工具"), schema, QStringLiteral("看看 {arg}"),
                    [](const AgentToolbox&, const ToolCall&, const Json&) -> QCoro::Task<ToolResult> {
                      co_return ToolResult{QStringLiteral("额外"), false, {}};
                    }});
  EXPECT_EQ(names(box.toolDefinitions()), (QStringList{"web_search", "novel_extra"}));
  EXPECT_EQ(box.toolDefinitions()[0].description, builtInToolDefinition(QStringLiteral("web_search"))->description);
  // {arg} is replaced by the call's subject, here the query, so 看看 {arg} becomes 看看 都市.
  EXPECT_EQ(box.toolCallLabel(call("1", "novel_extra", R"({"query":"都市"})")), QStringLiteral("看看 都市"));
  box.webSearchEnabled = true;
  EXPECT_EQ(runTask(box.dispatch(call("1", "web_search", R"({"query":"榜单"})"))).text, QStringLiteral("榜单开"));
}

TEST(Dispatch, RefusalsComeBeforeTheTool) {
  auto box = fullBox(true);
  struct Case {
    bool noNovel;
    ToolCall call;
    QString text;
    QString display;
  };
  // An empty text means that only the display line is compared. The third case ends in the middle
  // of a JSON string and is reported as cut off. The fourth differs from a real tool only in its
  // capitals, so names are matched case-sensitively.
  const QList<Case> cases{
      {true, call("1", "file_read", "{}"), QStringLiteral("当前没有打开小说，file_read 这类需要项目文件的工具用不了。扫榜 / 联网 / 技能这些只读工具可以正常用。"),
       QStringLiteral("工具未装配 file_read")},
      {true, call("1", "question", "{}"), {}, QStringLiteral("工具未装配 question")},
      {false, call("1", "file_write", R"({"path":"a.md","content":"半)"), {}, QStringLiteral("参数被截断 file_write")},
      {false, call("1", "File_Read", "{}"), QStringLiteral("未知工具：File_Read"), QStringLiteral("未知工具 File_Read")},
  };
  for (const Case& c : cases) {
    // One box serves all cases, so the flag has to be set for each of them.
    box->noNovelOpen = c.noNovel;
    const ToolResult r = runTask(box->dispatch(c.call));
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.display, c.display);
    if (!c.text.isEmpty()) {
      EXPECT_EQ(r.text, c.text);
    }
  }
  // Set explicitly so that the check below does not depend on which case comes last in the table.
  box->noNovelOpen = false;
  EXPECT_FALSE(runTask(box->dispatch(call("1", "file_read", ""))).isError);  // empty arguments are no object: {}
}

TEST(Dispatch, ListDirReceivesOnlyItsPath) {
  AgentToolbox box;
  box.registerTool({QStringLiteral("list_dir"), {}, {}, {},
                    [](const AgentToolbox&, const ToolCall&, const Json& a) -> QCoro::Task<ToolResult> {
                      // Returning the arguments as text shows exactly what got through dispatch:
                      // "x" is dropped before the handler runs.
                      co_return ToolResult{fromStd(a.dump()), false, {}};
                    }});
  EXPECT_EQ(runTask(box.dispatch(call("1", "list_dir", R"({"path":"章节内容","x":1})"))).text,
            QStringLiteral(R"({"path":"章节内容"})"));
}

TEST(Labels, SubjectsAndCuts) {
  // Five characters over the limit: the label keeps 40 and adds an ellipsis.
  const QString q45 = QString(45, u'搜');
  struct Case {
    ToolCall call;
    QString label;
  };
  // The subject is trimmed, and a path of blanks counts as absent, so the query takes its place.
  // Calls with only from and to have no subject and show the bare name. The question tool shows a
  // fixed label and leaves its question out.
  for (const Case& c : QList<Case>{
           {call("1", "file_read", R"({"path":"  小说资料/人物库.md "})"), QStringLiteral("读取 小说资料/人物库.md")},
           {call("1", "file_search", QStringLiteral(R"({"query":"%1"})").arg(q45)),
            QStringLiteral("搜索「") + QString(40, u'搜') + QStringLiteral("…」")},
           {call("1", "read_chapters", R"({"from":1,"to":3})"), QStringLiteral("read_chapters")},
           {call("1", "file_rename", R"({"from":"a","to":"b"})"), QStringLiteral("file_rename")},
           {call("1", "file_trash", R"({"path":"第1章.md"})"), QStringLiteral("file_trash 第1章.md")},
           {call("1", "question", R"({"question":"哪个"})"), QStringLiteral("向你提问")},
           {call("1", "file_read", R"({"path":"  ","query":"次选"})"), QStringLiteral("读取 次选")},
           {call("1", "novel_ranking", R"({"endpoint":"top"})"), QStringLiteral("查榜单 top")},
       })
    EXPECT_EQ(toolCallLabel(c.call), c.label);
}

TEST(Timeouts, ByTool) {
  // An empty result means no limit. Both tools wait for the writer, and a time-out would cut off
  // someone still deciding.
  EXPECT_FALSE(toolTimeout(QStringLiteral("question")));
  EXPECT_FALSE(toolTimeout(QStringLiteral("file_trash")));
  EXPECT_EQ(toolTimeout(QStringLiteral("web_fetch")), 20000ms);
  EXPECT_EQ(toolTimeout(QStringLiteral("novel_ranking")), 20000ms);
  EXPECT_EQ(toolTimeout(QStringLiteral("file_read")), 10000ms);
  // A name that is not known gets the same 10 seconds as an ordinary file tool.
  EXPECT_EQ(toolTimeout(QStringLiteral("no_such")), 10000ms);
}

TEST(Arguments, CommonRules) {
  const Json a = Json::parse(R"({"s":"文","n":3.9,"m":-2.7,"b":true,"t":"true","l":["a","b"],"bad":5})");
  EXPECT_EQ(textArgument(a, "s"), QStringLiteral("文"));
  EXPECT_EQ(textArgument(a, "missing"), QString());
  // Fractions are cut toward zero: 3.9 gives 3 and -2.7 gives -2, where rounding down would give
  // -3.
  EXPECT_EQ(integerArgument(a, "n", 0), 3);
  EXPECT_EQ(integerArgument(a, "m", 0), -2);
  EXPECT_EQ(integerArgument(a, "missing", 7), 7);
  EXPECT_TRUE(booleanArgument(a, "b", false));
  // A value of the wrong type throws; the fallback is only for a missing key. The string "true" is
  // no boolean here, while isJsonTrue answers false for it without throwing.
  EXPECT_THROW(booleanArgument(a, "t", false), std::invalid_argument);
  EXPECT_TRUE(isJsonTrue(a, "b"));
  EXPECT_FALSE(isJsonTrue(a, "t"));
  EXPECT_THROW(textArgument(a, "bad"), std::invalid_argument);
  EXPECT_THROW(integerArgument(a, "s", 0), std::invalid_argument);
  EXPECT_EQ(textListArgument(a, "l"), (QStringList{"a", "b"}));
  // A single string is not wrapped into a list of one.
  EXPECT_THROW(textListArgument(a, "s"), std::invalid_argument);
}

}  // namespace
