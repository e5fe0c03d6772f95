// The rules under the world screens: the state panel's numbers and texts,
// the opening form's paths, templates and required fields, the widths of
// the float panels and the simulator's rails, and the controller's line,
// message and save operations on real files.
#include "world/ui/world_layout.h"
#include "world/ui/world_opening_form.h"
#include "world/ui/world_saves_page.h"
#include "world/ui/world_state_panel.h"
#include "world/world_lines.h"
#include "world_ui_rig.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QProgressBar>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// A malformed literal makes Json::parse throw, so a typing slip in a test's data ends that test
// with an exception instead of a misleading comparison.
Json J(const char* text) { return Json::parse(text); }

// Sections are read through fromJson, as a card's are, so the rows below also cover how the reader
// treats odd spellings such as " KV ".
WorldPanelSection section(const char* json) { return WorldPanelSection::fromJson(J(json)); }

}  // namespace

TEST(WorldStateNumbers, ScalesNumbersAndTexts) {
  struct Row {
    double value;
    double scale;
  };
  // Small values take a round scale at or above them (3 gets 5, 50 gets 100). 250 becomes its own
  // scale, so its bar is full, and a negative value gets 1, which keeps the divisor positive.
  for (const Row& r : {Row{0.5, 1}, Row{3, 5}, Row{7, 10}, Row{50, 100}, Row{250, 250}, Row{-4, 1}})
    EXPECT_EQ(barScale(r.value), r.scale) << r.value;
  EXPECT_EQ(formatStateNumber(12.0), QStringLiteral("12"));
  EXPECT_EQ(formatStateNumber(12.34), QStringLiteral("12.3"));
  // Rounding to one decimal comes before the decimal part is dropped: 11.9999999 becomes 12.0 and
  // then "12", not "11.9" or "12.0".
  EXPECT_EQ(formatStateNumber(11.9999999), QStringLiteral("12"));
  // A real number keeps its decimal part as a value; an integer does not get one.
  EXPECT_EQ(formatStateValue(J("12.0")), QStringLiteral("12.0"));
  EXPECT_EQ(formatStateValue(J("12")), QStringLiteral("12"));
  // Entries of an object are joined by "；" and elements of a list by "、", so a list nested in an
  // object stays readable on one line.
  EXPECT_EQ(formatStateValue(J(R"({"a":1,"b":["x","y"]})")), QStringLiteral("a：1；b：x、y"));
  // The empty element is dropped before joining, otherwise two separators would stand side by
  // side.
  EXPECT_EQ(formatStateValue(J(R"(["剑术","","骑术"])")), QStringLiteral("剑术、骑术"));
  EXPECT_EQ(formatStateValue(J("null")), QString());
  EXPECT_EQ(builtInStateLabels(QStringLiteral("gpa")), QStringLiteral("绩点"));
  // The lookup is case-sensitive, and a key without a built-in label comes back unchanged.
  EXPECT_EQ(builtInStateLabels(QStringLiteral("Gpa")), QStringLiteral("Gpa"));
  // A label given by the section wins over the built-in one, which would be 绩点 here.
  EXPECT_EQ(stateLabelFor(section(R"({"keys":[{"key":"gpa","label":"成绩"}]})"), QStringLiteral("gpa")), QStringLiteral("成绩"));
}

