#include "shell/workspace/app_commands.h"
#include "projects/workspace/document_tabs.h"
#include "projects/workspace/rescue_copy.h"
#include "shell/workspace/screen_scope.h"
#include "shell/workspace/workspace_layout.h"

#include "temp_home.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

ProjectDocument doc(const QString& id, const QString& project = QStringLiteral("p1")) {
  ProjectDocument d;
  d.id = id;
  d.projectId = project;
  d.title = id;
  d.filePath = QStringLiteral("/novel/章节内容/") + id + QStringLiteral(".md");
  return d;
}

QStringList ids(const DocumentTabs& t) {
  QStringList out;
  for (const auto& d : t.documents()) out << d.id;
  return out;
}

}  // namespace

TEST(DocumentTabs, CloseMoveAndClearKeepTheActiveDocument) {
  DocumentTabs tabs;
  QSignalSpy spy(&tabs, &DocumentTabs::changed);
  for (const char* id : {"a", "b", "c"}) tabs.openOrActivate(doc(QString::fromLatin1(id)));
  tabs.select(1);
  // Closing the active tab in the middle activates its right-hand neighbour.
  EXPECT_EQ(tabs.closeAt(1)->id, QStringLiteral("c"));
  // Closing the last (active) tab activates its left-hand neighbour.
  EXPECT_EQ(tabs.closeAt(1)->id, QStringLiteral("a"));
  for (const char* id : {"b", "c", "d"}) tabs.openOrActivate(doc(QString::fromLatin1(id)));
  tabs.select(1);  // b
  tabs.move(1, 99);
  EXPECT_EQ(ids(tabs), (QStringList{"a", "c", "d", "b"}));
  EXPECT_EQ(tabs.activeDocument()->id, QStringLiteral("b"));
  const int before = int(spy.count());
  tabs.move(0, -5);  // first tab to the left: nothing
  EXPECT_EQ(spy.count(), before);
  EXPECT_EQ(tabs.closeAt(42)->id, QStringLiteral("b"));
  EXPECT_EQ(spy.count(), before);
  tabs.clear();
  EXPECT_EQ(tabs.activeIndex(), -1);
  EXPECT_FALSE(tabs.projectId());
  const int afterClear = int(spy.count());
  tabs.clear();  // empty: no notification
  EXPECT_EQ(spy.count(), afterClear);
}

TEST(DocumentTabs, AnotherNovelEmptiesTheTabsAndMissingFilesAreMarkedOnce) {
  DocumentTabs tabs;
  tabs.openOrActivate(doc("a"));
  tabs.openOrActivate(doc("b"));
  tabs.openOrActivate(doc("x", QStringLiteral("p2")));
  EXPECT_EQ(ids(tabs), QStringList{"x"});
  tabs.openOrActivate(doc("y", QStringLiteral("p2")));
  auto gone = [](const ProjectDocument& d) { return d.id != QStringLiteral("x"); };
  EXPECT_EQ(tabs.refreshMissing(gone).size(), 1);
  EXPECT_TRUE(tabs.containsId(QStringLiteral("x")));
  EXPECT_TRUE(tabs.refreshMissing(gone).isEmpty());  // already known
  tabs.replaceAt(0, doc("x2", QStringLiteral("p2")));
  EXPECT_FALSE(tabs.containsId(QStringLiteral("x")));
  EXPECT_EQ(baseNameOf(QStringLiteral("C:\\a\\B/第3章.MD")), QStringLiteral("第3章.md"));
  EXPECT_EQ(baseNameOf(QStringLiteral("/a/b/")), QString());
}

