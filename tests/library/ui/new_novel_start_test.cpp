// "新建作品" from the shelf of a fresh home, through the program's own
// entry: the template path makes a novel with its scaffold that opens in
// the workbench on its dashboard, with project.json keys in order and a
// journal that verifies; the chat path makes 未命名小说 and 未命名小说2. The
// pictures of the chooser, the setup sheet (with a title message), the
// kickoff dialog and the dashboard go to the build folder.
#include "core/folder_sources.h"
#include "assistant/ui/assistant_panel.h"
#include "assistant/ui/assistant_panel_host.h"
#include "core/settings_service.h"
#include "library/novel_brief.h"
#include "library/ui/new_novel_flow.h"
#include "library/ui/novel_library_screen.h"
#include "core/error_hooks.h"
#include "platform/plugins.h"
#include "writing/protocol/mutation_protocol.h"
#include "writing/protocol/project_assets.h"
#include "projects/store/collection_store.h"
#include "shell/ui/theme_controller.h"

#include "../../writing/protocol_support.h"
#include "shelf_ui_fixture.h"
#include "store_world.h"
#include "temp_home.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using test::click;
using test::shownWidget;

namespace {

// A folder picker that always answers the same folder.
class PickFolder : public platform::FileDialogPlugin {
 public:
  explicit PickFolder(QString folder) : folder_(std::move(folder)) {}
  QString openFile(const QString&, const QString&, const QList<platform::FileDialogFilter>&) override { return {}; }
  QStringList openFiles(const QString&, const QString&, const QList<platform::FileDialogFilter>&) override { return {}; }
  QString saveFile(const QString&, const QString&, const QString&, const QList<platform::FileDialogFilter>&) override {
    return {};
  }
  QString pickFolder(const QString&, const QString&) override { return folder_; }

 private:
  QString folder_;
};

void shoot(QWidget* view, const QString& name, bool dark) {
  test::shootWidths(view, QStringLiteral("newnovel"), name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")), 860);
  view->resize(1440, 900);
}

QStringList keysOf(const Json& object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys << fromStd(it.key());
  return keys;
}

// The flow's services as the composition root builds them.
NewNovelServices servicesOfTheProgram() {
  AppServices* s = AppServices::instance();
  NewNovelServices novels;
  novels.worksRoot = s->folderSources->worksRootLookup();
  novels.repository = s->projectRepository.get();
  novels.creator = std::make_shared<const NovelCreator>(s->collectionStore.get(), s->mutationProtocol.shared(),
                                                        s->projectAssetRepository.shared());
  return novels;
}

// A first start asks for the age once; answered, it stays away.
void passAgeGate() {
  click(QStringLiteral("age-gate-checkbox"));
  click(QStringLiteral("age-gate-continue"));
  EXPECT_TRUE(test::waitUntil([] {
    for (QWidget* w : QApplication::allWidgets())
      if (w->objectName() == u"age-gate-overlay" && w->isVisible()) return false;
    return true;
  }));
}

}  // namespace

TEST(NewNovelStart, FromAFreshShelfTheTemplatePathOpensTheScaffoldedNovel) {
  test::TempHome home;
  clearRememberedSetup();
  test::TestHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  ASSERT_TRUE(test::waitUntil([&] { return screen->destination() == AppRailDestination::library; }));
  passAgeGate();
  SettingsService* settings = AppServices::instance()->settingsService.get();
  const QString root = AppServices::instance()->folderSources->worksRoot();

  for (bool dark : {false, true}) {
    setDarkMode(*settings, dark);
    click(QStringLiteral("library-new"));
    ASSERT_NE(shownWidget(QStringLiteral("new-novel-choice-settings")), nullptr);
    shoot(host.view(), QStringLiteral("chooser"), dark);
    click(QStringLiteral("new-novel-choice-settings"));
    auto* title = shownWidget<QLineEdit>(QStringLiteral("project-title-field"));
    ASSERT_NE(title, nullptr);
    title->setText(QStringLiteral("上/下"));
    click(QStringLiteral("project-create-submit"));
    auto* error = shownWidget<QLabel>(QStringLiteral("project-title-error"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("名称不能包含 \\ / : * ? \" < > | 这些字符"));
    shoot(host.view(), QStringLiteral("setup-sheet"), dark);
    click(QStringLiteral("project-create-cancel"));
  }
  setDarkMode(*settings, false);

  // The entries typed before come back; a valid title creates the novel.
  click(QStringLiteral("library-new"));
  click(QStringLiteral("new-novel-choice-settings"));
  auto* title = shownWidget<QLineEdit>(QStringLiteral("project-title-field"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("上/下"));
  title->setText(QStringLiteral("  雾城  "));
  shownWidget<QLineEdit>(QStringLiteral("project-premise-field"))->setText(QStringLiteral("一个能听见死者遗言的化妆师"));
  click(QStringLiteral("project-create-submit"));

  auto* preview = shownWidget<QPlainTextEdit>(QStringLiteral("novel-kickoff-preview"));
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->toPlainText().startsWith(QStringLiteral("新书《雾城》刚建好")));
  EXPECT_TRUE(preview->toPlainText().contains(QStringLiteral("- 一句话卖点：一个能听见死者遗言的化妆师")));
  const QString folder = root + QStringLiteral("/雾城");
  ASSERT_TRUE(test::waitUntil([&] { return screen->currentProject() && screen->currentProject()->directoryPath == folder; }));
  EXPECT_EQ(screen->destination(), AppRailDestination::workbench);
  EXPECT_EQ(screen->currentTab(), ProjectTab::overview);
  EXPECT_TRUE(rememberedSetup().title.isEmpty());
  for (bool dark : {false, true}) {
    setDarkMode(*settings, dark);
    shoot(host.view(), QStringLiteral("kickoff"), dark);
  }
  click(QStringLiteral("novel-kickoff-close"));

  // The dashboard of the new novel, its cards on the scaffold.
  auto* status = shownWidget<QLabel>(QStringLiteral("creation-asset-status-worldRules"));
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("已有内容 · ")));
  for (bool dark : {false, true}) {
    setDarkMode(*settings, dark);
    shoot(host.view(), QStringLiteral("dashboard"), dark);
  }
  setDarkMode(*settings, false);