TEST(WorldStatePanelView, DrawsEachKindAndFallsBackToText) {
  // The values cover the cases a section must tell apart: a real and an integer, a negative
  // number, a null, a list with an empty element, and plain text.
  const Json state = J(R"({"hp":12.0,"mp":3,"money":250,"debt":-2,"name":null,"skills":["剑术","","骑术"],"mood":"好"})");
  struct Row {
    const char* section;
    QStringList present;
    QStringList absent;
  };
  // The type is matched after trimming and ignoring case. A key that is in the state with a null
  // value still gets its row, while a section whose keys are missing from the state draws nothing.
  // With "max" 2 only hp and mp are drawn; 0 means no limit, so debt, the fourth key, appears.
  // Text in a bars section becomes a text row.
  const QList<Row> rows = {
      {R"({"title":"属性","type":" KV ","keys":["name","mood"]})", {"world-panel-kv-label-name", "world-panel-kv-mood"}, {}},
      {R"({"title":"空","type":"kv","keys":["nothing"]})", {}, {"world-panel-section-空"}},
      {R"({"title":"条","type":"bars","keys":["hp","mp","money","debt"],"max":2})", {"world-panel-bar-hp", "world-panel-bar-mp"},
       {"world-panel-bar-money"}},
      {R"({"title":"条","type":"bars","keys":["hp","mp","money","debt"],"max":0})", {"world-panel-bar-debt"}, {}},
      {R"({"title":"条","type":"bars","keys":["mood"]})", {"world-panel-bar-text-mood"}, {}},
      {R"({"title":"技能","type":"list","keys":["skills"],"max":1})", {"world-panel-section-技能"}, {}},
      {R"({"title":"表","type":"table","keys":["hp"]})", {"world-panel-unknown-表"}, {"world-panel-section-表"}},
  };
  for (const Row& r : rows) {
    // Each row builds a panel of its own, so a widget found by name can't be left over from the
    // row before.
    WorldStatePanel panel({section(r.section)}, state);
    for (const QString& k : r.present) EXPECT_NE(panel.findChild<QWidget*>(k), nullptr) << r.section << " " << k.toStdString();
    for (const QString& k : r.absent) EXPECT_EQ(panel.findChild<QWidget*>(k), nullptr) << r.section << " " << k.toStdString();
  }
  // Bars fill by their scale: 3 of 5, 250 full, a negative value empty.
  WorldStatePanel bars({section(R"({"type":"bars","keys":["mp","money","debt","hp"]})")}, state);
  // The bars run from 0 to 1000: mp is 3 on a scale of 5, so 3 / 5 * 1000 = 600.
  EXPECT_EQ(bars.findChild<QProgressBar*>(QStringLiteral("world-panel-bar-mp"))->value(), 600);
  EXPECT_EQ(bars.findChild<QProgressBar*>(QStringLiteral("world-panel-bar-money"))->value(), 1000);
  EXPECT_EQ(bars.findChild<QProgressBar*>(QStringLiteral("world-panel-bar-debt"))->value(), 0);
  // A list value counts one row per element for the limit.
  WorldStatePanel list({section(R"({"title":"技能","type":"list","keys":["skills"],"max":1})")}, state);
  QStringList texts;
  for (QLabel* l : list.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("· 剑术")));
  // The one key "skills" holds two non-empty elements, so a limit of 1 cuts inside its list and
  // not merely between keys.
  EXPECT_FALSE(texts.contains(QStringLiteral("· 骑术")));
  WorldStatePanel unknown({section(R"({"title":"表","type":"table","keys":["hp"]})")}, state);
  texts.clear();
  for (QLabel* l : unknown.findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("（未知组件「table」，按文本显示）")));
  // The fallback text uses the value format, so 12.0 keeps its decimal part where the bar number
  // format would give "12".
  EXPECT_TRUE(texts.contains(QStringLiteral("hp：12.0")));
  WorldStatePanel none({}, state);
  EXPECT_NE(none.findChild<QWidget*>(QStringLiteral("world-panel-empty")), nullptr);
}

