// The panel as the program hosts it: the host over the shared sessions and
// a real workspace, its hooks filled by the host, the conversation list
// over the panel, and the two ways the program hands the panel a text.
#include "ui_shots.h"
#include "ai/llm_client_registry.h"
#include "assistant/assistant_sessions.h"
#include "assistant/ui/assistant_panel_host.h"
#include "assistant/ui/panel_style.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "../../projects/ui/workbench/workspace_world.h"
#include "panel_rig.h"
#include "skills/skill_registry.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBrowser>

using namespace pnd;
using namespace pnd::test;

namespace {

// The widget of that key anywhere in the program (dialogs are top windows).
template <typename T = QWidget>
T* anywhere(const QString& key) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == key)
      if (auto* t = qobject_cast<T*>(w)) return t;
  return nullptr;
}

void tap(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
  QCoreApplication::processEvents();
}

// A workspace with the host beside it, built as the program builds it.
class HostRig {
 public:
  explicit HostRig(bool withNovel) {
    using namespace std::chrono_literals;
    registry.access().limits.head = 5000ms;
    registry.access().limits.idle = 5000ms;
    registry.access().credentials.loopbackMakerHostsAllowed = true;
    const EndpointConfig c = loopbackEndpoint(server);
    registry.upsert(c);
    registry.setActiveProvider(c.id);
    novel = world.makeNovel(QStringLiteral("雨夜"), QStringLiteral("p-1"), {QStringLiteral("第1章.md")});
    screen.reset(makeWorkspaceRoot(storeWorkspaceServices(world, tabs), {}));
    if (withNovel) runTask(screen->loadNovel(novel));
    AssistantHostDeps deps;
    deps.sessions = &sessions;
    deps.registry = &registry;
    deps.pendingEdits = &world.s().pendingEdits;
    deps.documents = &world.s().documents;
    deps.files = world.s().files;
    deps.land = manuscript.land();
    deps.skills = &skills;
    deps.playCompletionSound = [this] { ++sounds; };
    deps.review = [](PendingEdit, QString, QWidget*) -> QCoro::Task<std::optional<bool>> { co_return false; };
    host = std::make_unique<AssistantPanelHost>(std::move(deps), *screen);
    host->resize(560, 860);
    host->show();
    waitUntil([&] { return sessions.conversations().loaded; });
    QCoreApplication::processEvents();
  }
  ~HostRig() {
    host.reset();
    QCoreApplication::processEvents();
  }

  template <typename T = QWidget>
  T* find(const QString& key) const {
    return host->findChild<T*>(key);
  }
  AssistantSession& session() const { return host->panel()->session(); }
  // A list that closed is gone once its deferred deletion ran (outside a
  // running event loop the test hands that over itself).
  QWidget* overlay() const {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return find(QStringLiteral("ai-conversations-overlay"));
  }
  QWidget* row(const QString& id) const { return find(QStringLiteral("ai-conversation-") + id); }
  QStringList ids() const {
    QStringList out;
    for (const AiConversation& c : session().conversations().conversations()) out << c.id;
    return out;
  }
  void toggle() {
    find<QPushButton>(QStringLiteral("ai-conversations-toggle"))->click();
    QCoreApplication::processEvents();
  }
  // Opens the row menu of `id` and picks the action `key` in it.
  void menuAction(const QString& id, const QString& key) {
    tap(find(QStringLiteral("ai-conversation-menu-") + id));
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = anywhere<QMenu>(QStringLiteral("ai-conversation-menu"))) && menu->isVisible(); }));
    menu->findChild<QAction*>(QStringLiteral("ai-conversation-action-") + key)->trigger();
    menu->close();
    QCoreApplication::processEvents();
  }

  int sounds = 0;
  StoreWorld world;
  ManuscriptRig manuscript{&world.s().documents, world.s().files};
  QString novel;
  FakeModelServer server;
  LlmClientRegistry registry;
  SkillRegistry skills{[home = world.home.documents()]() -> std::optional<QString> { return home; }};
  ProjectTabs tabs;
  std::unique_ptr<WorkspaceScreen> screen;
  AssistantSessions sessions{world.home.appSupport() + QStringLiteral("/ai_conversations.json")};
  std::unique_ptr<AssistantPanelHost> host;
};

}  // namespace