TEST(WorkspaceLayout, WidthsOfTheFourWindowSizes) {
  const StyleMetrics& bg = StyleMetrics::of(AppStyle::blackGold);
  WorkspaceLayoutInput in;
  // 1000 in blackGold: the overlay width class. Beside the panel the
  // chapter would be too narrow to read, so by default the panel folds and
  // the side bar shows.
  WorkspaceLayout l = computeWorkspaceLayout(in, bg, 1000);
  EXPECT_EQ(l.presentation, AiPresentation::overlay);
  EXPECT_FALSE(l.aiPanelInline);
  EXPECT_FALSE(l.aiPanelFloating);
  EXPECT_TRUE(l.aiPanelFolded);
  EXPECT_TRUE(l.sidebarShown);
  EXPECT_TRUE(l.railShown);
  EXPECT_DOUBLE_EQ(overlayPanelWidth(bg), 560);
  // The writer turned the panel on: it keeps a strip of its own at its lower
  // bound and the side bar gives way.
  in.lastShown = WorkspaceColumn::aiPanel;
  l = computeWorkspaceLayout(in, bg, 1000);
  EXPECT_TRUE(l.aiPanelInline);
  EXPECT_FALSE(l.aiPanelFolded);
  EXPECT_DOUBLE_EQ(l.aiPanelWidth, 420);
  EXPECT_FALSE(l.sidebarShown);
  in.lastShown.reset();
  // The panel switched off at 1000: the side bar is there.
  in.aiPanelVisible = false;
  EXPECT_TRUE(computeWorkspaceLayout(in, bg, 1000).sidebarShown);
  EXPECT_FALSE(computeWorkspaceLayout(in, bg, 1000).aiPanelFolded);
  in.aiPanelVisible = true;
  EXPECT_EQ(computeWorkspaceLayout(in, bg, 1024).presentation, AiPresentation::overlay);
  EXPECT_EQ(computeWorkspaceLayout(in, bg, 1024.5).presentation, AiPresentation::collapsible);
  // 1440: docked; the panel prefers 550.08 and gives the chapter its
  // readable measure by growing narrower, the side bar shows.
  l = computeWorkspaceLayout(in, bg, 1440);
  EXPECT_EQ(l.presentation, AiPresentation::docked);
  EXPECT_NEAR(preferredAiPanelWidth(in, bg, 1440), 550.08, 1e-9);
  EXPECT_NEAR(l.aiPanelWidth, 456, 1e-9);
  EXPECT_TRUE(l.sidebarShown);
  EXPECT_DOUBLE_EQ(l.sidebarWidth, 240);
  EXPECT_NEAR(1440 - 64 - 240 - l.aiPanelWidth - 10, kReadableDocumentColumn, 1e-9);
  // A width the writer dragged is kept.
  in.aiPanelWidthOverride = 550.08;
  EXPECT_NEAR(computeWorkspaceLayout(in, bg, 1440).aiPanelWidth, 550.08, 1e-9);
  in.aiPanelWidthOverride.reset();
  // 1500 spacious, world mode: 629 kept.
  in.rightPanelMode = AppRightPanelMode::world;
  EXPECT_NEAR(aiPanelWidthOf(in, StyleMetrics::of(AppStyle::spacious), 1500), 629, 1e-9);
  // The panel switched off: the side bar shows at 900 whatever its width.
  in.aiPanelVisible = false;
  in.sidebarWidthOverride = 460;
  EXPECT_TRUE(computeWorkspaceLayout(in, bg, 900).sidebarShown);
  EXPECT_FALSE(computeWorkspaceLayout(in, bg, 899).sidebarShown);
}

// The document column left between the regions the layout shows.
double documentColumn(const WorkspaceLayout& l) {
  return l.totalWidth - (l.railShown ? l.railWidth : 0) - (l.sidebarShown ? l.sidebarWidth + kResizeHandleWidth : 0) -
         (l.aiPanelInline ? l.aiPanelWidth + kResizeHandleWidth : 0);
}

