// The daily summary as the program starts it: the services built by the
// composition root, novels registered through the real repository, the state
// file on disk.
#include "app_services.h"
#include "core/folder_sources.h"
#include "core/settings_service.h"
#include "core/text_measures.h"
#include "host_views.h"
#include "projects/store/project_repository.h"
#include "qt_wait.h"
#include "service_info/telemetry.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

void writeChapters(const QString& novel, int chapters, int wordsEach) {
  ASSERT_TRUE(QDir().mkpath(novel + QStringLiteral("/章节内容")));
  for (int i = 1; i <= chapters; ++i) {
    QFile f(novel + QStringLiteral("/章节内容/第%1章.md").arg(i));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString(QChar(u'字')).repeated(wordsEach).toUtf8());
  }
}

void registerNovel(AppServices* s, const QString& folder) {
  const auto opened = runTask(s->projectRepository->open(folder));
  ASSERT_TRUE(opened.isSuccess()) << folder.toStdString();
}

}  // namespace

// The summary counts the novels the program knows when it is made: one
// opened from outside the works folder counts, and so does one in the works
// folder the writer moved to after the start.
TEST(TelemetryProgram, TheSummaryCountsTheRegisteredNovelsWhenItIsMade) {
  TempHome home;
  resetAppServicesForTest();
  AppServices* s = runTask(composeAppServices());
  ASSERT_TRUE(s->started) << s->startError.toStdString();
  startTelemetry(s);
  // Registered after the start, outside any works folder: one chapter.
  const QString elsewhere = home.root() + QStringLiteral("/别处/远方");
  writeChapters(elsewhere, 1, 2000);
  registerNovel(s, elsewhere);
  const QString today = formatDateKey(QDateTime::currentDateTime());
  const auto day = [&] {
    runTask(TelemetryService::instance().collectToday());
    QFile f(home.documents() + QStringLiteral("/pendraleth_data/telemetry.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const std::optional<Json> state = parseJson(f.readAll());
    return state && state->contains("days") ? (*state)["days"].value(today.toStdString(), Json::object()) : Json::object();
  };
  Json summary = day();
  EXPECT_EQ(summary.value("chaptersBucket", ""), "lt_10") << summary.dump();
  EXPECT_EQ(summary.value("totalWordsBucket", ""), "lt_10k") << summary.dump();

  // The works folder moves; a novel of twelve chapters made there counts
  // beside the first.
  const QString works = home.root() + QStringLiteral("/新的作品");
  ASSERT_TRUE(QDir().mkpath(works));
  ASSERT_TRUE(runTask(s->settingsService->setCustomStoragePath(works)).isSuccess());
  ASSERT_EQ(s->folderSources->worksRoot(), works);
  writeChapters(works + QStringLiteral("/新书"), 12, 1000);
  registerNovel(s, works + QStringLiteral("/新书"));
  summary = day();
  EXPECT_EQ(summary.value("chaptersBucket", ""), "10_50") << summary.dump();
  EXPECT_EQ(summary.value("totalWordsBucket", ""), "10k_100k") << summary.dump();

  TelemetryService::configureInstance({});
  resetAppServicesForTest();
}
