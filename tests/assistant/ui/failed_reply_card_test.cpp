// A failed reply in the thread shows the error card tinted by what the
// writer can do about the failure, with its retry when retrying can help;
// the action is kept with the conversation, so a reloaded one shows the
// same card, and an older stored failure falls back to a plain retry.
#include "ai/failure_mapping.h"
#include "assistant/conversation_store.h"
#include "ai/ui/ai_error_card.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "panel_rig.h"
#include "shell/ui/theme_controller.h"
#include "ui_shots.h"

#include <QDir>
#include <QFile>

using namespace pnd;
using namespace pnd::test;

namespace {

// The card drawn in the bubble of thread index `index`.
AiErrorCard* cardOf(PanelRig& rig, int index) {
  auto* item = rig.find<QWidget>(QStringLiteral("ai-message-") + QString::number(index));
  return item ? item->findChild<AiErrorCard*>(QStringLiteral("ai-error-card")) : nullptr;
}

}  // namespace

TEST(FailedReplyCard, TintedByTheFailuresActionInTheThreadAndAfterAReload) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    PanelRig rig;
    EndpointList registry;
    SettingsService settings(&registry, nullptr);
    runTask(settings.load(rig.world.home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    AppThemeController theme(&settings);
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&rig.host);
    theme.refresh();

    // A real turn the model server refuses: the key is wrong.
    rig.server.enqueue(FakeReply::json(401, R"({"error":{"message":"invalid api key"}})"));
    rig.typeAndEnter(QStringLiteral("写吧"));
    ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && rig.thread().messages.size() == 2; }));
    const ThreadMessage refused = rig.thread().messages[1];
    ASSERT_TRUE(failureLineIndex(refused.content));
    ASSERT_TRUE(refused.failureAction);
    EXPECT_EQ(*refused.failureAction, RecoveryAction::checkApiKey);

    // An older stored reply with only its failure line: a plain retry.
    rig.thread().messages << ThreadMessage::user(QStringLiteral("再来"));
    ThreadMessage older;
    older.content = QStringLiteral("写到一半\n这次回复中断了：连接断开\n稍后再试一次。");
    rig.thread().messages << older;
    rig.panel->session().notifyChanged();
    rig.settle();

    const auto expectCards = [&rig](const char* when) {
      SCOPED_TRACE(when);
      const AppPalette palette = AppPalette::of(rig.panel);
      AiErrorCard* key = cardOf(rig, 1);
      AiErrorCard* retry = cardOf(rig, 3);
      ASSERT_TRUE(key);
      ASSERT_TRUE(retry);
      EXPECT_EQ(key->display().action, RecoveryAction::checkApiKey);
      EXPECT_EQ(retry->display().action, RecoveryAction::retry);
      EXPECT_EQ(key->colors().foreground, aiErrorHintColors(RecoveryAction::checkApiKey, palette).foreground);
      EXPECT_EQ(retry->colors().foreground, aiErrorHintColors(RecoveryAction::retry, palette).foreground);
      EXPECT_NE(key->colors().foreground, retry->colors().foreground);
      EXPECT_NE(key->colors().background, retry->colors().background);
      // A wrong key is not worth retrying; a broken connection is.
      EXPECT_FALSE(key->findChild<QWidget*>(QStringLiteral("ai-error-card-retry")));
      EXPECT_TRUE(retry->findChild<QWidget*>(QStringLiteral("ai-error-card-retry")));
      EXPECT_EQ(retry->display().title, QStringLiteral("这次回复中断了"));
      EXPECT_EQ(retry->display().detail, QStringLiteral("连接断开"));
      EXPECT_EQ(retry->display().hint, QStringLiteral("稍后再试一次。"));
      // The text before the failure stays the answer.
      EXPECT_TRUE(rig.find<QWidget>(QStringLiteral("ai-message-3"))->findChild<QWidget*>(QStringLiteral("ai-reply-markdown")));
    };
    expectCards("live");

    if (!dark) {
      // Saved and read back from the file: the same cards.
      const QString file = rig.world.home.appSupport() + QStringLiteral("/card_roundtrip.json");
      AiConversation c;
      c.id = QStringLiteral("conv-card");
      c.messages = storedMessagesOf(rig.thread().messages);
      {
        AiConversationStore out(file);
        out.save(c.id, {c});
      }
      AiConversationStore in(file);
      const LoadedConversations loaded = in.load();
      ASSERT_EQ(loaded.conversations.size(), 1);
      const QList<ThreadMessage> back = threadMessagesOf(in.messagesOf(loaded.conversations[0]));
      ASSERT_EQ(back.size(), 4);
      EXPECT_EQ(back[1].failureAction, std::optional(RecoveryAction::checkApiKey));
      EXPECT_FALSE(back[3].failureAction);
      rig.thread().messages = back;
      rig.panel->session().notifyChanged();
      rig.settle();
      expectCards("reloaded");
    }

    rig.host.resize(560, 760);
    rig.settle();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(rig.host.grab().save(screenshotFolder(QStringLiteral("failed_reply_card")) +
                                     QStringLiteral("/failed-reply-cards-%1.png").arg(dark ? "dark" : "light")));
  }
}
