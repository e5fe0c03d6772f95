// A world line on its way into a novel, below the screens: the dialogue
// files and the prompts against golden files, the newest round, the state
// lines, the proposed title, the novel actions and the binding as stored in
// world_chat.json, and the dialogue file kept inside its novel folder.
#include "projects/store/project.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "world/world_chat_controller.h"
#include "world/world_novel_actions.h"
#include "world/world_novel_texts.h"
#include "world/world_prefs.h"
#include "world/world_turn.h"
#include "world_fixture.h"
#include "manuscript_rig.h"
#include "store_world.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// The line of the golden files: a stopped, blank newest reply after the
// second player message; thinking, a module without a title and a blank
// module; a state with a real, a list, a blank text and a map.
const QByteArray kNovelFixtureChat =
    R"({"version":1,"currentLineId":"wc-line-1","lines":[{"id":"wc-line-1","cardId":"card-7","cardName":" 长安夜 ","title":"夜行",)"
    R"("character":{},"messages":[)"
    R"({"role":"player","content":"进城","createdAt":"2026-03-01T08:01:00.000Z"},)"
    R"({"role":"narrator","content":"  夜雨落在长安。\n","thinking":"先写雨。","statusBars":[{"title":"📊 状态","body":"- 钱 3 贯"},)"
    R"({"title":"","body":"无名模块"},{"title":"  ","body":"  "}],)"
    R"("statePatch":{"money":3,"hp":80.0,"items":["铜钱","书箱"],"mood":"  ","flags":{"night":true}},"createdAt":"2026-03-01T08:02:00.000Z"},)"
    R"({"role":"player","content":"去西市","createdAt":"2026-03-01T08:03:00.000Z"},)"
    R"({"role":"narrator","content":"","thinking":"想","stopped":true,"createdAt":"2026-03-01T08:04:00.000Z"}],)"
    R"("createdAt":"2026-03-01T08:00:00.000Z","updatedAt":"2026-03-01T08:04:00.000Z"},)"
    R"({"id":"wc-line-2","cardId":"card-9","cardName":"塞北","title":"","character":{},"messages":[)"
    R"({"role":"player","content":"开始","createdAt":"2026-02-01T08:01:00.000Z"}],)"
    R"("bookRef":"proj-old","createdAt":"2026-02-01T08:00:00.000Z","updatedAt":"2026-02-01T08:00:00.000Z"}],"saves":[]})";

// Builds a message from UTF-8 literals with nothing but role and content set, enough for the rules
// that go by order, role and blank text.
WorldMessage novelMsg(const char* role, const char* content) {
  WorldMessage m;
  m.role = QString::fromUtf8(role);
  m.content = QString::fromUtf8(content);
  return m;
}

// Runs a real controller on a chat file in a temporary home, so a test can compare what is in
// memory with what reached the disk.
class WorldNovel : public ::testing::Test {
 protected:
  // The chat file is put in place before the controller is made, since the tests use its current
  // line straight away without a separate load call. The prefs are loaded first for the same
  // reason.
  void SetUp() override {
    home.writeFile(QDir(home.home()).relativeFilePath(home.appSupport() + QStringLiteral("/world_chat.json")), kNovelFixtureChat);
    const QString data = home.documents() + QStringLiteral("/pendraleth_data");
    prefs = std::make_unique<WorldPrefs>([data](QString*) { return std::optional<QString>(data); });
    runTask(prefs->ensureLoaded());
    controller = std::make_unique<WorldChatController>(prefs.get(), WorldChatFile::inFolder(home.appSupport()),
                                                       WorldChatController::Services{});
  }
  // Waits for pending saves before reading; otherwise a test could see the file as it was before
  // its last change.
  Json fileJson() const {
    controller->waitForPersist();
    return *parseJson(readBytes(home.appSupport() + QStringLiteral("/world_chat.json")));
  }
  // Needs a current line, which the fixture provides as wc-line-1. The reference follows the
  // controller's own data, so copy any value that must be compared after a change.
  const WorldLine& line() const { return *controller->currentLine(); }

  // The order of the members matters: they are destroyed from the last to the first, so the
  // controller goes before the prefs it points to, and the folder goes last.
  TempHome home;
  std::unique_ptr<WorldPrefs> prefs;
  std::unique_ptr<WorldChatController> controller;
};

}  // namespace

