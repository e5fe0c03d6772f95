// New novels on screen: the setup sheet by element key (validation texts,
// remembered entries, the brief it returns), the start chooser and the
// kickoff dialog, the creation dashboard against the loopback model
// server, and the whole start from the shelf of a fresh home through the
// program's own entry, with the pictures of each screen.
#include "ai/model_access_hooks.h"
#include "ai/openai_compatible_client.h"
#include "core/settings_service.h"
#include "library/creation_dashboard.h"
#include "library/kickoff_prompts.h"
#include "library/ui/creation_assets_panel.h"
#include "library/ui/new_novel_dialogs.h"
#include "library/ui/new_novel_setup_sheet.h"
#include "shell/ui/controls.h"
#include "ui_shots.h"
#include "core/endpoint_config.h"
#include "shell/app_palette.h"
#include "shell/ui/theme_controller.h"

#include "fake_model_server.h"
#include "../new_novel_support.h"
#include "shelf_ui_fixture.h"
#include "temp_home.h"

#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using test::click;
using test::shownWidget;

namespace {

// Searches root and its descendants by object name and type T together, so a widget with the right
// key but another class counts as missing. A miss records a non-fatal failure naming the key and
// returns null; callers here use the pointer straight away, so read that message first if a test
// then crashes.
template <typename T>
T* keyed(QWidget* root, const QString& key) {
  T* w = root->findChild<T*>(key);
  EXPECT_NE(w, nullptr) << key.toStdString();
  return w;
}

// Tries the single-line field first, then the multi-line one, since the sheet mixes both. setText
// and setPlainText replace the whole content without key events; tests about real typing use
// QTest::keyClicks instead. An unknown key is a failure, but the test carries on.
void typeInto(QWidget* root, const QString& key, const QString& text) {
  if (auto* line = root->findChild<QLineEdit*>(key)) line->setText(text);
  else if (auto* edit = root->findChild<QPlainTextEdit*>(key)) edit->setPlainText(text);
  else ADD_FAILURE() << "no field " << key.toStdString();
}

// Holds a shown sheet and its answer. The two optionals tell three states apart: outer empty means
// no answer yet, outer set with inner empty means cancelled, both set means a brief was submitted.
// The callback captures this, so a Sheet must stay where it was built; done is declared before
// widget so that it outlives it.
struct Sheet {
  std::optional<std::optional<ProjectBrief>> done;
  std::unique_ptr<NewNovelSetupSheet> widget;
  explicit Sheet(GenreTemplate t = defaultTemplate()) {
    widget = std::make_unique<NewNovelSetupSheet>(t, [this](std::optional<ProjectBrief> b) { done = std::move(b); });
    widget->resize(560, 900);
    // isVisible() on a label is true only when its window is shown too, so the message checks
    // depend on this.
    widget->show();
  }
};

}  // namespace

