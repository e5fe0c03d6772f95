// The "参数" page against real preferences in a temporary data folder: the
// number fields' reading and refilling, the summary, the sliders' ends, the
// output-field choice, a hand-edited file, and the page before start-up.
#include "ai/ai_context_prefs.h"
#include "model_settings/ui/params_page.h"
#include "qt_wait.h"
#include "screens_rig.h"
#include "shell/ui/controls.h"
#include "shell/ui/settings_rows.h"
#include "temp_home.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Types into and clicks a real ParamsPage, then compares three places that must agree: the
// widgets, the AiContextPrefs getters and the process-wide aiProcessValues(). A test builds this
// rig, calls load() and only then the page, because prefs is null until load() has run. The prefs
// find their folder through a lambda holding this rig's address, so the rig has to stay where it
// was built. Members are destroyed in reverse order, so the prefs go before the temporary home
// they write into.
struct PrefsRig {
  TempHome home;
  QString folder = home.documents() + QStringLiteral("/pendraleth_data");
  std::unique_ptr<AiContextPrefs> prefs;
  void load() {
    prefs = std::make_unique<AiContextPrefs>([this](QString*) { return std::optional<QString>(folder); });
    runTask(prefs->ensureLoaded());
  }
};

// An absent label yields a marker text, so a wrong key shows up as a readable mismatch instead of
// a null dereference.
QString labelText(const QWidget& w, const QString& key) {
  auto* l = byKey<QLabel>(&w, key);
  return l ? l->text() : QStringLiteral("<missing>");
}

// Goes through key events because setText() would bypass the field's input filtering; Return then
// finishes the edit, which is what makes the page read the number.
void enterText(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  edit->clear();
  QTest::keyClicks(edit, text);
  QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

TEST(ParamsPage, NumberFieldsClampStoreAndRefill) {
  PrefsRig rig;
  rig.load();
  ParamsPage page(rig.prefs.get());
  page.show();
  auto* window = page.field(QStringLiteral("params-window"));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->text(), QStringLiteral("1000"));
  EXPECT_EQ(window->placeholderText(), QStringLiteral("1000"));
  // 5 stores 20; the field keeps what was typed, the summary shows the store.
  enterText(window, QStringLiteral("5"));
  // The store is clamped to 20 at once, and windowTouched() turns true even though the stored
  // number is not the typed one.
  EXPECT_EQ(rig.prefs->windowK(), 20);
  EXPECT_TRUE(rig.prefs->windowTouched());
  EXPECT_EQ(window->text(), QStringLiteral("5"));
  // The window counts K as 1024, so 20 K reads as 20 × 1024 = 20480 tokens. The tool result cap
  // further down counts K as 1000.
  EXPECT_EQ(labelText(page, QStringLiteral("params-summary-0")), QStringLiteral("20K（20480 tokens）"));
  // Digits only: letters never reach the field.
  enterText(window, QStringLiteral("a1b2"));
  // Typing a1b2 leaves 12, which is again below the lower end, so the stored window stays at 20.
  EXPECT_EQ(window->text(), QStringLiteral("12"));
  EXPECT_EQ(rig.prefs->windowK(), 20);
  // An emptied reserve left by focus stores the default and shows it again.
  rig.prefs->setReserveK(64);
  auto* reserve = page.field(QStringLiteral("params-reserve"));
  reserve->setFocus();
  reserve->clear();
  window->setFocus();
  // If the focus change did deliver its own signal, the handler runs twice here, so reading an
  // empty field has to be repeatable. The 64 set beforehand differs from the default, so 128 can
  // only come from the refill.
  Q_EMIT reserve->editingFinished();  // offscreen focus changes do not always deliver focus-out
  EXPECT_EQ(rig.prefs->reserveK(), 128);
  EXPECT_EQ(reserve->text(), QStringLiteral("128"));
  // Window 100, reserve 256: 1 K available, 0 K trigger and recent part.
  enterText(window, QStringLiteral("100"));
  enterText(reserve, QStringLiteral("256"));
  // The reserve is larger than the window, 100 − 256 = −156, and the summary has to stop at 1
  // instead of showing a negative size.
  EXPECT_EQ(labelText(page, QStringLiteral("params-summary-2")), QStringLiteral("1K"));
  EXPECT_EQ(labelText(page, QStringLiteral("params-summary-3")), QStringLiteral("0K（到达就自动压缩）"));
  EXPECT_EQ(labelText(page, QStringLiteral("params-summary-4")), QStringLiteral("0K（压缩时原样保留）"));
  EXPECT_EQ(labelText(page, QStringLiteral("params-auto-compact-status")), QStringLiteral("已启用：最多带到 0 K 就压缩一次"));
  // The switch.
  auto* sw = byKey<QAbstractButton>(&page, QStringLiteral("params-auto-compact"));
  ASSERT_TRUE(sw);
  sw->click();
  EXPECT_FALSE(rig.prefs->autoCompact());
  EXPECT_EQ(labelText(page, QStringLiteral("params-auto-compact-status")), QStringLiteral("已关闭：不会再自动压缩"));
  // Each remaining field through its setter, clamped.
  const struct {
    const char* key;
    const char* text;
    int expected;
    int (AiContextPrefs::*read)() const;
  } rows[] = {{"params-max-output", "9999", 512, &AiContextPrefs::maxOutputK},
              {"params-tool-result-cap", "2", 8, &AiContextPrefs::toolResultCapK},
              {"params-agent-iterations", "70", 60, &AiContextPrefs::agentIterations}};
  for (const auto& r : rows) {
    enterText(page.field(QString::fromLatin1(r.key)), QString::fromLatin1(r.text));
    // The unique_ptr is dereferenced first because it offers no ->* operator, and the outer
    // parentheses are needed since a call binds tighter than .* does.
    EXPECT_EQ(((*rig.prefs).*r.read)(), r.expected) << r.key;
  }
  // The loop stored a cap of 8, and the process-wide value holds it in characters: 8 × 1000 =
  // 8000.
  EXPECT_EQ(aiProcessValues().toolResultCapChars, 8000);
}

