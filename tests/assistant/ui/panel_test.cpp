// The whole panel, offscreen, by element key: the chips, the welcome view,
// the message window, the reply actions, and an instruction that runs
// through the real agent and the real review dialog to the written file.
#include "ui_shots.h"
#include "assistant/ui/action_chips.h"
#include "assistant/ui/live_step_list.h"
#include "assistant/ui/message_actions.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "panel_rig.h"
#include "shell/ui/theme_controller.h"
#include "shell/ui/chat/follow_latest_scroller.h"
#include "shell/ui/chat/quick_tool_pill.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>

using namespace pnd;
using namespace pnd::test;

TEST(AssistantPanel, TheSixChipsWithAndWithoutANovel) {
  AssistantPanelHooks hooks;
  hooks.pickSkill = [](QWidget*, QStringList) -> QCoro::Task<std::optional<QStringList>> {
    co_return QStringList{QStringLiteral("style-a"), QStringLiteral("style-b")};
  };
  QStringList twelve;
  for (int i = 1; i <= 12; ++i) twelve << QStringLiteral("章节内容/第%1章.md").arg(i);
  hooks.pickContextFiles = [twelve](QWidget*, QStringList) -> QCoro::Task<std::optional<QStringList>> { co_return twelve; };
  hooks.pickDraft = [](QWidget*, QString) {};
  for (const bool novel : {true, false}) {
    SCOPED_TRACE(novel);
    PanelRig rig({novel, false, hooks});
    const QStringList keys{"ai-action-web", "ai-action-skills", "ai-action-files", "ai-action-gacha",
                           "ai-action-auto-apply", "ai-action-memoryless"};
    for (const QString& key : keys) ASSERT_TRUE(rig.find<QPushButton>(key)) << key.toStdString();
    EXPECT_EQ(rig.find<QPushButton>("ai-action-files")->isEnabled(), novel);
    EXPECT_EQ(rig.find<QPushButton>("ai-action-auto-apply")->isEnabled(), novel);
    if (!novel) {
      EXPECT_TRUE(rig.find<QPushButton>("ai-action-files")->toolTip().contains(QStringLiteral("先打开一本小说")));
      continue;
    }
    rig.click("ai-action-web");
    EXPECT_TRUE(rig.panel->session().thread().choices.webSearch);
    rig.click("ai-action-gacha");
    EXPECT_TRUE(rig.panel->session().thread().choices.draftPick);
    rig.click("ai-action-gacha");
    rig.click("ai-action-auto-apply");
    rig.click("ai-action-auto-apply");
    rig.click("ai-action-memoryless");
    rig.click("ai-action-memoryless");
    EXPECT_EQ(rig.toasts, (QStringList{QStringLiteral("修改免确认已打开：AI 会直接改文件。"),
                                       QStringLiteral("修改免确认已关闭：AI 的改动会先弹对照窗等你确认。"),
                                       QStringLiteral("无记忆模式已打开：历史对话不再发给 AI。它需要资料会自己读文件，这样省 token；代价是它不记得你们刚聊过什么。"),
                                       QStringLiteral("无记忆模式已关闭：AI 又能看到之前的对话了（token 花费也会回到原来的水平）。")}));
    rig.click("ai-action-files");
    rig.click("ai-action-skills");
    ASSERT_TRUE(waitUntil([&] { return rig.panel->session().thread().choices.selectedSkills.size() == 2; }));
    EXPECT_EQ(rig.panel->session().thread().choices.attachedFiles, twelve.mid(0, 10));
    EXPECT_TRUE(rig.find<QPushButton>("ai-action-files")->text().endsWith(QStringLiteral("#文件 · 10")));
    EXPECT_TRUE(rig.find<QPushButton>("ai-action-skills")->text().endsWith(QStringLiteral("@技能 · 2")));
    // One turn takes files and skills with it; the switches stay.
    rig.server.enqueue(answerReply(QStringLiteral("好")));
    rig.typeAndEnter(QStringLiteral("写吧"));
    ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && rig.thread().messages.size() == 2; }));
    rig.settle();
    const QString sent = rig.thread().messages[0].content;
    EXPECT_TRUE(sent.startsWith(QStringLiteral("【本轮参考资料】")));
    EXPECT_TRUE(sent.contains(QStringLiteral("【本轮要用的技能】style-a、style-b")));
    EXPECT_TRUE(sent.contains(QStringLiteral("【联网搜索已开启】")));
    EXPECT_TRUE(sent.endsWith(QStringLiteral("\n\n---\n写吧")));
    EXPECT_TRUE(rig.find<QPushButton>("ai-action-files")->text().endsWith(QStringLiteral("#文件")));
    EXPECT_TRUE(rig.find<QPushButton>("ai-action-skills")->text().endsWith(QStringLiteral("@技能")));
    EXPECT_TRUE(rig.panel->session().thread().choices.webSearch);
  }
}

TEST(AssistantPanel, HooksLeftEmptyDisableTheirControls) {
  PanelRig rig;
  for (const char* key : {"ai-conversations-toggle", "ai-action-skills", "ai-action-files", "ai-action-gacha",
                          "ai-quick-tool-naming", "ai-write-next-chapter"}) {
    auto* w = rig.find<QWidget>(QString::fromLatin1(key));
    ASSERT_TRUE(w) << key;
    EXPECT_FALSE(w->isEnabled()) << key;
    EXPECT_FALSE(w->toolTip().isEmpty()) << key;
  }
}

