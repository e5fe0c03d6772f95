#include "ui_shots.h"
#include "store_world.h"
#include "workspace_world.h"

#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "platform/plugins.h"
#include "projects/workspace/project_tabs.h"
#include "shell/app_palette.h"
#include "shell/appearance_editor.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/theme_controller.h"
#include "projects/ui/workbench/workspace_screen.h"
#include "projects/ui/workbench/workspace_tab_bar.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

using namespace pnd;
using namespace pnd::test;

namespace {

// A shown workspace over the real store, with a novel of three chapters
// open, and the platform's drop handler on its window.
struct DropWorld {
  StoreWorld w;
  ProjectTabs projectTabs;
  std::unique_ptr<WorkspaceScreen> screen;
  std::unique_ptr<platform::FileDropPlugin> plugin;
  QString folder;
  QStringList imported;  // what the importer was handed

  explicit DropWorld(bool openNovel = true) {
    folder = w.makeNovel(QStringLiteral("长夜"), QStringLiteral("novel-1"),
                         {QStringLiteral("第1章.md"), QStringLiteral("第2章.md"), QStringLiteral("第3章.md")});
    WorkspaceServices s = storeWorkspaceServices(w, projectTabs);
    WorkspaceHostedViews v;
    // Stands in for the document import: a new chapter holding the file's text.
    v.importDocument = [this](WorkspaceScreen& sc, QString path) -> QCoro::Task<std::optional<ProjectDocument>> {
      imported.append(path);
      const QString root = sc.currentProject()->directoryPath;
      auto creating = w.s().documents.createDocument(root, root + QStringLiteral("/章节内容"), sc.currentProject()->id,
                                                     QFileInfo(path).completeBaseName(),
                                                     QString::fromUtf8(readAt(path)));
      auto r = co_await std::move(creating);
      if (const auto* e = r.errorOrNull()) throw *e;
      co_return r.value();
    };
    screen.reset(makeWorkspaceRoot(s, withChapterPages(std::move(v))));
    screen->resize(1440, 900);
    screen->show();
    plugin = platform::makeFileDropPlugin(screen.get());
    screen->fileDrops().attach(*plugin);
    if (openNovel) {
      runTask(screen->loadNovel(folder));
      auto listed = runTask(w.s().documents.refreshIndex(folder, screen->currentProject()->id));
      for (const auto& d : listed.value()) runTask(screen->openDocument(d));
    }
  }
  ~DropWorld() {
    screen.reset();
    QCoreApplication::processEvents();
  }

  QString outside(const QString& name, const QByteArray& text = "外面的稿子") {
    const QString path = w.home.root() + QStringLiteral("/下载/") + name;
    writeAt(path, text);
    return path;
  }
  // A drag from the file manager, as the window system delivers it: to the
  // widget under the pointer, from where it travels up to the window.
  void dropFiles(const QStringList& paths, QWidget* under = nullptr) {
    QWidget* target = under ? under : screen->tabBar();
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls.append(p.isEmpty() ? QUrl() : QUrl::fromLocalFile(p));
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    hoverSeen = screen->dropOverlayShown();
    if (hoverSeen && !overlayShot) {
      overlayShot = true;
      screen->grab().save(pnd::test::testBuildFolder() +
                          QStringLiteral("/workspace-drop-overlay.png"));
    }
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    waitUntil([] { return false; }, 50);
  }
  bool hoverSeen = false;
  bool overlayShot = false;
  int noticesAfter(int from) const { return int(screen->noticesShown().size()) - from; }
};

}  // namespace