TEST(AssistantPanelHost, ConversationOverlayOpensSwitchesAndEdits) {
  HostRig rig(true);
  ASSERT_TRUE(rig.host->panel());
  ASSERT_TRUE(rig.find<QPushButton>("ai-conversations-toggle")->isEnabled());
  // A second tap closes what the first opened.
  rig.toggle();
  ASSERT_TRUE(rig.overlay());
  EXPECT_TRUE(rig.overlay()->isVisible());
  rig.toggle();
  ASSERT_TRUE(waitUntil([&] { return !rig.overlay(); }));

  // "New" adds one and makes it the active one; the list stays open with
  // the new one at its top.
  const QStringList before = rig.ids();
  ASSERT_EQ(before.size(), 1);
  const QString first = before[0];
  rig.toggle();
  tap(rig.find(QStringLiteral("ai-new-conversation")));
  ASSERT_EQ(rig.ids().size(), 2);
  const QString second = rig.session().thread().activeConversationId.value_or(QString());
  EXPECT_NE(second, first);
  EXPECT_EQ(rig.ids().value(0), second);
  ASSERT_TRUE(rig.overlay());
  EXPECT_TRUE(rig.row(second));
  rig.toggle();
  ASSERT_TRUE(waitUntil([&] { return !rig.overlay(); }));

  // Tapping the other row switches to it and closes the list.
  rig.toggle();
  ASSERT_TRUE(rig.row(first));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  rig.host->grab().save(pnd::test::testBuildFolder() + QStringLiteral("/screenshots/panel-overlay-560.png"));
  tap(rig.row(first));
  EXPECT_EQ(rig.session().thread().activeConversationId.value_or(QString()), first);
  ASSERT_TRUE(waitUntil([&] { return !rig.overlay(); }));

  // Rename through the name dialog.
  rig.toggle();
  rig.menuAction(second, QStringLiteral("rename"));
  QLineEdit* field = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (field = anywhere<QLineEdit>(QStringLiteral("name-input-field"))) && field->isVisible(); }));
  field->setText(QStringLiteral("  第二卷大纲 "));
  anywhere<QPushButton>(QStringLiteral("name-input-confirm"))->click();
  const auto titleOf = [&](const QString& id) {
    for (const AiConversation& c : rig.session().conversations().conversations())
      if (c.id == id) return c.title;
    return QString();
  };
  ASSERT_TRUE(waitUntil([&] { return titleOf(second) == QStringLiteral("第二卷大纲"); }));

  // Delete through its confirmation: cancelled keeps it, confirmed removes it.
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    ASSERT_TRUE(rig.overlay());
    rig.menuAction(second, QStringLiteral("delete"));
    const QString key = QStringLiteral("ai-conversation-delete-confirm") + (confirm ? QString() : QStringLiteral("-cancel"));
    QPushButton* button = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (button = anywhere<QPushButton>(key)) && button->isVisible(); }));
    button->click();
    if (confirm) ASSERT_TRUE(waitUntil([&] { return rig.ids() == QStringList{first}; }));
    else {
      QCoreApplication::processEvents();
      EXPECT_EQ(rig.ids().size(), 2);
    }
  }
  EXPECT_FALSE(rig.row(second));
}