// The welcome page's buttons carry the palette's colours in their sheets:
// after a live switch each reads in the new theme's text colour, not in the
// old one (light text on a light page).
TEST(AssistantPanel, TheWelcomeButtonsFollowALiveThemeSwitch) {
  AssistantPanelHooks hooks;
  hooks.createChatFirstNovel = [] {};
  hooks.createNovelFromTemplate = [] {};
  hooks.showWorldPanel = [] {};
  PanelRig rig({false, false, hooks});
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  runTask(settings.load(rig.world.home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  AppThemeController theme(&settings);
  theme.setSystemDarkProvider([] { return false; });
  theme.setTarget(&rig.host);
  for (const bool dark : {true, false, true}) {
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    theme.refresh();
    // The page is made anew once the switch is over.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    const AppPalette pal = AppPalette::of(rig.panel);
    ASSERT_EQ(pal, builtInPalette(pal.style, dark));
    for (const char* key : {"ai-create-novel-btn", "ai-create-novel-world-card-btn"}) {
      auto* button = rig.find<QPushButton>(key);
      ASSERT_TRUE(button) << key;
      button->ensurePolished();
      EXPECT_EQ(button->palette().color(QPalette::ButtonText).name(QColor::HexArgb),
                qcolor(pal.textPrimary).name(QColor::HexArgb))
          << key << (dark ? " to dark" : " to light");
    }
  }
}

TEST(AssistantPanel, WelcomeViewAndQuickTools) {
  QStringList opened;
  AssistantPanelHooks hooks;
  hooks.runQuickTool = [&opened](QWidget*, QString id) { opened << id; };
  hooks.createChatFirstNovel = [&opened] { opened << QStringLiteral("chat-first"); };
  {
    PanelRig rig({false, false, hooks});
    EXPECT_TRUE(rig.find<QWidget>("ai-welcome")->isVisible());
    EXPECT_EQ(rig.find<QLabel>("ai-empty-title")->text(), QStringLiteral("Pendraleth - AI创作助手"));
    EXPECT_FALSE(rig.find<QWidget>("ai-agent-mode-pill"));
    EXPECT_TRUE(rig.find<QLabel>("ai-create-novel-recommend"));
    EXPECT_TRUE(rig.find<QLabel>("ai-create-novel-world-hot"));
    rig.click("ai-create-novel-by-chat-btn");
    EXPECT_FALSE(rig.find<QPushButton>("ai-create-novel-btn")->isEnabled());  // its hook is empty
    rig.click("ai-quick-tool-blurb");
    EXPECT_TRUE(rig.toasts.contains(QStringLiteral("简介要参考这本书的作品名与资料：先在总览打开一本小说，再回来点「简介」。")));
    rig.click("ai-quick-tool-naming");
    QStringList pills;
    for (QuickToolPill* b : rig.find<QWidget>("ai-quick-tools-bar")->findChildren<QuickToolPill*>()) pills << b->text();
    EXPECT_EQ(pills, (QStringList{"起名", "蒸馏", "拆书", "扫榜", "脑洞", "简介"}));
    // Narrow as the panel is beside a chapter at 1024 and wider: every pill
    // whole inside the bar, none over another (the row wraps; it cut 简介
    // off at the edge before).
    for (const int width : {300, 340, 420, 560}) {
      SCOPED_TRACE(width);
      rig.host.resize(width, 860);
      auto* bar = rig.find<QWidget>("ai-quick-tools-bar");
      const QList<QuickToolPill*> all = bar->findChildren<QuickToolPill*>();
      ASSERT_TRUE(waitUntil([&] {
        return bar->width() <= width && std::all_of(all.begin(), all.end(), [&](QuickToolPill* p) {
                 return bar->rect().contains(p->geometry());
               });
      })) << bar->width();
      for (int i = 0; i < all.size(); ++i)
        for (int j = i + 1; j < all.size(); ++j)
          EXPECT_FALSE(all[i]->geometry().intersects(all[j]->geometry())) << all[i]->text().toStdString();
    }
    rig.host.resize(560, 860);
  }
  EXPECT_EQ(opened, (QStringList{QStringLiteral("chat-first"), QStringLiteral("naming")}));
  // With a novel: the two first steps; the question one sends its instruction.
  PanelRig rig;
  EXPECT_TRUE(rig.find<QWidget>("ai-agent-mode-pill"));
  rig.server.enqueue(answerReply(QStringLiteral("先问你三个问题。")));
  rig.click("ai-ask-questions-first");
  ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && rig.thread().messages.size() == 2; }));
  EXPECT_EQ(rig.thread().messages[0].content, QStringLiteral("请先用提问工具向我提问，确认本章目标、冲突和开场，再开始写作。"));
  rig.settle();
  EXPECT_FALSE(rig.find<QWidget>("ai-welcome")->isVisible());
  EXPECT_TRUE(rig.find<QWidget>("ai-message-list")->isVisible());
}

namespace {

// The action button `label` of the bubble at thread index `index`.
QToolButton* actionOf(PanelRig& rig, int index, const QString& prefix, const QString& label) {
  rig.settle();
  QWidget* item = rig.find<QWidget>(QStringLiteral("ai-message-") + QString::number(index));
  return item ? item->findChild<QToolButton*>(prefix + QStringLiteral("-action-") + label) : nullptr;
}

void fill(PanelRig& rig, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    rig.thread().messages << ThreadMessage::user(QStringLiteral("指令%1").arg(i));
    ThreadMessage reply;
    reply.content = i == 0 ? QStringLiteral("   ") : QStringLiteral("## 第%1章 风起\n回复%1").arg(i);
    rig.thread().messages << reply;
  }
  rig.panel->session().notifyChanged();
}

}  // namespace