// By default the chapter keeps a readable measure at the laptop widths and
// up: the side columns grow narrower first, then one folds (the side bar
// while the panel alone leaves room, else the panel); the panel never lies
// over the text.
TEST(WorkspaceLayout, TheChapterKeepsAReadableMeasure) {
  enum Shown { both, panelOnly, sidebarOnly };
  struct Case {
    AppStyle style;
    double width;
    Shown shown;
    double sidebar;
    double panel;
    double text;
  };
  const double sp = 0.382;
  const Case cases[] = {
      {AppStyle::spacious, 1000, sidebarOnly, 264, 0, 1000 - 72 - 264 - 5},
      {AppStyle::spacious, 1024, sidebarOnly, 264, 0, 1024 - 72 - 264 - 5},
      {AppStyle::spacious, 1100, sidebarOnly, 264, 0, 1100 - 72 - 264 - 5},
      {AppStyle::spacious, 1280, panelOnly, 0, 1280 - 72 - 5 - 670, 670},
      // A laptop screen keeps both: the assistant narrows to its compact
      // width, the side bar to its smallest, the chapter to 30 characters.
      {AppStyle::spacious, 1366, both, 204, 1366 - 72 - 204 - 10 - kThirtyCharacterColumn, kThirtyCharacterColumn},
      {AppStyle::spacious, 1440, both, 212, 476, 670},
      {AppStyle::spacious, 1920, both, 264, sp * 1920 + 56, 1920 - 72 - 264 - (sp * 1920 + 56) - 10},
      {AppStyle::blackGold, 1024, sidebarOnly, 240, 0, 1024 - 64 - 240 - 5},
      {AppStyle::blackGold, 1366, both, 202, 420, 670},
      {AppStyle::blackGold, 1440, both, 240, 456, 670},
      {AppStyle::fresh, 1024, sidebarOnly, 264, 0, 1024 - 72 - 264 - 5},
      {AppStyle::fresh, 1366, both, 204, 1366 - 72 - 204 - 10 - kThirtyCharacterColumn, kThirtyCharacterColumn},
      {AppStyle::spacious, 1300, panelOnly, 0, sp * 1300 + 56, 1300 - 72 - 5 - (sp * 1300 + 56)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.style) << " at " << c.width);
    const WorkspaceLayout l = computeWorkspaceLayout(WorkspaceLayoutInput{}, StyleMetrics::of(c.style), c.width);
    EXPECT_FALSE(l.aiPanelFloating);
    EXPECT_TRUE(l.railShown);
    EXPECT_EQ(l.sidebarShown, c.shown != panelOnly);
    EXPECT_EQ(l.aiPanelInline, c.shown != sidebarOnly);
    EXPECT_EQ(l.aiPanelFolded, c.shown == sidebarOnly);
    if (l.sidebarShown) {
      EXPECT_NEAR(l.sidebarWidth, c.sidebar, 1e-9);
    }
    if (l.aiPanelInline) {
      EXPECT_NEAR(l.aiPanelWidth, c.panel, 1e-9);
    }
    EXPECT_NEAR(documentColumn(l), c.text, 1e-9);
    if (c.width >= 1024) {
      EXPECT_GE(documentColumn(l), (c.shown == both ? kThirtyCharacterColumn : kReadableDocumentColumn) - 1e-9);
    }
  }
  // The column the writer turned on last stays; the other gives way, and
  // the text keeps at least the minimum column.
  const StyleMetrics& spacious = StyleMetrics::of(AppStyle::spacious);
  for (const double width : {1024.0, 1280.0}) {
    SCOPED_TRACE(width);
    WorkspaceLayoutInput in;
    in.lastShown = WorkspaceColumn::aiPanel;
    WorkspaceLayout l = computeWorkspaceLayout(in, spacious, width);
    EXPECT_TRUE(l.aiPanelInline);
    EXPECT_FALSE(l.sidebarShown);
    EXPECT_GE(documentColumn(l), kMinDocumentColumn);
    in.lastShown = WorkspaceColumn::sidebar;
    l = computeWorkspaceLayout(in, spacious, width);
    EXPECT_TRUE(l.sidebarShown);
    EXPECT_TRUE(l.aiPanelFolded);
    EXPECT_GE(documentColumn(l), kReadableDocumentColumn - 5);
  }
  // The world mode's wider panel, turned on by the writer, yields as the
  // assistant does: down to the assistant's lower bound, so the page beside
  // it keeps more than the bare minimum; by default it folds at 1024.
  const StyleMetrics& bg = StyleMetrics::of(AppStyle::blackGold);
  WorkspaceLayoutInput world;
  world.rightPanelMode = AppRightPanelMode::world;
  world.lastShown = WorkspaceColumn::aiPanel;
  WorkspaceLayout l = computeWorkspaceLayout(world, bg, 950);
  EXPECT_TRUE(l.aiPanelInline);
  EXPECT_NEAR(l.aiPanelWidth, 420, 1e-9);
  EXPECT_NEAR(documentColumn(l), 950 - 64 - 5 - 420, 1e-9);
  for (const double width : {1024.0, 1280.0}) {
    SCOPED_TRACE(width);
    WorkspaceLayoutInput assistant;
    assistant.lastShown = WorkspaceColumn::aiPanel;
    const WorkspaceLayout a = computeWorkspaceLayout(assistant, spacious, width);
    l = computeWorkspaceLayout(world, spacious, width);
    EXPECT_TRUE(l.aiPanelInline);
    EXPECT_GE(documentColumn(l), documentColumn(a) - 1e-9);
    WorkspaceLayoutInput byDefault;
    byDefault.rightPanelMode = AppRightPanelMode::world;
    l = computeWorkspaceLayout(byDefault, spacious, width);
    EXPECT_GE(documentColumn(l), kReadableDocumentColumn - 5);
  }
  // Wide, the world keeps its wider panel.
  l = computeWorkspaceLayout(world, spacious, 1440);
  EXPECT_GE(l.aiPanelWidth, 560 + 56 - 1e-9);
  // Narrower than the window allows: the rail yields before the panel floats.
  WorkspaceLayoutInput panelFirst;
  panelFirst.lastShown = WorkspaceColumn::aiPanel;
  l = computeWorkspaceLayout(panelFirst, bg, 800);
  EXPECT_TRUE(l.aiPanelInline);
  EXPECT_FALSE(l.railShown);
  EXPECT_NEAR(documentColumn(l), 800 - 420 - 5, 1e-9);
  l = computeWorkspaceLayout(panelFirst, bg, 700);
  EXPECT_FALSE(l.aiPanelInline);
  EXPECT_TRUE(l.aiPanelFloating);
}

