// The usage records: reading the reply (table of cases), the number form,
// and the dialog against the maker's API fake over loopback HTTP.
#include "maker_fake.h"
#include "model_settings/ui/usage_records_dialog.h"
#include "shell/app_palette.h"
#include "core/error_hooks.h"
#include "qt_wait.h"
#include "screens_rig.h"
#include "temp_home.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

TEST(UsageRecords, NumbersAndSources) {
  const struct {
    qint64 v;
    const char* text;
  } cases[] = {{1234567, "1,234,567"}, {999, "999"}, {1000, "1,000"}, {-1234, "-1234"}, {0, "0"}};
  // Grouping starts at four digits, so 1000 becomes "1,000" and 999 stays as it is. A negative
  // number comes back without separators: -1234 gives "-1234".
  for (const auto& c : cases) EXPECT_EQ(groupThousands(c.v), QString::fromLatin1(c.text)) << c.v;
  // The source is compared after trimming and without regard to case. "unknown" counts as
  // estimated too, while a record that names no source does not.
  EXPECT_TRUE(isEstimatedSource(QStringLiteral("  INFERRED ")));
  EXPECT_TRUE(isEstimatedSource(QStringLiteral("unknown")));
  EXPECT_FALSE(isEstimatedSource(QStringLiteral("ledger")));
  EXPECT_FALSE(isEstimatedSource(std::nullopt));
}

TEST(UsageRecords, ReadingReplies) {
  // One record shows three readings: the fraction 12.9 is cut to 12, not rounded to 13, the padded
  // text " 7 " is read as the number 7, and the unreadable "x" leaves the balance unset without
  // failing the reply.
  auto list = UsageRecordList::fromJson(Json::parse(R"({"usage":[{"credits":12.9,"inputCredits":" 7 ","balanceAfter":"x"}]})"));
  ASSERT_EQ(list.records.size(), 1u);
  EXPECT_EQ(list.records[0].credits, 12);
  EXPECT_EQ(list.records[0].inputCredits, 7);
  EXPECT_FALSE(list.records[0].balanceAfter.has_value());
  // An object with none of the known list keys reads as no records, not as a broken reply.
  EXPECT_TRUE(UsageRecordList::fromJson(Json::parse(R"({"other":[1]})")).records.empty());
  // items wins over usage.
  EXPECT_EQ(UsageRecordList::fromJson(Json::parse(R"({"items":[],"usage":[{}]})")).records.size(), 0u);
  // The records as the bare list are read like a list under a key.
  const auto bare = UsageRecordList::fromJson(Json::parse(R"([{"modelName":" m ","credits":3},{"credits":1}])"));
  ASSERT_EQ(bare.records.size(), 2u);
  EXPECT_EQ(bare.records[0].modelName, QStringLiteral("m"));
  EXPECT_EQ(bare.records[1].credits, 1);
  // An element that is not an object is passed over, the others are read.
  const auto mixed = UsageRecordList::fromJson(Json::parse(R"({"items":[1,{"credits":2},null,"x",[3]]})"));
  ASSERT_EQ(mixed.records.size(), 1u);
  EXPECT_EQ(mixed.records[0].credits, 2);
  EXPECT_TRUE(UsageRecordList::fromJson(Json::parse(R"([1])")).records.empty());
  // A wrong type inside a record that is an object fails the whole reply, unlike an element that
  // is no object. Here `credits` must be a number, so "3" throws although `inputCredits` takes
  // numeric text. A reply whose root is neither object nor list throws as well.
  for (const char* bad : {R"({"items":[{"createdAt":5}]})", R"({"items":[{"credits":"3"}]})", R"("没有记录")", R"(42)"})
    EXPECT_THROW(UsageRecordList::fromJson(Json::parse(bad)), UsageReplyError) << bad;
}