TEST(AssistantPanel, CopyDeleteAndRewind) {
  PanelRig rig;
  fill(rig, 5);
  QApplication::clipboard()->setText(QStringLiteral("原来的"));
  // A reply of white space only: nothing copied, no notice.
  actionOf(rig, 1, "ai", QStringLiteral("复制"))->click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("原来的"));
  EXPECT_TRUE(rig.toasts.isEmpty());
  actionOf(rig, 3, "ai", QStringLiteral("复制"))->click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("## 第1章 风起\n回复1"));
  EXPECT_EQ(rig.toasts.value(0), QStringLiteral("已复制到剪贴板。"));

  // Rewind at the last message: refused without a dialog.
  actionOf(rig, 9, "ai", QStringLiteral("复制"));
  runTask(rig.panel->actions().rewind(9));
  EXPECT_TRUE(rig.rewindAsked.isEmpty());
  EXPECT_EQ(rig.toasts.last(), QStringLiteral("这条就是最后一条了，没有可回撤的内容。"));
  // Rewinding to the third of ten removes seven and says so; a no keeps all.
  rig.rewindAnswer = false;
  actionOf(rig, 2, "user", QStringLiteral("回撤到此（清空这条之后的内容）"))->click();
  ASSERT_TRUE(waitUntil([&] { return rig.rewindAsked.size() == 1; }));
  EXPECT_EQ(rig.thread().messages.size(), 10);
  rig.rewindAnswer = true;
  actionOf(rig, 2, "user", QStringLiteral("回撤到此（清空这条之后的内容）"))->click();
  ASSERT_TRUE(waitUntil([&] { return rig.thread().messages.size() == 3; }));
  EXPECT_EQ(rig.rewindAsked, (QList<int>{7, 7}));
  EXPECT_EQ(rig.toasts.last(), QStringLiteral("已回撤，清掉 7 条。"));

  // Delete the rest, one by one: the welcome view comes back.
  while (!rig.thread().messages.isEmpty()) rig.panel->actions().remove(int(rig.thread().messages.size()) - 1);
  rig.settle();
  EXPECT_TRUE(rig.find<QWidget>("ai-welcome")->isVisible());
  const LoadedConversations saved = AiConversationStore(rig.store.path()).load();
  ASSERT_EQ(saved.conversations.size(), 1);
  EXPECT_TRUE(saved.conversations[0].messages.isEmpty());
}

TEST(AssistantPanel, RegenerateSendsTheInstructionAgain) {
  PanelRig rig;
  rig.thread().messages << ThreadMessage::user(QStringLiteral("  ")) << ThreadMessage{};
  rig.thread().messages[1].content = QStringLiteral("孤零零的回复");
  rig.panel->session().notifyChanged();
  actionOf(rig, 1, "ai", QStringLiteral("重新生成"))->click();
  EXPECT_EQ(rig.toasts.last(), QStringLiteral("这条回复前面没有你的指令，没法重新生成。"));

  rig.thread().messages.clear();
  fill(rig, 2);
  rig.server.enqueue(answerReply(QStringLiteral("新的回复")));
  actionOf(rig, 3, "ai", QStringLiteral("重新生成"))->click();
  ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && rig.thread().messages.size() == 4; }));
  EXPECT_EQ(rig.thread().messages[2].content, QStringLiteral("指令1"));
  EXPECT_EQ(rig.thread().messages[3].content, QStringLiteral("新的回复"));
  // While a turn runs, regenerate does nothing.
  rig.thread().running = true;
  runTask(rig.panel->actions().regenerate(3));
  EXPECT_EQ(rig.thread().messages.size(), 4);
  rig.thread().running = false;
}

// A stored turn longer than the composer allows (its attached files made it
// so) goes out again as it was: not refused, not recomposed from today's
// chips, not turned into a draft pick; the old reply stays until then.
TEST(AssistantPanel, RegenerateResendsALongStoredTurnAsItWas) {
  PanelRig rig;
  const QString turn = QStringLiteral("【本轮参考资料】\n===== 章节内容/第1章.md =====\n") + QString(54000, u'雨') +
                       QStringLiteral("\n\n---\n接着写");
  rig.thread().messages << ThreadMessage::user(turn) << ThreadMessage{};
  rig.thread().messages[1].content = QStringLiteral("旧的回复");
  rig.panel->session().thread().choices.selectedSkills = QStringList{QStringLiteral("今天选的技能")};
  rig.panel->session().thread().choices.draftPick = true;
  rig.panel->session().notifyChanged();
  rig.server.enqueue(answerReply(QStringLiteral("新的回复")));
  actionOf(rig, 1, "ai", QStringLiteral("重新生成"))->click();
  ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && rig.thread().messages.size() == 2 &&
                                     rig.thread().messages[1].content == QStringLiteral("新的回复"); }));
  EXPECT_EQ(rig.thread().messages[0].content, turn);
  const Json sent = Json::parse(rig.server.requests().back().body);
  EXPECT_EQ(fromStd(sent["messages"].back()["content"]), turn);
  EXPECT_EQ(rig.panel->session().thread().choices.selectedSkills, QStringList{QStringLiteral("今天选的技能")});
}