TEST(SetupSheet, TitleMessagesAfterSubmitAndTheBriefItReturns) {
  // The remembered entries outlive a sheet and are read when one is built, so the clear has to
  // come before Sheet s. Otherwise entries left by an earlier test in the same process would fill
  // the fields.
  clearRememberedSetup();
  Sheet s;
  QWidget* w = s.widget.get();
  EXPECT_EQ(keyed<QComboBox>(w, QStringLiteral("project-pov-field"))->currentText(), QStringLiteral("第三人称 · 限知（推荐）"));
  EXPECT_EQ(keyed<QComboBox>(w, QStringLiteral("project-channel-field"))->currentText(), QStringLiteral("（先不填）"));
  EXPECT_EQ(keyed<QComboBox>(w, QStringLiteral("project-genre-field"))->currentData().toString(), QStringLiteral("general"));
  EXPECT_EQ(keyed<QLineEdit>(w, QStringLiteral("project-title-field"))->placeholderText(), QStringLiteral("例如：万界守夜人"));
  // Not checked while typing, only after a submit.
  typeInto(w, QStringLiteral("project-title-field"), QStringLiteral("上/下"));
  EXPECT_TRUE(s.widget->titleError().isEmpty());
  // One row for each rule: a title of spaces counts as empty, a slash is a forbidden character,
  // and a final period is refused.
  const struct {
    QString title;
    QString message;
  } refused[] = {{QStringLiteral("   "), QStringLiteral("请输入书名")},
                 {QStringLiteral("上/下"), QStringLiteral("名称不能包含 \\ / : * ? \" < > | 这些字符")},
                 {QStringLiteral("第一部."), QStringLiteral("名称不能以句点结尾")}};
  for (const auto& r : refused) {
    typeInto(w, QStringLiteral("project-title-field"), r.title);
    keyed<QPushButton>(w, QStringLiteral("project-create-submit"))->click();
    // A refused submit gives no answer at all: even the outer optional stays empty, so the sheet
    // remains open for another try.
    EXPECT_FALSE(s.done.has_value());
    EXPECT_EQ(keyed<QLabel>(w, QStringLiteral("project-title-error"))->text(), r.message);
    EXPECT_TRUE(keyed<QLabel>(w, QStringLiteral("project-title-error"))->isVisible());
  }

  // The spaces around the title and the premise are there to be trimmed; the brief is expected to
  // hold both without them.
  typeInto(w, QStringLiteral("project-title-field"), QStringLiteral("  林默传  "));
  typeInto(w, QStringLiteral("project-premise-field"), QStringLiteral(" 一个能听见死者遗言的化妆师 "));
  typeInto(w, QStringLiteral("project-avoid-field"), QStringLiteral("不要现代梗"));
  // Chips are pressed in the opposite order to the expected result, and after the free text was
  // typed. The joined value 圣母主角；系统流；不要现代梗 therefore shows that neither click order nor typing
  // order counts: chips come in an order of their own and free text goes last.
  keyed<QPushButton>(w, QStringLiteral("project-avoid-系统流"))->click();
  keyed<QPushButton>(w, QStringLiteral("project-avoid-圣母主角"))->click();
  auto* genre = keyed<QComboBox>(w, QStringLiteral("project-genre-field"));
  // Picks the genre by its stored id, not its position, so reordering the list does no harm. An id
  // that is not in the list gives index -1, which clears the selection.
  genre->setCurrentIndex(genre->findData(QStringLiteral("suspense")));
  keyed<QPushButton>(w, QStringLiteral("project-create-submit"))->click();
  // Fatal on purpose: the next line dereferences both optionals.
  ASSERT_TRUE(s.done.has_value() && s.done->has_value());
  const ProjectBrief& b = **s.done;
  EXPECT_EQ(b.title, QStringLiteral("林默传"));
  EXPECT_EQ(b.genreId, QStringLiteral("suspense"));
  EXPECT_EQ(b.templateId, QStringLiteral("genre:suspense"));
  EXPECT_EQ(b.premise, QStringLiteral("一个能听见死者遗言的化妆师"));
  EXPECT_EQ(b.setup.premise, QStringLiteral("一个能听见死者遗言的化妆师"));
  EXPECT_EQ(b.setup.avoid, QStringLiteral("圣母主角；系统流；不要现代梗"));
  EXPECT_EQ(b.setup.pov, QStringLiteral("第三人称 · 限知（推荐）"));
  // The sheet hands out revision 0; a novel that has been created has 1 in its project.json.
  EXPECT_EQ(b.revision, 0);
}

