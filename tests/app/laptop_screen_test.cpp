// The real program on a laptop screen, a novel reopened: at 1366 x 768 the
// file tree and the assistant stand beside the chapter together; at 1024 the
// world panel opened beside the import and export page leaves that page
// whole (no sideways scrolling). Pictures at both sizes in both themes, the
// dark ones after a live switch.
#include "app_entry.h"
#include "app_services.h"
#include "core/settings_service.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "shell/workspace/workspace_layout.h"

#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

void writeLaptopNovel(const test::TempHome& home) {
  const QString folder = home.documents() + QStringLiteral("/Pendraleth/长夜");
  home.writeFile(QStringLiteral(".local/share/com.pendraleth/Pendraleth/age_confirmation.json"),
                 R"({"adultConfirmed":true,"confirmedAt":"2026-01-01T00:00:00.000Z","schemaVersion":1})");
  home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/.pendraleth/project.json"),
                 QStringLiteral(R"({"id":"novel-1","name":"长夜","description":"","directoryPath":"%1","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000","schemaVersion":2})")
                     .arg(folder)
                     .toUtf8());
  for (int i = 1; i <= 3; ++i)
    home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/章节内容/第%1章.md").arg(i),
                   QStringLiteral("# 第%1章\n\n夜色很深，风从山口吹下来。").arg(i).toUtf8());
  home.writeFile(QStringLiteral("Documents/pendraleth_data/recent_projects.json"),
                 QStringLiteral(R"({"projects":["%1"]})").arg(folder).toUtf8());
}

QRect onScreen(const QWidget* w, const QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

}  // namespace

TEST(LaptopScreen, TheTreeAndTheAssistantStayBesideTheChapterAndTheWorldPanelYields) {
  test::TempHome home;
  writeLaptopNovel(home);
  test::TestHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  ASSERT_TRUE(test::waitUntil([&] { return screen->currentDocument() && !screen->restoring(); }));
  SettingsService* settings = AppServices::instance()->settingsService.get();
  const QString out = test::screenshotFolder(QStringLiteral("laptop"));
  const auto settle = [] { test::waitUntil([] { return false; }, 250); };
  for (const bool dark : {false, true}) {
    settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);  // the dark round: while it runs
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    for (const int width : {1024, 1366}) {
      SCOPED_TRACE(testing::Message() << width << " " << theme.toStdString());
      screen->selectRightPanelMode(AppRightPanelMode::assistant);
      screen->selectSection(ProjectTab::writing);
      host.view()->resize(width, 768);
      settle();
      auto* column = screen->findChild<QWidget*>(QStringLiteral("document-column"));
      ASSERT_TRUE(column);
      if (width == 1366) {
        const WorkspaceLayout l = screen->layoutNow();
        EXPECT_TRUE(l.sidebarShown);
        EXPECT_TRUE(l.aiPanelInline);
        EXPECT_GE(column->width() + 1, int(kThirtyCharacterColumn));
      }
      EXPECT_TRUE(host.view()->grab().save(out + QStringLiteral("/program-chapter-%1-%2.png").arg(width).arg(theme)));
      // The world panel beside 导入导出: the page stands whole in its column.
      // Turned on by the writer, so it is the column that stays.
      screen->selectRightPanelMode(AppRightPanelMode::world);
      settle();
      // A folded panel's toggle shows it; a hidden one's turns it on.
      if (!screen->layoutNow().aiPanelInline) screen->toggleAiPanel();
      screen->selectSection(ProjectTab::publish);
      settle();
      EXPECT_TRUE(screen->layoutNow().aiPanelInline);
      for (QScrollBar* bar : column->findChildren<QScrollBar*>())
        if (bar->orientation() == Qt::Horizontal && bar->isVisible()) {
          EXPECT_EQ(bar->maximum(), 0) << bar->parentWidget()->objectName().toStdString();
        }
      auto* panel = screen->findChild<QWidget*>(QStringLiteral("right-panel-stack"))->parentWidget();
      if (panel->isVisible()) {
        EXPECT_FALSE(onScreen(column, host.view()).intersects(onScreen(panel, host.view())));
      }
      EXPECT_TRUE(host.view()->grab().save(out + QStringLiteral("/program-world-publish-%1-%2.png").arg(width).arg(theme)));
    }
  }
  settings->setThemeMode(ThemeMode::light);
  test::stopProgram(host);
}