namespace {
void dragBy(QWidget* handle, int dx) {
  const QPointF from(handle->width() / 2.0, handle->height() / 2.0);
  const QPointF global = handle->mapToGlobal(from);
  QMouseEvent press(QEvent::MouseButtonPress, from, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  QMouseEvent move(QEvent::MouseMove, from + QPointF(dx, 0), global + QPointF(dx, 0), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, from + QPointF(dx, 0), global + QPointF(dx, 0), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &release);
  QCoreApplication::processEvents();
}
}  // namespace

// The list opens half the panel wide; its handle drags it wider (never
// beyond the panel less 160) or narrower (never below 150); a press beside
// it closes it, a press inside it does not.
TEST(AssistantPanelHost, TheConversationListResizesAndClosesOnAPressBesideIt) {
  HostRig rig(true);
  rig.toggle();
  ASSERT_TRUE(rig.overlay());
  EXPECT_EQ(rig.overlay()->width(), 280);
  QWidget* handle = rig.find(QStringLiteral("ai-conversations-divider"));
  ASSERT_TRUE(handle && handle->isVisible());
  EXPECT_EQ(handle->cursor().shape(), Qt::SplitHCursor);
  EXPECT_EQ(handle->geometry().right() + 1, rig.overlay()->geometry().left());
  struct Step {
    int dx;
    int width;
  };
  for (const Step step : {Step{-60, 340}, Step{-1000, 400}, Step{1000, 150}, Step{-30, 180}}) {
    SCOPED_TRACE(step.dx);
    dragBy(handle, step.dx);
    EXPECT_EQ(rig.overlay()->width(), step.width);
    EXPECT_EQ(rig.overlay()->geometry().right() + 1, rig.host->panel()->width());
    EXPECT_EQ(handle->geometry().right() + 1, rig.overlay()->geometry().left());
  }
  // A press on its handle leaves it; a press on the header beside it closes it.
  tap(handle);
  ASSERT_TRUE(rig.overlay());
  QWidget* beside = rig.host->panel()->findChild<QWidget*>(QStringLiteral("ai-panel-header"));
  ASSERT_TRUE(beside);
  QTest::mouseClick(beside, Qt::LeftButton, Qt::NoModifier, QPoint(20, beside->height() / 2));
  ASSERT_TRUE(waitUntil([&] { return !rig.overlay(); }));
  EXPECT_FALSE(rig.find(QStringLiteral("ai-conversations-divider")));
}

TEST(AssistantPanelHost, HooksFollowTheNovel) {
  struct Case {
    bool novel;
    bool files, skills, nextChapter;
  };
  for (const Case& c : {Case{true, true, true, true}, Case{false, false, true, false}}) {
    SCOPED_TRACE(c.novel);
    HostRig rig(c.novel);
    ASSERT_TRUE(rig.host->panel());
    auto* files = rig.find<QPushButton>("ai-action-files");
    auto* skills = rig.find<QPushButton>("ai-action-skills");
    ASSERT_TRUE(files && skills);
    EXPECT_TRUE(files->text().endsWith(QStringLiteral("#文件")));
    EXPECT_TRUE(skills->text().endsWith(QStringLiteral("@技能")));
    EXPECT_EQ(files->isEnabled(), c.files);
    EXPECT_EQ(skills->isEnabled(), c.skills);
    auto* next = rig.find<QPushButton>("ai-write-next-chapter");
    if (c.nextChapter) {
      ASSERT_TRUE(next);
      EXPECT_EQ(next->text().contains(QStringLiteral("让 AI 直接写下一章")), true);
      EXPECT_TRUE(next->isEnabled());
    } else {
      EXPECT_TRUE(!next || !next->isEnabled());
    }
  }
}

TEST(AssistantPanelHost, SendPromptSendsAndPrefillOnlyFills) {
  HostRig rig(true);
  ASSERT_TRUE(rig.host->panel());
  AssistantThread& thread = rig.sessions.find(QStringLiteral("p-1"))->thread();
  // Filled twice with the same text: in the composer both times, nothing sent.
  const QString text = QStringLiteral("帮我想三个书名");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    rig.host->panel()->composer()->setText(QString());
    ASSERT_TRUE(rig.host->prefill(text));
    ASSERT_TRUE(waitUntil([&] { return rig.host->panel()->composer()->text() == text; }));
    EXPECT_TRUE(thread.messages.isEmpty());
  }
  rig.server.enqueue(answerReply(QStringLiteral("好的")));
  ASSERT_TRUE(rig.host->sendPrompt(QStringLiteral("按大纲写第一章")));
  ASSERT_TRUE(waitUntil([&] { return !thread.running && thread.messages.size() == 2; }));
  EXPECT_EQ(thread.messages[0].content, QStringLiteral("按大纲写第一章"));
  EXPECT_EQ(thread.messages[1].content, QStringLiteral("好的"));
  // The end of the turn sounds once, through the program's hook.
  EXPECT_EQ(rig.sounds, 1);
}

