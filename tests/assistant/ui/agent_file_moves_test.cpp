// The agent renames and trashes a chapter that is open in a tab with typing
// not yet saved, in a workspace built as the program builds it (the real
// chapter pages over the open chapters, the assistant panel in the right-hand
// column, a real turn against the loopback model server): the workspace's
// own steps are taken, as when the writer does it in the side bar.
#include "ai/llm_client_registry.h"
#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel_host.h"
#include "core/paths.h"
#include "core/settings_service.h"
#include "core/text_measures.h"
#include "projects/store/project_file_manager.h"
#include "projects/ui/sidebar_panel.h"
#include "projects/workspace/project_files_signal.h"
#include "projects/ui/workbench/workspace_tab_bar.h"
#include "shell/ui/theme_controller.h"
#include "../../projects/ui/workbench/workspace_world.h"
#include "panel_rig.h"
#include "skills/skill_registry.h"
#include "ui_shots.h"
#include "writing/ui/chapter_editor_page.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTextBrowser>

using namespace pnd;
using namespace pnd::test;

namespace {

QByteArray finish(const char* reason) { return dataLine(choiceDelta(Json::object(), reason)); }

const QString kChapter = QStringLiteral("章节内容/第1章.md");
const QString kTyped = QStringLiteral("# 第1章\n\n林舟推开了门，雨声一下子大了。");

class MovesRig {
 public:
  // `dark`: the theme the screen is built in (for the pictures).
  explicit MovesRig(std::optional<bool> dark = std::nullopt) {
    using namespace std::chrono_literals;
    registry.access().limits.head = 5000ms;
    registry.access().limits.idle = 5000ms;
    registry.access().credentials.loopbackMakerHostsAllowed = true;
    const EndpointConfig c = loopbackEndpoint(server);
    registry.upsert(c);
    registry.setActiveProvider(c.id);
    novel = world.makeNovel(QStringLiteral("雨夜"), QStringLiteral("p-1"),
                            {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
    ChapterPageServices pages;
    pages.chapters = &manuscript.chapters;
    pages.filesSignal = &filesSignal;
    WorkspaceHostedViews views;
    views.chapterEditor = chapterEditorFactory(pages);
    // The panel in the workspace's right-hand column, as the program hosts it.
    views.assistantPanel = [this](WorkspaceScreen& s, QWidget* parent) -> QWidget* {
      AssistantHostDeps deps;
      deps.sessions = &sessions;
      deps.registry = &registry;
      deps.pendingEdits = &world.s().pendingEdits;
      deps.documents = &world.s().documents;
      deps.filesSignal = &filesSignal;
      deps.files = world.s().files;
      deps.openChapters = &manuscript.chapters;
      deps.land = manuscript.land();
      deps.skills = &skills;
      deps.review = [](PendingEdit, QString, QWidget*) -> QCoro::Task<std::optional<bool>> { co_return false; };
      deps.confirmTrash = [this](QString path, QWidget*) -> QCoro::Task<bool> {
        trashAsked << path;
        co_return true;
      };
      host = new AssistantPanelHost(std::move(deps), s, parent);
      return host;
    };
    // The file tree, reloading on the novel's file signal.
    views.sidebar = [this](WorkspaceScreen&, QWidget* parent) -> QWidget* {
      SidebarInputs in;
      in.projectId = QStringLiteral("p-1");
      in.rootPath = novel;
      DocumentService* documents = &world.s().documents;
      in.loadDocuments = [documents](QString root, QString id) { return documents->refreshIndex(root, id); };
      in.filesSignal = &filesSignal;
      sidebar = new SidebarPanel(std::move(in), parent);
      return sidebar;
    };
    screen.reset(makeWorkspaceRoot(storeWorkspaceServices(world, tabs), std::move(views)));
    if (dark) {
      runTask(settings.load(world.home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
      settings.setThemeMode(*dark ? ThemeMode::dark : ThemeMode::light);
      theme = std::make_unique<AppThemeController>(&settings);
      theme->setSystemDarkProvider([] { return false; });
      theme->setTarget(screen.get());
      theme->refresh();
    }
    screen->resize(1440, 900);
    screen->show();
    runTask(screen->loadNovel(novel));
    waitUntil([&] { return host && host->panel() && sessions.conversations().loaded; });
  }
  ~MovesRig() {
    screen.reset();
    theme.reset();
    QCoreApplication::processEvents();
  }

  std::optional<ProjectDocument> byPath(const QString& relative) {
    const auto listed = runTask(world.s().documents.refreshIndex(novel, QStringLiteral("p-1")));
    if (listed.isFailure()) return std::nullopt;
    for (const ProjectDocument& d : listed.value())
      if (samePath(d.filePath, novel + u'/' + relative)) return d;
    return std::nullopt;
  }
  // The chapter open in its tab, with typing its file does not hold yet.
  ChapterEditorView* openAndType(const QString& text) {
    const auto chapter = byPath(kChapter);
    if (!chapter) return nullptr;
    runTask(screen->openDocument(*chapter));
    ChapterEditorView* editor = screen->editorFor(chapter->id);
    if (!editor || !waitUntil([&] { return editor->loaded(); })) return nullptr;
    editor->setAutosaveDelay(std::chrono::hours(1));
    editor->setText(text);
    return editor;
  }
  // One turn in which the model calls `tool` once, then answers.
  void runTurnCalling(const char* tool, const QString& arguments) {
    server.enqueue(FakeReply::sse({toolCallDelta(0, "c1", tool, arguments), finish("tool_calls"), "data: [DONE]\n\n"}));
    server.enqueue(FakeReply::sse({contentDelta(QStringLiteral("好了。")), finish("stop"), "data: [DONE]\n\n"}));
    AiAssistantPanel* panel = host->panel();
    panel->composer()->setText(QStringLiteral("整理一下第一章"));
    panel->send();
    AssistantSession* session = sessions.find(QStringLiteral("p-1"));
    ASSERT_TRUE(session);
    ASSERT_TRUE(waitUntil([&] { return server.requestsTo("/chat/completions").size() == 2 && !session->thread().running; }));
    QCoreApplication::processEvents();
  }
  // What the model was told the tool did.
  QString toolResult() const {
    const QList<FakeRequest> sent = server.requestsTo("/chat/completions");
    if (sent.size() < 2) return QString();
    const Json body = parseJson(sent[1].body).value_or(Json::object());
    for (const Json& m : body["messages"])
      if (m.value("role", std::string()) == "tool") return fromStd(m.value("content", std::string()));
    return QString();
  }
  QString disk(const QString& relative) const { return QString::fromUtf8(readAt(novel + u'/' + relative)); }

  // The tree's documents hold the file at `relative`.
  bool treeHolds(const QString& relative) const {
    if (!sidebar) return false;
    for (const ProjectDocument& d : sidebar->documents())
      if (samePath(d.filePath, novel + u'/' + relative)) return true;
    return false;
  }

  StoreWorld world;
  EndpointList endpoints;
  SettingsService settings{&endpoints, nullptr};
  std::unique_ptr<AppThemeController> theme;
  ProjectFilesSignal filesSignal;
  ManuscriptRig manuscript{&world.s().documents, world.s().files, &filesSignal};
  QString novel;
  FakeModelServer server;
  LlmClientRegistry registry;
  SkillRegistry skills{[home = world.home.documents()]() -> std::optional<QString> { return home; }};
  ProjectTabs tabs;
  AssistantSessions sessions{world.home.appSupport() + QStringLiteral("/ai_conversations.json")};
  QPointer<AssistantPanelHost> host;
  QPointer<SidebarPanel> sidebar;
  std::unique_ptr<WorkspaceScreen> screen;
  QStringList trashAsked;
};

// The workspace after the agent's step, 1024 and 1440 wide, in the rig's theme.
void takeShots(MovesRig& rig, const QString& name, bool dark) {
  if (rig.sidebar && !rig.sidebar->expandedFolders().contains(QStringLiteral("章节内容")))
    rig.sidebar->toggleFolder(QStringLiteral("章节内容"));
  // The panel shows the finished turn once its next refresh ran.
  EXPECT_TRUE(waitUntil([&] {
    const auto* reply = rig.host->panel()->findChild<QTextBrowser*>(QStringLiteral("ai-reply-markdown"));
    return !rig.host->panel()->composer()->busy() && reply && reply->toPlainText().trimmed() == QStringLiteral("好了。");
  }));
  // The page's count follows its text after a short pause.
  if (const auto* count = rig.screen->findChild<QLabel*>(QStringLiteral("editor-word-count")))
    if (const auto& d = rig.screen->currentDocument())
      if (ChapterEditorView* editor = rig.screen->editorFor(d->id))
        waitUntil([&] { return count->text() == QString::number(countWords(editor->text())) + QStringLiteral(" 字"); });
  for (const int width : {1024, 1440}) {
    rig.screen->resize(width, 820);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.screen->grab().save(screenshotFolder(QStringLiteral("agent_file_moves")) + u'/' + name +
                                        QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
  }
}

// Renamed by the agent: the typing is in the file under its new name, the
// tab shows the new name, and the page goes on editing the moved file.
void renameOpenChapter(MovesRig& rig) {
  ChapterEditorView* editor = rig.openAndType(kTyped);
  ASSERT_TRUE(editor);
  ASSERT_NE(rig.disk(kChapter), kTyped);
  ASSERT_TRUE(waitUntil([&] { return rig.treeHolds(kChapter); }));
  const QString renamed = QStringLiteral("章节内容/第1章 雨夜.md");
  rig.runTurnCalling("file_rename", QStringLiteral(R"({"from":"章节内容/第1章.md","to":"章节内容/第1章 雨夜.md"})"));
  EXPECT_TRUE(rig.toolResult().startsWith(QStringLiteral("已改名："))) << rig.toolResult().toStdString();

  EXPECT_FALSE(QFileInfo::exists(rig.novel + u'/' + kChapter));
  EXPECT_EQ(rig.disk(renamed), kTyped);
  DocumentTabs& tabs = rig.screen->documentTabs();
  ASSERT_EQ(tabs.documents().size(), 1);
  const ProjectDocument shown = tabs.documents()[0];
  EXPECT_TRUE(samePath(shown.filePath, rig.novel + u'/' + renamed)) << shown.filePath.toStdString();
  EXPECT_EQ(shown.title, QStringLiteral("第1章 雨夜"));
  EXPECT_TRUE(tabs.missingIds().isEmpty());
  auto* tab = rig.screen->tabBar()->findChild<QWidget*>(QStringLiteral("doc-tab-") + shown.id);
  ASSERT_TRUE(tab);
  EXPECT_TRUE(samePath(tab->toolTip(), rig.novel + u'/' + renamed)) << tab->toolTip().toStdString();
  ASSERT_TRUE(rig.screen->currentDocument());
  EXPECT_EQ(rig.screen->currentDocument()->id, shown.id);
  // The file tree shows the new name.
  EXPECT_TRUE(waitUntil([&] { return rig.treeHolds(renamed) && !rig.treeHolds(kChapter); }));

  // The same page edits the moved file; nothing comes back at the old place.
  EXPECT_EQ(rig.screen->editorFor(shown.id), editor);
  editor->setText(kTyped + QStringLiteral("\n\n她没有回头。"));
  runTask(editor->saveNow());
  EXPECT_EQ(rig.disk(renamed), kTyped + QStringLiteral("\n\n她没有回头。"));
  EXPECT_FALSE(QFileInfo::exists(rig.novel + u'/' + kChapter));
}

// Trashed by the agent: the tab closes and the typing is in the trashed copy.
void trashOpenChapter(MovesRig& rig) {
  ASSERT_TRUE(rig.openAndType(kTyped));
  ASSERT_TRUE(waitUntil([&] { return rig.treeHolds(kChapter); }));
  rig.runTurnCalling("file_trash", QStringLiteral(R"({"path":"章节内容/第1章.md"})"));
  EXPECT_EQ(rig.trashAsked, QStringList{kChapter});
  EXPECT_TRUE(rig.toolResult().startsWith(QStringLiteral("已把 章节内容/第1章.md 移进项目回收站")))
      << rig.toolResult().toStdString();

  EXPECT_FALSE(QFileInfo::exists(rig.novel + u'/' + kChapter));
  const QList<ProjectTrashEntry> trashed = ProjectFileManager().listTrash(rig.novel).value();
  ASSERT_EQ(trashed.size(), 1);
  EXPECT_EQ(trashed[0].formerPath, kChapter);
  EXPECT_EQ(rig.disk(trashed[0].storedPath), kTyped);
  ASSERT_TRUE(waitUntil([&] { return rig.screen->documentTabs().documents().isEmpty(); }));
  EXPECT_TRUE(waitUntil([&] { return !rig.treeHolds(kChapter); }));
  // Closing the page wrote nothing back where the file was.
  QCoreApplication::processEvents();
  EXPECT_FALSE(QFileInfo::exists(rig.novel + u'/' + kChapter));
}

}  // namespace

TEST(AgentFileMoves, ARenamedOpenChapterTakesItsTypingAndItsTabAlong) {
  MovesRig rig;
  renameOpenChapter(rig);
}

TEST(AgentFileMoves, ATrashedOpenChapterClosesItsTabWithItsTypingInTheTrash) {
  MovesRig rig;
  trashOpenChapter(rig);
}

TEST(AgentFileMoves, PicturesAfterTheAgentRenamedAndTrashedAnOpenChapter) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    {
      MovesRig rig(dark);
      renameOpenChapter(rig);
      takeShots(rig, QStringLiteral("renamed-open-chapter"), dark);
    }
    MovesRig rig(dark);
    trashOpenChapter(rig);
    takeShots(rig, QStringLiteral("trashed-open-chapter"), dark);
  }
}

// While the page cannot save (the disk refuses), neither the rename nor the
// trash goes ahead: the file stays where it is and the page keeps the typing.
TEST(AgentFileMoves, APageThatCannotSaveKeepsItsFileInPlace) {
  const struct {
    const char* tool;
    QString arguments;
    QString refusal;
  } cases[] = {
      {"file_rename", QStringLiteral(R"({"from":"章节内容/第1章.md","to":"章节内容/第1章 雨夜.md"})"),
       QStringLiteral("「第1章.md」正打开着，页面上的输入还没能存进文件，这次没有改名")},
      {"file_trash", QStringLiteral(R"({"path":"章节内容/第1章.md"})"),
       QStringLiteral("「第1章.md」正打开着，页面上的输入还没能存进文件，这次没有移进回收站")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    MovesRig rig;
    rig.manuscript.chapters.setWriter([](ProjectDocument, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
      ChapterWriteOutcome out;
      out.error = QStringLiteral("磁盘已满");
      co_return out;
    });
    ChapterEditorView* editor = rig.openAndType(kTyped);
    ASSERT_TRUE(editor);
    const QString before = rig.disk(kChapter);
    rig.runTurnCalling(c.tool, c.arguments);
    EXPECT_TRUE(rig.toolResult().startsWith(c.refusal)) << rig.toolResult().toStdString();
    EXPECT_EQ(rig.disk(kChapter), before);
    EXPECT_FALSE(QFileInfo::exists(rig.novel + QStringLiteral("/章节内容/第1章 雨夜.md")));
    EXPECT_TRUE(ProjectFileManager().listTrash(rig.novel).value().isEmpty());
    ASSERT_EQ(rig.screen->documentTabs().documents().size(), 1);
    EXPECT_EQ(editor->text(), kTyped);
  }
}