// A title typed after a refused submit takes the message away; Enter in
// the last field submits like the button, refused or not.
TEST(SetupSheet, TypingClearsTheTitleMessageAndEnterInTheLastFieldSubmits) {
  clearRememberedSetup();
  Sheet s;
  QWidget* w = s.widget.get();
  auto* title = keyed<QLineEdit>(w, QStringLiteral("project-title-field"));
  auto* last = keyed<QLineEdit>(w, QStringLiteral("project-avoid-field"));
  auto* message = keyed<QLabel>(w, QStringLiteral("project-title-error"));
  last->setFocus();
  QTest::keyClick(last, Qt::Key_Return);
  EXPECT_FALSE(s.done.has_value());
  EXPECT_TRUE(message->isVisible());
  EXPECT_EQ(message->text(), QStringLiteral("请输入书名"));
  // Sends real key events to the field, unlike typeInto. Both the label and titleError() must be
  // cleared, without a new submit.
  QTest::keyClicks(title, QStringLiteral("lin"));
  EXPECT_FALSE(message->isVisible());
  EXPECT_TRUE(s.widget->titleError().isEmpty());
  title->setText(QStringLiteral("林默传"));
  // Key_Enter with the keypad modifier is the numeric keypad's key, which Qt reports separately
  // from the Key_Return used above. Both have to submit.
  QTest::keyClick(last, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(s.done.has_value() && s.done->has_value());
  EXPECT_EQ((*s.done)->title, QStringLiteral("林默传"));
}

TEST(SetupSheet, EntriesComeBackAfterCancelAndStartEmptyAfterAClear) {
  clearRememberedSetup();
  {
    // The inner scope destroys this sheet before the next is built, so whatever comes back can
    // only come from the remembered entries.
    Sheet s;
    typeInto(s.widget.get(), QStringLiteral("project-title-field"), QStringLiteral(" 长夜 "));
    typeInto(s.widget.get(), QStringLiteral("project-protagonist-field"), QStringLiteral("林默，殡仪馆化妆师"));
    keyed<QPushButton>(s.widget.get(), QStringLiteral("project-avoid-系统流"))->click();
    typeInto(s.widget.get(), QStringLiteral("project-avoid-field"), QStringLiteral("不要修仙"));
    keyed<QPushButton>(s.widget.get(), QStringLiteral("project-create-cancel"))->click();
    ASSERT_TRUE(s.done.has_value());
    // Cancelling answers with an empty inner optional, yet the entries are still remembered, as
    // the checks below show.
    EXPECT_FALSE(s.done->has_value());
  }
  // Entries are remembered in cleaned form: " 长夜 " is kept without its spaces, and the chip and
  // the free text are kept as one joined string.
  EXPECT_EQ(rememberedSetup().title, QStringLiteral("长夜"));
  EXPECT_EQ(rememberedSetup().setup.avoid, QStringLiteral("系统流；不要修仙"));
  {
    Sheet again;
    QWidget* w = again.widget.get();
    EXPECT_EQ(keyed<QLineEdit>(w, QStringLiteral("project-title-field"))->text(), QStringLiteral("长夜"));
    EXPECT_EQ(keyed<QPlainTextEdit>(w, QStringLiteral("project-protagonist-field"))->toPlainText(), QStringLiteral("林默，殡仪馆化妆师"));
    // The joined string is taken apart again: from 系统流；不要修仙 the part that matches a chip checks
    // it, and the rest returns to the free text field.
    EXPECT_TRUE(keyed<QPushButton>(w, QStringLiteral("project-avoid-系统流"))->isChecked());
    EXPECT_FALSE(keyed<QPushButton>(w, QStringLiteral("project-avoid-圣母主角"))->isChecked());
    EXPECT_EQ(keyed<QLineEdit>(w, QStringLiteral("project-avoid-field"))->text(), QStringLiteral("不要修仙"));
  }
  // A remembered point of view that is not one of the four falls back.
  rememberedSetup().setup.pov = QStringLiteral("第二人称");
  {
    Sheet pov;
    EXPECT_EQ(keyed<QComboBox>(pov.widget.get(), QStringLiteral("project-pov-field"))->currentText(),
              QStringLiteral("第三人称 · 限知（推荐）"));
  }
  clearRememberedSetup();
  Sheet empty;
  EXPECT_TRUE(keyed<QLineEdit>(empty.widget.get(), QStringLiteral("project-title-field"))->text().isEmpty());
}

TEST(NewNovelDialogs, TheChooserAnswersAndTheKickoffDialogCopies) {
  QWidget window;
  window.resize(1024, 800);
  window.show();
  // Cancel and close both answer with an empty optional. The optionals are spelled out so that all
  // four pairs have the same type, which the braced list of a range-for needs.
  for (const auto& [key, expected] : {std::pair{QStringLiteral("new-novel-choice-settings"), std::optional(NewNovelChoice::bySettings)},
                                      std::pair{QStringLiteral("new-novel-choice-chat"), std::optional(NewNovelChoice::byChat)},
                                      std::pair{QStringLiteral("new-novel-choice-cancel"), std::optional<NewNovelChoice>()},
                                      std::pair{QStringLiteral("new-novel-choice-close"), std::optional<NewNovelChoice>()}}) {
    // The call hands back a pending answer, so the test can press a button while the chooser is
    // open and collect the result afterwards. Collecting first would wait for a click that never
    // comes.
    auto asking = showNewNovelStartChooser(&window);
    auto* world = shownWidget<QPushButton>(QStringLiteral("new-novel-choice-world-card"));
    ASSERT_NE(world, nullptr);
    // The world card is shown but disabled, with its tooltip giving the reason.
    EXPECT_FALSE(world->isEnabled());
    EXPECT_EQ(world->toolTip(), QString::fromUtf16(kWorldCardNotReady));
    EXPECT_NE(shownWidget<QLabel>(QStringLiteral("new-novel-choice-recommend")), nullptr);
    click(key);
    EXPECT_EQ(test::runTask(std::move(asking)), expected) << key.toStdString();
  }

  const QString prompt = buildKickoffPrompt(QStringLiteral("长夜"), NovelSettingBrief{});
  auto showing = showKickoffPromptDialog(&window, QStringLiteral("长夜"), prompt);
  auto* preview = shownWidget<QPlainTextEdit>(QStringLiteral("novel-kickoff-preview"));
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->toPlainText(), prompt);
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("novel-kickoff-editable-hint")), nullptr);
  for (int i = 0; i < 2; ++i) {
    // Cleared before each press, so the text found afterwards must come from this press; the
    // second round shows that copying works again while the dialog stays open.
    QApplication::clipboard()->clear();
    click(QStringLiteral("novel-kickoff-copy"));
    EXPECT_EQ(QApplication::clipboard()->text(), prompt);
    auto* snack = window.findChild<SnackBar*>();
    ASSERT_NE(snack, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return snack->isVisible(); }));
    EXPECT_EQ(snack->text(), QStringLiteral("提示词已复制 —— 粘贴到 AI 助手的输入框里再发送"));
  }
  click(QStringLiteral("novel-kickoff-close"));
  test::runTask(std::move(showing));
}

