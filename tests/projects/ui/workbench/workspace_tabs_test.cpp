#include "log_capture.h"
#include "store_world.h"
#include "workspace_world.h"

#include "core/crash_log_store.h"
#include "core/paths.h"
#include "core/endpoint_config.h"
#include "core/settings_access.h"
#include "core/settings_service.h"
#include "projects/workspace/project_tabs.h"
#include "projects/ui/sidebar_panel.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "shell/ui/workspace/app_rail.h"
#include "shell/ui/workspace/command_palette.h"
#include "projects/ui/workbench/missing_document_dialog.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "projects/ui/workbench/workspace_tab_bar.h"

#include <gtest/gtest.h>
#include <memory>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>
#include <QStackedWidget>

using namespace pnd;
using namespace pnd::test;

namespace {

// The workspace screen over the real store services of a temporary home.
struct ScreenWorld {
  StoreWorld w;
  ProjectTabs projectTabs;
  std::unique_ptr<WorkspaceScreen> screen;

  void start() {
    WorkspaceServices s = storeWorkspaceServices(w, projectTabs);
    screen.reset(makeWorkspaceRoot(s, withChapterPages()));
    screen->resize(1440, 900);
  }
  ~ScreenWorld() {
    screen.reset();
    QCoreApplication::processEvents();
  }

  QList<ProjectDocument> listed(const QString& folder) {
    auto r = runTask(w.s().documents.refreshIndex(folder, screen->currentProject()->id));
    return r.isSuccess() ? r.value() : QList<ProjectDocument>{};
  }
  std::optional<ProjectDocument> byName(const QString& folder, const QString& fileName) {
    for (const auto& d : listed(folder))
      if (QFileInfo(d.filePath).fileName() == fileName) return d;
    return std::nullopt;
  }
};

// The answer given in place of the missing-file dialog, and what it was shown.
struct MissingAnswer {
  std::optional<MissingDocumentAnswer> answer;
  int asked = 0;
  std::optional<ProjectDocument> candidateSeen;
};

void answerMissing(WorkspaceScreen& screen, MissingAnswer& a) {
  screen.missingDocumentAnswer = [&a](const ProjectDocument&, const std::optional<ProjectDocument>& candidate)
      -> QCoro::Task<std::optional<MissingDocumentAnswer>> {
    ++a.asked;
    a.candidateSeen = candidate;
    co_return a.answer;
  };
}

}  // namespace

