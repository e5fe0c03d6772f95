#include "app_services.h"
#include "writing/pipeline/canon_store.h"
#include "account/account_service.h"
#include "ai/llm_client_registry.h"
#include "ai/model_access_hooks.h"
#include "ai/model_channels.h"
#include "core/diagnostics_journal.h"
#include "core/process_hooks.h"
#include "core/settings_service.h"
#include "core/storage_service.h"
#include "runner/local_mode_screen.h"

#include "qt_wait.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

int stepNumber(const QString& traceLine) { return traceLine.section(u' ', 0, 0).toInt(); }

}  // namespace

TEST(Composition, NormalStartBuildsInOrderAndRecordsAppStart) {
  test::TempHome home;
  resetAppServicesForTest();
  AppServices* s = test::runTask(composeAppServices());
  ASSERT_TRUE(s->started) << s->startError.toStdString();
  EXPECT_EQ(AppServices::instance(), s);
  QList<int> numbers;
  for (const QString& line : s->trace) numbers.append(stepNumber(line));
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(numbers.last(), 63);
  EXPECT_TRUE(s->storageService->isInitialised());
  // The canon library the chapter writers read, over the collection store.
  EXPECT_TRUE(s->canonStore.isAssigned());
  EXPECT_TRUE(s->canonStore->entriesForNow(QStringLiteral("novel-1")).isEmpty());
  EXPECT_EQ(s->storageService->dataFolder(), home.documents() + QStringLiteral("/pendraleth_data"));
  EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(home.appSupport() + QStringLiteral("/diagnostics/events.jsonl")); }));
  const JournalRead read = test::runTask(s->diagnosticsJournal->readAll());
  ASSERT_EQ(read.events.size(), 1);
  EXPECT_EQ(read.events[0].type, QStringLiteral("app_start"));
  EXPECT_EQ(read.events[0].field(QStringLiteral("app_version")), QStringLiteral("1.2.9"));
  // Security fallbacks reach the journal once it exists.
  reportSecurityNotice(QStringLiteral("[client-config][security] 签名校验失败，改用本地配置"));
  const JournalRead after = test::runTask(s->diagnosticsJournal->readAll());
  ASSERT_EQ(after.events.size(), 2);
  EXPECT_EQ(after.events[1].type, QStringLiteral("security_notice"));
  EXPECT_EQ(after.events[1].field(QStringLiteral("data")), QStringLiteral("[client-config][security] 签名校验失败，改用本地配置"));
  // So do the system's words of a failed step, which the writer reads only
  // in Chinese where it failed.
  reportSystemError(QStringLiteral("[editor] "), QStringLiteral("chapter_save"), QStringLiteral("保存失败："),
                    QStringLiteral("写临时文件失败：/tmp/x/第1章.md.tmp: No space left on device"));
  const JournalRead withError = test::runTask(s->diagnosticsJournal->readAll());
  ASSERT_EQ(withError.events.size(), 3);
  EXPECT_EQ(withError.events[2].type, QStringLiteral("system_error"));
  EXPECT_EQ(withError.events[2].field(QStringLiteral("feature")), QStringLiteral("chapter_save"));
  EXPECT_TRUE(withError.events[2].field(QStringLiteral("data")).endsWith(QStringLiteral("No space left on device")));
  // A start that changes nothing writes no settings file.
  EXPECT_FALSE(QFile::exists(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  resetAppServicesForTest();
}

TEST(Composition, AFailureAtAnyStepLeavesLaterSlotsEmptyAndTheLocalModeWorks) {
  QList<int> steps;
  {
    test::TempHome home;
    resetAppServicesForTest();
    for (const QString& line : test::runTask(composeAppServices())->trace) steps.append(stepNumber(line));
    resetAppServicesForTest();
  }
  for (int n : steps) {
    test::TempHome home;
    const QString chapter = home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/章节内容/第1章.md"), "旧");
    resetAppServicesForTest();
    AppServices* s = test::runTask(composeAppServices(ComposeOptions{n}));
    EXPECT_FALSE(s->started) << n;
    EXPECT_TRUE(s->startError.contains(QStringLiteral("第 %1 步").arg(n))) << s->startError.toStdString();
    EXPECT_EQ(stepNumber(s->trace.last()), n);
    EXPECT_EQ(s->storageService.isAssigned(), n > 1) << n;
    EXPECT_EQ(s->diagnosticsJournal.isAssigned(), n > 16) << n;
    EXPECT_EQ(s->settingsService.isAssigned(), n > 28) << n;
    EXPECT_EQ(s->mutationProtocol.isAssigned(), n > 25) << n;
    EXPECT_EQ(s->workspaceController.isAssigned(), n > 56) << n;
    // A slot the failed start never reached refuses to be read.
    if (!s->settingsService.isAssigned()) {
      EXPECT_THROW((void)s->settingsService.get(), std::logic_error) << n;
    } else {
      EXPECT_NO_THROW((void)s->settingsService.get()) << n;
    }

    // The writer still reaches and edits the chapter.
    LocalModeScreen screen(s->startError);
    screen.openChapter(chapter);
    screen.findChild<QPlainTextEdit*>(QStringLiteral("editorField"))->setPlainText(QStringLiteral("新"));
    EXPECT_TRUE(screen.saveCurrentChapter());
    QFile f(chapter);
    f.open(QIODevice::ReadOnly);
    EXPECT_EQ(f.readAll(), QByteArray("新")) << n;
    resetAppServicesForTest();
  }
}

TEST(Composition, UnusableDocumentsFolderEndsInTheLocalMode) {
  test::TempHome home;
  QDir(home.documents()).removeRecursively();
  QFile blocker(home.documents());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  resetAppServicesForTest();
  AppServices* s = test::runTask(composeAppServices());
  EXPECT_FALSE(s->started);
  EXPECT_TRUE(s->startError.contains(QStringLiteral("不是文件夹"))) << s->startError.toStdString();
  resetAppServicesForTest();
}

// The model clients reach the account through hooks only the composition
// root can fill: the device id the free channel sends and the renewal of an
// expired login on the maker's channels.
TEST(Composition, TheModelChannelsKnowTheAccountsDeviceAndRenewal) {
  test::TempHome home;
  const QString account = QDir(home.home()).relativeFilePath(home.appSupport() + QStringLiteral("/account.json"));
  home.writeFile(account, R"({"username":"user_a0000001","deviceHash":"dev_0000000000000000000a"})");
  resetAppServicesForTest();
  AppServices* s = test::runTask(composeAppServices());
  ASSERT_TRUE(s->started) << s->startError.toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return s->accountService->hasSavedLogin().has_value(); }));
  EXPECT_EQ(s->modelChannels->account().currentDeviceId(), QStringLiteral("dev_0000000000000000000a"));
  const ModelAccess& access = s->llmClientRegistry->access();
  ASSERT_TRUE(access.accountToken.has_value());
  EXPECT_TRUE(access.accountToken->hasSavedLogin());
  // This build names no server: the saved login has no session to renew.
  EXPECT_EQ(test::runTask(access.fetchAccountAccessToken()), std::nullopt);
  resetAppServicesForTest();
}