// The "新人推荐" badge sits on the filled button: its text reads against
// its own background (at least 4.5:1) in both themes, after a live switch.
TEST(NewNovelDialogs, TheRecommendBadgeReadsOnTheFilledButton) {
  test::TempHome home;
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  test::runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  AppThemeController theme(&settings);
  // Fixes the system's preference to light, so the result does not depend on the desktop the test
  // runs on.
  theme.setSystemDarkProvider([] { return false; });
  QWidget window;
  theme.setTarget(&window);
  window.show();
  // The same window and controller serve both rounds, so the dark round tests colours after a live
  // switch and not those of a fresh start.
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme.refresh();
    for (const int width : {1024, 1440}) {
      window.resize(width, width == 1024 ? 768 : 900);
      auto asking = showNewNovelStartChooser(&window);
      auto* badge = shownWidget<QLabel>(QStringLiteral("new-novel-choice-recommend"));
      ASSERT_NE(badge, nullptr);
      QApplication::processEvents();
      // Grabs the badge's area out of the whole window, so the filled button behind it is in the
      // picture wherever the badge doesn't paint its own background.
      const QImage shot = window.grab(QRect(badge->mapTo(&window, QPoint(0, 0)), badge->size())).toImage();
      // Samples the background four pixels from the left edge at half height. This relies on the
      // badge's padding there: if text reached that spot, every ratio below would be measured
      // against the wrong colour.
      const QRgb background = shot.pixel(4, shot.height() / 2);
      const double back = relativeLuminance(background);
      double best = 1;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const double l = relativeLuminance(shot.pixel(x, y));
          // Contrast is the lighter luminance plus 0.05 over the darker plus 0.05. For example,
          // 1.0 on 0.1 gives 1.05 / 0.15 = 7, which passes, while 1.0 on 0.3 gives 3, which fails.
          // The maximum is kept because smoothed glyph edges blend into the background and score
          // lower than the full text colour.
          best = std::max(best, (std::max(l, back) + 0.05) / (std::min(l, back) + 0.05));
        }
      EXPECT_GE(best, 4.5);
      window.grab().save(test::screenshotFolder(QStringLiteral("library")) +
                         QStringLiteral("/new-novel-chooser-%1-%2.png").arg(width).arg(dark ? "dark" : "light"));
      // Closes this chooser before the next round, so the next lookup by key finds the new badge.
      click(QStringLiteral("new-novel-choice-cancel"));
      EXPECT_EQ(test::runTask(std::move(asking)), std::nullopt);
    }
  }
}