TEST(AssistantPanel, SaveReplyAsDocument) {
  EXPECT_EQ(documentTitleFromReply(QStringLiteral("## 第一章 风起\n正文")), QStringLiteral("第一章 风起"));
  EXPECT_EQ(documentTitleFromReply(QStringLiteral("###\n\n  a/b:c  ")), QStringLiteral("a_b_c"));
  EXPECT_EQ(documentTitleFromReply(QString(60, u'长')), QString(24, u'长'));
  EXPECT_EQ(documentTitleFromReply(QStringLiteral(" \n ")), QStringLiteral("AI 输出"));

  PanelRig rig;
  fill(rig, 2);
  writeAt(rig.novel + QStringLiteral("/小说资料/已有.md"), "旧");
  struct Case {
    const char* typed;
    const char* file;    // relative to the novel; empty: nothing written
    const char* notice;  // a piece of the notice
  };
  const QList<Case> cases{
      {"../x", "", "不能当文件名"},
      {"a/b", "", "不能当文件名"},
      {":", "", "不能当文件名"},
      {"a\\b", "", "不能当文件名"},
      {"..", "", "不能当文件名"},
      {"已有", "", "「已有.md」已经存在了，换个名字再存。"},
      {"风起.MD", "小说资料/风起.MD", "已保存到 小说资料/风起.MD"},
      {"第一章 风起", "小说资料/第一章 风起.md", "已保存到 小说资料/第一章 风起.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    rig.typedName = QString::fromUtf8(c.typed);
    actionOf(rig, 3, "ai", QStringLiteral("单独保存为文档"))->click();
    ASSERT_TRUE(waitUntil([&] { return !rig.toasts.isEmpty() && rig.toasts.last().contains(QString::fromUtf8(c.notice)); }))
        << rig.toasts.value(rig.toasts.size() - 1).toStdString();
    if (*c.file) {
      EXPECT_EQ(readAt(rig.novel + u'/' + QString::fromUtf8(c.file)), QStringLiteral("## 第1章 风起\n回复1").toUtf8());
    }
    rig.toasts.clear();
  }
  EXPECT_EQ(rig.namesOffered.value(0), QStringLiteral("第1章 风起"));
  EXPECT_EQ(readAt(rig.novel + QStringLiteral("/小说资料/已有.md")), QByteArray("旧"));
  EXPECT_FALSE(QFileInfo::exists(rig.novel + QStringLiteral("/x.md")));
  EXPECT_FALSE(QFileInfo::exists(rig.novel + QStringLiteral("/../x.md")));
  // An empty reply and no novel are told at once, without a dialog.
  rig.namesOffered.clear();
  rig.thread().messages[3].content = QStringLiteral("  ");
  runTask(rig.panel->actions().saveAsDocument(3));
  EXPECT_EQ(rig.toasts.last(), QStringLiteral("这条回复是空的，没什么可存的。"));
  PanelRig bare({false});
  fill(bare, 2);
  runTask(bare.panel->actions().saveAsDocument(3));
  EXPECT_EQ(bare.toasts.last(), QStringLiteral("还没有打开小说，不知道该存到哪儿。"));
  EXPECT_TRUE(bare.namesOffered.isEmpty());
}

TEST(AssistantPanel, TheWindowOfShownMessages) {
  PanelRig rig;
  for (int i = 0; i < 950; ++i) rig.thread().messages << ThreadMessage::user(QStringLiteral("第%1条").arg(i));
  rig.panel->session().notifyChanged();
  rig.settle();
  EXPECT_EQ(rig.panel->firstShownIndex(), 650);
  auto* more = rig.find<QPushButton>("ai-load-more");
  EXPECT_TRUE(more->isVisible());
  EXPECT_TRUE(more->text().endsWith(QStringLiteral("加载更早的 300 条")));
  more->click();
  EXPECT_EQ(rig.panel->firstShownIndex(), 350);
  more->click();
  EXPECT_EQ(rig.panel->firstShownIndex(), 50);
  EXPECT_TRUE(more->text().endsWith(QStringLiteral("加载更早的 50 条")));
  more->click();
  EXPECT_EQ(rig.panel->firstShownIndex(), 0);
  EXPECT_FALSE(more->isVisible());
  // Another conversation shows the newest window again.
  rig.thread().activeConversationId = QStringLiteral("conv-other");
  rig.settle();
  EXPECT_EQ(rig.panel->firstShownIndex(), 650);
  // Only what changed is drawn again.
  rig.thread().messages.last().content += QStringLiteral("！");
  rig.settle();
  EXPECT_EQ(rig.panel->lastRenderedCount(), 1);
}

// A long thread builds the bubbles in sight only; the others come as the
// writer scrolls to them, and the bubbles on screen stay where they are.
TEST(AssistantPanel, ALongThreadBuildsTheBubblesInSight) {
  PanelRig rig;
  for (int i = 0; i < 300; ++i) {
    ThreadMessage m = i % 2 == 0 ? ThreadMessage::user(QStringLiteral("第%1条指令：把这一段改得紧一些。").arg(i)) : ThreadMessage{};
    if (i % 2 == 1) m.content = QStringLiteral("## 第%1章\n\n雨夜里，他推开那扇门，**灯还亮着**。\n\n- 伏笔：玉佩").arg(i);
    if (i % 2 == 1) m.contextTokens = 12000;
    rig.thread().messages << m;
  }
  rig.panel->session().notifyChanged();
  rig.settle();
  // Until the builds, the layouts they ask for and the panel's timers have
  // run: on a busy machine a few rounds of events can end halfway, and a
  // place measured then is one the writer never sees.
  const auto settled = [&] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QTest::qWait(80);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  settled();
  auto* bar = rig.panel->messageArea()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_GT(rig.panel->builtCount(), 2);
  EXPECT_LT(rig.panel->builtCount(), 60);
  ASSERT_TRUE(rig.find<QWidget>("ai-message-299"));
  EXPECT_TRUE(rig.find<QWidget>("ai-message-299")->isVisible());
  EXPECT_FALSE(rig.find<QWidget>("ai-message-0"));
  // Up by half the list: what the writer sees there is built, and stays
  // put while the bubbles above it are built.
  rig.panel->scroller()->stopFollowing();
  bar->setValue(bar->maximum() / 2);
  settled();
  QWidget* viewport = rig.panel->messageArea()->viewport();
  QWidget* seen = nullptr;
  for (int i = 0; i < 300 && !seen; ++i)
    if (QWidget* w = rig.find<QWidget>(QStringLiteral("ai-message-%1").arg(i)); w && w->isVisible()) {
      const QPoint at = w->mapTo(viewport, QPoint(0, 0));
      if (at.y() >= 0 && at.y() < viewport->height()) seen = w;
    }
  ASSERT_TRUE(seen);
  const QPoint before = seen->mapTo(viewport, QPoint(0, 0));
  bar->setValue(bar->value() - viewport->height() / 3);
  settled();
  EXPECT_EQ(seen->mapTo(viewport, QPoint(0, 0)).y(), before.y() + viewport->height() / 3);
  // A bubble above the view grows while one below it shrinks by as much:
  // the scroll range stays as it was, and what the writer sees stays put.
  {
    QWidget* above = nullptr;
    QWidget* below = nullptr;
    for (int i = 0; i < 300; ++i) {
      QWidget* w = rig.find<QWidget>(QStringLiteral("ai-message-%1").arg(i));
      if (!w || !w->isVisible()) continue;
      const int y = w->mapTo(viewport, QPoint(0, 0)).y();
      if (y + w->height() < 0) above = w;
      else if (y > viewport->height() && !below && w->height() > 60) below = w;
    }
    ASSERT_TRUE(above && below);
    const int at = seen->mapTo(viewport, QPoint(0, 0)).y();
    const int range = bar->maximum();
    above->setFixedHeight(above->height() + 52);
    below->setFixedHeight(below->height() - 52);
    settled();
    EXPECT_EQ(bar->maximum(), range);
    EXPECT_EQ(seen->mapTo(viewport, QPoint(0, 0)).y(), at);
  }
  // The middle of the thread as the writer sees it (for the lead to look at).
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  EXPECT_TRUE(rig.host.grab().save(dir + QStringLiteral("/panel-long-thread-middle.png")));
  // At the top, the first bubbles.
  bar->setValue(0);
  settled();
  ASSERT_TRUE(rig.find<QWidget>("ai-message-0"));
  EXPECT_TRUE(rig.find<QWidget>("ai-message-0")->isVisible());
  EXPECT_LT(rig.panel->builtCount(), 300);
  // A reply out of sight changes: nothing is drawn for it (the replies know
  // their context size, so no other bubble changes with it).
  int unbuilt = 1;
  while (unbuilt < 300 && rig.find<QWidget>(QStringLiteral("ai-message-%1").arg(unbuilt))) unbuilt += 2;
  ASSERT_LT(unbuilt, 300);
  rig.thread().messages[unbuilt].content += QStringLiteral("！");
  rig.settle();

  EXPECT_EQ(rig.panel->lastRenderedCount(), 0);
  EXPECT_FALSE(rig.find<QWidget>(QStringLiteral("ai-message-%1").arg(unbuilt)));
}

TEST(AssistantPanel, AQuestionOfTheAgentIsAnsweredInItsBubble) {
  PanelRig rig;
  rig.server.enqueue(toolCallReply(QStringLiteral("question"), QStringLiteral(R"({"question":"主角叫什么？","options":["林舟","沈烈"]})")));
  rig.server.enqueue(answerReply(QStringLiteral("就叫沈烈。")));
  rig.typeAndEnter(QStringLiteral("写开头"));
  ASSERT_TRUE(waitUntil([&] {
    rig.settle();
    return rig.find<QPushButton>("ai-question-option-1") != nullptr;
  }));
  // The real turn in the middle, waiting for the writer (for the lead to look at).
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(rig.host.grab().save(dir + QStringLiteral("/panel-midturn-question.png")));
  rig.click("ai-question-option-1");
  ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && rig.thread().messages.last().content == QStringLiteral("就叫沈烈。"); }));
  rig.settle();
  const auto it = std::find_if(rig.thread().messages.begin(), rig.thread().messages.end(), [](const ThreadMessage& m) { return m.isQuestion; });
  ASSERT_NE(it, rig.thread().messages.end());
  EXPECT_TRUE(it->answered);
  EXPECT_FALSE(rig.find<QPushButton>("ai-question-custom"));
}