// Another program moves an open chapter into a sub-folder: the tab is marked
// missing, activating it offers the moved file, following keeps the editor
// with its unsaved text and the next save lands in the new place. A chapter
// deleted outright has nothing to follow and its tab can be closed.
TEST(WorkspaceTabs, AChapterMovedByAnotherProgramIsFollowed) {
  ScreenWorld sw;
  const QString folder = sw.w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                        {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  sw.start();
  runTask(sw.screen->loadNovel(folder));
  ASSERT_TRUE(sw.screen->novelOpen());
  const auto first = sw.byName(folder, QStringLiteral("第1章.md"));
  const auto second = sw.byName(folder, QStringLiteral("第2章.md"));
  ASSERT_TRUE(first && second);
  runTask(sw.screen->openDocument(*second));
  runTask(sw.screen->openDocument(*first));
  DocumentTabs& tabs = sw.screen->documentTabs();
  ASSERT_EQ(tabs.documents().size(), 2);
  ChapterEditorView* editor = sw.screen->editorFor(first->id);
  ASSERT_TRUE(editor);
  ASSERT_TRUE(waitUntil([&] { return editor->loaded(); }));
  editor->setAutosaveDelay(std::chrono::hours(1));  // saved by hand below
  editor->setText(QStringLiteral("写到一半的新段落"));

  const QString chapters = folder + QStringLiteral("/章节内容/");
  ASSERT_TRUE(QDir().mkpath(chapters + QStringLiteral("第一卷")));
  ASSERT_TRUE(QFile::rename(chapters + QStringLiteral("第1章.md"), chapters + QStringLiteral("第一卷/第1章.md")));
  ASSERT_TRUE(QFile::remove(chapters + QStringLiteral("第2章.md")));

  const QList<ProjectDocument> gone = sw.screen->checkMissingTabFiles();
  EXPECT_EQ(gone.size(), 2);
  EXPECT_TRUE(tabs.missingIds().contains(first->id));
  EXPECT_TRUE(tabs.missingIds().contains(second->id));
  EXPECT_TRUE(sw.screen->checkMissingTabFiles().isEmpty());  // reported once

  MissingAnswer a{MissingDocumentAnswer::follow};
  answerMissing(*sw.screen, a);
  const int firstAt = tabs.indexOf(first->id);
  runTask(sw.screen->activateDocumentTab(firstAt));
  EXPECT_EQ(a.asked, 1);
  ASSERT_TRUE(a.candidateSeen);
  const QString moved = chapters + QStringLiteral("第一卷/第1章.md");
  EXPECT_EQ(QFileInfo(a.candidateSeen->filePath).canonicalFilePath(), QFileInfo(moved).canonicalFilePath());
  // The tab stays where it was and now points at the moved file.
  ASSERT_EQ(tabs.documents().size(), 2);
  EXPECT_EQ(tabs.documents()[firstAt].id, a.candidateSeen->id);
  EXPECT_EQ(tabs.activeIndex(), firstAt);
  EXPECT_FALSE(tabs.missingIds().contains(a.candidateSeen->id));
  ASSERT_TRUE(sw.screen->currentDocument());
  EXPECT_EQ(sw.screen->currentDocument()->id, a.candidateSeen->id);
  EXPECT_EQ(sw.screen->editorFor(a.candidateSeen->id), editor);
  EXPECT_EQ(editor->text(), QStringLiteral("写到一半的新段落"));
  runTask(editor->saveNow());
  EXPECT_EQ(QString::fromUtf8(readAt(moved)), QStringLiteral("写到一半的新段落"));
  EXPECT_FALSE(QFileInfo::exists(chapters + QStringLiteral("第1章.md")));  // nothing written at the old place

  // The deleted chapter: no candidate; closing its tab.
  a = MissingAnswer{MissingDocumentAnswer::close};
  runTask(sw.screen->activateDocumentTab(tabs.indexOf(second->id)));
  EXPECT_EQ(a.asked, 1);
  EXPECT_FALSE(a.candidateSeen);
  ASSERT_EQ(tabs.documents().size(), 1);
  EXPECT_EQ(tabs.documents()[0].id, editor->document().id);
  EXPECT_EQ(tabs.activeIndex(), 0);
  EXPECT_TRUE(tabs.missingIds().isEmpty());
}

// The screen goes (a novel window closing, the program quitting) while a page
// holds typing the file no longer matches, because another program changed
// it: the page's going leaves the typing in a rescue copy beside the chapter,
// and its notice, with nowhere left to show, goes to the log instead of into
// the screen being taken apart.
TEST(WorkspaceTabs, TheScreenGoesWhileAPageKeepsTypingTheDiskLacks) {
  ScreenWorld sw;
  const QString folder =
      sw.w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"), {QStringLiteral("第1章.md")});
  sw.start();
  runTask(sw.screen->loadNovel(folder));
  const auto first = sw.byName(folder, QStringLiteral("第1章.md"));
  ASSERT_TRUE(first);
  runTask(sw.screen->openDocument(*first));
  ChapterEditorView* editor = sw.screen->editorFor(first->id);
  ASSERT_TRUE(editor);
  ASSERT_TRUE(waitUntil([&] { return editor->loaded(); }));
  editor->setAutosaveDelay(std::chrono::hours(1));
  editor->setText(QStringLiteral("没保存的一段"));
  writeAt(first->filePath, "别的程序写的");
  runTask(editor->saveNow());  // finds the file changed and keeps it
  EXPECT_EQ(readAt(first->filePath), QByteArray("别的程序写的"));

  LogCapture log;
  sw.screen.reset();
  QCoreApplication::processEvents();
  const QStringList copies =
      QDir(folder + QStringLiteral("/章节内容")).entryList({QStringLiteral("第1章.未保存副本-*.md")}, QDir::Files);
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(readAt(folder + QStringLiteral("/章节内容/") + copies.first()), QByteArray("没保存的一段"));
  EXPECT_EQ(readAt(first->filePath), QByteArray("别的程序写的"));
  EXPECT_TRUE(log.contains(QStringLiteral("在磁盘上被改过，没保存的内容留成了未保存副本")));
}

// The missing-file dialog answers with the button pressed; following is
// offered only when a file of the same name was found.
TEST(WorkspaceTabs, TheMissingFileDialogAnswersWithItsButtons) {
  ProjectDocument doc;
  doc.id = QStringLiteral("doc-1");
  doc.title = QStringLiteral("第1章");
  doc.filePath = QStringLiteral("/novel/章节内容/第1章.md");
  ProjectDocument moved = doc;
  moved.id = QStringLiteral("doc-2");
  moved.filePath = QStringLiteral("/novel/章节内容/第一卷/第1章.md");
  struct Case {
    bool withCandidate;
    const char* button;
    std::optional<MissingDocumentAnswer> expected;
  };
  const Case cases[] = {
      {true, "missing-doc-follow", MissingDocumentAnswer::follow},
      {true, "missing-doc-keep", MissingDocumentAnswer::keep},
      {false, "missing-doc-close", MissingDocumentAnswer::close},
      {false, "missing-doc-keep", MissingDocumentAnswer::keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QWidget window;
    window.resize(800, 600);
    window.show();
    const std::optional<ProjectDocument> candidate = c.withCandidate ? std::optional(moved) : std::nullopt;
    auto asking = askMissingDocument(doc, candidate, &window);
    auto* dialog = window.findChild<AppDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("missing-doc-follow")) != nullptr, c.withCandidate);
    auto* text = dialog->findChild<QLabel*>(QStringLiteral("missing-doc-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(doc.filePath));
    EXPECT_EQ(text->text().contains(moved.filePath), c.withCandidate);
    auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(c.button));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(runTask(std::move(asking)), c.expected);
  }
}

// An exception that escapes a start nobody awaits (a click on a tab whose
// file is gone, here failing while it asks what to do) is written
// to the crash log instead of vanishing with the dropped task.
TEST(WorkspaceTabs, AnExceptionInATabActivationReachesTheCrashLog) {
  ScreenWorld sw;
  const QString logs = sw.w.home.root() + QStringLiteral("/logs");
  setLogsFolderPath(logs);
  const QString folder = sw.w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"), {QStringLiteral("第1章.md")});
  sw.start();
  runTask(sw.screen->loadNovel(folder));
  const auto chapter = sw.byName(folder, QStringLiteral("第1章.md"));
  ASSERT_TRUE(chapter);
  runTask(sw.screen->openDocument(*chapter));
  ASSERT_TRUE(QFile::remove(chapter->filePath));
  ASSERT_EQ(sw.screen->checkMissingTabFiles().size(), 1);
  sw.screen->missingDocumentAnswer = [](const ProjectDocument&, const std::optional<ProjectDocument>&)
      -> QCoro::Task<std::optional<MissingDocumentAnswer>> {
    throw std::runtime_error("missing-file answer broke");
    co_return std::nullopt;
  };
  // The writer clicks the crossed-out tab.
  auto* tab = sw.screen->findChild<QWidget*>(QStringLiteral("doc-tab-") + chapter->id);
  ASSERT_NE(tab, nullptr);
  QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(10, 12));
  auto crashLogs = [&] { return QDir(logs).entryList({QStringLiteral("crash-*.log")}, QDir::Files); };
  ASSERT_TRUE(waitUntil([&] { return !crashLogs().isEmpty(); }));
  setLogsFolderPath(QString());
  ASSERT_EQ(crashLogs().size(), 1);
  const QString text = QString::fromUtf8(readAt(logs + u'/' + crashLogs().constFirst()));
  EXPECT_TRUE(text.contains(QStringLiteral("来源: 未捕获的异步异常"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("异常消息: missing-file answer broke"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("出错位置: activate document tab"))) << text.toStdString();
  // The screen goes on: the tab is still there.
  EXPECT_EQ(sw.screen->documentTabs().documents().size(), 1);
}

// A chapter moved inside the novel through the side bar keeps its tab: the
// tab and its editor follow to the new file with the unsaved text, and
// nothing is written at the old place.
TEST(WorkspaceTabs, AChapterMovedInTheTreeKeepsItsTab) {
  ScreenWorld sw;
  const QString folder = sw.w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                        {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  QPointer<SidebarPanel> panel;
  WorkspaceServices s = storeWorkspaceServices(sw.w, sw.projectTabs);
  WorkspaceHostedViews views;
  DocumentService* documents = &sw.w.s().documents;
  // Wired as the application wires its side bar.
  views.sidebar = [&panel, documents, folder](WorkspaceScreen& screen, QWidget* parent) -> QWidget* {
    SidebarInputs in;
    in.projectId = QStringLiteral("novel-1");
    in.rootPath = folder;
    in.loadDocuments = [documents](QString root, QString id) { return documents->refreshIndex(root, id); };
    QPointer<WorkspaceScreen> guard(&screen);
    in.onEntryMoved = [guard](const QString& from, const QString& to, const QList<ProjectDocument>& docs) {
      if (guard) guard->followMovedEntry(from, to, docs);
    };
    panel = new SidebarPanel(std::move(in), parent);
    return panel;
  };
  sw.screen.reset(makeWorkspaceRoot(s, withChapterPages(std::move(views))));
  runTask(sw.screen->loadNovel(folder));
  const auto first = sw.byName(folder, QStringLiteral("第1章.md"));
  const auto second = sw.byName(folder, QStringLiteral("第2章.md"));
  ASSERT_TRUE(first && second);
  runTask(sw.screen->openDocument(*second));
  runTask(sw.screen->openDocument(*first));
  ChapterEditorView* editor = sw.screen->editorFor(first->id);
  ASSERT_TRUE(editor && panel);
  ASSERT_TRUE(waitUntil([&] { return editor->loaded(); }));
  editor->setAutosaveDelay(std::chrono::hours(1));
  editor->setText(QStringLiteral("还没存的一段"));

  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/第一卷")));
  ASSERT_TRUE(runTask(panel->moveEntry(QStringLiteral("章节内容/第1章.md"), QStringLiteral("第一卷"))));
  const QString moved = folder + QStringLiteral("/第一卷/第1章.md");
  DocumentTabs& tabs = sw.screen->documentTabs();
  ASSERT_EQ(tabs.documents().size(), 2);
  EXPECT_TRUE(samePath(tabs.documents()[1].filePath, moved));
  EXPECT_TRUE(tabs.missingIds().isEmpty());
  EXPECT_EQ(tabs.activeIndex(), 1);
  ASSERT_TRUE(sw.screen->currentDocument());
  EXPECT_TRUE(samePath(sw.screen->currentDocument()->filePath, moved));
  EXPECT_EQ(sw.screen->editorFor(tabs.documents()[1].id), editor);
  EXPECT_EQ(editor->text(), QStringLiteral("还没存的一段"));
  runTask(editor->saveNow());
  EXPECT_EQ(QString::fromUtf8(readAt(moved)), QStringLiteral("还没存的一段"));
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/章节内容/第1章.md")));

  // A whole folder moved: the other tab follows too.
  ASSERT_TRUE(runTask(panel->moveEntry(QStringLiteral("章节内容"), QStringLiteral("第一卷"))));
  EXPECT_TRUE(samePath(tabs.documents()[0].filePath, folder + QStringLiteral("/第一卷/章节内容/第2章.md")));
  EXPECT_TRUE(tabs.missingIds().isEmpty());
}

// Whatever garbage the session file of a novel holds, the novel opens, with
// no document tabs, and nothing is thrown.
TEST(WorkspaceTabs, ACorruptSessionFileOpensTheNovelWithNoTabs) {
  const QByteArray cases[] = {
      QByteArray("{\"openDocuments\":[{\"id\":"),  // cut short
      QByteArray(""),
      QByteArray("\xff\xfe\x00garbage", 10),
      QByteArray("[1,2,3]"),
      QByteArray("null"),
      QByteArray(R"({"openDocuments":"第1章","activeDocumentId":42,"selectedDocument":7})"),
      QByteArray(R"({"openDocuments":[1,null,{"id":3},{"id":"doc:other:x.md","projectId":"other"}],"activeDocumentId":"doc:other:x.md"})"),
  };
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.toStdString());
    ScreenWorld sw;
    const QString folder = sw.w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                          {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
    writeAt(folder + QStringLiteral("/.pendraleth/session.json"), bytes);
    sw.start();
    runTask(sw.screen->loadNovel(folder));
    ASSERT_TRUE(sw.screen->novelOpen());
    ASSERT_TRUE(sw.screen->currentProject());
    EXPECT_EQ(sw.screen->currentProject()->id, QStringLiteral("novel-1"));
    EXPECT_TRUE(sw.screen->documentTabs().documents().isEmpty());
    EXPECT_EQ(sw.screen->documentTabs().activeIndex(), -1);
    ASSERT_EQ(sw.projectTabs.tabs().size(), 1);
    // Without tabs the novel's default chapter is what the writing area shows.
    ASSERT_TRUE(sw.screen->currentDocument());
    EXPECT_EQ(sw.screen->currentDocument()->projectId, QStringLiteral("novel-1"));
    EXPECT_EQ(sw.screen->currentTab(), ProjectTab::writing);
    EXPECT_NE(sw.screen->editorFor(sw.screen->currentDocument()->id), nullptr);
    // The chapters themselves are untouched.
    EXPECT_EQ(QString::fromUtf8(readAt(folder + QStringLiteral("/章节内容/第1章.md"))), QStringLiteral("# 第1章.md\n\n正文"));
    // The novel can be worked in: a chapter opens in a tab.
    const auto chapter = sw.byName(folder, QStringLiteral("第2章.md"));
    ASSERT_TRUE(chapter);
    runTask(sw.screen->openDocument(*chapter));
    EXPECT_EQ(sw.screen->documentTabs().documents().size(), 1);
  }
}

// A novel whose waiting edits name a place outside it opens with the sound
// edits loaded and one line for the writer naming where the record was kept.
TEST(WorkspaceTabs, APendingEditClimbingOutOfTheNovelIsNamedOnceWhenItOpens) {
  ScreenWorld sw;
  const QString folder = sw.w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                                        {QStringLiteral("第1章.md"), QStringLiteral("第2章.md")});
  const QString record = folder + QStringLiteral("/.pendraleth/pending_edits.json");
  writeAt(record, QByteArray(R"({"version":1,"edits":[{"relativePath":"../../outside.md","after":"x"},)"
                             R"({"relativePath":"章节内容/第2章.md","after":"c"}]})"));
  sw.start();
  runTask(sw.screen->loadNovel(folder));
  ASSERT_TRUE(sw.screen->novelOpen());
  const QStringList kept = QDir(folder + QStringLiteral("/.pendraleth"))
                               .entryList({QStringLiteral("pending_edits.json.refused-*")}, QDir::Files);
  ASSERT_EQ(kept.size(), 1);
  const QString line = QStringLiteral("待确认改动的记录里有不对劲的条目，没有照着做：「../../outside.md」不在小说里；原文件另存为 ") +
                       folder + QStringLiteral("/.pendraleth/") + kept.first();
  EXPECT_EQ(sw.screen->noticesShown().count(line), 1) << sw.screen->noticesShown().join(u'\n').toStdString();
  EXPECT_EQ(sw.w.s().pendingEdits.pendingEditsForProject(folder).size(), 1);
}

// Fifty chapters open in fifty tabs; closing them one at a time, in an order
// that hits the active tab, tabs left and right of it and the ends, always
// leaves a valid active tab that is the document the screen shows.
TEST(WorkspaceTabs, FiftyTabsOpenAndCloseOneByOne) {
  ScreenWorld sw;
  QStringList names;
  for (int i = 1; i <= 50; ++i) names << QStringLiteral("第%1章.md").arg(i);
  const QString folder = sw.w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"), names);
  sw.start();
  runTask(sw.screen->loadNovel(folder));
  ASSERT_TRUE(sw.screen->novelOpen());
  const QList<ProjectDocument> docs = sw.listed(folder);
  ASSERT_EQ(docs.size(), 50);
  for (const ProjectDocument& d : docs) runTask(sw.screen->openDocument(d));
  DocumentTabs& tabs = sw.screen->documentTabs();
  ASSERT_EQ(tabs.documents().size(), 50);
  EXPECT_EQ(tabs.activeIndex(), 49);
  QSet<QString> distinct;
  for (const auto& d : tabs.documents()) distinct.insert(d.id);
  EXPECT_EQ(distinct.size(), 50);

  int step = 0;
  while (!tabs.documents().isEmpty()) {
    const int count = int(tabs.documents().size());
    if (step % 5 == 0) runTask(sw.screen->activateDocumentTab((step * 11) % count));
    int index = 0;
    switch (step % 4) {
      case 0: index = tabs.activeIndex(); break;
      case 1: index = count - 1; break;
      case 2: index = 0; break;
      case 3: index = (step * 7) % count; break;
    }
    const QString closing = tabs.documents()[index].id;
    runTask(sw.screen->closeDocumentTab(index));
    SCOPED_TRACE(step);
    ASSERT_EQ(tabs.documents().size(), count - 1);
    EXPECT_EQ(tabs.indexOf(closing), -1);
    if (count - 1 == 0) {
      EXPECT_EQ(tabs.activeIndex(), -1);
      EXPECT_FALSE(sw.screen->currentDocument());
    } else {
      ASSERT_GE(tabs.activeIndex(), 0);
      ASSERT_LT(tabs.activeIndex(), count - 1);
      ASSERT_TRUE(sw.screen->currentDocument());
      EXPECT_EQ(sw.screen->currentDocument()->id, tabs.activeDocument()->id);
      EXPECT_TRUE(sw.screen->editorFor(tabs.activeDocument()->id));
    }
    EXPECT_FALSE(sw.screen->editorFor(closing));
    ++step;
  }
  EXPECT_EQ(step, 50);
  // Closing unchanged chapters wrote nothing over them.
  EXPECT_EQ(QString::fromUtf8(readAt(folder + QStringLiteral("/章节内容/第7章.md"))), QStringLiteral("# 第7章.md\n\n正文"));
}

TEST(WorkspaceRightPanel, ModeBarSwitchesThePanelAndHidesOnALowWindow) {
  ScreenWorld world;
  world.start();
  world.screen->show();
  QCoreApplication::processEvents();
  auto* bar = world.screen->findChild<QWidget*>(QStringLiteral("right-panel-mode-bar"));
  auto* world_ = world.screen->findChild<QPushButton*>(QStringLiteral("right-panel-mode-world"));
  auto* assistant = world.screen->findChild<QPushButton*>(QStringLiteral("right-panel-mode-assistant"));
  auto* stack = world.screen->findChild<QStackedWidget*>(QStringLiteral("right-panel-stack"));
  ASSERT_TRUE(bar && world_ && assistant && stack);
  EXPECT_TRUE(assistant->isChecked());
  EXPECT_EQ(stack->currentIndex(), 0);
  // The selected segment's label stands out from the segment's own fill.
  {
    // Taken from the whole screen, so the segment is seen over what lies under it.
    const QImage shot =
        world.screen->grab(QRect(assistant->mapTo(world.screen.get(), QPoint(0, 0)), assistant->size())).toImage();
    const QColor fill = shot.pixelColor(shot.width() / 8, shot.height() / 2);
    int label = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 120)
          ++label;
      }
    EXPECT_GT(label, 20) << "label lost in a fill of " << fill.name().toStdString();
  }

  world_->click();
  EXPECT_EQ(world.screen->rightPanelMode(), AppRightPanelMode::world);
  EXPECT_TRUE(world_->isChecked());
  EXPECT_FALSE(assistant->isChecked());
  EXPECT_EQ(stack->currentIndex(), 1);
  world_->click();  // the selected segment again changes nothing
  EXPECT_EQ(world.screen->rightPanelMode(), AppRightPanelMode::world);

  // Below 560 px high the bar goes and the assistant shows, whatever the mode.
  world.screen->resize(1440, 500);
  QCoreApplication::processEvents();
  world.screen->selectRightPanelMode(AppRightPanelMode::assistant);
  world.screen->selectRightPanelMode(AppRightPanelMode::world);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(stack->currentIndex(), 0);
  // Taller again: the bar and the chosen world panel come back with the resize.
  world.screen->resize(1440, 900);
  QCoreApplication::processEvents();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(stack->currentIndex(), 1);
}

