// world_chat.json, world_prefs.json and world_sessions.json as real files in
// a temporary home.
#include "core/micro_time.h"
#include "log_capture.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "world/world_chat_file.h"
#include "world/world_prefs.h"
#include "world/world_sessions.h"
#include "world_fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Fields in the written key order, microseconds where they are not zero.
const QByteArray kDocument =
    R"({"version":1,"currentLineId":"wc-a-1","lines":[{"id":"wc-a-1","cardId":"card-7","cardName":"长安夜","title":"第一条线",)"
    R"("character":{"name":"沈青","age":18,"gold":2.5,"bag":{"item":"剑"}},"messages":[)"
    R"({"role":"player","content":"走进客栈","createdAt":"2026-03-01T08:15:30.123456Z"},)"
    R"({"role":"narrator","content":"掌柜抬头。","statePatch":{"gold":1,"place":"客栈","hp":null},"suggestions":["坐下","离开"],)"
    R"("summary":"进店","thinking":"想一想","statusBars":[{"title":"📊 状态","body":"- 金 1"}],"stopped":true,"createdAt":"2026-03-01T08:15:31.000Z"}],)"
    R"("bookRef":"proj-9","createdAt":"2026-03-01T08:00:00.000Z","updatedAt":"2026-03-01T08:15:31.000001Z"}],)"
    R"("saves":[{"id":"wc-s-2","lineId":"wc-a-1","name":"","kind":"auto","messageCount":2,"snapshot":{"id":"wc-a-1","cardId":"card-7",)"
    R"("cardName":"长安夜","title":"第一条线","character":{},"messages":[],"createdAt":"2026-03-01T08:00:00.000Z","updatedAt":"2026-03-01T08:00:00.000Z"},)"
    R"("createdAt":"2026-03-01T08:15:31.000Z"}]})";

// Gives each test its own temporary home, so the files one test writes can't be seen by another,
// and pins the local time zone.
class WorldFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }
  // The path is absolute, while writeFile in these tests is given paths relative to the home;
  // callers convert it first.
  QString chatPath() const { return home.appSupport() + QStringLiteral("/world_chat.json"); }
  TempHome home;
};

}  // namespace

// Reads a document and writes it back unchanged, so any change in key order, number type, time
// precision or optional keys shows up as a byte difference.
TEST_F(WorldFiles, ADocumentRoundTripsByteForByte) {
  home.writeFile(QDir(home.home()).relativeFilePath(chatPath()), kDocument);
  WorldChatFile file = WorldChatFile::inFolder(home.appSupport());
  const WorldChatDocument doc = file.read();
  ASSERT_EQ(doc.lines.size(), 1);
  const WorldLine& line = doc.lines[0];
  EXPECT_EQ(line.bookRef, QStringLiteral("proj-9"));
  ASSERT_EQ(line.messages.size(), 2);
  EXPECT_TRUE(line.messages[0].isPlayer());
  // The fraction .123456 survives in full. On writing, a time with whole milliseconds gets three
  // digits (31.000Z) and a finer one six (31.000001Z).
  EXPECT_EQ(line.messages[0].createdAt.micros() % 1000000, 123456);
  EXPECT_TRUE(line.messages[1].statePatch["hp"].is_null());  // the removal marker stays
  // The number types must stay apart: an age of 18 held as a real could come back as 18.0 and
  // break the byte comparison.
  EXPECT_TRUE(line.character["age"].is_number_integer());
  EXPECT_TRUE(line.character["gold"].is_number_float());
  ASSERT_EQ(doc.saves.size(), 1);
  EXPECT_TRUE(doc.saves[0].isAuto());
  ASSERT_TRUE(file.write(doc));
  // The file must equal the input exactly, which also proves that absent optional keys aren't
  // added.
  EXPECT_EQ(readBytes(chatPath()), kDocument);
  EXPECT_TRUE(file.keptAsidePath().isEmpty());
}