// Compares the two dialogue files and the two prompts built from one line, so that the counts in
// the prompts match the messages written to the files.
TEST_F(WorldNovel, DialogueFilesAndPromptsMatchTheGoldenFiles) {
  const Json state = controller->currentState();
  EXPECT_EQ(buildWorldDialogueMarkdown(line().cardName, line().messages, state, line().title, true),
            goldenFile(QStringLiteral("dialogue_full.md")));
  // The newest reply is blank, so the round steps back to the first exchange: 进城 and the reply to
  // it, two messages out of four.
  const QList<WorldMessage> round = latestRound(line().messages);
  EXPECT_EQ(buildWorldDialogueMarkdown(line().cardName, round, state, line().title, false),
            goldenFile(QStringLiteral("dialogue_latest.md")));
  EXPECT_EQ(buildContinuePrompt(line().cardName, line().title, QStringLiteral("小说资料/世界模拟·最新对话.md"),
                                QStringLiteral(" 长安夜话 "), round.size()),
            goldenFile(QStringLiteral("prompt_continue.txt")));
  // The full file takes all four messages, including the blank reply, and that is the count the
  // prompt is given.
  EXPECT_EQ(buildMakeNovelPrompt(line().cardName, line().title, QStringLiteral("小说资料/世界模拟·完整对话.md"),
                                 line().messages.size(), QStringLiteral("长安夜话"), QStringLiteral("  多写对话，少写景\n")),
            goldenFile(QStringLiteral("prompt_make_novel.txt")));
}

// Text supplied by the player can look like a placeholder. The card name {line} must come out as
// typed and not be filled with the title.
TEST(WorldNovelTexts, PromptFallbacksAndMarksInNamesStayAsTyped) {
  const QString cont = buildContinuePrompt(QStringLiteral("{line}"), QString(), QStringLiteral("p.md"), QString(), 0);
  EXPECT_TRUE(cont.startsWith(QStringLiteral("你现在要接着这本书往下写**新的章节**。\n")));
  EXPECT_TRUE(cont.contains(QStringLiteral("（世界卡《{line}》，\n世界线《未命名世界线》）")));
  // A count of zero is worded as 这一轮 here, and as 全部 in the other prompt, instead of printing a 0.
  EXPECT_TRUE(cont.contains(QStringLiteral("**最新推演出来的一轮**（这一轮，一字未改")));
  EXPECT_TRUE(cont.endsWith(QStringLiteral("每章讲了什么）。\n")));
  // Wishes made of blanks count as none, so the prompt states a default in their place.
  const QString make = buildMakeNovelPrompt(QString(), QString(), QStringLiteral("p.md"), 0, QString(), QStringLiteral(" \n "));
  EXPECT_TRUE(make.contains(QStringLiteral("世界卡《未命名》")));
  EXPECT_TRUE(make.contains(QStringLiteral("**全部对话原文**（全部，一字未改")));
  EXPECT_TRUE(make.contains(QStringLiteral("照这个来）：\n（我这次没写特别的要求：你按这条世界线本来的气质来定风格与视角。）\n")));
}

