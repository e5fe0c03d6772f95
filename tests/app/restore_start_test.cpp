// The start through the program's own entry when the last novel comes back:
// the workbench never shows the "no novel open" page on the way, the
// restored chapter ends on screen, and the start-up trace gives each step
// with its time.
#include "app_entry.h"
#include "app_services.h"
#include "assistant/ui/assistant_panel.h"
#include "assistant/ui/assistant_panel_host.h"
#include "core/error_hooks.h"
#include "projects/store/atomic_file_store.h"
#include "projects/store/version_history_store.h"
#include "projects/ui/sidebar_panel.h"
#include "projects/ui/version_history_dialog.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "projects/workspace/rescue_copy.h"
#include "writing/manuscript_store.h"
#include "writing/open_chapters.h"

#include "log_capture.h"
#include "program_rig.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Counts every time the "no novel open" page comes on screen or is drawn,
// from the moment the root view is mounted.
class WatchingHost : public test::TestHost {
 public:
  int emptyStateShown = 0;
  // The chapter the window went on screen with (read into its editor).
  QString chapterAtMount;
  // The assistant panels built by then.
  qsizetype panelsAtMount = -1;

  void mountRootView(QWidget* view) override {
    panelsAtMount = view->findChildren<AiAssistantPanel*>().size();
    if (auto* screen = view->findChild<WorkspaceScreen*>()) {
      if (const auto& document = screen->currentDocument())
        if (ChapterEditorView* editor = screen->editorFor(document->id); editor && editor->loaded())
          chapterAtMount = document->title;
      if (auto* empty = view->findChild<QWidget*>(QStringLiteral("workspace-empty-state"))) {
        empty->installEventFilter(&counter_);
        counter_.hits = &emptyStateShown;
      }
    }
    test::TestHost::mountRootView(view);
  }

 private:
  struct Counter : QObject {
    int* hits = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (hits && (event->type() == QEvent::Show || event->type() == QEvent::Paint)) ++*hits;
      return QObject::eventFilter(watched, event);
    }
  } counter_;
};

void writeNovel(const test::TempHome& home, const QString& name, const QString& projectJson, int chapters) {
  home.writeFile(QStringLiteral("Documents/Pendraleth/") + name + QStringLiteral("/.pendraleth/project.json"), projectJson.toUtf8());
  for (int i = 1; i <= chapters; ++i)
    home.writeFile(QStringLiteral("Documents/Pendraleth/%1/章节内容/第%2章.md").arg(name).arg(i),
                   QStringLiteral("# 第%1章\n\n夜色很深，风从山口吹下来。").arg(i).toUtf8());
  home.writeFile(QStringLiteral("Documents/pendraleth_data/recent_projects.json"),
                 QStringLiteral(R"({"projects":["%1"]})").arg(home.documents() + QStringLiteral("/Pendraleth/") + name).toUtf8());
}

QString projectJson(const test::TempHome& home, const QString& name) {
  return QStringLiteral(R"({"id":"novel-1","name":"%1","description":"","directoryPath":"%2","createdAt":"2026-01-02T03:04:05.000","updatedAt":"2026-01-05T03:04:05.000","schemaVersion":2})")
      .arg(name, home.documents() + QStringLiteral("/Pendraleth/") + name);
}

}  // namespace

TEST(RestoreStart, TheLastNovelComesBackWithoutTheEmptyPageAndTheTraceHasTimes) {
  test::TempHome home;
  writeNovel(home, QStringLiteral("长夜"), projectJson(home, QStringLiteral("长夜")), 60);
  test::LogCapture log;
  WatchingHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  ASSERT_TRUE(test::waitUntil([&] { return screen->currentDocument() && !screen->restoring(); }));
  EXPECT_EQ(screen->currentProject()->name, QStringLiteral("长夜"));
  EXPECT_EQ(screen->currentDocument()->title, QStringLiteral("第1章"));
  // The window goes on screen with the chapter, not before it, and with the
  // assistant panel beside it built (not on a turn after the first frame).
  EXPECT_EQ(host.chapterAtMount, QStringLiteral("第1章"));
  EXPECT_EQ(host.panelsAtMount, 1);
  ASSERT_TRUE(test::waitUntil([&] { return log.contains(QStringLiteral("[start] restored chapter shown")); }));
  EXPECT_EQ(screen->destination(), AppRailDestination::workbench);
  EXPECT_EQ(host.emptyStateShown, 0);
  EXPECT_FALSE(log.contains(QStringLiteral("empty state shown")));
  // The assistant panel is made once, for the novel that came back: never
  // first for no novel and then again (the panel of no novel is torn down
  // with a line of its own).
  ASSERT_TRUE(test::waitUntil([&] { return host.view()->findChildren<AssistantPanelHost*>().size() == 1; }));
  test::waitUntil([] { return false; }, 100);
  EXPECT_FALSE(log.contains(QStringLiteral("面板销毁"))) << log.lines().join(u'\n').toStdString();
  EXPECT_EQ(host.view()->findChildren<AiAssistantPanel*>().size(), 1);
  // The overview was only a step on the way to the chapter: not built.
  EXPECT_EQ(host.view()->findChild<QWidget*>(QStringLiteral("creation-dashboard-host")), nullptr);

  // Every step of the services and of the root view, each with its time.
  const QRegularExpression step(QStringLiteral(R"(^\[start\] (\d+ )?[A-Za-z]+ \d+(\.\d)? ms$)"));
  QStringList steps;
  for (const QString& line : log.lines())
    if (step.match(line).hasMatch()) steps.append(line.section(u' ', 1, -3));
  for (const char* expected : {"1 storageService", "28 settingsService", "56 workspaceController", "63 done", "theme",
                               "hostedViews", "workspace", "accountLayers", "mount"})
    EXPECT_TRUE(steps.contains(QString::fromLatin1(expected))) << expected << " in " << steps.join(u'|').toStdString();
  for (const QString& line : AppServices::instance()->trace) EXPECT_TRUE(line.endsWith(QStringLiteral(" ms"))) << line.toStdString();
  test::stopProgram(host);
}