TEST_F(WorldFiles, LenientReadingFollowsTheFieldRules) {
  // Stands in for dates that can't be read. It is a fixed value, so the test can tell a fallback
  // from a time that was really parsed.
  const MicroTime readAt = MicroTime::fromMicros(1'700'000'000'000'000);
  // Mixes snake_case and camelCase keys, wrong types and stray entries, to show which ones are
  // converted, which fall back and which are dropped.
  const auto doc = WorldChatDocument::fromJson(*parseJson(
      R"({"current_line_id":"L","lines":[
        {"card_id":"c","card_name":5,"book_ref":12,"created_at":0,"updated_at":"不是日期","messages":[
          {"role":" Player","content":5},{"role":"user"},{},"x",
          {"state_patch":{"a":1},"suggestions":[null," 甲 ",3,true,{}],"status_bars":[{"title":" T ","body":""},{"title":"","body":"  "},7],
           "stopped":"Yes"}],"id":"L"},
        {"id":""},{"title":"无编号"},[1]],
      "saves":[{"id":"s1","line_id":"L","kind":"AUTO ","message_count":"3","snapshot":{"id":"L"}},
               {"id":"s2","lineId":"L","snapshot":{}},{"id":"s3","lineId":"L","snapshot":{"id":"L"}}]})"),
                                           readAt);
  EXPECT_EQ(doc.currentLineId, QStringLiteral("L"));
  // Four entries shrink to one: an empty id, a missing id and a plain list can't be addressed as
  // lines and are dropped.
  ASSERT_EQ(doc.lines.size(), 1);
  const WorldLine& l = doc.lines[0];
  // A number becomes text for a name, but the numeric book_ref below counts as no binding at all.
  EXPECT_EQ(l.cardName, QStringLiteral("5"));
  EXPECT_FALSE(l.bookRef.has_value());
  // Zero is a real time, the epoch, and must not be taken for a missing date; the unreadable
  // updated_at gets readAt instead.
  EXPECT_EQ(l.createdAt.micros(), 0);
  EXPECT_EQ(l.updatedAt, readAt);
  // Of five entries only the string "x" is dropped; the empty object stays as a message with empty
  // content.
  ASSERT_EQ(l.messages.size(), 4);
  // The role " Player" is matched after trimming and without regard to case, while "user" further
  // down isn't accepted as a player.
  EXPECT_TRUE(l.messages[0].isPlayer());
  EXPECT_EQ(l.messages[0].content, QStringLiteral("5"));
  EXPECT_FALSE(l.messages[1].isPlayer());
  EXPECT_TRUE(l.messages[2].content.isEmpty());
  // Null and the empty object vanish, 甲 loses its spaces, and the number and the boolean become
  // text.
  EXPECT_EQ(l.messages[3].suggestions, (QStringList{QStringLiteral("甲"), QStringLiteral("3"), QStringLiteral("true")}));
  // A bar is kept if its title or its body has text: T survives with an empty body, the wholly
  // blank one and the number 7 don't.
  ASSERT_EQ(l.messages[3].statusBars.size(), 1);
  EXPECT_EQ(l.messages[3].statusBars[0].title, QStringLiteral("T"));
  EXPECT_TRUE(l.messages[3].stopped);
  // s2 is dropped because its snapshot has no id, so index 1 below is s3.
  ASSERT_EQ(doc.saves.size(), 2);
  EXPECT_TRUE(doc.saves[0].isAuto());
  // The count comes from the text "3", not from the snapshot, which holds no messages.
  EXPECT_EQ(doc.saves[0].messageCount, 3);
  EXPECT_FALSE(doc.saves[1].isAuto());  // no kind: manual
  // A bare message is written with only its three keys.
  WorldMessage bare;
  bare.createdAt = MicroTime::fromMillis(0);
  EXPECT_EQ(dumpJson(bare.toJson()), R"({"role":"narrator","content":"","createdAt":"1970-01-01T00:00:00.000Z"})");
}