// More tabs than the strip holds: the active one is in view whichever it is,
// and the wheel scrolls the row sideways to reach the others.
TEST(DocumentTabStrip, TheActiveTabIsInViewAndTheWheelScrolls) {
  QList<ProjectDocument> docs;
  for (int i = 1; i <= 14; ++i) {
    ProjectDocument d;
    d.id = QStringLiteral("doc-%1").arg(i);
    d.projectId = QStringLiteral("p1");
    d.title = QStringLiteral("第%1章").arg(i);
    d.filePath = QStringLiteral("/novel/章节内容/第%1章.md").arg(i);
    docs.append(d);
  }
  // Sections with labels, then folded to icons, then everything in one row.
  for (const int width : {900, 300, 200}) {
    SCOPED_TRACE(width);
    WorkspaceTabBar bar;
    bar.resize(width, 40);
    bar.setInputs({ProjectTab::writing, docs, QStringLiteral("doc-14"), {}});
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    auto* row = bar.findChild<QScrollArea*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(bar.singleRow(), width == 200);
    EXPECT_EQ(bar.compactSections(), width == 300);
    auto inView = [&](const QString& id) {
      auto* tab = bar.findChild<QWidget*>(QStringLiteral("doc-tab-") + id);
      if (!tab) return false;
      const QRect r(tab->mapTo(row->viewport(), QPoint(0, 0)), tab->size());
      return row->viewport()->rect().contains(r);
    };
    EXPECT_TRUE(waitUntil([&] { return inView(QStringLiteral("doc-14")); }, 2000));
    EXPECT_FALSE(inView(QStringLiteral("doc-1")));
    // Wheel notches towards the start of the row bring the first tab back.
    for (int i = 0; i < 40 && !inView(QStringLiteral("doc-1")); ++i) {
      const QPoint at = row->viewport()->rect().center();
      QWheelEvent wheel(at, row->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(row->viewport(), &wheel);
    }
    EXPECT_TRUE(inView(QStringLiteral("doc-1")));
  }
}

// The bar: 40 high, filled with the page colour, one hairline along its
// bottom in the text colour at 20 % and none along its top.
TEST(DocumentTabStrip, TheBarsFillAndItsBottomLine) {
  WorkspaceTabBar bar;
  bar.resize(600, 40);
  bar.setInputs({ProjectTab::writing, {}, std::nullopt, {}});
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  EXPECT_EQ(bar.height(), 40);
  const AppPalette pal = AppPalette::of(&bar);
  const QImage shot = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QColor fill = qcolor(pal.baseColor());
  const QColor text = qcolor(pal.textPrimary);
  auto mix = [](int under, int over) { return int(std::lround(under * 0.8 + over * 0.2)); };
  const QColor line(mix(fill.red(), text.red()), mix(fill.green(), text.green()), mix(fill.blue(), text.blue()));
  auto near = [](QRgb p, const QColor& c) {
    return std::abs(qRed(p) - c.red()) <= 3 && std::abs(qGreen(p) - c.green()) <= 3 && std::abs(qBlue(p) - c.blue()) <= 3;
  };
  const int x = shot.width() - 5;  // right of every tab
  EXPECT_TRUE(near(shot.pixel(x, shot.height() - 1), line)) << std::hex << shot.pixel(x, shot.height() - 1);
  EXPECT_TRUE(near(shot.pixel(x, 0), fill)) << std::hex << shot.pixel(x, 0);
  EXPECT_TRUE(near(shot.pixel(x, shot.height() - 2), fill));
}

// From the window's minimum width up the panel lies beside the documents,
// never over them; only a screen narrower than that lets it float, with a
// shadow along its edge.
TEST(WorkspaceRightPanel, KeepsBesideTheTextAndFloatsOnlyBelowTheMinimum) {
  ScreenWorld world;
  world.start();
  world.screen->show();
  auto* panel = world.screen->findChild<QWidget*>(QStringLiteral("right-panel-stack"))->parentWidget();
  auto* shadow = world.screen->findChild<QWidget*>(QStringLiteral("ai-panel-overlay-shadow"));
  auto* column = world.screen->findChild<QWidget*>(QStringLiteral("document-column"));
  ASSERT_NE(shadow, nullptr);
  ASSERT_NE(column, nullptr);
  for (const int width : {700, 1000, 1024, 1280, 1440}) {
    SCOPED_TRACE(width);
    world.screen->resize(width, 800);
    QCoreApplication::processEvents();
    const bool floating = width < 1000;
    EXPECT_EQ(shadow->isVisible(), floating);
    // Where the chapter would be too narrow beside it, the panel folds.
    if (!panel->isVisible()) {
      EXPECT_TRUE(world.screen->layoutNow().aiPanelFolded);
      continue;
    }
    EXPECT_EQ(panel->geometry().right() + 1, panel->parentWidget()->width());
    if (floating) {
      EXPECT_EQ(shadow->geometry().right() + 1, panel->x());
    } else {
      EXPECT_LE(column->geometry().right(), panel->x());
      EXPECT_GE(column->width(), 360);
    }
  }
}

// On the laptops writers have, a chapter open in the default look keeps
// about 30 characters a line: the side columns give way first. A column
// folded for want of room shows its toggle off, and pressing it brings the
// column in, the other giving way.
TEST(WorkspaceLaptopWidths, TheChapterReadsAndTheTogglesDoWhatTheySay) {
  ScreenWorld sw;
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  runTask(settings.load(sw.w.dataFolder + QStringLiteral("/settings.json")));
  SettingsAccess::setServiceLookup([&] { return &settings; });
  const QString folder =
      sw.w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"), {QStringLiteral("第1章.md")});
  sw.start();
  sw.screen->show();
  runTask(sw.screen->loadNovel(folder));
  const auto chapter = sw.byName(folder, QStringLiteral("第1章.md"));
  ASSERT_TRUE(chapter);
  runTask(sw.screen->openDocument(*chapter));
  auto* sidebarToggle = sw.screen->findChild<QWidget*>(QStringLiteral("topbar-sidebar"));
  auto* aiToggle = sw.screen->findChild<QWidget*>(QStringLiteral("topbar-ai-panel"));
  auto* panel = sw.screen->findChild<QWidget*>(QStringLiteral("right-panel-stack"))->parentWidget();
  ASSERT_TRUE(sidebarToggle && aiToggle && panel);
  const auto selected = [](QWidget* toggle) { return toggle->toolTip().startsWith(QStringLiteral("收起")); };
  const auto charsPerLine = [&] {
    auto* edit = sw.screen->findChild<QPlainTextEdit*>(QStringLiteral("editor-body"));
    if (!edit || !edit->isVisible()) return 0.0;
    const QFontMetricsF m(edit->document()->defaultFont());
    return (edit->viewport()->width() - 2 * edit->document()->documentMargin()) / m.horizontalAdvance(QChar(0x5B57));
  };
  for (const int width : {1024, 1366, 1440}) {
    SCOPED_TRACE(width);
    sw.screen->resize(width, 768);
    ASSERT_TRUE(waitUntil([&] { return sw.screen->layoutNow().totalWidth == width && charsPerLine() > 0; }));
    EXPECT_GE(charsPerLine(), 29.5);
    const WorkspaceLayout l = sw.screen->layoutNow();
    auto* sidebarHandle = sw.screen->findChild<QWidget*>(QStringLiteral("resize-sidebar"));
    ASSERT_NE(sidebarHandle, nullptr);
    EXPECT_EQ(sidebarHandle->isVisible(), l.sidebarShown);
    EXPECT_EQ(selected(sidebarToggle), l.sidebarShown);
    EXPECT_EQ(selected(aiToggle), panel->isVisible());
  }
  // 1024: the panel folded; its toggle brings it in and the side bar gives
  // way; the side bar's toggle brings that back and folds the panel.
  sw.screen->resize(1024, 768);
  ASSERT_TRUE(waitUntil([&] { return sw.screen->layoutNow().totalWidth == 1024; }));
  ASSERT_FALSE(panel->isVisible());
  EXPECT_EQ(aiToggle->toolTip(), QStringLiteral("显示对话栏"));
  QTest::mouseClick(aiToggle, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
  EXPECT_FALSE(sw.screen->layoutNow().sidebarShown);
  EXPECT_TRUE(selected(aiToggle));
  EXPECT_FALSE(selected(sidebarToggle));
  EXPECT_EQ(sidebarToggle->toolTip(), QStringLiteral("显示文件栏"));
  QTest::mouseClick(sidebarToggle, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return sw.screen->layoutNow().sidebarShown; }));
  EXPECT_FALSE(panel->isVisible());
  EXPECT_TRUE(selected(sidebarToggle));
  EXPECT_FALSE(selected(aiToggle));
  // Pressed while shown, a toggle hides its column.
  QTest::mouseClick(sidebarToggle, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !sw.screen->layoutNow().sidebarShown; }));
  EXPECT_FALSE(selected(sidebarToggle));
  SettingsAccess::setServiceLookup({});
}

