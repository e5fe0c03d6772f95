// The AI parameters file: clamping, migrations, saving, the process-wide
// values and the catalogue-aware limits.
#include "ai/ai_context_prefs.h"
#include "core/json.h"
#include "core/log.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Checks how the AI parameters are read from a JSON file under a temporary home, corrected, saved
// again and published process-wide. Tests write the file, load a new object and compare its
// getters, the stored JSON or the published values. The log sink and those values outlive a test,
// so TearDown resets both; the sink also holds a pointer to the fixture.
class Prefs : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([this](const QString& line) { logs << line; });
  }
  void TearDown() override {
    setLogSink({});
    setAiProcessValues(AiProcessValues{});
  }
  QString file() const { return home.documents() + QStringLiteral("/pendraleth_data/ai_context_prefs.json"); }
  // Relative to the temporary home, while file() gives the full path; the two must name the same
  // file.
  void write(const QByteArray& text) { home.writeFile(QStringLiteral("Documents/pendraleth_data/ai_context_prefs.json"), text); }
  Json stored() const {
    QFile f(file());
    f.open(QIODevice::ReadOnly);
    // Text that does not parse gives a null Json instead of failing the test.
    return parseJson(f.readAll()).value_or(Json());
  }
  std::unique_ptr<AiContextPrefs> loaded() {
    // A new object each time, so a second call acts like a restart and sees only what was saved.
    auto p = std::make_unique<AiContextPrefs>();
    test::runTask(p->ensureLoaded());
    return p;
  }

  test::TempHome home;
  QStringList logs;
};

}  // namespace

TEST_F(Prefs, DefaultsWithoutAFile) {
  auto p = loaded();
  EXPECT_TRUE(p->isLoaded());
  EXPECT_EQ(p->windowK(), 1000);
  EXPECT_EQ(p->outputCapTokens(), 131072);
  EXPECT_EQ(p->contextWindowTokens(), (1000 - 128) * 1024);
  // Eight tenths in whole numbers: 892928 tokens give 714342.
  EXPECT_EQ(p->usableContextTokens(), (1000 - 128) * 1024 * 8 / 10);
  // Loading alone must not create the file.
  EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(Prefs, ClampsRoundsAndMigratesOldDefaults) {
  // A window of 500 without its touched flag counts as the old default and becomes 1000. The
  // others are pulled into range: reserve 300 to 256, top-p 0.3 to 0.5, iterations 2.9 to 4.
  // Temperature is rounded to one decimal, and the field name in capitals is not accepted.
  write(R"({"version":1,"windowK":500,"reserveK":300,"temperature":0.86,"topP":0.3,"toolResultCapK":100,
            "agentIterations":2.9,"maxOutputK":9999,"outputTokensField":"MAX_COMPLETION_TOKENS"})");
  auto p = loaded();
  EXPECT_EQ(p->windowK(), 1000);
  EXPECT_FALSE(p->windowTouched());
  EXPECT_EQ(p->reserveK(), 256);
  EXPECT_TRUE(p->reserveTouched());
  EXPECT_DOUBLE_EQ(p->temperature(), 0.9);
  EXPECT_DOUBLE_EQ(p->topP(), 0.5);
  EXPECT_EQ(p->toolResultCapK(), 48);
  EXPECT_EQ(p->agentIterations(), 4);
  EXPECT_EQ(p->maxOutputK(), 512);
  EXPECT_EQ(p->outputTokensField(), QStringLiteral("max_tokens"));
  // Loading also publishes the values. K means 1000 for characters here, but 1024 for tokens.
  EXPECT_EQ(aiProcessValues().toolResultCapChars, 48000);
  EXPECT_DOUBLE_EQ(aiProcessValues().samplingTopP, 0.5);

  // The same 500 stays once it is marked as touched, while an unmarked reserve of 64 moves to 128.
  write(R"({"windowK":500,"windowTouched":true,"reserveK":64})");
  p = loaded();
  EXPECT_EQ(p->windowK(), 500);
  EXPECT_EQ(p->reserveK(), 128);
  EXPECT_FALSE(p->reserveTouched());

  // The reserve is larger than the window, so the difference would be negative; 1024 tokens is the
  // floor.
  write(R"({"windowK":20,"reserveK":256,"reserveTouched":true})");
  EXPECT_EQ(loaded()->contextWindowTokens(), 1024);
}