// A file that can't be used is copied aside on reading, so a later write can't destroy the only
// copy of the player's data.
TEST_F(WorldFiles, ABrokenFileIsKeptAsideBeforeAnyWrite) {
  // logged is separate from being kept aside: the array is valid JSON of the wrong shape, so it is
  // kept without a log line.
  struct Case {
    const char* name;
    QByteArray bytes;
    bool logged;
  };
  const QList<Case> cases{{"truncated", kDocument.left(kDocument.size() / 2), true},
                          {"not utf-8", QByteArray("{\"version\":1,\"lines\":[\xff\xfe]}"), true},
                          {"top-level array", QByteArray("[{\"id\":\"wc-1\"}]"), false}};
  for (const Case& c : cases) {
    TempHome caseHome;
    const QString path = caseHome.appSupport() + QStringLiteral("/world_chat.json");
    caseHome.writeFile(QDir(caseHome.home()).relativeFilePath(path), c.bytes);
    LogCapture log;
    WorldChatFile file = WorldChatFile::inFolder(caseHome.appSupport());
    EXPECT_TRUE(file.read().isEmpty()) << c.name;
    EXPECT_EQ(log.contains(QStringLiteral("读取本地世界线失败，先用空的：")), c.logged) << c.name;
    (void)file.read();  // a second read keeps no second copy
    // The name carries a time stamp, so the search goes by pattern; finding exactly one file shows
    // that the second read added none.
    const QStringList aside =
        QDir(caseHome.appSupport()).entryList({QStringLiteral("world_chat.json.broken-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << c.name;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^world_chat\\.json\\.broken-\\d{8}-\\d{6}$")).match(aside[0]).hasMatch());
    // Writing an empty document replaces world_chat.json; the copy must still hold the broken
    // bytes afterwards.
    ASSERT_TRUE(file.write(WorldChatDocument{}));
    EXPECT_EQ(readBytes(caseHome.appSupport() + u'/' + aside[0]), c.bytes) << c.name;
  }
  // A missing file is simply empty, with nothing logged or kept.
  LogCapture log;
  // Even the parent folder is absent here, and reading still has to yield an empty document.
  WorldChatFile missing(home.appSupport() + QStringLiteral("/nothing/world_chat.json"));
  EXPECT_TRUE(missing.read().isEmpty());
  EXPECT_TRUE(log.lines().isEmpty());
}

// Covers the depth setting with good and bad input, the caches that are carried along on every
// save, and the case without a data folder.
TEST_F(WorldFiles, APrefsFileIsReadLenientlyAndWrittenBackWithItsCaches) {
  const QString data = home.documents() + QStringLiteral("/pendraleth_data");
  const QString path = data + QStringLiteral("/world_prefs.json");
  // The lookup may report an error through its argument; this one always finds the folder and
  // leaves the argument alone.
  auto lookup = [data](QString*) { return std::optional<QString>(data); };
  // set tells a stored value from the default. The row with the text "5" needs it, since 5 would
  // come out either way.
  struct Case {
    QByteArray text;
    int rows;
    bool set;
  };
  // 75 is cut to the upper limit of 60 and 7.9 loses its fraction; text, a list, blank content and
  // truncated JSON leave the default of 5.
  for (const Case& c : QList<Case>{{R"({"historyRows":75})", 60, true},
                                   {R"({"historyRows":7.9})", 7, true},
                                   {R"({"historyRows":"5"})", 5, false},
                                   {R"([1,2])", 5, false},
                                   {"   ", 5, false},
                                   {R"({"historyRows":)", 5, false}}) {
    home.writeFile(QStringLiteral("Documents/pendraleth_data/world_prefs.json"), c.text);
    // A new object for each case, so no value read earlier can hide a failed load.
    WorldPrefs prefs(lookup);
    runTask(prefs.ensureLoaded());
    EXPECT_TRUE(prefs.loaded());
    EXPECT_EQ(prefs.historyRows(), c.rows) << c.text.constData();
    EXPECT_EQ(prefs.historyRowsSet(), c.set) << c.text.constData();
  }
  // The save row of an older format, read through its session object, and
  // written back without the session.
  home.writeFile(QStringLiteral("Documents/pendraleth_data/world_prefs.json"),
                 R"({"version":1,"historyRows":9,"sessionsCache":[{"title":"无编号"},{"id":"x","turnCount":"4","updatedAt":"2026-03-01T08:15:30.123Z"}],)"
                 R"("savesCache":[{"saveId":"s1","session":{"id":"x","title":"T","turnCount":"3"}}]})");
  WorldPrefs prefs(lookup);
  runTask(prefs.ensureLoaded());
  ASSERT_EQ(prefs.savesCache().size(), 1);
  const WorldSaveRow& row = prefs.savesCache()[0];
  // The row has no session fields of its own; id, title and turn count are taken from the nested
  // session object, with "3" read as a number.
  EXPECT_EQ(row.sessionId, QStringLiteral("x"));
  EXPECT_EQ(row.sessionTitle, QStringLiteral("T"));
  EXPECT_EQ(row.turnCount, 3);
  // The stored row says nothing about loading, and a missing value counts as loadable.
  EXPECT_TRUE(row.loadable);
  EXPECT_FALSE(row.createdAt.has_value());
  // Changing the depth saves the whole file, so caches that were lost on reading would now be lost
  // on disk as well.
  runTask(prefs.setHistoryRows(12));
  // saveId is written back as id, the cached session without an id is gone, and the save row has
  // no createdAt because none was known.
  EXPECT_EQ(readBytes(path),
            R"({"version":1,"historyRows":12,"sessionsCache":[{"id":"x","title":"","cardName":"","turnCount":4,"status":"","bookRef":"","updatedAt":"2026-03-01T08:15:30.123Z"}],)"
            R"("savesCache":[{"id":"s1","name":"","kind":"","turnCount":3,"sessionId":"x","cardName":"","sessionTitle":"T","loadable":true}]})");
  EXPECT_TRUE(QFile::exists(path + QStringLiteral(".bak")));
  // Without a data folder the depth lives in memory only.
  LogCapture log;
  // Fails the way a missing documents folder does: a reason in the argument and no path returned.
  WorldPrefs homeless([](QString* e) {
    *e = QStringLiteral("没有文稿文件夹");
    return std::optional<QString>();
  });
  runTask(homeless.setHistoryRows(3));
  // The new depth has to hold even though it can't be saved; the log line tells that it won't
  // outlast the process.
  EXPECT_EQ(homeless.historyRows(), 3);
  EXPECT_TRUE(log.contains(QStringLiteral("WorldPrefs: 拿不到应用数据目录，这一档只存在内存里")));
}