// A notice floats over the page as wide as its text, never over the rail,
// the side bar or the editor's save status, and the next page ends it.
TEST(WorkspaceNotice, FloatsOverThePageAndEndsWithIt) {
  ScreenWorld sw;
  const QString folder =
      sw.w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"), {QStringLiteral("第1章.md")});
  sw.start();
  sw.screen->resize(1024, 768);
  sw.screen->show();
  runTask(sw.screen->loadNovel(folder));
  const auto chapter = sw.byName(folder, QStringLiteral("第1章.md"));
  ASSERT_TRUE(chapter);
  runTask(sw.screen->openDocument(*chapter));
  QCoreApplication::processEvents();
  auto* snack = sw.screen->findChild<SnackBar*>(QStringLiteral("snack-bar"));
  auto* column = sw.screen->findChild<QWidget*>(QStringLiteral("document-column"));
  ASSERT_TRUE(snack && column);
  const auto onScreen = [&](QWidget* w) { return QRect(w->mapTo(sw.screen.get(), QPoint(0, 0)), w->size()); };

  sw.screen->showNotice(QStringLiteral("已移动到「小说资料」"));
  ASSERT_TRUE(snack->isVisible());
  const QRect toast = snack->geometry();
  EXPECT_TRUE(onScreen(column).contains(toast));
  EXPECT_LT(toast.width(), column->width() / 2);
  EXPECT_FALSE(toast.intersects(onScreen(sw.screen->rail())));
  auto* status = sw.screen->findChild<QWidget*>(QStringLiteral("editor-status-bar"));
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  EXPECT_FALSE(toast.intersects(onScreen(status)));
  // Centred over the column.
  EXPECT_NEAR(toast.center().x(), onScreen(column).center().x(), 2);

  // A long text wraps inside the column instead of running past it.
  sw.screen->showNotice(QString(200, QChar(0x5B57)));
  EXPECT_TRUE(onScreen(column).contains(snack->geometry()));

  sw.screen->selectSection(ProjectTab::overview);
  EXPECT_FALSE(snack->isVisible());
  sw.screen->showNotice(QStringLiteral("导入成功: 第1章"));
  sw.screen->openSettings();
  EXPECT_FALSE(snack->isVisible());
}