TEST(WorldOpeningRules, PathsTemplatesAndRequiredFields) {
  const WorldCard card = WorldCard::fromJson(J(R"({"id":"c","openingSchema":{"fields":[
     {"key":"name","label":"姓名","required":true},
     {"key":"stats","type":"group","label":"属性","fields":[{"key":"hp","label":"体力","type":"number","required":true}]}]}})"));
  // A template may nest a group's values or write them under dotted keys. Both shapes give the
  // same flat result: "unknown" is dropped because the card has no such field, and the text "80"
  // becomes the number 80 because hp is a number field.
  for (const char* templ : {R"({"name":"张三","stats":{"hp":80},"unknown":1})", R"({"name":"张三","stats.hp":"80"})"}) {
    const Json flat = applyTemplateValues(card.openingFields, J(templ));
    EXPECT_EQ(flat, J(R"({"name":"张三","stats.hp":80})")) << templ;
    EXPECT_EQ(nestDottedKeys(flat), J(R"({"name":"张三","stats":{"hp":80}})"));
  }
  EXPECT_EQ(flattenDottedKeys(J(R"({"a":{"b":{"c":1}},"d":2})")), J(R"({"a.b.c":1,"d":2})"));
  // When a plain value and a dotted key claim the same name, the group wins: "a":1 gives way to
  // {"b":2}. A null entry is left out.
  EXPECT_EQ(nestDottedKeys(J(R"({"a":1,"a.b":2,"c":null})")), J(R"({"a":{"b":2}})"));
  struct Row {
    const char* values;
    // The label of the missing field, not its key; nullopt when nothing is missing.
    std::optional<QString> missing;
  };
  // The first gap in form order is reported, so {} names 姓名 although 体力 is missing too. Blank text
  // counts as missing, but the number 0 counts as filled. A "stats" that is not an object is
  // treated as having no hp.
  for (const Row& r : {Row{R"({})", QStringLiteral("姓名")}, Row{R"({"name":"  "})", QStringLiteral("姓名")},
                       Row{R"({"name":"甲"})", QStringLiteral("体力")}, Row{R"({"name":"甲","stats":{"hp":0}})", std::nullopt},
                       Row{R"({"name":"甲","stats":5})", QStringLiteral("体力")}})
    EXPECT_EQ(missingRequiredField(card.openingFields, J(r.values)), r.missing) << r.values;
}

TEST(WorldOpeningRules, SliderStepsAndModes) {
  struct Row {
    const char* field;
    bool number;
    bool whole;
    int steps;
    bool asText;
  };
  // Steps are one unit wide, so 1 to 10 gives 9. A range as wide as 1000 gets no steps but stays
  // whole. A fractional bound or default makes the slider fractional, while the default "3", given
  // as text, still counts as whole. With equal ends there is nothing to slide, so the field falls
  // back to text.
  const QList<Row> rows = {
      {R"({"key":"a","type":"number","min":1,"max":10})", true, true, 9, false},
      {R"({"key":"a","type":"slider","min":0,"max":1000})", false, true, 0, false},
      {R"({"key":"a","type":"slider","min":0.5,"max":2.5})", false, false, 2, false},
      {R"({"key":"a","type":"slider","min":0,"max":1,"default":0.5})", false, false, 1, false},
      {R"({"key":"a","type":"slider","min":0,"max":10,"default":"3"})", false, true, 10, false},
      {R"({"key":"a","type":"slider","min":5,"max":5})", false, false, 0, true},
  };
  for (const Row& r : rows) {
    const SliderRule rule = sliderRuleFor(OpeningField::fromJson(J(r.field)), r.number);
    EXPECT_EQ(rule.asText, r.asText) << r.field;
    // For a text field the other parts of the rule are not compared; the values in that row are
    // only placeholders.
    if (r.asText) continue;
    EXPECT_EQ(rule.whole, r.whole) << r.field;
    EXPECT_EQ(rule.steps, r.steps) << r.field;
  }
}

TEST(WorldOpeningFormView, ReportsItsDefaultsAtOnceAndDegradesUnknownTypes) {
  const WorldCard card = WorldCard::fromJson(J(R"({"id":"c","openingSchema":{"fields":[
     {"key":"name","label":"姓名","required":true,"default":"李四"},
     {"key":"kind","label":"种类","type":"dropdown"},
     {"key":"pick","label":"选","type":"select","options":["甲","乙"],"default":"丙"},
     {"key":"mix","label":"混","type":"slider","min":0,"max":1,"default":0.5}]}})"));
  // Declared before the form because the callback writes to it by reference, already while the
  // form is being built, and it must outlive the form.
  Json reported;
  WorldOpeningForm form(card.openingFields, Json::object(), [&](Json v) { reported = std::move(v); });
  // A required field filled by its default counts before anything is touched.
  EXPECT_EQ(reported["name"], Json("李四"));
  EXPECT_FALSE(missingRequiredField(card.openingFields, reported).has_value());
  EXPECT_NE(form.findChild<QWidget*>(QStringLiteral("world-field-degraded-kind")), nullptr);
  auto* select = form.findChild<QComboBox*>(QStringLiteral("world-field-pick"));
  ASSERT_NE(select, nullptr);
  // The default 丙 is not one of the options. Nothing is selected then, rather than the first
  // option silently standing in for it.
  EXPECT_EQ(select->currentIndex(), -1);
  auto* slider = form.findChild<QSlider*>(QStringLiteral("world-field-mix"));
  ASSERT_NE(slider, nullptr);
  // QSlider signals only a change of value, so the move has to end somewhere other than where the
  // default 0.5 put the handle.
  slider->setValue(0);
  EXPECT_EQ(reported["mix"], Json(0));
  // Json compares 0 and 0.0 as equal, so the line above would pass for either; the type needs a
  // check of its own. Even on a fractional slider a whole value is reported as an integer.
  EXPECT_TRUE(reported["mix"].is_number_integer());
}