// The server sends the records as the bare list in the envelope's `data`:
// the dialog shows both records and passes over the element that is no record.
TEST(UsageRecords, DialogReadsABareListAndSkipsWhatIsNoRecord) {
  // The dialog is given the API by address, so the fake, the API and the dialog are declared in
  // that order and destroyed in reverse.
  MakerFake maker;
  LoopbackServerApi api(maker.baseUrl());
  api.token = QStringLiteral("t1");
  maker.set("/me/credits/usage", okEnvelope(Json::parse(R"([{"purposeLabel":"章节生成","modelName":"m1","credits":3},
    "marker", {"purposeLabel":"AI 助手对话","modelName":"m2","credits":1500}])")));
  UsageRecordsDialog view(&api);
  runTask(view.load());
  // A label that is absent yields "<missing>", so the comparison fails with a readable message
  // instead of dereferencing null.
  const auto text = [&](const QString& key) {
    auto* l = view.findChild<QLabel*>(key);
    return l ? l->text() : QStringLiteral("<missing>");
  };
  EXPECT_FALSE(view.findChild<QLabel*>(QStringLiteral("credits-usage-empty")));
  EXPECT_FALSE(view.findChild<QLabel*>(QStringLiteral("credits-usage-error")));
  // Rows are numbered by the records kept, not by their place in the reply: "marker" is element 1,
  // yet the record after it is row 1 and there is no row 2.
  EXPECT_EQ(text(QStringLiteral("credits-usage-credits-0")), QStringLiteral("3"));
  EXPECT_EQ(text(QStringLiteral("credits-usage-purpose-1")), QStringLiteral("AI 助手对话"));
  EXPECT_EQ(text(QStringLiteral("credits-usage-credits-1")), QStringLiteral("1,500"));
  EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("credits-usage-row-2")));
  EXPECT_EQ(maker.calls("/me/credits/usage"), 1);
}

TEST(UsageRecords, DialogLoadsShowsAndRetries) {
  MakerFake maker;
  LoopbackServerApi api(maker.baseUrl());
  api.token = QStringLiteral("t1");
  maker.set("/me/credits/usage", failEnvelope(500, "服务器忙", "50000"));
  UsageRecordsDialog view(&api);
  runTask(view.load());
  // For a failure the server reports, the error line shows the message from the envelope.
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("credits-usage-error"))->text(), QStringLiteral("服务器忙"));
  maker.set("/me/credits/usage",
            okEnvelope(Json::parse(R"({"records":[
              {"createdAt":"2026-03-07T01:05:00Z","purposeLabel":"章节生成","modelName":"m1","inputCredits":1000,
               "outputCredits":234,"credits":1234567,"balanceAfter":2000000,"purposeSource":" INFERRED "},
              {"purposeLabel":"","modelName":"","splitSource":"estimated"}]})")));
  // The click gives the test no task to run to its end, so it waits for the first row to appear.
  // The good reply must already be set on the fake by then, since the retry asks the server again.
  view.findChild<QPushButton*>(QStringLiteral("credits-usage-retry"))->click();
  ASSERT_TRUE(waitUntil([&] { return view.findChild<QLabel*>(QStringLiteral("credits-usage-credits-0")) != nullptr; }));
  const auto text = [&](const char* key) {
    auto* l = view.findChild<QLabel*>(QString::fromLatin1(key));
    return l ? l->text() : QStringLiteral("<missing>");
  };
  EXPECT_EQ(text("credits-usage-credits-0"), QStringLiteral("1,234,567"));
  EXPECT_EQ(text("credits-usage-balance-0"), QStringLiteral("2,000,000"));
  // The estimated purpose carries the tag beside its label; a record whose
  // only estimated field is the split gets none.
  EXPECT_EQ(text("credits-usage-purpose-0"), QStringLiteral("章节生成"));
  auto* purposeCell = view.findChild<QWidget*>(QStringLiteral("credits-usage-purpose-cell-0"));
  ASSERT_TRUE(purposeCell);
  auto* tag = purposeCell->findChild<UsageEstimateTag*>(QStringLiteral("credits-usage-estimate-tag"));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->text(), QStringLiteral("估算"));
  EXPECT_TRUE(purposeCell->isAncestorOf(view.findChild<QLabel*>(QStringLiteral("credits-usage-purpose-0"))));
  EXPECT_EQ(view.findChildren<UsageEstimateTag*>().size(), 1);
  // The cell that wraps label and tag exists just where there is a tag; the label of row 1 stands
  // without one.
  EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("credits-usage-purpose-cell-1")));
  // The second record is nearly empty, and its gaps show in different ways: an empty purpose gets
  // a fallback text, a missing input count a dash, and a missing credits value "0".
  EXPECT_EQ(text("credits-usage-purpose-1"), QStringLiteral("未知用途"));
  EXPECT_EQ(text("credits-usage-input-1"), QStringLiteral("—"));
  EXPECT_EQ(text("credits-usage-credits-1"), QStringLiteral("0"));
  EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("credits-usage-estimate-note")));
  const auto reqs = maker.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().path, "/me/credits/usage");

  // Unreachable server.
  LoopbackServerApi gone(QStringLiteral("http://127.0.0.1:1"));
  gone.token = QStringLiteral("t1");
  // This relies on nothing listening at port 1 of the loopback address. No envelope arrives, so
  // the dialog shows its own text in place of a server message.
  UsageRecordsDialog offline(&gone);
  runTask(offline.load());
  EXPECT_EQ(offline.findChild<QLabel*>(QStringLiteral("credits-usage-error"))->text(), kUsageUnreachable);
}