  // On disk as the store writes it.
  const Json record = parseJson(test::readAt(folder + QStringLiteral("/.pendraleth/project.json"))).value_or(Json());
  EXPECT_EQ(keysOf(record), (QStringList{"id", "name", "description", "directoryPath", "targetPlatform", "genre", "audience",
                                         "templateId", "premise", "briefRevision", "createdAt", "updatedAt", "schemaVersion",
                                         "projectBrief"}));
  EXPECT_EQ(record["name"], "雾城");
  EXPECT_EQ(record["projectBrief"]["revision"], 1);
  EXPECT_EQ(record["projectBrief"]["setup"]["premise"], "一个能听见死者遗言的化妆师");
  for (const char* f : {"小说资料/故事大纲.md", "小说资料/每章细纲.md", "小说资料/世界观.md", "小说资料/人物库.md", "章节内容/第1章.md",
                        "章节内容/第2章.md", "章节内容/第3章.md"})
    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + QString::fromUtf8(f))) << f;
  EXPECT_TRUE(test::chainIsValid(folder + QStringLiteral("/.pendraleth/mutations/events.jsonl")));

  // The same title again offers to open the folder that is there.
  screen->goToDestination(AppRailDestination::library);
  click(QStringLiteral("library-new"));
  click(QStringLiteral("new-novel-choice-settings"));
  shownWidget<QLineEdit>(QStringLiteral("project-title-field"))->setText(QStringLiteral("雾城"));
  click(QStringLiteral("project-create-submit"));
  click(QStringLiteral("new-novel-open-existing"));
  ASSERT_TRUE(test::waitUntil([&] { return screen->destination() == AppRailDestination::workbench; }));
  EXPECT_EQ(screen->currentProject()->directoryPath, folder);
  EXPECT_TRUE(test::waitUntil([&] { return screen->noticesShown().contains(QStringLiteral("小说「雾城」已加载（7 个文档）")); }))
      << screen->noticesShown().join(u'|').toStdString();
  EXPECT_EQ(parseJson(test::readAt(folder + QStringLiteral("/.pendraleth/project.json"))).value_or(Json())["projectBrief"]["revision"], 1);

  // A copy of it is asked about: declined, nothing opens; confirmed, it
  // takes an identity of its own and opens.
  const QString copy = root + QStringLiteral("/雾城副本");
  QDir().mkpath(copy + QStringLiteral("/.pendraleth"));
  ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/.pendraleth/project.json"), copy + QStringLiteral("/.pendraleth/project.json")));
  // Every way of opening the copy asks first; declined, nothing opens. The
  // shelf's card:
  screen->goToDestination(AppRailDestination::library);
  NovelLibraryScreen* shelf = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    shelf = host.view()->findChild<NovelLibraryScreen*>();
    if (shelf && !shelf->loading() && shelf->novels().size() < 2) shelf->reload();
    return shelf && !shelf->loading() && shelf->novels().size() == 2;
  }));
  Project copyOnShelf;
  for (const Project& p : shelf->novels())
    if (p.directoryPath == copy) copyOnShelf = p;
  ASSERT_EQ(copyOnShelf.directoryPath, copy);
  spawnGuarded(shelf->openProject(copyOnShelf), QStringLiteral("test open"));
  ASSERT_TRUE(test::waitUntil([] { return shownWidget<QWidget>(QStringLiteral("duplicate-copy-adopt")) != nullptr; }));
  click(QStringLiteral("confirm-cancel"));
  // The folder picker (Ctrl+O):
  platform::plugins().registerFileDialogs(std::make_unique<PickFolder>(copy));
  screen->runCommand(AppCommand::openProject);
  ASSERT_TRUE(test::waitUntil([] { return shownWidget<QWidget>(QStringLiteral("duplicate-copy-adopt")) != nullptr; }));
  click(QStringLiteral("confirm-cancel"));
  platform::plugins().registerFileDialogs(nullptr);
  // (The switcher's rows open through the same call as the shelf's cards.)
  EXPECT_EQ(screen->currentProject()->directoryPath, folder);
  EXPECT_EQ(parseJson(test::readAt(copy + QStringLiteral("/.pendraleth/project.json"))).value_or(Json())["id"], record["id"]);

  const NewNovelServices novels = servicesOfTheProgram();
  for (bool adopt : {false, true}) {
    auto loading = loadNovelAdoptingCopies(screen, novels, copy);
    click(adopt ? QStringLiteral("duplicate-copy-adopt") : QStringLiteral("confirm-cancel"));
    test::runTask(std::move(loading));
    EXPECT_EQ(screen->currentProject()->directoryPath, adopt ? copy : folder);
  }
  const Json copied = parseJson(test::readAt(copy + QStringLiteral("/.pendraleth/project.json"))).value_or(Json());
  EXPECT_EQ(fromStd(copied["provenance"].get<std::string>()), QStringLiteral("copy-of:") + fromStd(record["id"].get<std::string>()));
  EXPECT_NE(copied["id"], record["id"]);
  test::stopProgram(host);
}