// The main road: an instruction typed in the composer; the agent reads the
// chapter and proposes an edit; the review dialog shows it; accepting writes
// the file after recording the old text as a version.
TEST(AssistantPanel, EndToEndInstructionEditReviewAccept) {
  QStringList opened;
  AssistantPanelHooks hooks;
  hooks.openProjectDocument = [&opened](QString path) { opened << path; };
  PanelRig rig({true, true, hooks});
  const QString before = QString::fromUtf8(readAt(rig.chapterPath()));
  ASSERT_TRUE(before.contains(QStringLiteral("正文")));
  rig.server.enqueue(toolCallReply(QStringLiteral("file_read"), QStringLiteral(R"({"path":"章节内容/第1章.md"})")));
  rig.server.enqueue(toolCallReply(QStringLiteral("file_edit"),
                                   QStringLiteral(R"({"path":"章节内容/第1章.md","old_string":"正文","new_string":"雨夜的正文"})")));
  rig.server.enqueue(answerReply(QStringLiteral("改好了，**等你确认**。")));
  rig.typeAndEnter(QStringLiteral("把第一章改一下"));
  EXPECT_TRUE(rig.composer()->text().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return PendingEditReviewDialog::openCount() == 1; }));
  PendingEditReviewDialog* dialog = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<PendingEditReviewDialog*>(w)) dialog = d;
  if (!dialog) dialog = rig.host.findChild<PendingEditReviewDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->afterField()->toPlainText().contains(QStringLiteral("雨夜的正文")));
  EXPECT_EQ(readAt(rig.chapterPath()), before.toUtf8());  // nothing written yet
  rig.settle();
  EXPECT_TRUE(rig.find<QWidget>("ai-pending-edit-banner")->isVisible());
  EXPECT_EQ(rig.find<QLabel>("ai-pending-edit-text")->text(), QStringLiteral("AI 写了 1 份改动，等你打开对照确认：第1章.md"));
  rig.click("ai-open-pending-edit");
  EXPECT_EQ(opened, QStringList{QStringLiteral("章节内容/第1章.md")});
  dialog->findChild<QPushButton*>(QStringLiteral("pending-ai-apply"))->click();
  ASSERT_TRUE(waitUntil([&] { return readAt(rig.chapterPath()).contains("雨夜的正文"); }));
  ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && !rig.thread().reviewQueue.running; }));
  const QList<DocumentVersion> versions = rig.versions.list(QStringLiteral("章节内容/第1章.md"), rig.novel);
  ASSERT_FALSE(versions.isEmpty());
  EXPECT_EQ(versions[0].summary, QStringLiteral("AI 改动确认前"));
  EXPECT_EQ(rig.versions.readVersion(QStringLiteral("章节内容/第1章.md"), rig.novel, versions[0].id), before);
  rig.settle();
  EXPECT_FALSE(rig.find<QWidget>("ai-pending-edit-banner")->isVisible());
  auto* bubble = rig.find<QWidget>("ai-message-bubble");
  ASSERT_TRUE(bubble);
  EXPECT_TRUE(bubble->findChild<QWidget*>(QStringLiteral("ai-tool-steps")));
  EXPECT_TRUE(rig.find<QLabel>("ai-live-metrics")->text().startsWith(QStringLiteral("1 轮")));
}