TEST_F(Prefs, AValueChangedByHandIsKeptAsTouched) {
  write(R"({"windowK":800})");
  auto p = loaded();
  EXPECT_EQ(p->windowK(), 800);
  // Changing one value writes the whole set, including the touched mark worked out for the window
  // while loading.
  p->setAutoCompact(false);
  const Json j = stored();
  QList<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys << it.key();
  // The order is compared too, so the file keeps a fixed layout. reserveTouched is absent here,
  // where the reserve was not changed.
  EXPECT_EQ(keys, (QList<std::string>{"version", "autoCompact", "windowK", "maxOutputK", "reserveK", "windowTouched",
                                      "temperature", "topP", "toolResultCapK", "agentIterations", "outputTokensField"}));
  EXPECT_TRUE(j["windowTouched"].get<bool>());
  EXPECT_EQ(loaded()->windowK(), 800);
}

TEST_F(Prefs, WrongTypeStopsReadingButKeepsWhatWasRead) {
  // autoCompact is read before the faulty windowK and is kept. maxOutputK comes after it, so 64 is
  // not taken and the default of 128 stays.
  write(R"({"autoCompact":false,"windowK":"big","maxOutputK":64})");
  auto p = loaded();
  EXPECT_FALSE(p->autoCompact());
  EXPECT_EQ(p->windowK(), 1000);
  EXPECT_EQ(p->maxOutputK(), 128);
  ASSERT_FALSE(logs.isEmpty());
  EXPECT_TRUE(logs.last().startsWith(QStringLiteral("AiContextPrefs: 读取失败，按默认值处理 — ")));

  write("not json");
  EXPECT_EQ(loaded()->windowK(), 1000);
}

TEST_F(Prefs, SettersSaveOnlyRealChangesAndIgnoreNonNumbers) {
  auto p = loaded();
  QSignalSpy spy(p.get(), &AiContextPrefs::changed);
  p->setTemperature(0.44);
  // 0.44 was already rounded to 0.4, so this changes nothing and sends no signal.
  p->setTemperature(0.4);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_DOUBLE_EQ(stored()["temperature"].get<double>(), 0.4);
  p->setTemperature(std::nan(""));
  EXPECT_DOUBLE_EQ(p->temperature(), 0.4);
  p->setWindowK(1e9);
  EXPECT_EQ(p->windowK(), 10000);
  EXPECT_TRUE(p->windowTouched());
  p->setOutputTokensField(QStringLiteral("max_completion_tokens"));
  EXPECT_EQ(aiProcessValues().outputTokensFieldName, QStringLiteral("max_completion_tokens"));
  // Temperature, window and field name count once each; the repeated value and the NaN add
  // nothing.
  EXPECT_EQ(spy.count(), 3);
}

TEST_F(Prefs, LimitsFollowTheCatalogueForKnownModels) {
  auto p = loaded();
  // DeepSeek: 64K window, 8K output.
  EXPECT_EQ(p->outputCapTokensFor(QStringLiteral("deepseek-chat")), 8192);
  // The default reserve of 128K would exceed the whole 64K window, so the model's own output limit
  // is taken off: 57344 tokens remain.
  EXPECT_EQ(p->contextWindowTokensFor(QStringLiteral("deepseek-chat")), 65536 - 8192);
  EXPECT_EQ(p->usableContextTokensFor(QStringLiteral("deepseek-chat")), (65536 - 8192) * 8 / 10);
  // The writer's smaller values still win.
  p->setWindowK(32);
  // 4K is below the model's 8K output limit, so this time the writer's reserve is the one
  // subtracted.
  p->setReserveK(4);
  EXPECT_EQ(p->contextWindowTokensFor(QStringLiteral("deepseek-chat")), (32 - 4) * 1024);
  // Unknown models keep the writer's values.
  EXPECT_EQ(p->outputCapTokensFor(QStringLiteral("my-model")), 131072);
  EXPECT_EQ(p->contextWindowTokensFor(QStringLiteral("my-model")), p->contextWindowTokens());
}

TEST_F(Prefs, WithoutADataFolderValuesLiveInMemory) {
  // Stands in for the folder lookup and fails; its error text ends up after the dash in the log
  // line.
  AiContextPrefs p([](QString* error) -> std::optional<QString> {
    *error = QStringLiteral("no documents");
    return std::nullopt;
  });
  test::runTask(p.ensureLoaded());
  // The setter has to work although there is nowhere to save.
  p.setAgentIterations(30);
  EXPECT_EQ(p.agentIterations(), 30);
  ASSERT_FALSE(logs.isEmpty());
  EXPECT_EQ(logs.first(), QStringLiteral("AiContextPrefs: 拿不到应用数据目录，参数只存在内存里 — no documents"));
}