namespace {

// A novel made on disk by the real creator, a loopback model server and the panel over both.
// Members are destroyed in reverse order, so the view and the service go before the network
// manager and the server they use.
class Dashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ProjectBrief brief;
    brief.title = QStringLiteral("雾城");
    brief.genreId = QStringLiteral("general");
    brief.templateId = QStringLiteral("genre:general");
    const auto created = test::runTask(world.creator().create(brief, novelFolderIn(world.worksRoot, brief.title)));
    // A fatal failure in SetUp also skips the test body, so no test runs on a project that was not
    // created.
    ASSERT_TRUE(created.isSuccess());
    project = created.value();
    test::writeAt(project.directoryPath + QStringLiteral("/小说资料/世界观.md"), "雾城终年有雾，说谎的人会掉一根手指。");
  }
  // Sets the reply for later requests. A streaming request gets the answer as one delta followed
  // by [DONE]; an empty answer sends [DONE] alone, a stream that ends well but carries no text.
  // The handler runs after this function returns, so it holds its own copy of the answer.
  void answerWith(const QString& answer) {
    server.setHandler([answer](const test::FakeRequest& r) {
      if (!r.json().contains("stream"))
        return test::FakeReply::json(200, R"({"choices":[{"message":{"content":""},"finish_reason":"stop"}]})");
      QList<QByteArray> events;
      if (!answer.isEmpty()) events << test::contentDelta(answer);
      events << "data: [DONE]\n\n";
      return test::FakeReply::sse(events);
    });
  }
  // Builds the panel and returns it once loading has finished, so tests can read labels at once.
  // With withModel false the service gets a null client, which stands for a user without a usable
  // model. The fixture keeps ownership, and another call would replace the view.
  CreationAssetsPanel* panel(bool withModel = true) {
    EndpointConfig c;
    c.id = QStringLiteral("custom-1");
    c.baseUrl = server.baseUrl() + QStringLiteral("/v1");
    c.apiKey = QStringLiteral("sk-test-key-123");
    c.modelId = QStringLiteral("test-model");
    auto client = OpenAiCompatibleClient::create(c, std::make_shared<ModelAccess>(), &http);
    service = std::make_shared<WritingInstructionService>(
        [client, withModel]() -> std::shared_ptr<LlmClient> { return withModel ? client : nullptr; });
    CreationDashboardInputs in;
    in.project = project;
    in.assets = world.assets;
    // Captures the shared pointer by value, so the callback keeps the service alive even if the
    // member is later reassigned.
    in.generate = [s = service](QString root, QString title) { return s->generate(root, title); };
    in.onOpenAsset = [this](const ProjectAsset& a) { opened << a.storagePath; };
    view = std::make_unique<CreationAssetsPanel>(in);
    view->resize(1024, 800);
    view->show();
    EXPECT_TRUE(test::waitUntil([&] { return !view->loading(); }));
    return view.get();
  }
  QString textOf(const QString& key) const {
    auto* l = view->findChild<QLabel*>(key);
    return l ? l->text() : QStringLiteral("<none>");
  }
  void generate() {
    keyed<QPushButton>(view.get(), QStringLiteral("generate-instructions-btn"))->click();
    // The wait ends as soon as generating() is false, so it depends on the click having set that
    // flag before it returns.
    EXPECT_TRUE(test::waitUntil([&] { return !view->generating(); }));
  }

  test::NovelWorld world;
  Project project;
  test::FakeModelServer server;
  QNetworkAccessManager http;
  std::shared_ptr<WritingInstructionService> service;
  std::unique_ptr<CreationAssetsPanel> view;
  QStringList opened;
};

}  // namespace