// A last novel that cannot be opened ends the waiting too: the shelf says
// why, and the workbench is not left blank.
TEST(RestoreStart, ANovelThatCannotOpenEndsTheWaitOnTheShelf) {
  test::TempHome home;
  // Its record is of this version but has no readable id.
  writeNovel(home, QStringLiteral("坏了"), QStringLiteral(R"({"id":7,"schemaVersion":2})"), 2);
  WatchingHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  ASSERT_TRUE(test::waitUntil([&] { return !screen->restoring(); }));
  EXPECT_EQ(screen->destination(), AppRailDestination::library);
  EXPECT_FALSE(screen->currentProject().has_value());
  // The reason stands in the shelf's own line, not in a passing notice that
  // the page change would end.
  auto* line = host.view()->findChild<QLabel*>(QStringLiteral("library-message"));
  ASSERT_TRUE(line);
  EXPECT_TRUE(test::waitUntil([&] { return line->isVisible() && !line->text().isEmpty(); }));
  // Back in the workbench without a novel, the page says none is open.
  screen->goToDestination(AppRailDestination::workbench);
  auto* area = screen->findChild<QWidget*>(QStringLiteral("workspace-empty-state"));
  ASSERT_TRUE(area);
  EXPECT_TRUE(test::waitUntil([&] { return area->isVisible(); }));
  test::stopProgram(host);
}

// With no novel to come back to, the shelf is the first page and only it is
// built: the workbench's side bar comes when the workbench is first shown,
// its assistant panel on the turn after (or at once for a hand-off while
// the panel is hidden), and each only once.
TEST(RestoreStart, AStartOnTheShelfBuildsTheWorkbenchWhenItIsFirstShown) {
  const auto settle = [] { test::waitUntil([] { return false; }, 100); };
  {
    test::TempHome home;
    WatchingHost host;
    test::startProgram(host);
    WorkspaceScreen* screen = test::workspaceOf(host);
    const auto assistants = [&] { return host.view()->findChildren<AssistantPanelHost*>().size(); };
    const auto sidebars = [&] { return host.view()->findChildren<QWidget*>(QStringLiteral("sidebar")).size(); };
    EXPECT_FALSE(screen->restoring());
    EXPECT_EQ(screen->destination(), AppRailDestination::library);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->restoring(); }));
    settle();
    EXPECT_EQ(screen->destination(), AppRailDestination::library);
    EXPECT_EQ(sidebars(), 0);
    EXPECT_EQ(assistants(), 0);

    screen->goToDestination(AppRailDestination::workbench);
    EXPECT_EQ(sidebars(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return assistants() == 1; }));
    screen->goToDestination(AppRailDestination::library);
    screen->goToDestination(AppRailDestination::workbench);
    settle();
    EXPECT_EQ(sidebars(), 1);
    EXPECT_EQ(assistants(), 1);
    auto* stack = screen->findChild<QStackedWidget*>(QStringLiteral("right-panel-stack"));
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->count(), 2);
    test::stopProgram(host);
  }
  {
    // A hand-off to the assistant while the panel is hidden builds it then.
    test::TempHome home;
    WatchingHost host;
    test::startProgram(host);
    WorkspaceScreen* screen = test::workspaceOf(host);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->restoring(); }));
    screen->toggleAiPanel();
    screen->goToDestination(AppRailDestination::workbench);
    settle();
    EXPECT_EQ(host.view()->findChildren<AssistantPanelHost*>().size(), 0);
    QWidget* panel = screen->rightPanelPage(AppRightPanelMode::assistant);
    EXPECT_TRUE(qobject_cast<AssistantPanelHost*>(panel));
    EXPECT_EQ(screen->rightPanelPage(AppRightPanelMode::assistant), panel);
    EXPECT_EQ(host.view()->findChildren<AssistantPanelHost*>().size(), 1);
    test::stopProgram(host);
  }
}