TEST(WorldWidths, FloatPanelsAndStudioRails) {
  // The panel leaves 16 free (200 - 16 = 184), stops growing at 220, and never goes below 0: a
  // width of 10 would otherwise give -6.
  EXPECT_EQ(floatPanelWidth(200), 184);
  EXPECT_EQ(floatPanelWidth(300), 220);
  EXPECT_EQ(floatPanelWidth(10), 0);
  struct Row {
    int width, state, centre, side;
  };
  // The side width counts twice, and the parts fill the whole window: 200 + 360 + 2 * 220 = 1000
  // and 360 + 820 + 2 * 610 = 2400. A change to one width must keep that sum.
  for (const Row& r : {Row{1000, 200, 360, 220}, Row{2400, 360, 820, 610}}) {
    const StudioWidths w = studioWidths(r.width);
    EXPECT_EQ(w.state, r.state) << r.width;
    EXPECT_EQ(w.centre, r.centre) << r.width;
    EXPECT_EQ(w.side, r.side) << r.width;
  }
}

TEST(WorldCardReading, LenientFields) {
  const WorldCard c = WorldCard::fromJson(J(R"({"id":"x","available":"false","tags":"独一","openingSchema":{"fields":[
      {"key":"a","required":"YES"},{"label":"无键"},{"key":"b","required":2.5},{"key":"c","required":"maybe"}],
      "templates":[{"hint":"无名"},{"label":" 模板 "}]},
      "panelSchema":{"sections":[{"keys":["hp",{"key":"mp","label":"法力"},{"label":"空"}],"max":"100"},{"keys":"hp","max":99.9}]}})"));
  EXPECT_EQ(c.name, QStringLiteral("世界卡"));
  // The text "false" is not taken as a boolean here, so the card stays available.
  EXPECT_TRUE(c.available);
  EXPECT_EQ(c.tags, QStringList{QStringLiteral("独一")});
  // The field without a key is dropped, which shifts the later ones: index 1 is "b" and index 2 is
  // "c".
  ASSERT_EQ(c.openingFields.size(), 3);
  EXPECT_TRUE(c.openingFields[0].required);
  EXPECT_EQ(c.openingFields[0].label, QStringLiteral("a"));
  // A number other than zero counts as true, as "YES" does for the field before; an unknown word
  // such as "maybe" counts as false.
  EXPECT_TRUE(c.openingFields[1].required);
  EXPECT_FALSE(c.openingFields[2].required);
  ASSERT_EQ(c.templates.size(), 1);
  EXPECT_EQ(c.templates[0].label, QStringLiteral("模板"));
  ASSERT_EQ(c.panelSections.size(), 2);
  // Keys may be plain text or objects with a label; the object without a key is skipped.
  EXPECT_EQ(c.panelSections[0].keys, (QStringList{QStringLiteral("hp"), QStringLiteral("mp")}));
  EXPECT_EQ(c.panelSections[0].labelFor(QStringLiteral("mp")), QStringLiteral("法力"));
  EXPECT_EQ(c.panelSections[0].max, 100);
  // A fractional limit is cut, not rounded: 99.9 becomes 99. The section before gives its limit as
  // the text "100".
  EXPECT_EQ(c.panelSections[1].max, 99);
  // A body that is no object at all is an error, while an object whose "cards" is not a list reads
  // as an empty list.
  EXPECT_THROW(parseCardList(J("null")), ApiError);
  EXPECT_TRUE(parseCardList(J(R"({"cards":3})")).isEmpty());
}