TEST(AssistantPanelHost, ATurnGoesOnWhileItsNovelIsBehindAnotherAndItsPanelIsGone) {
  HostRig rig(true);
  const QString other = rig.world.makeNovel(QStringLiteral("晴川"), QStringLiteral("p-2"), {QStringLiteral("第1章.md")});
  FakeReply held;
  held.head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  held.chunk(contentDelta(QStringLiteral("写到"))).hold().chunk(contentDelta(QStringLiteral("一半")));
  held.chunk(dataLine(choiceDelta(Json::object(), "stop"))).chunk("data: [DONE]\n\n").endChunks();
  rig.server.enqueue(held);
  QPointer<AiAssistantPanel> firstPanel = rig.host->panel();
  ASSERT_TRUE(firstPanel);
  firstPanel->composer()->setText(QStringLiteral("写第一章"));
  firstPanel->send();
  ASSERT_TRUE(waitUntil([&] { return rig.server.held() == 1; }));
  AssistantSession* session = rig.sessions.find(QStringLiteral("p-1"));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->thread().running);

  // Another novel in front: the first novel's panel goes, its turn does not.
  const auto showNovel = [&](const QString& folder) {
    runTask(rig.screen->loadNovel(folder));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  };
  showNovel(other);
  EXPECT_FALSE(firstPanel);
  ASSERT_TRUE(rig.host->panel());
  EXPECT_EQ(&rig.host->panel()->session(), rig.sessions.find(QStringLiteral("p-2")));
  EXPECT_TRUE(session->thread().running);
  EXPECT_FALSE(rig.host->panel()->composer()->busy());

  // Back while it still runs: the new panel shows the running turn.
  showNovel(rig.novel);
  ASSERT_TRUE(rig.host->panel());
  EXPECT_EQ(&rig.host->panel()->session(), session);
  EXPECT_TRUE(rig.host->panel()->composer()->busy());
  ASSERT_TRUE(rig.find(QStringLiteral("ai-message-1")));
  // A restyle while it runs (a panel's first show in the window sends one)
  // shows the thread anew: every bubble at once, the running reply too.
  QPointer<QWidget> before = rig.find(QStringLiteral("ai-message-0"));
  ASSERT_TRUE(before);
  QEvent restyle(QEvent::PaletteChange);
  QCoreApplication::sendEvent(rig.host->panel(), &restyle);
  ASSERT_TRUE(waitUntil([&] { return !before && rig.find(QStringLiteral("ai-message-0")); }));
  EXPECT_TRUE(rig.find(QStringLiteral("ai-message-1")));

  // Away again, and the turn finishes with no panel of its novel.
  showNovel(other);
  rig.server.release();
  ASSERT_TRUE(waitUntil([&] { return !session->thread().running; }));
  const LoadedConversations disk = AiConversationStore(rig.sessions.store().path()).load();
  const auto saved = std::find_if(disk.conversations.begin(), disk.conversations.end(), [&](const AiConversation& c) {
    return c.id == session->thread().activeConversationId;
  });
  ASSERT_NE(saved, disk.conversations.end());
  ASSERT_EQ(saved->messages.size(), 2);
  EXPECT_EQ(saved->messages[0].content, QStringLiteral("写第一章"));
  EXPECT_EQ(saved->messages[1].content, QStringLiteral("写到一半"));
  EXPECT_EQ(rig.sounds, 1);

  // The novel's panel made again shows the finished reply.
  showNovel(rig.novel);
  AiAssistantPanel* again = rig.host->panel();
  ASSERT_TRUE(again);
  again->rebuildNow();
  EXPECT_FALSE(again->composer()->busy());
  auto* reply = rig.find<QTextBrowser>(QStringLiteral("ai-reply-markdown"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->toPlainText().trimmed(), QStringLiteral("写到一半"));
}

