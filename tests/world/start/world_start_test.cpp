// The world steps of the real composition root: the controller is built
// and named in the start-up trace, a quiet start leaves the world files as
// they were, and a broken world_chat.json is kept aside while start goes on.
#include "app_services.h"
#include "log_capture.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "world/world_chat_controller.h"
#include "world/world_prefs.h"
#include "world/world_sessions.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// A file that cannot be opened reads as empty bytes. The comparisons below are all with non-empty
// data, so a missing file fails them instead of passing.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The message time carries six fractional digits and the line's times three, so a load and save
// that evened them out would show up in the byte comparison.
const QByteArray kChat =
    R"({"version":1,"currentLineId":"wc-1-1","lines":[{"id":"wc-1-1","cardId":"c","cardName":"长安夜","title":"夜行","character":{},)"
    R"("messages":[{"role":"player","content":"走","createdAt":"2026-03-01T08:15:30.123456Z"}],"createdAt":"2026-03-01T08:00:00.000Z",)"
    R"("updatedAt":"2026-03-01T08:00:00.000Z"}],"saves":[]})";
const QByteArray kSessions = R"({"sessionId":"old-1","turns":[{"seq":1,"role":"player","content":"旧"}]})";

}  // namespace

TEST(WorldStart, TheRootBuildsTheWorldServicesAndAQuietStartWritesNothing) {
  TempHome home;
  // The support folder is turned into a path relative to the home before it goes to writeFile; the
  // path that comes back is kept for reading the file again after the run.
  const QString support = QDir(home.home()).relativeFilePath(home.appSupport());
  const QString chat = home.writeFile(support + QStringLiteral("/world_chat.json"), kChat);
  const QString sessions = home.writeFile(support + QStringLiteral("/world_sessions.json"), kSessions);
  // Both files must be in place by now, because composing the services is what reads them.
  resetAppServicesForTest();
  AppServices* s = runTask(composeAppServices());
  ASSERT_TRUE(s->started) << s->startError.toStdString();
  EXPECT_TRUE(s->trace.contains(QStringLiteral("29 worldSessionStore")));
  EXPECT_TRUE(s->trace.contains(QStringLiteral("30 worldPrefs")));
  EXPECT_TRUE(s->trace.contains(QStringLiteral("31 worldChatController")));
  ASSERT_TRUE(s->worldChatController.isAssigned());
  WorldChatController* world = s->worldChatController.get();
  ASSERT_NE(world->currentLine(), nullptr);
  EXPECT_EQ(world->currentLine()->title, QStringLiteral("夜行"));
  EXPECT_EQ(world->lines().size(), 1);  // the legacy session never becomes a line
  EXPECT_TRUE(s->worldPrefs->loaded());
  // The services are taken down before the bytes are compared, so a write made during teardown
  // would be caught as well.
  resetAppServicesForTest();
  EXPECT_EQ(bytesOf(chat), kChat);
  EXPECT_EQ(bytesOf(sessions), kSessions);
  EXPECT_FALSE(QFile::exists(chat + QStringLiteral(".bak")));
}

TEST(WorldStart, ABrokenWorldChatFileIsKeptAsideAndStartGoesOn) {
  TempHome home;
  const QString support = QDir(home.home()).relativeFilePath(home.appSupport());
  // Half of the bytes leaves the outer object and its arrays unclosed, so the text cannot parse as
  // JSON.
  const QByteArray broken = kChat.left(kChat.size() / 2);
  home.writeFile(support + QStringLiteral("/world_chat.json"), broken);
  // The capture has to exist before the services are composed, since the expected line is logged
  // during start.
  LogCapture log;
  resetAppServicesForTest();
  AppServices* s = runTask(composeAppServices());
  ASSERT_TRUE(s->started) << s->startError.toStdString();
  EXPECT_TRUE(s->worldChatController->lines().isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("[world-chat] 读取本地世界线失败，先用空的：")));
  const QStringList aside =
      QDir(home.appSupport()).entryList({QStringLiteral("world_chat.json.broken-*")}, QDir::Files);
  // The name's ending varies, hence the wildcard. Exactly one kept copy is expected, and it must
  // hold the broken bytes unchanged.
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(bytesOf(home.appSupport() + u'/' + aside[0]), broken);
  resetAppServicesForTest();
}
