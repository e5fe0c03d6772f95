// The world screens played as a writer plays them: the lobby's card list
// from the loopback server, "建立你的角色", a streamed reply with its
// suggestions, saving and loading, deleting messages, the float panels.
#include "shell/ui/chat/chat_input_bar.h"
#include "shell/ui/chat/follow_latest_scroller.h"
#include "world_ui_rig.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

QString labelText(QWidget* root, const QString& key) {
  auto* l = root ? root->findChild<QLabel*>(key) : nullptr;
  return l ? l->text() : QString();
}


}  // namespace

TEST(WorldLobbyView, CardsLoadFailAndRetry) {
  WorldUiRig rig;
  rig.cardsFail = true;
  rig.show();
  ASSERT_NE(rig.key(QStringLiteral("world-panel-start-view")), nullptr);
  EXPECT_NE(rig.key(QStringLiteral("world-saved-empty")), nullptr);
  auto* error = rig.waitKey<QLabel>(QStringLiteral("world-cards-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("世界卡服务暂时不可用"));
  EXPECT_EQ(rig.key(QStringLiteral("world-cards-empty")), nullptr);
  rig.cardsFail = false;
  click(rig.key<QPushButton>(QStringLiteral("world-cards-retry")));
  ASSERT_NE(rig.waitKey(QStringLiteral("world-pick-card-card-7")), nullptr);
  EXPECT_EQ(labelText(rig.view, QStringLiteral("world-pick-name-card-7")), QStringLiteral("长安夜"));
  // The unavailable card opens nothing.
  tap(rig.key(QStringLiteral("world-pick-card-card-9")));
  QCoreApplication::processEvents();
  EXPECT_EQ(shown<QWidget>(QStringLiteral("world-start-wizard")), nullptr);
}

TEST(WorldLobbyView, WithoutAServerTheCardModuleSaysSo) {
  WorldUiRig rig;
  rig.api->isConfigured = false;
  rig.show();
  auto* error = rig.waitKey<QLabel>(QStringLiteral("world-cards-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("未配置账号服务器"));
  // Said once, with no 重试 that could never help.
  EXPECT_EQ(rig.key(QStringLiteral("world-cards-retry")), nullptr);
}

TEST(WorldPlay, PickCardStartStreamSaveAndLoad) {
  WorldUiRig rig;
  rig.streamPauseMs = 30;
  rig.show();
  tap(rig.waitKey(QStringLiteral("world-pick-card-card-7")));
  ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-start-wizard")), nullptr);
  // A required field left empty blocks the start.
  click(waitShown<QAbstractButton>(QStringLiteral("world-start-confirm")));
  auto* error = waitShown<QLabel>(QStringLiteral("world-start-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("请填写「姓名」"));
  // The template fills name, the nested hp and the select.
  click(waitShown<QAbstractButton>(QStringLiteral("world-template-寒门书生")));
  QCoreApplication::processEvents();
  auto* name = waitShown<QLineEdit>(QStringLiteral("world-field-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("张三"));
  auto* title = waitShown<QLineEdit>(QStringLiteral("world-start-title"));
  title->selectAll();
  QTest::keyClick(title, Qt::Key_Delete);
  click(waitShown<QAbstractButton>(QStringLiteral("world-start-confirm")));
  ASSERT_TRUE(waitUntil([&] { return shown<QWidget>(QStringLiteral("world-start-wizard")) == nullptr; }));

  // The play layout of the new line streams its first reply.
  WorldChatController& c = *rig.controller;
  ASSERT_TRUE(waitUntil([&] { return c.currentLine() != nullptr; }));
  EXPECT_EQ(c.currentLine()->character, Json::parse(R"({"name":"张三","stats":{"hp":8},"origin":"寒门"})"));
  // An emptied title is the card's name.
  EXPECT_EQ(c.currentLine()->title, QStringLiteral("长安夜"));
  ASSERT_TRUE(waitUntil([&] {
    auto* streaming = rig.key(QStringLiteral("world-streaming-entry"));
    return streaming && streaming->isVisible() && !c.streamingProse().isEmpty();
  }));
  auto* deleteFirst = rig.key(QStringLiteral("world-message-0"))->findChild<QToolButton*>(QStringLiteral("world-action-删除"));
  ASSERT_NE(deleteFirst, nullptr);
  EXPECT_FALSE(deleteFirst->isEnabled());  // no deleting while the turn runs
  ASSERT_TRUE(waitUntil([&] { return !c.turnRunning(); }));
  auto* suggestion = rig.waitKey<QPushButton>(QStringLiteral("world-suggestion-去西市"));
  ASSERT_NE(suggestion, nullptr);
  EXPECT_TRUE(suggestion->isEnabled());
  EXPECT_EQ(labelText(rig.view, QStringLiteral("world-panel-subtitle")), QStringLiteral("· 共 2 条"));
  auto* narrator = rig.key(QStringLiteral("world-message-1"));
  ASSERT_NE(narrator, nullptr);
  EXPECT_NE(narrator->findChild<QWidget*>(QStringLiteral("world-action-重新生成")), nullptr);
  EXPECT_NE(narrator->findChild<QWidget*>(QStringLiteral("world-ai-badge")), nullptr);
  EXPECT_EQ(rig.key(QStringLiteral("world-message-0"))->findChild<QWidget*>(QStringLiteral("world-action-重新生成")), nullptr);

  // 存档 with the proposed name, then another turn, then 读档 back.
  click(rig.key<QAbstractButton>(QStringLiteral("world-action-save")));
  auto* field = waitShown<QLineEdit>(QStringLiteral("world-save-name-field"));
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->text().startsWith(QStringLiteral("第 2 条 · ")));
  field->setText(QStringLiteral("入京那夜"));
  click(waitShown<QAbstractButton>(QStringLiteral("world-save-name-ok")));
  ASSERT_TRUE(waitUntil([&] { return rig.notices.contains(QStringLiteral("已经存档：入京那夜")); }));
  click(suggestion);
  ASSERT_TRUE(waitUntil([&] { return c.currentLine()->messages.size() == 4 && !c.turnRunning(); }));

  auto* load = rig.key<QAbstractButton>(QStringLiteral("world-action-load"));
  ASSERT_TRUE(waitUntil([&] { return load->isEnabled(); }));
  click(load);
  ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-save-dialog")), nullptr);
  tap(waitShown<QWidget>(QStringLiteral("world-session-") + c.currentLineId()));
  QWidget* manual = nullptr;
  for (const WorldSave& s : c.saves())
    if (!s.isAuto()) manual = waitShown<QWidget>(QStringLiteral("world-save-") + s.id);
  ASSERT_NE(manual, nullptr);
  EXPECT_NE(waitShown<QWidget>(QStringLiteral("world-save-slot-empty-3")), nullptr);
  // The dialog grows to the page it now shows once its layout has run: the
  // tap waits until the save is inside it (a tap beside it dismisses it).
  ASSERT_TRUE(waitUntil([&] {
    QWidget* box = manual->window();
    for (QWidget* w = manual; w; w = w->parentWidget())
      if (w->objectName() == QStringLiteral("app-dialog-barrier")) box = w;
    const QRect inBarrier(manual->mapTo(box, QPoint(0, 0)), manual->size());
    QWidget* hit = box->childAt(inBarrier.topLeft() + QPoint(8, 8));
    return hit && (hit == manual || manual->isAncestorOf(hit));
  }));
  tap(manual);
  ASSERT_TRUE(waitUntil([&] { return shown<QWidget>(QStringLiteral("world-save-dialog")) == nullptr; }));
  EXPECT_EQ(c.currentLine()->messages.size(), 2);
  EXPECT_TRUE(waitUntil([&] {
    return labelText(rig.view, QStringLiteral("world-load-notice")) == QStringLiteral("已回到该存档那一刻，之后的回合已移除。");
  }));
  EXPECT_EQ(rig.fileJson()["lines"][0]["messages"].size(), 2);

  // Back to the lobby: the line is listed and continues.
  click(rig.key<QAbstractButton>(QStringLiteral("world-panel-back")));
  ASSERT_TRUE(rig.view->showsLobby());
  tap(rig.waitKey(QStringLiteral("world-session-") + c.currentLineId()));
  EXPECT_FALSE(rig.view->showsLobby());
}

TEST(WorldPlay, PreparedLineDeleteConfirmationsAndFloatPanels) {
  WorldUiRig rig(preparedWorldChat());
  runTask(rig.controller->loadCards());
  rig.show();
  EXPECT_FALSE(rig.view->showsLobby());
  auto* narrator = rig.key(QStringLiteral("world-message-1"));
  ASSERT_NE(narrator, nullptr);
  // Model output: the image is never loaded, it stays as its text.
  auto* body = narrator->findChild<QWidget*>(QStringLiteral("world-message-text-1"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(rig.key(QStringLiteral("world-message-status-body-1-2")) != nullptr, true);
  // The float chips of the card's two sections; one opens its panel.
  auto* chip = rig.waitKey<QAbstractButton>(QStringLiteral("world-state-float-1"));
  ASSERT_NE(chip, nullptr);
  click(chip);
  auto* panel = rig.waitKey(QStringLiteral("world-state-float-panel-1"));
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(panel->findChild<QWidget*>(QStringLiteral("world-panel-bar-hp")), nullptr);
  auto* barrier = rig.waitKey(QStringLiteral("world-state-float-barrier"));
  ASSERT_NE(barrier, nullptr);
  QTest::mouseClick(barrier, Qt::LeftButton, Qt::NoModifier, QPoint(10, 200));
  ASSERT_TRUE(waitUntil([&] { return rig.key(QStringLiteral("world-state-float-panel-1")) == nullptr; }));

  // Deleting the first of two names the one after it.
  click(rig.key(QStringLiteral("world-message-0"))->findChild<QAbstractButton*>(QStringLiteral("world-action-删除")));
  ASSERT_NE(waitShown<QWidget>(QStringLiteral("world-message-delete-confirm")), nullptr);
  bool named = false;
  for (QLabel* l : shown<QWidget>(QStringLiteral("world-message-delete-confirm"))->findChildren<QLabel*>())
    named = named || l->text().contains(QStringLiteral("这一条以及它之后的 1 条都会消失"));
  EXPECT_TRUE(named);
  click(waitShown<QAbstractButton>(QStringLiteral("world-message-delete-yes")));
  ASSERT_TRUE(waitUntil([&] { return rig.controller->currentLine()->messages.isEmpty(); }));
  EXPECT_NE(rig.waitKey(QStringLiteral("world-empty-transcript")), nullptr);
  EXPECT_TRUE(rig.controller->saves().isEmpty());
}

// A send the controller refuses gives the typed text back to the input,
// and the line keeps its messages and its time.
TEST(WorldPlay, ARefusedSendKeepsTheTyping) {
  WorldUiRig rig(preparedWorldChat());
  rig.registry.removeEndpoint(kOfficialChannelId);
  rig.show();
  const MicroTime updatedAt = rig.controller->currentLine()->updatedAt;
  auto* input = rig.key<ChatInputBar>(QStringLiteral("world-input-bar"));
  ASSERT_NE(input, nullptr);
  input->setText(QStringLiteral("  去西市  "));
  click(input->sendButton());
  ASSERT_TRUE(waitUntil([&] { return !rig.notices.isEmpty(); }));
  EXPECT_EQ(rig.notices.last(), QStringLiteral("先去设置里选一个官方模型并验证一下，再回来开始世界模拟。"));
  EXPECT_EQ(input->text(), QStringLiteral("去西市"));
  EXPECT_EQ(rig.controller->currentLine()->messages.size(), 2);
  EXPECT_EQ(rig.controller->currentLine()->updatedAt, updatedAt);
}

// At the panel's default width the float chips keep a lane of their own:
// the player's bubble (on the right) and its buttons lie beside them, and a
// click on a button reaches the button, not the chip column.
TEST(WorldPlay, FloatChipsKeepClearOfThePlayersBubble) {
  WorldUiRig rig(preparedWorldChat());
  runTask(rig.controller->loadCards());
  rig.show();
  auto* narrative = rig.key<QScrollArea>(QStringLiteral("world-narrative"));
  // The chips settle at the right once the view has its width.
  const auto chip = [&](int i) -> QWidget* {
    for (QWidget* c : narrative->findChildren<QWidget*>(QStringLiteral("world-state-float-%1").arg(i)))
      if (c->isVisible()) return c;
    return nullptr;
  };
  ASSERT_TRUE(waitUntil([&] {
    QWidget* c = chip(1);
    return c && c->mapTo(narrative, QPoint(0, 0)).x() > narrative->width() / 2;
  }));
  QWidget* row = rig.key(QStringLiteral("world-message-0"));
  ASSERT_NE(row, nullptr);
  QList<QWidget*> player{row->findChild<QWidget*>(QStringLiteral("world-bubble-player-body"))};
  ASSERT_NE(player[0], nullptr);
  for (QAbstractButton* b : row->findChildren<QAbstractButton*>())
    if (b->isVisible()) player << b;
  ASSERT_GT(player.size(), 1);
  const auto rectIn = [&](QWidget* w) { return QRect(w->mapTo(narrative, QPoint(0, 0)), w->size()); };
  // At the reading size the line is taller than the view, which follows its
  // end: the player's bubble, at its start, is brought wholly into sight
  // before anything is sampled on it.
  rig.view->scroller()->stopFollowing();
  narrative->verticalScrollBar()->setValue(0);
  ASSERT_TRUE(waitUntil([&] {
    const QRect view(narrative->viewport()->mapTo(narrative, QPoint(0, 0)), narrative->viewport()->size());
    return std::all_of(player.begin(), player.end(), [&](QWidget* w) { return view.contains(rectIn(w)); });
  }));

  for (int i : {0, 1})
    for (QWidget* w : player)
      EXPECT_FALSE(rectIn(chip(i)).intersects(rectIn(w))) << "chip " << i << " over " << w->objectName().toStdString();
  for (QWidget* w : player) {
    QWidget* hit = narrative->childAt(rectIn(w).center());
    EXPECT_TRUE(hit == w || w->isAncestorOf(hit)) << w->objectName().toStdString();
  }
  EXPECT_TRUE(rig.shoot(QStringLiteral("float-chips-beside-bubbles")));
}

// Titles and state keys come from outside (the writer, the card, the
// model): their tool tips show them literally.
TEST(WorldPlay, TextFromOutsideIsPlainInToolTips) {
  QByteArray chat = preparedWorldChat();
  chat.replace(R"("title":"夜行")", R"("title":"<b>夜行</b>")");
  chat.replace(R"("cardId":"card-7")", R"("cardId":"card-x")");  // a card not listed: its state shows as it is
  chat.replace(R"("statePatch":{"money":3})", R"("statePatch":{"<i>钱</i>":3})");
  WorldUiRig rig(chat);
  rig.show();
  EXPECT_EQ(rig.key(QStringLiteral("world-panel-title"))->toolTip(), QStringLiteral("<qt>&lt;b&gt;夜行&lt;/b&gt;</qt>"));
  auto* chip = rig.waitKey<QAbstractButton>(QStringLiteral("world-state-float-0"));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->toolTip(), QStringLiteral("<qt>展开 / 收起「世界状态」</qt>"));
  click(chip);
  auto* panel = rig.waitKey(QStringLiteral("world-state-float-panel-0"));
  ASSERT_NE(panel, nullptr);
  QLabel* key = nullptr;
  for (QLabel* l : panel->findChildren<QLabel*>())
    if (l->text().startsWith(QStringLiteral("<i>"))) key = l;  // cut to its column
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->textFormat(), Qt::PlainText);
  EXPECT_EQ(key->toolTip(), QStringLiteral("<qt>&lt;i&gt;钱&lt;/i&gt;</qt>"));
}

// A world_chat.json that does not read is kept aside; the lobby says so
// and names the copy, instead of simply showing no lines.
TEST(WorldLobbyView, ABrokenFileIsNamedInTheLobby) {
  WorldUiRig rig(QByteArray(R"({"version":1,"lines":[)"));
  rig.show();
  ASSERT_TRUE(rig.view->showsLobby());
  const QStringList copies = QDir(rig.home.appSupport()).entryList({QStringLiteral("world_chat.json.broken-*")}, QDir::Files);
  ASSERT_EQ(copies.size(), 1);
  auto* note = rig.waitKey<QLabel>(QStringLiteral("world-saves-broken-note"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().contains(QStringLiteral("「") + copies[0] + QStringLiteral("」"))) << note->text().toStdString();
  EXPECT_NE(rig.key(QStringLiteral("world-saved-empty")), nullptr);
}

// A world_chat.json that is there but does not read (here a read failure,
// which root meets too): the lobby says its lines are untouched and that
// nothing is written over them, and a new line leaves the file as it was.
TEST(WorldLobbyView, AnUnreadableFileIsToldAndKept) {
  const QByteArray stored = preparedWorldChat();
  WorldUiRig rig(stored, false, [](const QString&, QString* reason) -> std::optional<QByteArray> {
    *reason = QStringLiteral("Input/output error");
    return std::nullopt;
  });
  rig.show();
  ASSERT_TRUE(rig.view->showsLobby());
  auto* note = rig.waitKey<QLabel>(QStringLiteral("world-saves-unreadable-note"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().contains(QStringLiteral("里面的世界线没有动"))) << note->text().toStdString();
  WorldLine line;
  line.id = QStringLiteral("wc-line-new");
  line.cardId = QStringLiteral("card-7");
  line.createdAt = line.updatedAt = MicroTime::now();
  rig.controller->upsertLine(line);
  rig.controller->persist();
  rig.controller->waitForPersist();
  EXPECT_TRUE(rig.controller->persistFailed());
  QFile file(rig.home.appSupport() + QStringLiteral("/world_chat.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), stored);
  EXPECT_NE(rig.waitKey<QLabel>(QStringLiteral("world-saves-unreadable-note")), nullptr);
}

// With the settings service the program gives it, the view follows the
// selected channel: the 历史 field shows and stores the depth, a switch to
// the free channel clamps it to that channel's cap and shows its notice.
TEST(WorldPlay, TheChannelOfTheSettingsSetsDepthAndFreeNotice) {
  WorldUiRig rig(preparedWorldChat(), true);
  rig.settings.setSelectedProvider(kOfficialChannelId);
  rig.show();
  auto* field = rig.waitKey<QLineEdit>(QStringLiteral("world-history-rows-input"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("5"));
  EXPECT_FALSE(rig.key(QStringLiteral("world-free-short-rules-notice"))->isVisibleTo(rig.view));
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("30"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return rig.prefs->historyRows() == 30; }));

  rig.settings.setSelectedProvider(kFreeChannelId);
  EXPECT_EQ(rig.controller->currentChannel(), kFreeChannelId);
  ASSERT_TRUE(waitUntil([&] { return rig.prefs->historyRows() == 4; }));
  rig.view->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("4"); }));
  EXPECT_TRUE(waitUntil([&] { return rig.key(QStringLiteral("world-free-short-rules-notice"))->isVisibleTo(rig.view); }));
}

TEST(WorldPlay, SimulatorRailsSplitTheModules) {
  WorldUiRig rig(preparedWorldChat());
  runTask(rig.controller->loadCards());
  rig.show(WorldPanelPresentation::simulator, 1000, 760);
  ASSERT_NE(rig.waitKey(QStringLiteral("world-studio-state-rail")), nullptr);
  ASSERT_TRUE(waitUntil([&] { return rig.key(QStringLiteral("world-studio-status-body-r-0")) != nullptr; }));
  EXPECT_NE(rig.key(QStringLiteral("world-studio-status-body-l-1")), nullptr);
  EXPECT_EQ(rig.key(QStringLiteral("world-studio-status-body-l-2")), nullptr);
  EXPECT_NE(rig.key(QStringLiteral("world-studio-state-1")), nullptr);
  EXPECT_EQ(rig.key(QStringLiteral("world-studio-state-rail"))->width(), 200);
  EXPECT_EQ(rig.key(QStringLiteral("world-narrative"))->width(), 360);
  // The simulator's transcript has no status cards of its own.
  EXPECT_EQ(rig.key(QStringLiteral("world-message-status-body-1-0")), nullptr);
}

TEST(WorldPlay, EntryCountBringsTheLobbyAndLowViewsDropTheActionBar) {
  WorldUiRig rig(preparedWorldChat());
  rig.show(WorldPanelPresentation::panel, 560, 400);
  EXPECT_FALSE(rig.view->showsLobby());
  EXPECT_FALSE(rig.key(QStringLiteral("world-action-bar"))->isVisible());
  EXPECT_TRUE(rig.key(QStringLiteral("world-input-bar"))->isVisible());
  rig.view->setWorldEntryCount(1);
  EXPECT_TRUE(rig.view->showsLobby());
  rig.view->setWorldEntryCount(1);
  EXPECT_TRUE(rig.view->showsLobby());
}
