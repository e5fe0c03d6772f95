// Opening a world line changes only which line is open: the file is not
// written again for it while the line is built. The line already open
// writes nothing at all; another one reaches the file a moment later, with
// the next real change, or when the controller closes; a reload of the
// file drops what was held back.
#include "qt_wait.h"
#include "temp_home.h"
#include "world/world_chat_controller.h"
#include "world/world_prefs.h"
#include "world_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Written with spaces, as no write of the controller's would be: any
// rewrite shows in the bytes.
const QByteArray kTwoLinesChat =
    R"({ "version": 1, "currentLineId": "wc-open-a", "lines": [)"
    R"( { "id": "wc-open-a", "cardId": "card-7", "cardName": "长安夜", "title": "夜行", "character": {},)"
    R"( "messages": [ { "role": "player", "content": "进城", "createdAt": "2026-03-01T08:01:00.000Z" } ],)"
    R"( "createdAt": "2026-03-01T08:00:00.000Z", "updatedAt": "2026-03-01T08:01:00.000Z" },)"
    R"( { "id": "wc-open-b", "cardId": "card-9", "cardName": "塞北", "title": "出关", "character": {},)"
    R"( "messages": [ { "role": "player", "content": "出城", "createdAt": "2026-02-01T08:01:00.000Z" } ],)"
    R"( "createdAt": "2026-02-01T08:00:00.000Z", "updatedAt": "2026-02-01T08:01:00.000Z" } ], "saves": [] })";

class WorldOpenLine : public ::testing::Test {
 protected:
  void SetUp() override {
    controller.reset();
    home.writeFile(QDir(home.home()).relativeFilePath(path()), kTwoLinesChat);
    const QString data = home.documents() + QStringLiteral("/pendraleth_data");
    prefs = std::make_unique<WorldPrefs>([data](QString*) { return std::optional<QString>(data); });
    runTask(prefs->ensureLoaded());
    controller = std::make_unique<WorldChatController>(prefs.get(), WorldChatFile::inFolder(home.appSupport()),
                                                       WorldChatController::Services{});
  }
  QString path() const { return home.appSupport() + QStringLiteral("/world_chat.json"); }
  // The bytes on disk once every write asked for has landed.
  QByteArray landedBytes() const {
    controller->waitForPersist();
    return readBytes(path());
  }
  QString fileCurrentLine() const {
    const std::optional<Json> json = parseJson(landedBytes());
    return json && (*json)["currentLineId"].is_string() ? fromStd((*json)["currentLineId"].get<std::string>()) : QString();
  }
  bool untouched() const { return landedBytes() == kTwoLinesChat && !QFileInfo::exists(path() + QStringLiteral(".bak")); }

  TempHome home;
  std::unique_ptr<WorldPrefs> prefs;
  std::unique_ptr<WorldChatController> controller;
};

}  // namespace

TEST_F(WorldOpenLine, OpeningTheOpenLineWritesNothing) {
  ASSERT_EQ(controller->currentLineId(), QStringLiteral("wc-open-a"));
  EXPECT_TRUE(controller->openLine(QStringLiteral("wc-open-a")));
  EXPECT_TRUE(controller->openLine(QStringLiteral(" wc-open-a ")));
  EXPECT_FALSE(controller->holdsWrite());
  EXPECT_TRUE(untouched());
  EXPECT_EQ(controller->currentLineId(), QStringLiteral("wc-open-a"));
}

TEST_F(WorldOpenLine, AnotherLineReachesTheFileAMomentAfterItOpens) {
  ASSERT_TRUE(controller->openLine(QStringLiteral("wc-open-b")));
  EXPECT_EQ(controller->currentLine()->title, QStringLiteral("出关"));
  // Nothing written while the line is built.
  EXPECT_TRUE(controller->holdsWrite());
  EXPECT_TRUE(untouched());
  // Switching again before the quiet moment: still nothing.
  ASSERT_TRUE(controller->openLine(QStringLiteral("wc-open-a")));
  ASSERT_TRUE(controller->openLine(QStringLiteral("wc-open-b")));
  EXPECT_TRUE(untouched());
  // Then the file learns it by itself, the lines as they were.
  ASSERT_TRUE(waitUntil([&] { return !controller->holdsWrite(); }));
  EXPECT_EQ(fileCurrentLine(), QStringLiteral("wc-open-b"));
  const Json disk = *parseJson(landedBytes());
  ASSERT_EQ(disk["lines"].size(), 2u);
  EXPECT_EQ(disk["lines"][1]["title"], "出关");
  EXPECT_EQ(disk["lines"][1]["messages"].size(), 1u);
}

TEST_F(WorldOpenLine, TheOpenLineRidesWithTheNextChangeOrTheClose) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<WorldChatController>&)> after;
  };
  const QList<Case> cases = {
      {"a rename", [](std::unique_ptr<WorldChatController>& c) { ASSERT_TRUE(c->renameLine(QStringLiteral("wc-open-a"), QStringLiteral("新名"))); }},
      {"a manual save", [](std::unique_ptr<WorldChatController>& c) { ASSERT_TRUE(c->saveManual(QStringLiteral("存一下"))); }},
      {"the close", [](std::unique_ptr<WorldChatController>& c) { c.reset(); }},
      {"the flush at close", [](std::unique_ptr<WorldChatController>& c) { c->flushBeforeClose(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(controller->openLine(QStringLiteral("wc-open-b")));
    c.after(controller);
    if (controller) {
      EXPECT_FALSE(controller->holdsWrite());
    }
    waitForWorldChatWrites();
    const std::optional<Json> disk = parseJson(readBytes(path()));
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ((*disk)["currentLineId"], "wc-open-b");
    controller.reset();
  }
}

TEST_F(WorldOpenLine, AReloadDropsTheHeldBackWrite) {
  ASSERT_TRUE(controller->openLine(QStringLiteral("wc-open-b")));
  ASSERT_TRUE(controller->holdsWrite());
  // Another home's copy lands (a restore, a sync) and is read in.
  QByteArray restored = kTwoLinesChat;
  restored.replace("\"title\": \"出关\"", "\"title\": \"出关之后\"");
  home.writeFile(QDir(home.home()).relativeFilePath(path()), restored);
  ASSERT_TRUE(controller->reloadFromDisk());
  EXPECT_FALSE(controller->holdsWrite());
  EXPECT_EQ(controller->currentLineId(), QStringLiteral("wc-open-a"));
  controller->writeHeldBack();
  controller.reset();
  EXPECT_EQ(readBytes(path()), restored);
}