TEST(ParamsPage, SlidersAndOutputField) {
  PrefsRig rig;
  rig.load();
  ParamsPage page(rig.prefs.get());
  auto* temperature = byKey<QSlider>(&page, QStringLiteral("params-temperature"));
  auto* topP = byKey<QSlider>(&page, QStringLiteral("params-top-p"));
  ASSERT_TRUE(temperature && topP);
  // Both sliders move in whole steps from 0 to 10, but the scales differ. Temperature is step ×
  // 0.1, so 8 means 0.8; top-p is 0.5 + step × 0.05, so 0 means 0.50, 7 means 0.85 and 10 means
  // 1.0.
  EXPECT_EQ(temperature->maximum(), 10);
  EXPECT_EQ(topP->maximum(), 10);
  EXPECT_EQ(temperature->value(), 8);
  EXPECT_EQ(labelText(page, QStringLiteral("params-temperature-value")), QStringLiteral("0.8"));
  temperature->setValue(temperature->maximum());
  EXPECT_DOUBLE_EQ(rig.prefs->temperature(), 1.0);
  // The process-wide value follows the slider within the same call; it does not wait for the file
  // to be saved.
  EXPECT_DOUBLE_EQ(aiProcessValues().samplingTemperature, 1.0);
  EXPECT_EQ(labelText(page, QStringLiteral("params-temperature-value")), QStringLiteral("1.0"));
  topP->setValue(0);
  EXPECT_DOUBLE_EQ(rig.prefs->topP(), 0.5);
  EXPECT_EQ(labelText(page, QStringLiteral("params-top-p-value")), QStringLiteral("0.50"));
  EXPECT_EQ(labelText(page, QStringLiteral("params-sampling-top-p")), QStringLiteral("0.50（已生效）"));
  topP->setValue(7);
  EXPECT_DOUBLE_EQ(rig.prefs->topP(), 0.85);
  auto* field = byKey<QComboBox>(&page, QStringLiteral("params-output-tokens-field"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->currentText(), QStringLiteral("max_tokens"));
  field->setCurrentIndex(1);
  // Qt emits textActivated only for a choice made by the user, so after setCurrentIndex() the
  // signal has to be sent by hand.
  Q_EMIT field->textActivated(field->currentText());
  EXPECT_EQ(rig.prefs->outputTokensField(), QStringLiteral("max_completion_tokens"));
  EXPECT_EQ(aiProcessValues().outputTokensFieldName, QStringLiteral("max_completion_tokens"));
  // Saves queued by the drag all land: a new load reads the last state.
  QCoreApplication::processEvents();
  // Saving finishes later, so the file is polled. The field name was the last change made, so its
  // presence shows that the final state has been written; a file that cannot be opened yet just
  // means another round.
  ASSERT_TRUE(waitUntil([&] {
    QFile f(rig.folder + QStringLiteral("/ai_context_prefs.json"));
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("max_completion_tokens");
  }));
  // Dropping the object discards the values in memory, so the numbers compared below must have
  // come from the file.
  rig.prefs.reset();
  rig.load();
  EXPECT_DOUBLE_EQ(rig.prefs->topP(), 0.85);
  EXPECT_DOUBLE_EQ(rig.prefs->temperature(), 1.0);
}

TEST(ParamsPage, HandEditedCapAndNotLoaded) {
  PrefsRig rig;
  // The file has to exist before load(), which reads it. It lies in the same folder that
  // rig.folder names.
  rig.home.writeFile(QStringLiteral("Documents/pendraleth_data/ai_context_prefs.json"), R"({"toolResultCapK":100})");
  rig.load();
  // A cap of 100 in the file loads as 48, and the process-wide value, the field and the summary
  // all follow that 48, not the file's number.
  EXPECT_EQ(rig.prefs->toolResultCapK(), 48);
  EXPECT_EQ(aiProcessValues().toolResultCapChars, 48000);
  ParamsPage page(rig.prefs.get());
  EXPECT_EQ(page.field(QStringLiteral("params-tool-result-cap"))->text(), QStringLiteral("48"));
  EXPECT_EQ(labelText(page, QStringLiteral("params-summary-7")), QStringLiteral("48K（超过会掐掉中间）"));

  ParamsPage none(nullptr);
  EXPECT_EQ(labelText(none, QStringLiteral("params-not-loaded")), QStringLiteral("设置还没加载好，稍后再打开这一页。"));
  // Without preferences the page creates no number field at all, so field() answers null and
  // callers must be ready for that.
  EXPECT_EQ(none.field(QStringLiteral("params-window")), nullptr);
  // This object exists but ensureLoaded() was never called on it; the page must treat it like a
  // null pointer.
  AiContextPrefs unloaded;
  ParamsPage early(&unloaded);
  EXPECT_TRUE(byKey<QLabel>(&early, QStringLiteral("params-not-loaded")));
}

// The settings rows: icon tile, title (muted when dimmed), subtitle and
// trailing control; the link button leads on; every labelled control of the
// page is one of these rows.
TEST(SettingsRow, PartsAndThePageMadeOfThem) {
  PrefsRig rig;
  rig.load();
  int pressed = 0;
  auto* link = new SettingsLinkButton(QStringLiteral("积分使用记录"), [&] { ++pressed; });
  auto* icon = new SettingsRowIcon(QStringLiteral("☺"), true);
  SettingsRow row(QStringLiteral("当前登录账号"), QStringLiteral("writer"), link, icon);
  // An empty subtitle and a null trailing control are both allowed; the row then has no subtitle
  // label at all, not a blank one.
  SettingsRow dimmed(QStringLiteral("当前登录账号"), {}, nullptr, new SettingsRowIcon(QStringLiteral("☺")), true);
  row.show();
  EXPECT_EQ(icon->size(), QSize(34, 34));
  EXPECT_TRUE(icon->highlighted());
  EXPECT_EQ(row.subtitleLabel()->text(), QStringLiteral("writer"));
  EXPECT_FALSE(dimmed.subtitleLabel());
  EXPECT_EQ(dimmed.titleLabel()->property("pndTone").toString(), QStringLiteral("secondary"));
  // A normal title leaves the property unset, which is different from holding an empty tone.
  EXPECT_FALSE(row.titleLabel()->property("pndTone").isValid());
  EXPECT_EQ(row.trailing(), link);
  EXPECT_TRUE(link->text().startsWith(QStringLiteral("积分使用记录")));
  EXPECT_TRUE(link->text().endsWith(QStringLiteral("›")));
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  // A subtitle element takes the subtitle's place.
  auto* status = new QLabel(QStringLiteral("已开启"));
  row.setSubtitleElement(status);
  EXPECT_FALSE(row.subtitleLabel());
  // The row becomes the parent of the new element, so the label is deleted together with the row.
  EXPECT_EQ(status->parentWidget(), &row);

  ParamsPage page(rig.prefs.get());
  for (const char* key : {"params-window", "params-auto-compact", "params-output-tokens-field", "params-temperature"}) {
    QWidget* control = byKey(&page, QString::fromLatin1(key));
    ASSERT_TRUE(control) << key;
    bool inRow = false;
    // Climbs from the control through its parents and ends at the first SettingsRow, or at the
    // top-level widget with inRow still false.
    for (QWidget* w = control; w && !inRow; w = w->parentWidget()) inRow = qobject_cast<SettingsRow*>(w) != nullptr;
    EXPECT_TRUE(inRow) << key;
  }
  // The status text must be a direct child of the row. The class is matched by its meta-object
  // name, so the namespace belongs in the string.
  EXPECT_TRUE(byKey(&page, QStringLiteral("params-auto-compact-status"))->parentWidget()->inherits("pnd::SettingsRow"));
}

TEST(ParamsPage, Screenshots) {
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      PrefsRig rig;
      rig.load();
      // The registry is declared before the service that points to it, so it is destroyed after
      // it.
      EndpointList registry;
      SettingsService settings(&registry, nullptr);
      runTask(settings.load(rig.folder + QStringLiteral("/settings.json")));
      ThemedWindow w(settings, dark, width);
      w.host(new ParamsPage(rig.prefs.get()));
      // Four pictures come out of the two loops, such as params-1024-light, each with fresh
      // preferences so that no pass inherits another's state.
      EXPECT_TRUE(w.shoot(QStringLiteral("params-%1-%2").arg(width).arg(dark ? "dark" : "light")));
    }
  }
}
