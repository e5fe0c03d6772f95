// The real program on a laptop screen, a novel reopened: at 1366 x 768 the
// file tree and the assistant stand beside the chapter together; at 1024 the
// world panel opened beside the import and export page leaves that page
// whole (no sideways scrolling). Pictures at both sizes in both themes, the
// dark ones after a live switch. A file the agent wrote waits in the tree
// and comes back through 去看 after a restart.
#include "app_entry.h"
#include "app_services.h"
#include "core/settings_service.h"
#include "projects/ui/sidebar_panel.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "projects/workspace/pending_edits_store.h"
#include "writing/ui/review_edit_dialog.h"
#include "shell/workspace/workspace_layout.h"

#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QAbstractButton>
#include <QFileInfo>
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
  // A file the agent wrote, waiting for review before it is on disk: the
  // tree shows it as waiting in every picture.
  const QString folder = screen->currentProject()->directoryPath;
  const QString waiting = QStringLiteral("小说资料/配角设定.md");
  PendingEditsStore* edits = AppServices::instance()->pendingEditsStore.get();
  ASSERT_TRUE(test::runTask(edits->add(folder, waiting, QString(), QStringLiteral("# 配角\n林素：药铺掌柜。\n"))).isSuccess());
  auto* tree = host.view()->findChild<SidebarPanel*>();
  ASSERT_TRUE(tree);
  ASSERT_TRUE(test::waitUntil([&] { return tree->isWaitingFile(waiting); }));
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

  // After a restart the waiting file is still in the tree, and the
  // banner's 去看 opens its review instead of saying it is missing.
  test::TestHost again;
  test::startProgram(again);
  screen = test::workspaceOf(again);
  ASSERT_TRUE(test::waitUntil([&] { return screen->currentDocument() && !screen->restoring(); }));
  again.view()->resize(1366, 768);
  tree = again.view()->findChild<SidebarPanel*>();
  ASSERT_TRUE(tree);
  ASSERT_TRUE(test::waitUntil([&] { return tree->isWaitingFile(waiting); }));
  // The world panel was the last one shown: back to the assistant.
  screen->selectRightPanelMode(AppRightPanelMode::assistant);
  test::waitUntil([] { return false; }, 250);
  if (!screen->layoutNow().aiPanelInline) screen->toggleAiPanel();
  auto* go = test::waitShown<QAbstractButton>(QStringLiteral("ai-open-pending-edit"));
  ASSERT_TRUE(go);
  go->click();
  ASSERT_TRUE(test::waitUntil([] { return PendingEditReviewDialog::openCount() == 1; }));
  EXPECT_TRUE(again.view()->grab().save(out + QStringLiteral("/program-new-file-review-1366-light.png")));
  auto* take = test::waitShown<QAbstractButton>(QStringLiteral("pending-ai-apply"));
  ASSERT_TRUE(take);
  take->click();
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(folder + u'/' + waiting).isFile(); }));
  ASSERT_TRUE(test::waitUntil([&] { return !tree->isWaitingFile(waiting); }));
  test::stopProgram(again);
}