// The error line is painted in the error red in a light and a dark theme:
// its glyphs hold pixels of that colour, and the retry button beside it none.
TEST(UsageRecords, ErrorTextIsPaintedInTheErrorRed) {
  MakerFake maker;
  LoopbackServerApi api(maker.baseUrl());
  api.token = QStringLiteral("t1");
  maker.set("/me/credits/usage", failEnvelope(500, "服务器暂时无法读取使用记录", "50000"));
  // Counts the pixels of the painted widget whose three channels each lie within 6 of the error
  // red; a channel of 200 would match 194 to 206. Blended glyph edges may fall outside that, so
  // the test asks for more than 10 matches, not an exact number.
  const auto redPixels = [](QWidget* w) {
    const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb red = StatusColors::error;
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QRgb c = shot.pixel(x, y);
        if (std::abs(qRed(c) - qRed(red)) <= 6 && std::abs(qGreen(c) - qGreen(red)) <= 6 &&
            std::abs(qBlue(c) - qBlue(red)) <= 6)
          ++n;
      }
    return n;
  };
  for (const bool dark : {false, true}) {
    TempHome home;
    EndpointList registry;
    SettingsService settings(&registry, nullptr);
    // The settings are loaded before the window is built, because the window's constructor sets
    // the theme mode on them.
    runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    ThemedWindow w(settings, dark, 1024);
    // Created without a parent: hosting it puts it in the window's layout, which makes the window
    // its owner, so it is not deleted here.
    auto* view = new UsageRecordsDialog(&api);
    w.host(view);
    runTask(view->load());
    QCoreApplication::processEvents();
    auto* error = view->findChild<QLabel*>(QStringLiteral("credits-usage-error"));
    auto* retry = view->findChild<QPushButton*>(QStringLiteral("credits-usage-retry"));
    ASSERT_TRUE(error && retry);
    EXPECT_GT(redPixels(error), 10) << (dark ? "dark" : "light");
    EXPECT_EQ(redPixels(retry), 0) << (dark ? "dark" : "light");
  }
}

TEST(UsageRecords, Screenshots) {
  MakerFake maker;
  LoopbackServerApi api(maker.baseUrl());
  api.token = QStringLiteral("t1");
  Json items = Json::array();
  // Credits are the sum of input and output: row 7 has 1207 + 340 = 1547. Its balance is 1234567 -
  // 7 * 1540 = 1223787, and it is the one row with an estimated source. Rows 0, 3 and 6 carry the
  // chapter label.
  for (int i = 0; i < 8; ++i)
    items.push_back({{"createdAt", "2026-03-07T01:05:00Z"}, {"purposeLabel", i % 3 ? "AI 助手对话" : "章节生成"},
                     {"modelName", "deepseek-chat"}, {"inputCredits", 1200 + i}, {"outputCredits", 340},
                     {"credits", 1540 + i}, {"balanceAfter", 1234567 - i * 1540},
                     {"purposeSource", i == 7 ? "inferred" : "ledger"}});
  maker.set("/me/credits/usage", okEnvelope(Json{{"items", items}}));
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      TempHome home;
      EndpointList registry;
      SettingsService settings(&registry, nullptr);
      runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
      ThemedWindow w(settings, dark, width);
      auto* host = new QWidget;
      w.host(host);
      // Started without waiting for it to end, since the test has to go on while the dialog is
      // open to take the picture and press close.
      spawnGuarded(showUsageRecordsDialog(&api, host), QStringLiteral("usage"));
      // The first credits label appears once the records are in, so the picture is not taken of a
      // dialog still loading.
      ASSERT_TRUE(waitUntil([&] { return w.top.findChild<QLabel*>(QStringLiteral("credits-usage-credits-0")) != nullptr; }));
      EXPECT_TRUE(w.shoot(QStringLiteral("usage-records-%1-%2").arg(width).arg(dark ? "dark" : "light")));
      w.top.findChild<QPushButton*>(QStringLiteral("credits-usage-close"))->click();
      // The dialog must be gone before this pass ends, when the window, the settings and the
      // temporary home under it are destroyed.
      ASSERT_TRUE(waitUntil([&] { return w.top.findChild<UsageRecordsDialog*>() == nullptr; }));
    }
  }
}