// The palette lights its first row, the arrow keys move the light (round
// the ends), Enter runs the row they chose and a query without a match says
// so in a line of its own.
TEST(CommandPaletteView, ArrowKeysMoveTheHighlightAndNoMatchIsSaid) {
  QWidget window;
  window.resize(900, 600);
  window.show();
  AppDialog dialog(&window, true);
  auto* palette = new CommandPalette(dialog);
  dialog.setContent(palette);
  std::optional<QVariant> result;
  QObject::connect(&dialog, &AppDialog::closed, [&](std::optional<QVariant> v) { result = v; });
  QLineEdit* search = palette->search();
  EXPECT_EQ(palette->highlighted(), 0);
  EXPECT_FALSE(palette->noMatchLine()->isVisibleTo(palette));
  // Enter before any arrow key runs nothing.
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_FALSE(result);

  const struct {
    Qt::Key key;
    int row;
  } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Up, 0}, {Qt::Key_Up, 4}, {Qt::Key_Down, 0}};
  for (const auto& s : steps) {
    QTest::keyClick(search, s.key);
    EXPECT_EQ(palette->highlighted(), s.row);
  }
  auto* lit = palette->findChild<QWidget*>(QStringLiteral("command-palette-") + valueName(AppCommand::newProject));
  ASSERT_NE(lit, nullptr);
  EXPECT_TRUE(lit->property("highlighted").toBool());

  search->setText(QStringLiteral("xyz"));
  EXPECT_TRUE(palette->shownLabels().isEmpty());
  EXPECT_TRUE(palette->noMatchLine()->isVisibleTo(palette));
  EXPECT_EQ(palette->noMatchLine()->text(), QStringLiteral("没有匹配的命令"));
  EXPECT_EQ(palette->highlighted(), -1);
  QTest::keyClick(search, Qt::Key_Down);
  QTest::keyClick(search, Qt::Key_Return);
  EXPECT_FALSE(result);

  search->setText(QStringLiteral("设置"));
  EXPECT_FALSE(palette->noMatchLine()->isVisibleTo(palette));
  QTest::keyClick(search, Qt::Key_Down);  // one row: the light stays on it
  QTest::keyClick(search, Qt::Key_Return);
  ASSERT_TRUE(result && result->isValid());
  EXPECT_EQ(static_cast<AppCommand>(result->toInt()), AppCommand::settings);
}