TEST(NewNovelStart, TheChatPathNamesNovelsInTurnAndHandsTheInstructionToTheAssistant) {
  test::TempHome home;
  test::TestHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  const QString root = AppServices::instance()->folderSources->worksRoot();
  for (const QString& name : {QStringLiteral("未命名小说"), QStringLiteral("未命名小说2")}) {
    if (!screen->currentProject()) {
      screen->goToDestination(AppRailDestination::library);
      click(QStringLiteral("library-new"));
    } else {
      // With a novel open the switcher over the file tree starts the next.
      ASSERT_TRUE(test::waitUntil([] { return shownWidget<QWidget>(QStringLiteral("sidebar-header-switcher")) != nullptr; }));
      QWidget* opener = shownWidget<QWidget>(QStringLiteral("sidebar-header-switcher"));
      QTest::mouseClick(opener, Qt::LeftButton, {}, opener->rect().center());
      ASSERT_TRUE(test::waitUntil([] { return shownWidget<QAbstractButton>(QStringLiteral("switcher-new")) != nullptr; }));
      EXPECT_TRUE(shownWidget<QAbstractButton>(QStringLiteral("switcher-new"))->isEnabled());
      click(QStringLiteral("switcher-new"));
      ASSERT_TRUE(test::waitUntil([] { return shownWidget<QWidget>(QStringLiteral("new-novel-choice-chat")) != nullptr; }));
    }
    click(QStringLiteral("new-novel-choice-chat"));
    ASSERT_TRUE(test::waitUntil([&] { return screen->currentProject() && screen->currentProject()->name == name; }));
    // The assistant panel of the new novel takes the instruction as the
    // writer's first message (no kickoff dialog to copy from).
    auto* assistant = host.view()->findChild<AssistantPanelHost*>();
    ASSERT_NE(assistant, nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
      AiAssistantPanel* panel = assistant->panel();
      if (!panel || panel->session().inputs().projectId != screen->currentProject()->id) return false;
      const auto& messages = panel->session().thread().messages;
      return !messages.isEmpty() && messages.first().content.startsWith(QStringLiteral("我刚建好了一本新小说"));
    }));
    for (QWidget* w : QApplication::allWidgets())
      EXPECT_FALSE(w->isVisible() && w->objectName() == QStringLiteral("novel-kickoff-preview"));
    EXPECT_EQ(screen->currentTab(), ProjectTab::overview);
    EXPECT_TRUE(screen->aiPanelVisible());
    const Json record = parseJson(test::readAt(root + u'/' + name + QStringLiteral("/.pendraleth/project.json"))).value_or(Json());
    EXPECT_EQ(record["projectBrief"]["premise"], "与 AI 对话，从零开始一起写一本小说");
    EXPECT_EQ(record["projectBrief"]["templateId"], "genre:general");
  }
  // A second chat start while one runs is ignored.
  auto first = createChatFirstNovel(screen, servicesOfTheProgram());
  auto second = createChatFirstNovel(screen, servicesOfTheProgram());
  test::runTask(std::move(second));
  click(QStringLiteral("novel-kickoff-later"));
  test::runTask(std::move(first));
  EXPECT_TRUE(QFileInfo(root + QStringLiteral("/未命名小说3")).isDir());
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/未命名小说4")));

  // A text file dropped on the window asks where in the novel it goes, lands
  // there as a Markdown document and opens in a tab.
  ASSERT_TRUE(screen->currentProject().has_value());
  const QString novel = screen->currentProject()->directoryPath;
  const QString dropped = home.writeFile(QStringLiteral("下载/番外.txt"), QStringLiteral("番外一则").toUtf8());
  auto importing = screen->importFile(dropped);
  ASSERT_TRUE(test::waitUntil([] { return shownWidget<QLineEdit>(QStringLiteral("import-destination-path")) != nullptr; }));
  shownWidget<QLineEdit>(QStringLiteral("import-destination-path"))->setText(QStringLiteral("番外.md"));
  click(QStringLiteral("import-destination-confirm"));
  test::runTask(std::move(importing));
  EXPECT_EQ(test::readAt(novel + QStringLiteral("/番外.md")), QStringLiteral("番外一则").toUtf8());
  EXPECT_TRUE(screen->noticesShown().last().startsWith(QStringLiteral("导入成功: ")))
      << screen->noticesShown().join(u'|').toStdString();
  ASSERT_TRUE(screen->currentDocument().has_value());
  EXPECT_EQ(QDir::cleanPath(screen->currentDocument()->filePath), novel + QStringLiteral("/番外.md"));
  test::stopProgram(host);
}