// ---- the controller's operations ----

TEST(WorldLineOperations, SavesLoadRenameDelete) {
  WorldUiRig rig(preparedWorldChat());
  WorldChatController& c = *rig.controller;
  ASSERT_NE(c.currentLine(), nullptr);
  // A blank manual name is the controller's own.
  ASSERT_TRUE(c.saveManual(QStringLiteral("   ")));
  // A copy, because the loads, renames and deletes below change the controller's list. New saves
  // are appended, so the last one is the save just made.
  const WorldSave manual = c.saves().last();
  EXPECT_TRUE(manual.name.startsWith(QStringLiteral("手动存档 · ")));
  EXPECT_EQ(manual.messageCount, 2);
  // Newest first.
  QList<WorldSave> ofLine = savesOfLine(c, QStringLiteral("wc-line-1"));
  ASSERT_EQ(ofLine.size(), 2);
  EXPECT_EQ(ofLine[0].id, manual.id);
  // Renaming the line after the save is undone by loading it.
  ASSERT_TRUE(c.renameLine(QStringLiteral("wc-line-1"), QStringLiteral("  新名字 ")));
  EXPECT_EQ(c.linesByRecent().first().title, QStringLiteral("新名字"));
  ASSERT_TRUE(c.loadSave(QStringLiteral("wc-save-a")));
  EXPECT_EQ(c.currentLine()->title, QStringLiteral("夜行"));
  // Loading replaces the line's messages with those of the save, even when the save has none; the
  // manual save brings both back below.
  EXPECT_TRUE(c.currentLine()->messages.isEmpty());
  EXPECT_EQ(c.saves().size(), 2);  // no save is removed by loading
  ASSERT_TRUE(c.loadSave(manual.id));
  EXPECT_EQ(c.currentLine()->messages.size(), 2);
  EXPECT_EQ(c.currentLine()->title, QStringLiteral("夜行"));
  // The rename keeps the kind.
  ASSERT_TRUE(c.renameSave(QStringLiteral("wc-save-a"), QStringLiteral("改过的")));
  EXPECT_TRUE(c.saves().first().isAuto());
  // A blank name is refused here, unlike in saveManual, which makes up a name of its own.
  EXPECT_FALSE(c.renameSave(QStringLiteral("wc-save-a"), QStringLiteral("  ")));
  EXPECT_FALSE(c.deleteSave(QStringLiteral("nope")));
  ASSERT_TRUE(c.deleteSave(manual.id));
  // Read straight after the calls with no waiting, so these operations must have reached the file
  // by the time they return.
  const Json disk = rig.fileJson();
  ASSERT_EQ(disk["saves"].size(), 1);
  EXPECT_EQ(disk["saves"][0]["name"], Json("改过的"));
}

TEST(WorldLineOperations, DeletingMessagesDropsLaterAutoSavesOnly) {
  WorldUiRig rig(preparedWorldChat());
  WorldChatController& c = *rig.controller;
  ASSERT_TRUE(c.saveManual(QStringLiteral("决战之前")));
  // The line has 2 messages, so the valid indexes are 0 and 1; 2 is just past the end and is
  // refused rather than taken as "delete nothing".
  EXPECT_FALSE(c.deleteMessagesFrom(2));
  EXPECT_FALSE(c.deleteMessagesFrom(-1));
  ASSERT_TRUE(c.deleteMessagesFrom(1));
  EXPECT_EQ(c.currentLine()->messages.size(), 1);
  // The automatic save held 2 messages: gone; the manual one stays.
  ASSERT_EQ(c.saves().size(), 1);
  EXPECT_EQ(c.saves()[0].name, QStringLiteral("决战之前"));
  EXPECT_EQ(rig.fileJson()["lines"][0]["messages"].size(), 1);
}