namespace {
QCoro::Task<void> answerInto(std::optional<bool>* answer, QWidget* window) {
  *answer = co_await askTrashConfirmation(QStringLiteral("小说资料/旧设定.md"), window);
}
}  // namespace

TEST(AssistantPanel, TheTrashConfirmationAnswersOnlyYesForItsFilledButton) {
  auto findButton = [](const char* key) -> QPushButton* {
    for (QWidget* w : QApplication::allWidgets())
      if (w->objectName() == QLatin1String(key) && w->isVisible()) return qobject_cast<QPushButton*>(w);
    return nullptr;
  };
  for (const bool yes : {true, false}) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    std::optional<bool> answer;
    auto asking = answerInto(&answer, &window);
    ASSERT_TRUE(waitUntil([&] { return findButton("ai-trash-confirm-yes") != nullptr; }));
    bool bodyFound = false;
    for (QLabel* l : window.findChildren<QLabel*>())
      bodyFound = bodyFound || l->text().startsWith(QStringLiteral("它要把「小说资料/旧设定.md」移进项目回收站。"));
    EXPECT_TRUE(bodyFound);
    findButton(yes ? "ai-trash-confirm-yes" : "ai-trash-confirm-no")->click();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, yes);
  }
}

namespace {

// How many shown texts of the panel hold `needle`: labels, and the
// Markdown of the settled answers.
int shownTimes(PanelRig& rig, const QString& needle) {
  int n = 0;
  for (QLabel* l : rig.host.findChildren<QLabel*>())
    if (l->isVisibleTo(&rig.host) && l->text().contains(needle)) ++n;
  for (QTextBrowser* b : rig.host.findChildren<QTextBrowser*>())
    if (b->isVisibleTo(&rig.host) && b->toPlainText().contains(needle)) ++n;
  return n;
}

// A reply that waits at its start until the test releases it.
FakeReply heldBack(FakeReply reply) {
  reply.steps.prepend(FakeReply::Step{FakeReply::Step::hold, {}, 0});
  return reply;
}

}  // namespace