// Controls whose part is not built yet are disabled and say so; wired ones
// are live and say nothing of the kind.
TEST(WorkspaceControls, NotBuiltYetIsShownNotSilent) {
  StoreWorld w;
  ProjectTabs tabs;
  const WorkspaceServices s = storeWorkspaceServices(w, tabs);
  for (const bool wired : {false, true}) {
    SCOPED_TRACE(wired);
    WorkspaceHostedViews views;
    int community = 0;
    if (wired) {
      views.openCommunity = [&](WorkspaceScreen&) { ++community; };
      views.openNotices = [](WorkspaceScreen&) {};
      views.startNewNovel = [](WorkspaceScreen&) {};
      views.openTutorial = [](WorkspaceScreen&) {};
    }
    WorkspaceScreen screen(s, views);
    screen.resize(1440, 900);
    screen.show();
    const struct {
      const char* key;
      const char* tip;
    } controls[] = {{"notice-bell", "通知中心还没有做好"},
                    {"rail-community", "QQ群的面板还没有做好"},
                    {"rail-tutorial", "教程还没有做好"},
                    {"ai-create-novel-btn-home", "新建小说的流程还没有做好"}};
    for (const auto& c : controls) {
      auto* control = screen.findChild<QWidget*>(QString::fromLatin1(c.key));
      ASSERT_NE(control, nullptr) << c.key;
      EXPECT_EQ(control->isEnabled(), wired) << c.key;
      EXPECT_EQ(control->toolTip() == QString::fromUtf8(c.tip), !wired) << c.key;
    }
    auto* item = screen.findChild<QWidget*>(QStringLiteral("rail-community"));
    QTest::mouseClick(item, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(community, wired ? 1 : 0);
    for (const QString& n : screen.noticesShown()) EXPECT_FALSE(n.contains(QStringLiteral("建设中"))) << n.toStdString();
  }
}

// A narrow document column (a 1024 px window) with two chapters open: the
// sections fold to their icons and both chapter tabs show whole in a row of
// their own, beside the sections, not cut off in theirs.
TEST(DocumentTabStrip, TwoChaptersShowWholeInANarrowColumn) {
  QList<ProjectDocument> docs;
  for (int i = 1; i <= 2; ++i) {
    ProjectDocument d;
    d.id = QStringLiteral("doc-%1").arg(i);
    d.projectId = QStringLiteral("p1");
    d.title = QStringLiteral("第%1章").arg(i);
    d.filePath = QStringLiteral("/novel/章节内容/第%1章.md").arg(i);
    docs.append(d);
  }
  for (const int width : {360, 395, 600}) {
    SCOPED_TRACE(width);
    WorkspaceTabBar bar;
    bar.resize(width, 40);
    bar.setInputs({ProjectTab::writing, docs, QStringLiteral("doc-2"), {}});
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.singleRow());
    auto* publish = bar.findChild<QWidget*>(QStringLiteral("project-tab-publish"));
    ASSERT_NE(publish, nullptr);
    const int sectionsEnd = publish->mapTo(&bar, QPoint(publish->width(), 0)).x();
    for (const char* id : {"doc-1", "doc-2"}) {
      auto* tab = bar.findChild<QWidget*>(QStringLiteral("doc-tab-") + QString::fromLatin1(id));
      ASSERT_NE(tab, nullptr) << id;
      const QRect r(tab->mapTo(&bar, QPoint(0, 0)), tab->size());
      EXPECT_TRUE(bar.rect().contains(r)) << id;
      EXPECT_GE(r.left(), sectionsEnd) << id;
      EXPECT_TRUE(tab->isVisible()) << id;
    }
    if (bar.compactSections()) {
      EXPECT_EQ(publish->toolTip(), QStringLiteral("导入导出"));
    }
  }
}

