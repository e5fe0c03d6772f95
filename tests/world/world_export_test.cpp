// A branch save exported as Markdown and as plain text.
#include "world/world_export.h"
#include "world_fixture.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>

using namespace pnd;
using namespace pnd::test;

namespace {

// Fixes the process time zone before each test, because file names and the Markdown header show a
// save's time in local time, while the save itself is stored in UTC.
class WorldExport : public ::testing::Test {
 protected:
  // tzset makes the C library take up the changed TZ; without it the expected local times would
  // depend on the machine.
  void SetUp() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }

  // Builds the save both formats are compared on, with awkward input on purpose: a CRLF inside the
  // narrator's text, spaces around the thinking and messages out of order. Callers get a copy they
  // may alter.
  static WorldSave workedExample() {
    WorldSave save;
    save.id = QStringLiteral("wc-s-1");
    save.name = QStringLiteral("决战之前");
    save.kind = QStringLiteral("manual");
    save.createdAt = *MicroTime::parseIso(QStringLiteral("2025-03-05T13:14:20Z"));
    save.snapshot.title = QStringLiteral("山海旧事");
    save.snapshot.cardName = QStringLiteral("某卡");
    WorldMessage player = WorldMessage::player(QStringLiteral("我推门"));
    player.createdAt = MicroTime::fromMillis(1000);
    WorldMessage narrator;
    narrator.content = QStringLiteral("门开了\r\n风很冷");
    narrator.thinking = QStringLiteral("  想想 ");
    narrator.statusBars = {{QStringLiteral("角色"), QStringLiteral("生命 10")}};
    narrator.createdAt = MicroTime::fromMillis(2000);
    // Stored out of order: the export goes by time.
    save.snapshot.messages = {narrator, player};
    return save;
  }
};

}  // namespace

TEST_F(WorldExport, TheWorkedExampleInBothFormats) {
  const WorldSave save = workedExample();
  EXPECT_EQ(renderWorldSaveExport(save, true), goldenFile(QStringLiteral("export_worked_example.md")));
  EXPECT_EQ(renderWorldSaveExport(save, false), goldenFile(QStringLiteral("export_worked_example.txt")));
  EXPECT_EQ(worldSaveExportFileName(save, true), QStringLiteral("山海旧事-决战之前.md"));
}

TEST_F(WorldExport, NamesHeadersAndMarks) {
  WorldSave save = workedExample();
  save.name = QStringLiteral("决战/前夜");
  // A slash can't stand in a file name, so it becomes an underscore.
  EXPECT_EQ(worldSaveExportFileName(save, false), QStringLiteral("山海旧事-决战_前夜.txt"));
  save.name = QStringLiteral("  ");
  save.kind = QStringLiteral("auto");
  // A blank name gives way to the save time: 13:14:20Z plus eight hours is 211420.
  EXPECT_EQ(worldSaveExportFileName(save, true), QStringLiteral("山海旧事-20250305-211420.md"));
  save.snapshot.title = QStringLiteral(" ");
  save.snapshot.cardName = {};
  save.snapshot.messages.clear();
  // With title and card name both blank, the fixed word 世界线 takes their place.
  EXPECT_EQ(worldSaveExportFileName(save, true), QStringLiteral("世界线-20250305-211420.md"));
  EXPECT_EQ(renderWorldSaveExport(save, true),
            QStringLiteral("# 未命名世界线\n\n- 世界卡：（未知世界卡）\n- 存档：自动存档\n- 存档时间：2025-03-05 21:14\n"
                           "- 消息条数：0\n\n（这条存档里没有对话）\n"));
  // A line already quoted gets no second mark, an empty line gets a bare > without a trailing
  // space, and a lone \r ends a line just as \n does.
  EXPECT_EQ(quoteMarkdownLines(QStringLiteral("> 已引\n\n行\r末")), QStringLiteral("> 已引\n>\n> 行\n> 末"));
  // One space after the mark goes with it, so the quote, which had two, keeps one.
  EXPECT_EQ(stripMarkdownMarks(QStringLiteral("  ## 标题\n>  引文 **粗**\n####### 七个")),
            QStringLiteral("标题\n 引文 粗\n# 七个"));  // at most six marks go
  WorldMessage blankThinking;
  blankThinking.content = QStringLiteral("正文");
  blankThinking.thinking = QStringLiteral("   ");
  blankThinking.statusBars = {{QStringLiteral("空"), QString()}};
  // Thinking made of spaces drops its whole section, but a status bar with a title and no body
  // still prints its heading.
  save.snapshot.messages = {blankThinking};
  const QString text = renderWorldSaveExport(save, false);
  EXPECT_FALSE(text.contains(QStringLiteral("【思考】")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("【旁白】\n\n正文\n\n【状态栏 · 空】\n")));
}
