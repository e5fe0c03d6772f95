// A start whose last novel's hidden folder was swapped for a link out of it:
// the novel is not opened, and the line that names the link stands on the
// shelf, built by then, for as long as the writer needs to read it. Then the
// walk a writer takes: the shelf's open and rename say the same line and
// write nothing outside; a restart says it again. With the pictures.
#include "app_entry.h"
#include "app_services.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "library/ui/novel_library_screen.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "projects/store/novel_file_check.h"

#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

QByteArray bytesAt(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct LinkedNovelHome {
  test::TempHome home;
  QString folder = home.documents() + QStringLiteral("/Pendraleth/长夜");
  QString outside = home.home() + QStringLiteral("/别处");
  QByteArray outsideRecord;

  LinkedNovelHome() {
    home.writeFile(QStringLiteral(".local/share/com.pendraleth/Pendraleth/age_confirmation.json"),
                   R"({"adultConfirmed":true,"confirmedAt":"2026-01-01T00:00:00.000Z","schemaVersion":1})");
    home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/章节内容/第1章.md"), "# 第1章\n\n夜色很深。");
    outsideRecord = QStringLiteral(R"({"id":"novel-1","name":"长夜","description":"","directoryPath":"%1","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000","schemaVersion":2})")
                        .arg(folder)
                        .toUtf8();
    home.writeFile(QStringLiteral("别处/project.json"), outsideRecord);
    EXPECT_TRUE(QFile::link(outside, folder + QStringLiteral("/.pendraleth")));
    home.writeFile(QStringLiteral("Documents/pendraleth_data/recent_projects.json"),
                   QStringLiteral(R"({"projects":["%1"]})").arg(folder).toUtf8());
  }
  QStringList outsideEntries() const {
    return QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  }
};

QLabel* shelfLine(const test::TestHost& host) {
  auto* label = host.view()->findChild<QLabel*>(QStringLiteral("library-message"));
  return label && label->isVisible() ? label : nullptr;
}

}  // namespace

TEST(LinkedNovelStart, TheRefusalStandsOnTheShelfAndEveryRoadSaysItAgain) {
  LinkedNovelHome h;
  const QString sentence = QStringLiteral("「.pendraleth」是指向小说文件夹外的链接");
  test::TestHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  ASSERT_TRUE(test::waitUntil([&] { return !screen->restoring(); }));
  EXPECT_EQ(screen->destination(), AppRailDestination::library);
  EXPECT_FALSE(screen->currentProject().has_value());
  ASSERT_TRUE(test::waitUntil([&] { return shelfLine(host) != nullptr; }));
  EXPECT_EQ(shelfLine(host)->text(), QStringLiteral("小说「长夜」没有打开：") + novelLinkedOutRefusal(h.folder).value_or(QString()));
  EXPECT_TRUE(shelfLine(host)->text().contains(sentence)) << shelfLine(host)->text().toStdString();
  // A passing notice is gone after two seconds; this line is still there
  // well after.
  EXPECT_FALSE(test::waitUntil([&] { return shelfLine(host) == nullptr; }, 4000));

  SettingsService* settings = AppServices::instance()->settingsService.get();
  // Pictures of what the window shows, in both modes (switched while it
  // runs) at both widths.
  const auto shoot = [&](const QString& name) {
    for (const bool dark : {false, true}) {
      settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      for (const int width : {1024, 1440}) {
        host.view()->resize(width, width == 1024 ? 720 : 900);
        test::waitUntil([] { return false; }, 200);
        EXPECT_TRUE(host.view()->grab().save(test::screenshotFolder(QStringLiteral("app")) + u'/' + name +
                                             QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
      }
    }
    settings->setThemeMode(ThemeMode::light);
  };
  shoot(QStringLiteral("start-linked-novel-refused"));

  // The shelf lists the novel (its record reads through the link) and its
  // rename is refused with the open's line, the record outside untouched.
  auto* shelf = host.view()->findChild<NovelLibraryScreen*>();
  ASSERT_TRUE(shelf);
  ASSERT_TRUE(test::waitUntil([&] { return shelf->novels().size() == 1; }));
  shelf->setView(ProjectLibraryView::list);
  auto* rename = test::waitShown<QAbstractButton>(QStringLiteral("library-row-rename-长夜"));
  ASSERT_TRUE(rename);
  rename->click();
  auto* field = test::waitShown<QLineEdit>(QStringLiteral("text-input-field"));
  ASSERT_TRUE(field);
  field->setText(QStringLiteral("长夜未央"));
  test::waitShown<QAbstractButton>(QStringLiteral("text-input-ok"))->click();
  ASSERT_TRUE(test::waitUntil([&] { return shelf->message().startsWith(QStringLiteral("改名失败：")); }));
  EXPECT_EQ(shelf->message(), QStringLiteral("改名失败：") + novelLinkedOutRefusal(h.folder).value_or(QString()));
  EXPECT_TRUE(QFileInfo::exists(h.folder + QStringLiteral("/章节内容/第1章.md")));
  EXPECT_FALSE(QFileInfo::exists(h.home.documents() + QStringLiteral("/Pendraleth/长夜未央")));
  EXPECT_EQ(bytesAt(h.outside + QStringLiteral("/project.json")), h.outsideRecord);
  shoot(QStringLiteral("shelf-rename-linked-refused"));
  // Open from the shelf: refused, nothing of the session written outside.
  spawnGuarded(shelf->openProject(shelf->novels().first()), QStringLiteral("test open"));
  ASSERT_TRUE(test::waitUntil([&] {
    for (const QString& n : screen->noticesShown())
      if (n.contains(sentence)) return true;
    return false;
  }));
  EXPECT_FALSE(screen->currentProject().has_value());
  EXPECT_EQ(h.outsideEntries(), QStringList{QStringLiteral("project.json")});
  test::stopProgram(host);

  // A restart says it again.
  test::TestHost again;
  test::startProgram(again);
  ASSERT_TRUE(test::waitUntil([&] { return shelfLine(again) != nullptr; }));
  EXPECT_TRUE(shelfLine(again)->text().contains(sentence)) << shelfLine(again)->text().toStdString();
  EXPECT_EQ(h.outsideEntries(), QStringList{QStringLiteral("project.json")});
  EXPECT_EQ(bytesAt(h.outside + QStringLiteral("/project.json")), h.outsideRecord);
  test::stopProgram(again);
}