// The document column of a 1024 px window beside the assistant, with a
// chapter of a long title open: the sections keep their labels, and the
// chapter's tab elides its title instead, whole inside the bar.
TEST(DocumentTabStrip, TheSectionsKeepTheirLabelsAndTheChapterTabElidesFirst) {
  for (const int width : {471, 520}) {
    SCOPED_TRACE(width);
    ProjectDocument d;
    d.id = QStringLiteral("doc-1");
    d.projectId = QStringLiteral("p1");
    d.title = QStringLiteral("第1章 雨夜里来的客人");
    d.filePath = QStringLiteral("/novel/章节内容/第1章 雨夜里来的客人.md");
    WorkspaceTabBar bar;
    bar.resize(width, 40);
    bar.setInputs({ProjectTab::writing, {d}, QStringLiteral("doc-1"), {}});
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.singleRow());
    EXPECT_FALSE(bar.compactSections());
    for (const char* key : {"overview", "writing", "memo", "publish"}) {
      auto* section = bar.findChild<QWidget*>(QStringLiteral("project-tab-") + QString::fromLatin1(key));
      ASSERT_NE(section, nullptr) << key;
      EXPECT_TRUE(bar.rect().contains(QRect(section->mapTo(&bar, QPoint(0, 0)), section->size()))) << key;
    }
    auto* tab = bar.findChild<QWidget*>(QStringLiteral("doc-tab-doc-1"));
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(bar.rect().contains(QRect(tab->mapTo(&bar, QPoint(0, 0)), tab->size())));
    if (width == 471) {
      EXPECT_LT(bar.titleCap(), 84);  // the title gave way, not the labels
    }
  }
}