// After an agent turn with tool steps the answer is told once (the bubble),
// not again by the step list's thinking and final lines; the edit the turn
// staged shows in the banner while the turn runs and its review opens only
// at the turn's end, not over the steps the writer is watching.
TEST(AssistantPanel, AnAgentTurnTellsItsAnswerOnceAndReviewsItsEditAtTheEnd) {
  PanelRig rig({true, true, {}});
  const QString answer = QStringLiteral("改好了第一章的开头，等你对照确认。");
  rig.server.enqueue(toolCallReply(QStringLiteral("file_read"), QStringLiteral(R"({"path":"章节内容/第1章.md"})")));
  rig.server.enqueue(toolCallReply(QStringLiteral("file_edit"),
                                   QStringLiteral(R"({"path":"章节内容/第1章.md","old_string":"正文","new_string":"雨夜的正文"})")));
  rig.server.enqueue(heldBack(answerReply(answer)));
  rig.typeAndEnter(QStringLiteral("把第一章改一下"));
  ASSERT_TRUE(waitUntil([&] { return rig.server.held() == 1; }));
  ASSERT_FALSE(rig.world.s().pendingEdits.pendingEditsForProject(rig.novel).isEmpty());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  rig.settle();
  EXPECT_TRUE(rig.thread().running);
  EXPECT_EQ(PendingEditReviewDialog::openCount(), 0);
  EXPECT_TRUE(rig.find<QWidget>("ai-pending-edit-banner")->isVisible());
  EXPECT_TRUE(rig.find<QWidget>("ai-step-list")->isVisible());

  rig.server.release();
  ASSERT_TRUE(waitUntil([&] { return PendingEditReviewDialog::openCount() == 1; }));
  EXPECT_FALSE(rig.thread().running);
  rig.settle();
  EXPECT_EQ(shownTimes(rig, answer), 1);
  // The timeline keeps what the runtime reported; only the view leaves the repeats out.
  const ThreadMessage& reply = rig.thread().messages.last();
  EXPECT_EQ(reply.content, answer);
  ASSERT_FALSE(reply.toolSteps.isEmpty());
  EXPECT_EQ(reply.toolSteps.last().kind, QStringLiteral("final"));
  // The review sits in the dialog host over the panel's window.
  for (QWidget* w : QApplication::allWidgets())
    if (auto* d = qobject_cast<PendingEditReviewDialog*>(w)) d->reject();
  ASSERT_TRUE(waitUntil([&] { return PendingEditReviewDialog::openCount() == 0 && !rig.thread().reviewQueue.running; }));
}

// A streamed update of a reply draws its bubble again; the writer's place
// in the step list and the folds the writer chose stay as they were.
TEST(AssistantPanel, StreamedUpdatesKeepTheStepListsPlaceAndTheWritersFolds) {
  PanelRig rig;
  rig.thread().messages << ThreadMessage::user(QStringLiteral("查一下设定"));
  ThreadMessage reply;
  reply.pending = true;
  reply.working = false;
  reply.processContent = QStringLiteral("先看人物库，再看大纲。");
  for (int i = 0; i < 30; ++i) {
    TimelineStep s;
    s.kind = QStringLiteral("tool");
    s.text = QStringLiteral("读了 小说资料/设定%1.md").arg(i);
    reply.toolSteps << s;
  }
  rig.thread().messages << reply;
  rig.thread().running = true;
  rig.panel->session().notifyChanged();
  rig.settle();
  auto list = [&] { return rig.find<LiveStepList>("ai-step-list"); };
  ASSERT_TRUE(list());
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return list()->verticalScrollBar()->maximum() > 100 &&
           list()->verticalScrollBar()->value() == list()->verticalScrollBar()->maximum();
  }));
  // The writer scrolls up to the first steps and opens the thinking.
  list()->verticalScrollBar()->setValue(10);
  EXPECT_FALSE(list()->atEnd());
  auto* thinking = rig.find<QToolButton>("ai-thinking-toggle");
  ASSERT_TRUE(thinking);
  EXPECT_FALSE(thinking->isChecked());
  thinking->click();

  const auto grow = [&](const QString& text) {
    TimelineStep s;
    s.kind = QStringLiteral("tool");
    s.text = text;
    rig.thread().messages.last().toolSteps << s;
    rig.panel->session().notifyChanged();
    rig.settle();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };
  grow(QStringLiteral("读了 小说资料/大纲.md"));
  EXPECT_EQ(list()->verticalScrollBar()->value(), 10);
  EXPECT_TRUE(rig.find<QToolButton>("ai-thinking-toggle")->isChecked());
  EXPECT_TRUE(rig.find<QToolButton>("ai-tool-steps-toggle")->isChecked());

  // Back at the end, the next step brings the end into view; a fold the
  // writer closed stays closed.
  list()->verticalScrollBar()->setValue(list()->verticalScrollBar()->maximum());
  rig.find<QToolButton>("ai-tool-steps-toggle")->click();
  grow(QStringLiteral("读了 小说资料/人物库.md"));
  EXPECT_FALSE(rig.find<QToolButton>("ai-tool-steps-toggle")->isChecked());
  rig.find<QToolButton>("ai-tool-steps-toggle")->click();
  rig.settle();
  ASSERT_TRUE(waitUntil([&] {
    QCoreApplication::processEvents();
    return list()->verticalScrollBar()->value() == list()->verticalScrollBar()->maximum();
  }));
  rig.thread().running = false;
}

// The estimate of a reply without reported tokens counts what the next
// request sends: the system prompt and tool definitions of the last run,
// then the history window.
TEST(AssistantPanel, TheContextEstimateCountsTheSystemPromptAndTheTools) {
  PanelRig rig;
  rig.thread().messages << ThreadMessage::user(QStringLiteral("你好"));
  ThreadMessage reply;
  reply.content = QStringLiteral("好的");
  rig.thread().messages << reply;
  rig.panel->session().notifyChanged();
  rig.settle();
  const auto shown = [&] { return rig.find<QLabel>("ai-context-length")->text(); };
  EXPECT_EQ(shown(), QStringLiteral("当前上下文总长度 约 0.0K"));
  rig.thread().requestTokenEstimate = 12'000;
  rig.panel->session().notifyChanged();
  rig.settle();
  EXPECT_EQ(shown(), QStringLiteral("当前上下文总长度 约 12.0K"));
  // Memoryless: no history, the prompt and tools still go.
  rig.thread().memoryless = true;
  rig.thread().messages.last().content = QString(4000, u'字');
  rig.panel->session().notifyChanged();
  rig.settle();
  EXPECT_EQ(shown(), QStringLiteral("当前上下文总长度 约 12.0K"));
}