TEST(WorkspaceLayout, ResizeHandlesAreClamped) {
  const StyleMetrics& m = StyleMetrics::of(AppStyle::spacious);
  WorkspaceLayoutInput in;
  EXPECT_DOUBLE_EQ(draggedSidebarWidth(in, m, -1000), 180 + m.sideBarExtra);
  EXPECT_DOUBLE_EQ(draggedSidebarWidth(in, m, 1000), 460 + m.sideBarExtra);
  // A window so narrow that x - P(420) < P(420): the panel stays at P(420).
  EXPECT_DOUBLE_EQ(draggedAiPanelWidth(in, m, 700, -300), 420 + m.sidePanelExtra);
}

TEST(CommandPalette, MatchesLabelsIgnoringCaseAndSpaces) {
  auto labels = [](const QString& q) {
    QStringList out;
    for (const auto& e : paletteMatching(q)) out << e.label;
    return out;
  };
  EXPECT_EQ(labels(QStringLiteral("AI")), QStringList{QStringLiteral("显示或隐藏 AI 助手")});
  EXPECT_EQ(labels(QStringLiteral("ai")), QStringList{QStringLiteral("显示或隐藏 AI 助手")});
  EXPECT_EQ(labels(QStringLiteral("  设置　")), QStringList{QStringLiteral("打开设置")});
  EXPECT_TRUE(labels(QStringLiteral("xyz")).isEmpty());
  EXPECT_EQ(labels(QString()).size(), 5);
}

TEST(CommandBus, TheSameCommandTwiceIsSeenTwice) {
  CommandBus bus;
  int saves = 0;
  QObject::connect(&bus, &CommandBus::valueChanged, [&](std::optional<AppCommand> c) {
    if (c == AppCommand::save) ++saves;
  });
  bus.send(AppCommand::save);
  bus.send(AppCommand::save);
  EXPECT_EQ(saves, 2);
}

TEST(RescueCopy, NameIsSafeAndStampedAndTheFileHoldsTheText) {
  const QDateTime t(QDate(2026, 3, 1), QTime(8, 5));
  EXPECT_EQ(rescueCopyName(QStringLiteral("  第3章  "), t), QStringLiteral("第3章.未保存副本-20260301-0805.md"));
  EXPECT_EQ(rescueCopyName(QStringLiteral("a:b?c"), t), QStringLiteral("a_b_c.未保存副本-20260301-0805.md"));
  test::TempHome home;
  const QString chapter = home.writeFile(QStringLiteral("n/第3章.md"), "disk");
  const auto path = writeRescueCopy(QStringLiteral("第3章"), QStringLiteral("我的版本"), chapter, t);
  ASSERT_TRUE(path);
  QFile f(*path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("我的版本"));
  EXPECT_FALSE(writeRescueCopy(QStringLiteral("x"), QStringLiteral("t"), home.root() + QStringLiteral("/nope/x.md"), t));
}

TEST(ScreenScope, ReleaseRemovesListenersAndTimersOnce) {
  QObject sender, receiver;
  int calls = 0, steps = 0;
  auto scope = std::make_unique<ScreenScope>();
  scope->listen(&sender, &QObject::objectNameChanged, &receiver, [&] { ++calls; });
  QPointer<QTimer> timer = scope->timer(&receiver);
  timer->start(10000);
  scope->onRelease([&] { ++steps; });
  sender.setObjectName(QStringLiteral("a"));
  scope->release();
  scope->release();
  sender.setObjectName(QStringLiteral("b"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(steps, 1);
  ASSERT_TRUE(timer);
  EXPECT_FALSE(timer->isActive());
}