TEST(WorldLineOperations, LinesByRecentAndDeleting) {
  WorldUiRig rig(preparedWorldChat());
  WorldChatController& c = *rig.controller;
  const QList<WorldLine> lines = c.linesByRecent();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].id, QStringLiteral("wc-line-1"));
  // Only the first 9 characters are fixed: 6 for the name given to an untitled line and 3 for " ·
  // ". What follows is left out of the comparison.
  EXPECT_EQ(worldLineLabel(lines[1]).left(9), QStringLiteral("未命名世界线 · "));
  ASSERT_TRUE(c.deleteLine(QStringLiteral("wc-line-1")));
  // Deleting the open line leaves no line open instead of moving on to the other one, and its
  // saves go with it.
  EXPECT_EQ(c.currentLine(), nullptr);
  EXPECT_TRUE(c.saves().isEmpty());
  EXPECT_FALSE(c.deleteLine(QStringLiteral("wc-line-1")));
  EXPECT_FALSE(c.openLine(QStringLiteral(" ")));
  // The id is trimmed before the lookup; a blank one, as above, opens nothing.
  EXPECT_TRUE(c.openLine(QStringLiteral(" wc-line-2 ")));
  // Opening changes only which line is open: the file learns it a moment
  // later, not while the line is built.
  EXPECT_EQ(rig.fileJson()["currentLineId"], Json(""));
  ASSERT_TRUE(waitUntil([&] { return !c.holdsWrite(); }));
  EXPECT_EQ(rig.fileJson()["currentLineId"], Json("wc-line-2"));
}

TEST(WorldLineOperations, StartLineWritesTheOpeningBeforeTheReply) {
  WorldUiRig rig;
  // Holds the narrator's reply back long enough for the checks of the file and of the refused
  // operations to run during the turn.
  rig.streamPauseMs = 200;
  WorldChatController& c = *rig.controller;
  const WorldCard card = WorldCard::fromJson(J(R"({"id":"card-7","name":"某卡","openingSchema":{"fields":[{"key":"name","label":"姓名"}]}})"));
  ASSERT_TRUE(c.startLine(card, J(R"({"name":"沈青"})"), QStringLiteral("  ")));
  ASSERT_NE(c.currentLine(), nullptr);
  EXPECT_TRUE(c.currentLine()->title.startsWith(QStringLiteral("某卡 · ")));
  // The card list was never loaded in this test, so the card is found only because starting the
  // line made it known to the controller.
  EXPECT_NE(c.findCard(QStringLiteral("card-7")), nullptr);
  // On disk before the narrator answers.
  const Json disk = rig.fileJson();
  ASSERT_EQ(disk["lines"][0]["messages"].size(), 1);
  const QString opening = QString::fromStdString(disk["lines"][0]["messages"][0]["content"].get<std::string>());
  EXPECT_TRUE(opening.startsWith(QStringLiteral("【开局设定】\n")));
  EXPECT_TRUE(opening.endsWith(QStringLiteral("\n请从这一刻开始第一回合。")));
  EXPECT_TRUE(c.turnRunning());
  // While the turn runs: the current line cannot be deleted, nor its messages.
  EXPECT_FALSE(c.deleteLine(c.currentLineId()));
  EXPECT_FALSE(c.deleteMessagesFrom(0));
  EXPECT_FALSE(c.loadSave(QStringLiteral("x")));
  ASSERT_TRUE(waitUntil([&] { return !c.turnRunning(); }));
  EXPECT_EQ(c.currentLine()->messages.size(), 2);
  EXPECT_EQ(c.latestSuggestions(), (QStringList{QStringLiteral("去西市"), QStringLiteral("温书")}));
  // With no values the middle line is a fixed notice, so the opening keeps its three-line shape.
  EXPECT_EQ(buildOpeningMessage(Json::object(), {}),
            QStringLiteral("【开局设定】\n（这一次没有填写角色信息）\n请从这一刻开始第一回合。"));
}