// The old session file is input only: each case compares its bytes before and after loading.
TEST_F(WorldFiles, TheLegacySessionIsReadOnceAndNeverWritten) {
  // valid and logged are independent. A list or a numeric id parses but isn't a usable session, so
  // it is refused silently; only broken JSON is logged.
  struct Case {
    const char* name;
    QByteArray bytes;
    bool valid;
    bool logged;
  };
  const QList<Case> cases{
      {"valid", R"({"sessionId":"s-1","cardId":"c","turnCount":2.7,"turns":[{"seq":"2","role":" PLAYER ","content":3},7],"updatedAt":"2026-03-01T08:00:00Z"})", true, false},
      {"array", R"([{"sessionId":"s-1"}])", false, false},
      {"broken", R"({"sessionId":)", false, true},
      {"numeric id", R"({"sessionId":12})", false, false}};
  for (const Case& c : cases) {
    TempHome caseHome;
    const QString path = caseHome.writeFile(QStringLiteral("world_sessions.json"), c.bytes);
    LogCapture log;
    // The braces matter: with round brackets this would declare a function taking a parameter
    // named path.
    WorldSessionStore store{WorldSessionFile(path)};
    int notified = 0;
    // Counts the signal, since a refused session must not make listeners refresh; a good one
    // announces itself once.
    QObject::connect(&store, &WorldSessionStore::changed, [&] { ++notified; });
    EXPECT_EQ(store.loadLegacySession(), c.valid) << c.name;
    EXPECT_EQ(notified, c.valid ? 1 : 0) << c.name;
    EXPECT_EQ(log.contains(QStringLiteral("[world] 读取本地世界线缓存失败：")), c.logged) << c.name;
    EXPECT_EQ(readBytes(path), c.bytes) << c.name;
  }
  const auto session = WorldSession::fromJson(*parseJson(cases[0].bytes));
  // A turn count of 2.7 is cut down to 2, not rounded to 3.
  EXPECT_EQ(session.turnCount, 2);
  // Unlike the chat file's messages, a stray 7 among the turns isn't dropped: it becomes a turn
  // with default fields and the narrator's role.
  ASSERT_EQ(session.turns.size(), 2);
  EXPECT_EQ(session.turns[0].seq, 2);
  EXPECT_EQ(session.turns[0].role, QStringLiteral("player"));
  EXPECT_EQ(session.turns[0].content, QStringLiteral("3"));
  EXPECT_EQ(session.turns[1].role, QStringLiteral("narrator"));
  LogCapture log;
  // No file is the normal state where there was never an old session, so it returns false without
  // a log line.
  WorldSessionStore none{WorldSessionFile(home.root() + QStringLiteral("/missing.json"))};
  EXPECT_FALSE(none.loadLegacySession());
  EXPECT_TRUE(log.lines().isEmpty());
}