// The workbench's screens of a new novel, shot light and then again after
// switching to dark while the program runs: the assistant panel, its
// conversation list, the chapter page with its AI writing box, and the
// provider settings.
TEST(NewNovelStart, TheWorkbenchScreensFollowAThemeSwitchWhileRunning) {
  test::TempHome home;
  test::TestHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  ASSERT_TRUE(test::waitUntil([&] { return screen->destination() == AppRailDestination::library; }));
  passAgeGate();
  SettingsService* settings = AppServices::instance()->settingsService.get();
  click(QStringLiteral("library-new"));
  click(QStringLiteral("new-novel-choice-chat"));
  ASSERT_TRUE(test::waitUntil([&] { return screen->currentProject().has_value(); }));
  test::runTask(openProjectDocumentByName(screen, AppServices::instance()->documentService.get(),
                                          QStringLiteral("章节内容/第1章.md")));
  ASSERT_NE(shownWidget(QStringLiteral("ai-writing-open")), nullptr);
  click(QStringLiteral("ai-writing-open"));
  for (bool dark : {false, true}) {
    setDarkMode(*settings, dark);
    const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
    test::shootWidths(host.view(), QStringLiteral("live"), QStringLiteral("workbench-") + mode, 900);
    click(QStringLiteral("ai-conversations-toggle"));
    EXPECT_TRUE(test::waitUntil([] {
      for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == u"ai-conversations-overlay" && w->isVisible()) return true;
      return false;
    }, 2000));
    test::shootWidths(host.view(), QStringLiteral("live"), QStringLiteral("conversations-") + mode, 900);
    if (auto* close = host.view()->findChild<QAbstractButton*>(QStringLiteral("ai-conversations-close"))) close->click();
    screen->setPanel(0);
    test::shootWidths(host.view(), QStringLiteral("live"), QStringLiteral("providers-") + mode, 900);
    screen->closeSettings();
  }
  test::stopProgram(host);
}