// Files from the system's file manager: what each drop imports and says.
TEST(WindowFileDrops, WhatADropImportsAndSays) {
  struct Case {
    const char* name;
    QStringList files;  // created in the temporary home unless empty
    int importedCount;
    QStringList notices;
  };
  DropWorld d;
  const QString md = d.outside(QStringLiteral("番外.MD"));
  const QString a = d.outside(QStringLiteral("甲.txt")), b = d.outside(QStringLiteral("乙.txt")),
                c = d.outside(QStringLiteral("丙.txt"));
  const QString pdf = d.outside(QStringLiteral("设定.pdf"));
  const QString dir = d.w.home.root() + QStringLiteral("/下载");
  const Case cases[] = {
      {"one .MD file", {md}, 1, {QStringLiteral("导入成功: 番外")}},
      {"three text files",
       {a, b, c},
       1,
       {QStringLiteral("一次只能处理一份，先用拖进来的第一份（共 3 份）。"), QStringLiteral("导入成功: 甲")}},
      {"a pdf",
       {pdf},
       0,
       {QStringLiteral("导入失败: 仅支持导入 Markdown (.md)、纯文本 (.txt) 或 Word (.docx / .doc) 文件")}},
      {"a folder",
       {dir},
       0,
       {QStringLiteral("导入失败: 仅支持导入 Markdown (.md)、纯文本 (.txt) 或 Word (.docx / .doc) 文件")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.imported.clear();
    const int before = int(d.screen->noticesShown().size());
    d.dropFiles(c.files);
    EXPECT_TRUE(d.hoverSeen);
    EXPECT_FALSE(d.screen->dropOverlayShown());
    waitUntil([&] { return d.noticesAfter(before) >= c.notices.size(); }, 3000);
    EXPECT_EQ(d.imported.size(), c.importedCount);
    EXPECT_EQ(d.screen->noticesShown().mid(before), c.notices);
  }
  // The imported chapter is open and selected, its text from the file.
  ASSERT_TRUE(d.screen->currentDocument());
  EXPECT_EQ(d.screen->currentDocument()->title, QStringLiteral("甲"));
  EXPECT_EQ(d.screen->currentTab(), ProjectTab::writing);
  EXPECT_EQ(readAt(d.folder + QStringLiteral("/章节内容/甲.md")), QByteArray("外面的稿子"));
}

// Where the window takes no drop: the settings frame, the publish tab, a
// dialog over the window; and a drop with no novel open.
TEST(WindowFileDrops, PlacesThatTakeNoDrop) {
  DropWorld d;
  const QString md = d.outside(QStringLiteral("番外.md"));
  d.screen->setPanel(4);
  d.dropFiles({md}, d.screen.get());
  EXPECT_FALSE(d.hoverSeen);
  d.screen->closeSettings();
  d.screen->selectSection(ProjectTab::publish);
  d.dropFiles({md});
  EXPECT_FALSE(d.hoverSeen);
  d.screen->selectSection(ProjectTab::writing);

  auto open = showAppDialogValue([](AppDialog&) { return new QWidget; }, d.screen.get());
  waitUntil([&] { return !d.screen->findChildren<AppDialog*>().isEmpty(); }, 2000);
  d.dropFiles({md});
  EXPECT_FALSE(d.hoverSeen);
  for (AppDialog* dialog : d.screen->findChildren<AppDialog*>()) dialog->close();
  runTask(std::move(open));
  EXPECT_TRUE(d.imported.isEmpty());

  DropWorld empty(false);
  empty.dropFiles({empty.outside(QStringLiteral("番外.md"))});
  EXPECT_TRUE(waitUntil([&] { return empty.screen->noticesShown().contains(QStringLiteral("请先打开一本小说再导入文件")); },
                        2000));
  EXPECT_TRUE(empty.imported.isEmpty());
}

// A path dragged inside the application is imported; the same text dragged
// in from another program names nothing.
TEST(WindowFileDrops, InAppPathsButNotOutsideText) {
  DropWorld d;
  const QString md = d.outside(QStringLiteral("番外.md"));
  auto drag = [&](QMimeData& data, QObject* source) {
    const QPoint at(700, 400);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Qt names the drag's source only for drags this process started; the
    // event's source cannot be set from outside, so the private type stands
    // for an in-application drag here.
    Q_UNUSED(source);
    QApplication::sendEvent(d.screen.get(), &enter);
    const bool accepted = enter.isAccepted();
    const bool overlay = d.screen->dropOverlayShown();
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(d.screen.get(), &drop);
    waitUntil([] { return false; }, 50);
    return std::pair{accepted, overlay};
  };
  QMimeData text;
  text.setText(md);
  const auto [textAccepted, textOverlay] = drag(text, nullptr);
  EXPECT_FALSE(textAccepted);
  EXPECT_FALSE(textOverlay);
  EXPECT_TRUE(d.imported.isEmpty());

  QMimeData inApp;
  inApp.setData(QString::fromLatin1(kInAppPathMimeType), md.toUtf8());
  const auto [accepted, overlay] = drag(inApp, d.screen.get());
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(overlay);
  EXPECT_FALSE(d.screen->dropOverlayShown());
  EXPECT_TRUE(waitUntil([&] { return d.imported == QStringList{md}; }, 3000));
}

// Dragging a document tab onto another moves it there; another program's
// drag, or a tab dropped on itself, moves nothing.
TEST(DocumentTabDrag, DropOnATabTakesItsPlace) {
  DropWorld d;
  auto order = [&] {
    QStringList titles;
    for (const auto& doc : d.screen->documentTabs().documents()) titles.append(doc.title);
    return titles;
  };
  ASSERT_EQ(order(), (QStringList{QStringLiteral("第1章"), QStringLiteral("第2章"), QStringLiteral("第3章")}));
  auto tabOf = [&](int i) {
    return d.screen->tabBar()->findChild<QWidget*>(QStringLiteral("doc-tab-") + d.screen->documentTabs().documents()[i].id);
  };
  const QByteArray token = d.screen->tabBar()->dragToken();
  // What a drag of tab `from` over tab `target` does: accepted, and whether
  // the target shows the drop line.
  auto dragOnto = [&](int target, const QByteArray& payload, bool dropIt) {
    QMimeData data;
    data.setData(QString::fromLatin1(kTabIndexMimeType), payload);
    QPointer<QWidget> tab = tabOf(target);
    const QPoint at(4, tab->height() / 2);
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tab, &enter);
    const bool accepted = enter.isAccepted();
    tab->repaint();
    const QImage look = tab->grab().toImage();
    const bool line = (look.pixel(0, look.height() / 2) | 0xFF000000) ==
                      (AppPalette::of(tab).accent | 0xFF000000);
    if (dropIt) {
      QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(tab, &drop);
    } else {
      QDragLeaveEvent leave;
      QApplication::sendEvent(tab, &leave);
    }
    waitUntil([] { return false; }, 30);
    return std::pair{accepted, line};
  };
  EXPECT_EQ(dragOnto(0, "2", true), std::pair(false, false)) << "no token";
  EXPECT_EQ(dragOnto(0, "not-the-token:2", true), std::pair(false, false));
  EXPECT_EQ(dragOnto(2, tabDragData(token, 2), true), std::pair(false, false)) << "onto itself";
  EXPECT_EQ(order(), (QStringList{QStringLiteral("第1章"), QStringLiteral("第2章"), QStringLiteral("第3章")}));

  EXPECT_EQ(dragOnto(0, tabDragData(token, 2), false), std::pair(true, true)) << "hovering shows the line";
  EXPECT_EQ(order().first(), QStringLiteral("第1章")) << "leaving moves nothing";
  EXPECT_EQ(dragOnto(0, tabDragData(token, 2), true).first, true);
  EXPECT_TRUE(waitUntil([&] { return order().first() == QStringLiteral("第3章"); }, 2000));
  EXPECT_EQ(order(), (QStringList{QStringLiteral("第3章"), QStringLiteral("第1章"), QStringLiteral("第2章")}));
  // The active document stays the active one after the move.
  EXPECT_EQ(d.screen->documentTabs().activeDocument()->title, QStringLiteral("第3章"));
  // A click (press and release without a drag) still activates a tab.
  QTest::mouseClick(tabOf(2), Qt::LeftButton, {}, QPoint(12, 12));
  EXPECT_TRUE(waitUntil([&] { return d.screen->documentTabs().activeDocument()->title == QStringLiteral("第2章"); }, 2000));
}

// The wallpaper is one picture over the whole width: the rail and the
// settings frame over the main column each show their own slice of it; a
// picture that cannot be read leaves the plain surface.
TEST(WorkspaceWallpaper, RegionsShowTheirSliceOfOnePicture) {
  TempHome home;
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  // Red in the leftmost 40 px of a 1440 px window, blue elsewhere.
  QImage picture(144, 90, QImage::Format_RGB32);
  picture.fill(QColor(0, 0, 255));
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 90; ++y) picture.setPixelColor(x, y, QColor(255, 0, 0));
  const QString path = home.root() + QStringLiteral("/壁纸.png");
  ASSERT_TRUE(picture.save(path));

  ProjectTabs tabs;
  WorkspaceServices s;
  s.settings = &settings;
  s.projectTabs = &tabs;
  std::unique_ptr<WorkspaceScreen> screen(makeWorkspaceRoot(s, withChapterPages()));
  AppThemeController theme(&settings);
  theme.setSystemDarkProvider([] { return false; });
  theme.setTarget(screen.get());
  AppearanceEditor::of(settings).setWallpaperPath(path);
  AppearanceEditor::of(settings).setWallpaperGlass(1.0);
  theme.refresh();
  screen->resize(1440, 900);
  screen->show();
  QApplication::processEvents();
  ASSERT_TRUE(screen->wallpaper().hasPicture());

  auto isRed = [](QRgb c) { return qRed(c) > 200 && qBlue(c) < 60; };
  auto isBlue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 60; };
  const int railWidth = int(screen->layoutNow().railWidth);
  ASSERT_GT(railWidth, 45);
  const QImage shot = screen->grab().toImage();
  shot.save(pnd::test::testBuildFolder() + QStringLiteral("/workspace-wallpaper.png"));
  EXPECT_TRUE(isRed(shot.pixel(20, 880))) << std::hex << shot.pixel(20, 880);
  EXPECT_TRUE(isBlue(shot.pixel(1400, 880))) << std::hex << shot.pixel(1400, 880);

  // The settings frame continues the picture where the rail leaves off
  // instead of starting it again at its own left edge.
  screen->setPanel(4);
  QApplication::processEvents();
  const QImage withSettings = screen->grab().toImage();
  EXPECT_TRUE(isBlue(withSettings.pixel(railWidth + 4, 880))) << std::hex << withSettings.pixel(railWidth + 4, 880);
  screen->closeSettings();

  AppearanceEditor::of(settings).setWallpaperPath(home.root() + QStringLiteral("/不存在.png"));
  theme.refresh();
  QApplication::processEvents();
  EXPECT_FALSE(screen->wallpaper().hasPicture());
  const QImage plain = screen->grab().toImage();
  const QRgb surface = AppPalette::of(screen.get()).solidSurface() | 0xFF000000;
  EXPECT_EQ(plain.pixel(20, 880) | 0xFF000000, surface);
}