TEST_F(Dashboard, CardsShowTheFilesAndOpenThem) {
  CreationAssetsPanel* p = panel();
  EXPECT_EQ(textOf(QStringLiteral("creation-assets-title")), QStringLiteral("雾城"));
  EXPECT_EQ(textOf(QStringLiteral("creation-assets-premise")), QStringLiteral("随时可以补充一句话创意。"));
  EXPECT_TRUE(textOf(QStringLiteral("creation-asset-status-worldRules")).startsWith(QStringLiteral("已有内容 · ")));
  EXPECT_EQ(textOf(QStringLiteral("creation-asset-state-worldRules")), QStringLiteral("可编辑"));
  // The scaffold's chapter holds only its heading.
  EXPECT_EQ(textOf(QStringLiteral("creation-asset-state-firstChapter")), QStringLiteral("可编辑"));
  EXPECT_EQ(textOf(QStringLiteral("instructions-heading")), QStringLiteral("给AI发送如下指令示例即可开始创作："));
  EXPECT_NE(p->findChild<QWidget*>(QStringLiteral("copy-instruction-帮我写完整详细的世界观")), nullptr);
  auto* card = keyed<QWidget>(p, QStringLiteral("creation-asset-outline"));
  // The card is looked up as a plain QWidget, which has no click(), so a real mouse click is sent
  // to its centre. The path it reports is relative to the novel's folder.
  QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
  EXPECT_EQ(opened, QStringList{QStringLiteral("小说资料/故事大纲.md")});
}

TEST_F(Dashboard, InstructionsFromTheModelTheirFailuresAndTheExamples) {
  CreationAssetsPanel* p = panel();
  // The reply has an introduction, bold marks and six bullets. Five instructions must remain: the
  // introduction is dropped, the markup is stripped and the sixth bullet is cut off.
  answerWith(QStringLiteral("以下是5条指令：\n- **帮我把雾城的规则写细**\n- 帮我写主角\n- 帮我写大纲\n- 帮我写细纲\n- 帮我写第1章\n- 多出来的一条"));
  generate();
  ASSERT_TRUE(p->instructions().has_value());
  EXPECT_EQ(p->instructions()->size(), 5);
  EXPECT_EQ(textOf(QStringLiteral("instructions-heading")), QStringLiteral("AI 按《雾城》的资料与创作进度给出的 5 条指令："));
  EXPECT_EQ(keyed<QPushButton>(p, QStringLiteral("generate-instructions-btn"))->text(), QStringLiteral("重新生成"));
  // The button's key contains the cleaned instruction, so finding it also shows that the bold
  // marks are gone.
  auto* copy = keyed<QAbstractButton>(p, QStringLiteral("copy-instruction-帮我把雾城的规则写细"));
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("帮我把雾城的规则写细"));

  // An empty reply keeps the earlier instructions and says why.
  answerWith(QString());
  generate();
  EXPECT_EQ(textOf(QStringLiteral("generate-instructions-error")), QStringLiteral("这次没生成出来：模型没有给出可用的指令，请再试一次。"));
  EXPECT_EQ(p->instructions()->size(), 5);

  keyed<QPushButton>(p, QStringLiteral("instructions-restore-examples"))->click();
  // Going back to the examples drops the model's instructions, and with them the button's "again"
  // wording and the error notice.
  EXPECT_FALSE(p->instructions().has_value());
  EXPECT_EQ(keyed<QPushButton>(p, QStringLiteral("generate-instructions-btn"))->text(), QStringLiteral("AI生成创作指令"));
  EXPECT_EQ(textOf(QStringLiteral("generate-instructions-error")), QStringLiteral("<none>"));
}

TEST_F(Dashboard, WithoutAModelTheNoticeSaysWhereToSetOneUp) {
  CreationAssetsPanel* p = panel(false);
  generate();
  EXPECT_EQ(textOf(QStringLiteral("generate-instructions-error")),
            QStringLiteral("这次没生成出来：先去「设置 → AI 提供商」填一个 API Key（或换一个能用的模型），再回来点一次「AI生成创作指令」。"));
  // The button must be usable again after the failure, so the user can set up a model and retry.
  EXPECT_TRUE(keyed<QPushButton>(p, QStringLiteral("generate-instructions-btn"))->isEnabled());
  // The failure is found before any network use: nothing reached the server.
  EXPECT_TRUE(server.requests().isEmpty());
}
