// The quick tools' histories read back tolerantly, and a history that could
// not be read is never destroyed by the next save.
#include "projects/store/generation_history.h"
#include "novel_files.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::readAll;

namespace {

void put(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(test::putFile(path, bytes)); }

}  // namespace

TEST(BlurbHistory, ReadsTolerantlyAndFallsBackToTheBackup) {
  test::TempHome home;
  const QString path = home.appSupport() + u'/' + BlurbHistory::fileName();
  struct Case {
    const char* main;
    const char* backup;
    int runs;
  } cases[] = {
      {"{\"version\":1,\"entries\":[{\"id\":\"a\",\"blurbs\":[{\"style\":\"爽\",\"text\":\"t\"}]},{\"id\":\"b\",\"blurbs\":[]}]}",
       nullptr, 1},
      {"截断了", "{\"entries\":[{\"id\":\"a\",\"blurbs\":[{\"text\":\"t\"}]}]}", 1},
      {"{\"entries\":[3]}", nullptr, 0},
      {"{\"entries\":[{\"band\":5,\"blurbs\":[{\"text\":\"t\"}]}]}", nullptr, 0},
      {"{\"entries\":{}}", nullptr, 0},
  };
  for (const Case& c : cases) {
    put(path, c.main);
    QFile::remove(path + QStringLiteral(".bak"));
    if (c.backup) put(path + QStringLiteral(".bak"), c.backup);
    BlurbHistory history(path);
    const QList<BlurbRun> runs = history.load();
    EXPECT_EQ(runs.size(), c.runs) << c.main;
    if (!runs.isEmpty()) {
      EXPECT_EQ(runs[0].band, QStringLiteral("自动"));
    }
    EXPECT_EQ(readAll(path), QByteArray(c.main));  // readers never write
  }
}

// The history file does not read (its bytes are not text) but its backup
// does: the backup's runs are shown, and the file itself, which may hold the
// newest run, is copied aside before the first save replaces it, so no number
// of saves loses it. Bytes that do not decode meet root as they meet anyone.
TEST(BlurbHistory, AFileReadFromItsBackupIsStillKeptBeforeTheSave) {
  test::TempHome home;
  const QString path = home.appSupport() + u'/' + BlurbHistory::fileName();
  const QByteArray unreadable =
      "\xFF\xFE{\"version\":1,\"entries\":[{\"id\":\"newest\",\"blurbs\":[{\"text\":\"最新\"}]}]}";
  put(path, unreadable);
  put(path + QStringLiteral(".bak"), "{\"version\":1,\"entries\":[{\"id\":\"older\",\"blurbs\":[{\"text\":\"旧\"}]}]}");
  BlurbHistory history(path);
  QList<BlurbRun> runs = history.load();
  ASSERT_EQ(runs.size(), 1);
  EXPECT_EQ(runs[0].id, QStringLiteral("older"));
  for (const char* id : {"first", "second"}) {
    BlurbRun run;
    run.id = QString::fromLatin1(id);
    run.blurbs << BlurbVariant{QStringLiteral("爽"), QStringLiteral("简介")};
    runs.prepend(run);
    ASSERT_TRUE(history.save(runs).isSuccess()) << id;
  }
  const QStringList aside = QDir(home.appSupport()).entryList({BlurbHistory::fileName() + QStringLiteral(".unreadable*")});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readAll(home.appSupport() + u'/' + aside[0]), unreadable);
  const QList<BlurbRun> reread = BlurbHistory(path).load();
  ASSERT_EQ(reread.size(), 3);
  EXPECT_EQ(reread[0].id, QStringLiteral("second"));
}

TEST(GenerationHistory, AnUnreadableFileIsKeptBeforeTheNextSave) {
  test::TempHome home;
  const QString blurbPath = home.appSupport() + u'/' + BlurbHistory::fileName();
  put(blurbPath, "{\"entries\":[7]}");
  BlurbHistory blurbs(blurbPath);
  EXPECT_TRUE(blurbs.load().isEmpty());
  BlurbRun run;
  run.id = QStringLiteral("r");
  run.blurbs << BlurbVariant{QStringLiteral("爽"), QStringLiteral("简介")};
  ASSERT_TRUE(blurbs.save({run}).isSuccess());
  const QStringList aside = QDir(home.appSupport()).entryList({BlurbHistory::fileName() + QStringLiteral(".unreadable*")});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(readAll(home.appSupport() + u'/' + aside[0]), "{\"entries\":[7]}");
  EXPECT_EQ(BlurbHistory(blurbPath).load().size(), 1);

  IdeaHistory ideas = IdeaHistory::create();
  const QString ideaPath = home.appSupport() + QStringLiteral("/idea_history.json");
  for (const auto& [text, message] :
       {std::pair<QByteArray, QString>{"不是json", QStringLiteral("历史存档格式不对，先当空历史用。")},
        {"{\"entries\":[{\"content\":5}]}", QStringLiteral("历史存档读不出来。旧记录还在文件里没动；再打开一次试试。")}}) {
    put(ideaPath, text);
    ideas.load();
    EXPECT_EQ(ideas.errorMessage(), message);
    IdeaRun r;
    r.content = QStringLiteral("点子");
    ASSERT_TRUE(ideas.save({r}).isSuccess());
    ASSERT_TRUE(ideas.keptAside());
    EXPECT_EQ(readAll(*ideas.keptAside()), text);
    QFile::remove(*ideas.keptAside());
  }
  put(ideaPath, "{\"entries\":[{\"content\":\"  \"},\"文本\",{\"content\":\"好点子\"}]}");
  ideas.load();
  ASSERT_EQ(ideas.runs().size(), 1);
  EXPECT_EQ(ideas.runs()[0].frequency, QStringLiteral("不限"));
  EXPECT_EQ(ideas.runs()[0].genre, QStringLiteral("都市"));
  EXPECT_EQ(ideas.runs()[0].id.size(), 12);
  EXPECT_FALSE(ideas.errorMessage());
}

// A 脑洞 run keeps its time to the microsecond: local, no zone, six digits
// (three on a whole millisecond), and reads back to the same instant.
TEST(IdeaHistory, RunTimesKeepTheirMicroseconds) {
  test::TempHome home;
  IdeaHistory ideas = IdeaHistory::create();
  const QString path = home.appSupport() + QStringLiteral("/idea_history.json");
  const MicroTime base = *MicroTime::parseIso(QStringLiteral("2026-12-16T21:05:09.000000"));
  struct Case {
    int64_t extraMicros;
    const char* stored;
  };
  for (const Case& c : {Case{123456, "2026-12-16T21:05:09.123456"}, Case{123000, "2026-12-16T21:05:09.123"},
                        Case{7, "2026-12-16T21:05:09.000007"}}) {
    IdeaRun r;
    r.content = QStringLiteral("点子");
    r.createdAt = base + std::chrono::microseconds(c.extraMicros);
    ASSERT_TRUE(ideas.save({r}).isSuccess());
    const Json doc = parseJson(readAll(path)).value_or(Json());
    EXPECT_EQ(doc["entries"][0]["createdAt"], c.stored);
    ideas.load();
    ASSERT_EQ(ideas.runs().size(), 1);
    EXPECT_EQ(ideas.runs()[0].createdAt, r.createdAt) << c.stored;
  }
}