// "修改记录" from the file tree after a restart: the side bar is built while
// the novel comes back, before it is open; the record asks the novel's
// folder when it is opened, so a version of a chapter no page holds goes
// back, the current text kept first.
TEST(RestoreStart, TheFileTreesRecordRestoresAfterARestart) {
  test::TempHome home;
  writeNovel(home, QStringLiteral("长夜"), projectJson(home, QStringLiteral("长夜")), 2);
  const QString root = home.documents() + QStringLiteral("/Pendraleth/长夜");
  const QString rel = QStringLiteral("章节内容/第2章.md");
  const QString older = QStringLiteral("# 第2章\n\n旧的一版。");
  VersionHistoryStore versions(std::make_shared<AtomicFileStore>());
  const auto kept = versions.saveVersion(older, rel, root, QStringLiteral("AI 直改前"));
  ASSERT_TRUE(kept.isSuccess());
  WatchingHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  ASSERT_TRUE(test::waitUntil([&] { return screen->currentDocument() && !screen->restoring(); }));
  SidebarPanel* bar = nullptr;
  // The writer opens the record from a row of the tree, so from a tree that
  // has listed the novel.
  ASSERT_TRUE(test::waitUntil([&] {
    return (bar = host.view()->findChild<SidebarPanel*>()) != nullptr && bar->loadCount() > 0 && !bar->isLoading();
  }));
  spawnGuarded(bar->openVersionHistory(rel), QStringLiteral("test version history"));
  QPushButton* restore = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = w->findChild<QPushButton*>(QStringLiteral("restore-") + kept.value().id); b && b->isVisible()) restore = b;
    return restore != nullptr;
  }));
  restore->click();
  const auto file = [&] {
    QFile f(root + u'/' + rel);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  EXPECT_TRUE(test::waitUntil([&] { return file() == older; })) << file().toStdString();
  const QList<DocumentVersion> now = versions.list(rel, root);
  ASSERT_EQ(now.size(), 2);
  EXPECT_EQ(now.first().summary, QStringLiteral("回滚到历史版本"));
  EXPECT_EQ(versions.readVersion(rel, root, now.first().id), QStringLiteral("# 第2章\n\n夜色很深，风从山口吹下来。"));
  test::stopProgram(host);
}

// The window's own close (the window manager's, Alt+F4) on a full disk: the
// typing landed neither in its file nor in a rescue copy, so the program
// stays with the text on its page instead of ending, and the window takes
// the next close anew.
TEST(RestoreStart, AWindowCloseOnAFullDiskKeepsTheProgramAndTheText) {
  test::TempHome home;
  writeNovel(home, QStringLiteral("长夜"), projectJson(home, QStringLiteral("长夜")), 2);
  test::TestHost host;
  test::startProgram(host);
  WorkspaceScreen* screen = test::workspaceOf(host);
  ASSERT_TRUE(test::waitUntil([&] { return screen->currentDocument() && !screen->restoring(); }));
  ChapterEditorView* editor = screen->editorFor(screen->currentDocument()->id);
  ASSERT_TRUE(editor);
  ASSERT_TRUE(test::waitUntil([&] { return editor->loaded(); }));
  editor->setAutosaveDelay(std::chrono::hours(1));
  const QString typed = QStringLiteral("# 第1章\n\n磁盘满了之前写的一句");
  editor->setText(typed);
  AppServices::instance()->openChapters->setWriter([](ProjectDocument, QString, QString) -> QCoro::Task<ChapterWriteOutcome> {
    ChapterWriteOutcome out;
    out.error = QStringLiteral("写临时文件失败：第1章.md.tmp: No space left on device");
    co_return out;
  });
  setRescueCopyWriteForTests([](const QString& p, const QByteArray&, const DurableWriteOptions&) {
    return std::optional<DurableWriteFailure>(
        DurableWriteFailure{DurableWriteFailure::Step::writeTemporary, p, QStringLiteral("No space left on device")});
  });
  bool ended = false;
  host.requestExit([&ended] { ended = true; });
  EXPECT_TRUE(test::waitUntil([&] { return host.refusals() == 1; }));
  EXPECT_FALSE(ended);
  EXPECT_EQ(editor->text(), typed);
  // Room again: the next close lands the text and ends the program.
  setRescueCopyWriteForTests({});
  AppServices::instance()->openChapters->setWriter(AppServices::instance()->manuscriptStore->editorWriter());
  test::stopProgram(host);
  QFile chapter(home.documents() + QStringLiteral("/Pendraleth/长夜/章节内容/第1章.md"));
  ASSERT_TRUE(chapter.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(chapter.readAll()), typed);
}