// The header's list toggle looks and reads as the list is, however the list
// closes: by the toggle, by a press beside it, by picking a conversation.
TEST(AssistantPanelHost, TheListToggleTakesTheOpenLookWhileTheListIsOpen) {
  HostRig rig(true);
  auto* toggle = rig.find<QPushButton>(QStringLiteral("ai-conversations-toggle"));
  ASSERT_TRUE(toggle);
  const auto expectLook = [&](bool open) {
    EXPECT_EQ(toggle->toolTip(), open ? QStringLiteral("收起对话列表") : QStringLiteral("打开对话列表：切换 / 新建 / 改名 / 复制"));
    EXPECT_EQ(toggle->styleSheet(), pillCss(QStringLiteral("QPushButton"), AppPalette::of(toggle), open));
  };
  expectLook(false);
  rig.toggle();
  ASSERT_TRUE(rig.overlay());
  expectLook(true);
  rig.toggle();
  ASSERT_TRUE(waitUntil([&] { return !rig.overlay(); }));
  expectLook(false);

  rig.toggle();
  ASSERT_TRUE(rig.overlay());
  tap(rig.find(QStringLiteral("ai-chat-input")));
  ASSERT_TRUE(waitUntil([&] { return !rig.overlay(); }));
  expectLook(false);

  rig.toggle();
  const QString id = rig.ids().value(0);
  ASSERT_TRUE(rig.row(id));
  expectLook(true);
  tap(rig.row(id));
  ASSERT_TRUE(waitUntil([&] { return !rig.overlay(); }));
  expectLook(false);
}

TEST(AssistantPanelHost, ListToggleScreenshots) {
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      SCOPED_TRACE(width);
      HostRig rig(true);
      EndpointList endpoints;
      SettingsService settings(&endpoints, nullptr);
      runTask(settings.load(rig.world.home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
      settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      QWidget window;
      AppThemeController theme(&settings);
      theme.setSystemDarkProvider([] { return false; });
      theme.setTarget(&window);
      auto* row = new QHBoxLayout(&window);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(0);
      auto* page = new QLabel(QStringLiteral("（章节编辑区）"), &window);
      page->setAlignment(Qt::AlignCenter);
      row->addWidget(page, 1);
      rig.host->setParent(&window);
      rig.host->setFixedWidth(width == 1024 ? 420 : 560);
      row->addWidget(rig.host.get());
      window.resize(width, width == 1024 ? 700 : 900);
      window.show();
      theme.refresh();
      const QString suffix = QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light");
      rig.toggle();
      ASSERT_TRUE(rig.overlay());
      auto* toggle = rig.find<QPushButton>(QStringLiteral("ai-conversations-toggle"));
      EXPECT_EQ(toggle->styleSheet(), pillCss(QStringLiteral("QPushButton"), AppPalette::of(toggle), true));
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/panel-list-open") + suffix));
      rig.toggle();
      ASSERT_TRUE(waitUntil([&] { return !rig.overlay(); }));
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
      EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/panel-list-closed") + suffix));
      row->removeWidget(rig.host.get());
      rig.host->setParent(nullptr);
    }
  }
}