namespace {

// Counts the style changes sent to the thread's bubbles.
class BubbleStyleChanges : public QObject {
 public:
  BubbleStyleChanges() { qApp->installEventFilter(this); }
  ~BubbleStyleChanges() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    static const QRegularExpression bubble(QStringLiteral("^ai-message-\\d+$"));
    if (event->type() == QEvent::StyleChange && bubble.match(watched->objectName()).hasMatch()) ++count;
    return false;
  }
};

}  // namespace

// A send's bubbles are made in the block that holds them: made elsewhere and
// moved there, each bubble and all it holds were styled a second time (and
// the steps' scroll area laid out all its text again) while the writer may
// be typing in the chapter.
TEST(AssistantPanel, ASendsBubblesAreStyledWhereTheyStay) {
  PanelRig rig;
  rig.server.enqueue(answerReply(QStringLiteral("好的。")));
  BubbleStyleChanges changes;
  rig.typeAndEnter(QStringLiteral("写吧"));
  ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && rig.thread().messages.size() == 2; }));
  rig.settle();
  ASSERT_TRUE(rig.find<QWidget>(QStringLiteral("ai-message-0")));
  ASSERT_TRUE(rig.find<QWidget>(QStringLiteral("ai-message-1")));
  EXPECT_EQ(changes.count, 0);
}

namespace {
// Counts the widgets put under one widget.
struct ChildrenAdded : QObject {
  explicit ChildrenAdded(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(e)->child()->isWidgetType()) ++count;
    return false;
  }
  int count = 0;
};
}  // namespace

// While a turn runs the writer may be typing in the chapter: a send's
// question and its reply are made a rebuild apart, the question first, so
// no frame waits for both; a thread shown at rest comes whole.
TEST(AssistantPanel, ASendsTwoBubblesComeARebuildApartWhileTheTurnRuns) {
  PanelRig rig;
  const auto shown = [&](int i) { return rig.find<QWidget>(QStringLiteral("ai-message-") + QString::number(i)) != nullptr; };
  rig.server.enqueue(heldBack(answerReply(QStringLiteral("好的。"))));
  rig.typeAndEnter(QStringLiteral("写下一章"));
  ASSERT_TRUE(waitUntil([&] { return shown(0); }));
  EXPECT_FALSE(shown(1));
  EXPECT_EQ(rig.panel->lastRenderedCount(), 1);
  ASSERT_TRUE(waitUntil([&] { return shown(1); }));
  EXPECT_EQ(rig.panel->lastRenderedCount(), 1);
  rig.server.release();
  ASSERT_TRUE(waitUntil([&] { return !rig.thread().running; }));

  // The same two with no turn running (a conversation opened) come at once.
  PanelRig rest;
  rest.thread().messages << ThreadMessage::user(QStringLiteral("写下一章")) << ThreadMessage{};
  rest.thread().messages.last().content = QStringLiteral("好的。");
  rest.panel->session().notifyChanged();
  ASSERT_TRUE(waitUntil([&] { return rest.find<QWidget>(QStringLiteral("ai-message-0")) != nullptr; }));
  EXPECT_TRUE(rest.find<QWidget>(QStringLiteral("ai-message-1")));
}

// While the writer types the first question, a question's bubble and a
// working reply's are made and drawn out of sight, a frame apart: none of
// them stays, what the writer sees does not change, the send shows its own
// two as ever, and a thread already drawn makes none.
TEST(AssistantPanel, TheBubblesMadeWhileTheQuestionIsTypedLeaveNothingBehind) {
  PanelRig rig;
  QWidget* column = rig.panel->messageArea()->widget();
  ChildrenAdded added(column);
  const qsizetype widgets = rig.panel->findChildren<QWidget*>().size();
  rig.composer()->setText(QStringLiteral("写"));
  QTest::qWait(300);
  EXPECT_EQ(added.count, 2);
  EXPECT_EQ(rig.panel->findChildren<QWidget*>().size(), widgets);
  EXPECT_FALSE(rig.panel->messageArea()->isVisible());
  EXPECT_FALSE(rig.find<QWidget>(QStringLiteral("ai-message-0")));

  rig.server.enqueue(answerReply(QStringLiteral("好的。")));
  rig.composer()->setText(QStringLiteral("写吧"));
  QTest::keyClick(rig.composer()->field(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && rig.thread().messages.size() == 2; }));
  rig.settle();
  EXPECT_EQ(rig.panel->findChildren<QWidget*>(QStringLiteral("ai-message-0")).size(), 1);
  EXPECT_EQ(rig.panel->findChildren<QWidget*>(QStringLiteral("ai-message-1")).size(), 1);
  added.count = 0;
  rig.composer()->setText(QStringLiteral("再写"));
  QTest::qWait(300);
  EXPECT_EQ(added.count, 0);

  // Sent before they were all made: the one being made goes at once.
  PanelRig quick;
  quick.server.enqueue(answerReply(QStringLiteral("好的。")));
  quick.typeAndEnter(QStringLiteral("写吧"));
  ASSERT_TRUE(waitUntil([&] { return !quick.thread().running && quick.thread().messages.size() == 2; }));
  QTest::qWait(100);
  EXPECT_TRUE(quick.panel->findChildren<QWidget*>(QStringLiteral("ai-prepared-message")).isEmpty());
  EXPECT_EQ(quick.panel->findChildren<QWidget*>(QStringLiteral("ai-message-0")).size(), 1);
}