TEST(WorldCards, LoadOnceErrorsAndRetry) {
  WorldUiRig rig;
  WorldChatController& c = *rig.controller;
  rig.cardsFail = true;
  runTask(c.loadCards());
  EXPECT_EQ(c.cardsError(), QStringLiteral("世界卡服务暂时不可用"));
  EXPECT_FALSE(c.cardsLoaded());
  rig.cardsFail = false;
  runTask(c.loadCards(true));
  EXPECT_TRUE(c.cardsError().isEmpty());
  ASSERT_EQ(c.cards().size(), 2);
  EXPECT_FALSE(c.cards()[1].available);
  rig.cardsFail = true;
  // The server is still set to fail, so an empty error afterwards shows that no request was made.
  runTask(c.loadCards());  // loaded already: nothing is fetched
  EXPECT_TRUE(c.cardsError().isEmpty());
  runTask(c.loadCards(true));
  EXPECT_FALSE(c.cardsError().isEmpty());
  EXPECT_EQ(c.cards().size(), 2);  // the earlier list stays
  rig.api->isConfigured = false;
  runTask(c.loadCards(true));
  EXPECT_EQ(c.cardsError(), QStringLiteral("未配置账号服务器"));
}

// An expired login is refreshed once and the list asked again with the new
// token; a refusal after that is shown, never retried in a loop. A server
// that takes the request and never answers ends at the deadline, and a
// load asked for meanwhile sends nothing more.
TEST(WorldCards, AnExpiredLoginIsRefreshedOnceAndAStallEnds) {
  WorldUiRig rig;
  rig.api->token = QStringLiteral("old");
  rig.api->refreshedToken = QStringLiteral("new");
  QList<QByteArray> bearers;
  // The handler captures this and the stall flag by reference, so changing them later changes how
  // the server answers in the next stage.
  QByteArray accepted = "Bearer new";
  bool stall = false;
  rig.server.setHandler([&](const FakeRequest& r) {
    bearers << r.header("authorization");
    if (stall) return FakeReply::silent();
    if (r.header("authorization") != accepted)
      return FakeReply::json(401, R"({"ok":false,"code":"40101","message":"登录已过期"})");
    return FakeReply::json(200, cardListBody());
  });
  // A controller of its own, wired to the handler above and given a deadline of 300 ms, so the
  // stalled load ends quickly.
  WorldChatController::Services s;
  s.registry = &rig.registry;
  const QString base = rig.server.baseUrl();
  s.apiBase = [base] { return base; };
  s.server = rig.api.get();
  s.cardTimeout = std::chrono::milliseconds(300);
  WorldChatController c(rig.prefs.get(), WorldChatFile::inFolder(rig.home.appSupport()), s);

  runTask(c.loadCards());
  EXPECT_TRUE(c.cardsError().isEmpty()) << c.cardsError().toStdString();
  EXPECT_EQ(c.cards().size(), 2);
  EXPECT_EQ(bearers, (QList<QByteArray>{"Bearer old", "Bearer new"}));
  EXPECT_EQ(rig.api->refreshes, 1);

  // The refreshed login is refused too: one refresh, then the message.
  bearers.clear();
  rig.api->token = QStringLiteral("old");
  // No token handed out here matches, so both the first request and the one after the refresh get
  // a 401.
  accepted = "Bearer none";
  runTask(c.loadCards(true));
  EXPECT_EQ(bearers.size(), 2);
  // The counter runs on from the first stage: one refresh there and one here.
  EXPECT_EQ(rig.api->refreshes, 2);
  EXPECT_FALSE(c.cardsError().isEmpty());
  EXPECT_EQ(c.cards().size(), 2);  // the earlier list stays

  bearers.clear();
  stall = true;
  // The task is kept rather than run to its end, so a second load can be asked for while this one
  // is open.
  auto loading = c.loadCards(true);
  // Waits until the request has reached the server; only then do the checks below really meet a
  // load under way.
  ASSERT_TRUE(waitUntil([&] { return bearers.size() == 1; }));
  EXPECT_TRUE(c.cardsLoading());
  runTask(c.loadCards(true));  // under way already: nothing more is sent
  runTask(std::move(loading));
  EXPECT_FALSE(c.cardsLoading());
  EXPECT_FALSE(c.cardsError().isEmpty());
  // Still one request: the deadline ends the load without a retry, and the second call added none.
  EXPECT_EQ(bearers.size(), 1);
}