// The search runs back from the end to a reply with text, then takes the message just before it if
// that is the player's.
TEST(WorldNovelTexts, TheNewestRoundIsTheLastReplyWithTextAndThePlayerBeforeIt) {
  // In the row with two replies, 乙 is preceded by 甲 and not by the player, so it stands alone. In
  // the row with a waiting player, 二 has no answer yet and is left out.
  struct Case {
    const char* name;
    QList<WorldMessage> messages;
    QStringList expected;  // contents
  } cases[] = {
      {"empty", {}, {}},
      {"only the player", {novelMsg("player", "开始")}, {}},
      {"a reply without a player before it", {novelMsg("narrator", "开场白")}, {"开场白"}},
      {"a blank newest reply", {novelMsg("player", "一"), novelMsg("narrator", "甲"), novelMsg("player", "二"), novelMsg("narrator", " \n ")}, {"一", "甲"}},
      {"a player waiting", {novelMsg("player", "一"), novelMsg("narrator", "甲"), novelMsg("player", "二")}, {"一", "甲"}},
      {"two replies in a row", {novelMsg("player", "一"), novelMsg("narrator", "甲"), novelMsg("narrator", "乙")}, {"乙"}},
  };
  for (const Case& c : cases) {
    QStringList got;
    // Only the contents are compared, in order; the role follows from the text in each row.
    for (const WorldMessage& m : latestRound(c.messages)) got << m.content;
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // A round of one reply counts as 1 条（玩家 0 条 / 旁白 1 条）.
  const QString one = buildWorldDialogueMarkdown(QString(), latestRound({novelMsg("narrator", "开场白")}), Json::object(), QString(), false);
  EXPECT_TRUE(one.contains(QStringLiteral("共 1 条（玩家 0 条 / 旁白 1 条）。"))) << one.toStdString();
  EXPECT_TRUE(one.contains(QStringLiteral("> 世界线：《未命名世界线》；世界卡：《未命名》。")));
  EXPECT_FALSE(one.contains(QStringLiteral("---\n\n## ")));
  EXPECT_TRUE(one.endsWith(QStringLiteral("开场白\n")));
}

// The state is free-form JSON, so each kind of value needs its own way of being written; entries
// without content are left out rather than shown empty.
TEST(WorldNovelTexts, StateLinesSkipNullAndBlankAndWriteEachKindOfValue) {
  const Json state = *parseJson(QByteArray(
      R"({"a":null,"b":" ","c":"文字","d":12,"e":12.0,"f":0.5,"g":false,"h":[1,"x",[2]],"i":{"k":"v","n":{"m":1}},"j":-3})"));
  // 12 and 12.0 stay different because integers and reals are kept apart. Lists and maps are
  // written with their brackets, but the strings inside have no quotes.
  EXPECT_EQ(worldStateLines(state), QStringLiteral("- c：文字\n- d：12\n- e：12.0\n- f：0.5\n- g：false\n- h：[1, x, [2]]\n"
                                                   "- i：{k: v, n: {m: 1}}\n- j：-3"));
  EXPECT_EQ(worldStateLines(*parseJson(QByteArray(R"({"a":null,"b":"\u3000"})"))), QString());
}

// The title is proposed as a folder name, so it has to be free of characters that file systems
// refuse.
TEST(WorldNovelTexts, TheProposedTitleIsAFileNameWithTheMinute) {
  // A fixed time, passed in instead of read from the clock. The hour and minute are joined with a
  // dash because a colon isn't allowed in the name.
  const QDateTime at(QDate(2026, 3, 7), QTime(21, 5));
  WorldLine line;
  line.title = QStringLiteral(" 上/下:篇 ");
  line.cardName = QStringLiteral("长安夜");
  EXPECT_EQ(defaultWorldNovelTitle(line, at), QStringLiteral("上_下_篇 · 03-07 21-05"));
  line.title = QStringLiteral("  ");
  // The fallback goes from the line's title to the card's name, and from there to a fixed word.
  EXPECT_EQ(defaultWorldNovelTitle(line, at), QStringLiteral("长安夜 · 03-07 21-05"));
  line.cardName.clear();
  EXPECT_EQ(defaultWorldNovelTitle(line, at), QStringLiteral("世界模拟 · 03-07 21-05"));
  EXPECT_TRUE(hasForbiddenNameCharacters(QStringLiteral("a|b")));
  // The check looks at single characters and nothing else: two dots pass, so it doesn't replace a
  // check on where a path leads.
  EXPECT_FALSE(hasForbiddenNameCharacters(QStringLiteral("..")));
}

// Follows the list of actions as the open novel, the binding, the line's content and the busy flag
// change one after another.
TEST_F(WorldNovel, TheNovelActionsFollowTheLineTheOpenNovelAndTheBusyFlags) {
  // An unknown id yields a default item instead of a failure, which is why the list of ids is
  // checked as well.
  auto byId = [](const QList<WorldActionItem>& items, const QString& id) {
    for (const WorldActionItem& i : items)
      if (i.id == id) return i;
    return WorldActionItem{};
  };
  auto ids = [](const QList<WorldActionItem>& items) {
    QStringList out;
    for (const WorldActionItem& i : items) out << i.id;
    return out;
  };
  // No novel is open and the line isn't bound. A new novel can be made from the line's text, but a
  // chapter has no book to go into.
  WorldNovelActionState none;
  QList<WorldActionItem> items = worldNovelActions(none, *controller);
  EXPECT_EQ(ids(items), (QStringList{"novel-from-world", "chapter-from-dialogue", "bind-novel"}));
  EXPECT_TRUE(byId(items, QStringLiteral("novel-from-world")).enabled);
  EXPECT_TRUE(byId(items, QStringLiteral("novel-from-world")).emphasised);
  EXPECT_FALSE(byId(items, QStringLiteral("chapter-from-dialogue")).enabled);
  EXPECT_EQ(byId(items, QStringLiteral("chapter-from-dialogue")).disabledReason,
            QStringLiteral("「续写」要落进一本书里：先打开一本书，或先把这条世界线绑定到一本书上。"));
  EXPECT_EQ(byId(items, QStringLiteral("bind-novel")).label, QStringLiteral("绑定"));

  // An open novel is enough to allow the chapter, even though the line itself is still unbound.
  WorldNovelActionState open;
  open.novels.openId = QStringLiteral("proj-1");
  open.novels.openName = QStringLiteral("雾城");
  EXPECT_TRUE(byId(worldNovelActions(open, *controller), QStringLiteral("chapter-from-dialogue")).enabled);
  // While a novel is being made every action is off, binding included, whatever else would allow
  // it.
  open.makingNovel = true;
  for (const WorldActionItem& i : worldNovelActions(open, *controller)) EXPECT_FALSE(i.enabled) << i.id.toStdString();

  // The other line: bound, only the opening player message.
  ASSERT_TRUE(controller->openLine(QStringLiteral("wc-line-2")));
  // This line has a binding, which adds the fourth action, but no reply from the narrator. The
  // missing content therefore decides, and both writing actions give that reason.
  WorldNovelActionState tabs;
  // Knows the name of one novel and answers with an empty name for others, as for a novel without
  // a tab.
  tabs.novels.tabNameById = [](const QString& id) { return id == u"proj-old" ? QStringLiteral("旧书") : QString(); };
  items = worldNovelActions(tabs, *controller);
  EXPECT_EQ(ids(items), (QStringList{"novel-from-world", "chapter-from-dialogue", "bind-novel", "unbind-novel"}));
  for (const char* id : {"novel-from-world", "chapter-from-dialogue"}) {
    EXPECT_FALSE(byId(items, QString::fromLatin1(id)).enabled) << id;
    EXPECT_EQ(byId(items, QString::fromLatin1(id)).disabledReason, kWorldNoContentReason) << id;
  }
  EXPECT_TRUE(byId(items, QStringLiteral("bind-novel")).enabled);
  EXPECT_EQ(byId(items, QStringLiteral("bind-novel")).label, QStringLiteral("已绑定《旧书》· 改绑"));
  // The state called none has no lookup for names, so the label says that a novel is bound without
  // naming it.
  EXPECT_EQ(byId(worldNovelActions(none, *controller), QStringLiteral("bind-novel")).label, QStringLiteral("已绑定小说 · 改绑"));
}

// Checks the binding in memory and in the file after each change, since either could be right
// while the other is stale.
TEST_F(WorldNovel, ABindingIsStoredTrimmedAndABlankOneUnbinds) {
  // Taken as a copy: line() refers to the live data, and its updatedAt moves with the change
  // below.
  const MicroTime before = line().updatedAt;
  // Both arguments carry spaces: the id must still find its line, and the reference is stored
  // without them.
  EXPECT_TRUE(controller->setBookRef(QStringLiteral(" wc-line-1 "), QStringLiteral("  proj-9 ")));
  EXPECT_EQ(line().bookRef, QStringLiteral("proj-9"));
  EXPECT_GT(line().updatedAt.micros(), before.micros());
  EXPECT_EQ(fileJson()["lines"][0]["bookRef"], "proj-9");
  // The messages stay as they were.
  EXPECT_EQ(fileJson()["lines"][0]["messages"].size(), 4u);
  EXPECT_TRUE(controller->setBookRef(QStringLiteral("wc-line-1"), QStringLiteral(" ")));
  EXPECT_FALSE(line().bookRef.has_value());
  // Unbinding removes the key altogether; it isn't left behind as null or as an empty text.
  EXPECT_FALSE(fileJson()["lines"][0].contains("bookRef"));
  // This line isn't the current one, so the binding has to be found by id and not through the open
  // line.
  EXPECT_TRUE(controller->setBookRef(QStringLiteral("wc-line-2"), std::nullopt));
  EXPECT_FALSE(fileJson()["lines"][1].contains("bookRef"));
  // An id that is unknown or blank changes nothing and returns false.
  EXPECT_FALSE(controller->setBookRef(QStringLiteral("wc-gone"), QStringLiteral("proj-9")));
  EXPECT_FALSE(controller->setBookRef(QStringLiteral("  "), QStringLiteral("proj-9")));
}

// Writes the dialogue file through the same store as the manuscripts, so replaced text is kept as
// a version and a target outside the novel folder is refused.
TEST(WorldNovelFiles, TheDialogueFileGoesThroughTheDoorInsideTheNovelAndNeverThroughALinkOut) {
  StoreWorld world;
  // The rig works on the store's own documents and files, so the world must be declared first and
  // outlive it.
  ManuscriptRig door{&world.s().documents, world.s().files};
  Project novel;
  novel.name = QStringLiteral("雾城");
  novel.directoryPath = world.makeNovel(novel.name, QStringLiteral("p-fog"), {});
  auto first = runTask(writeNovelMaterialFile(door.land(), QStringLiteral("一\n"), kWorldLatestDialogueFile, novel));
  ASSERT_TRUE(first.isSuccess()) << first.errorOrNull()->message().toStdString();
  // The result is relative to the novel folder. The prompts name the file in this form, and the
  // version list below is looked up by it.
  EXPECT_EQ(first.value(), QStringLiteral("小说资料/世界模拟·最新对话.md"));
  ASSERT_TRUE(runTask(writeNovelMaterialFile(door.land(), QStringLiteral("二\n"), kWorldLatestDialogueFile, novel)).isSuccess());
  const QString file = novel.directoryPath + QStringLiteral("/小说资料/世界模拟·最新对话.md");
  EXPECT_EQ(readBytes(file), QByteArray("二\n"));
  // The replaced text is a version the writer restores from, no copy beside the file.
  EXPECT_FALSE(QFile::exists(file + QStringLiteral(".bak")));
  // Two writes give one version, because the first had no earlier text to keep.
  const QList<DocumentVersion> versions = door.versions->list(first.value(), novel.directoryPath);
  ASSERT_EQ(versions.size(), 1);
  EXPECT_EQ(versions[0].summary, QString::fromUtf16(kBeforeWorldMaterialReason));
  EXPECT_EQ(door.versions->readVersion(first.value(), novel.directoryPath, versions[0].id), QStringLiteral("一\n"));

  // 小说资料 as a link to a folder outside the novel: nothing is written there.
  Project linked = novel;
  // The name stays 雾城 and only the folder differs, which is why the failure text at the end still
  // names that book.
  linked.directoryPath = world.novel(QStringLiteral("链书"));
  const QString outside = world.home.documents() + QStringLiteral("/outside");
  ASSERT_TRUE(QDir().mkpath(linked.directoryPath));
  ASSERT_TRUE(QDir().mkpath(outside));
  ASSERT_TRUE(QFile::link(outside, linked.directoryPath + QStringLiteral("/小说资料")));
  // The path itself looks as if it lay inside the novel; only following the link shows that it
  // leads out.
  const auto refused = runTask(writeNovelMaterialFile(door.land(), QStringLiteral("三\n"), kWorldFullDialogueFile, linked));
  ASSERT_FALSE(refused.isSuccess());
  // Hidden files are listed as well, so a temporary file left outside would also be noticed.
  EXPECT_TRUE(QDir(outside).entryList(QDir::Files | QDir::Hidden).isEmpty());
  // Two steps up from 小说资料 leave the novel folder, so a plain path has to be refused as well,
  // without any link.
  const auto climbing =
      runTask(writeNovelMaterialFile(door.land(), QStringLiteral("四\n"), QStringLiteral("../../x.md"), novel));
  EXPECT_FALSE(climbing.isSuccess());
  EXPECT_FALSE(QFile::exists(world.worksRoot + QStringLiteral("/x.md")));

  // writeFullDialogue turns the refusal into the writer's text.
  WorldLine line;
  line.title = QStringLiteral("夜行");
  // The result is empty on success and holds a message on failure, so having a value here means
  // that the write was refused.
  const std::optional<QString> failure = runTask(writeFullDialogue(door.land(), linked, Json::object(), line));
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->startsWith(QStringLiteral("这条世界线的对话没能写进《雾城》里：")));
  EXPECT_TRUE(failure->endsWith(QStringLiteral("或者直接跟助手说明内容在哪。")));
}
