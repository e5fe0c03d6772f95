// Dragging rows of a shown side bar over a real novel folder: the drag data,
// the drop target and its highlight while the drag moves, and what a drop
// does on disk and tells the writer.
#include "ui_shots.h"
#include "projects/store/document_scanner.h"
#include "qt_wait.h"
#include "projects/workspace/workspace_file_drops.h"
#include "projects/ui/sidebar_panel.h"
#include "temp_home.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace pnd;

namespace {

struct DragFixture {
  test::TempHome home;
  QString root;
  std::unique_ptr<SidebarPanel> panel;
  QList<ProjectDocument> opened;

  DragFixture() {
    root = home.home() + QStringLiteral("/Documents/Pendraleth/长夜行");
    for (const char* f : {"小说资料/世界观.md", "章节内容/第1章.md", "章节内容/第2章.md", "设定/人物/主角.md"}) {
      home.writeFile(QStringLiteral("Documents/Pendraleth/长夜行/") + QString::fromUtf8(f), QByteArray("# ") + f);
    }
    SidebarInputs in;
    in.projectId = QStringLiteral("p1");
    in.rootPath = root;
    in.onOpenDocument = [this](const ProjectDocument& d) { opened.append(d); };
    in.loadDocuments = [](QString r, QString id) -> QCoro::Task<MutationResult<QList<ProjectDocument>>> {
      co_return DocumentScanner::listDocuments(r, id);
    };
    panel = std::make_unique<SidebarPanel>(std::move(in));
    panel->resize(panel->width(), 480);
    panel->show();
    EXPECT_TRUE(test::waitUntil([&] { return panel->loadCount() == 1; }));
  }

  QWidget* viewport() const { return panel->treeView()->viewport(); }
  bool has(const QString& rel) const { return QFileInfo::exists(root + u'/' + rel); }
  int rowOf(const QString& path) const {
    for (int i = 0; i < panel->rows().size(); ++i) {
      if (panel->rows()[i].node->relativePath == path) return i;
    }
    return -1;
  }
  QPoint inRow(const QString& path) const {
    const QRect r = panel->treeView()->rowRect(rowOf(path));
    return r.center();
  }
  QPoint belowRows() const { return QPoint(40, viewport()->height() - 10); }

  // The synthesised events a real drag delivers, at viewport positions.
  bool enter(const QMimeData* data, const QPoint& at) {
    QDragEnterEvent e(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &e);
    return e.isAccepted();
  }
  void moveTo(const QMimeData* data, const QPoint& at) {
    QDragMoveEvent e(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &e);
  }
  void leave() {
    QDragLeaveEvent e;
    QApplication::sendEvent(viewport(), &e);
  }
  // A whole drag of `path` ending in a drop at `at`; waits for its notice.
  QString dragAndDrop(const QString& path, const QPoint& at) {
    std::unique_ptr<QMimeData> data(panel->makeDragData(path));
    enter(data.get(), inRow(path));
    moveTo(data.get(), at);
    panel->showToast(QString());  // so that a repeated notice is seen anew
    QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(panel->dropTarget()) << "the highlight is cleared on drop";
    EXPECT_TRUE(test::waitUntil([&] { return !panel->lastToast().isEmpty(); }));
    return panel->lastToast();
  }
};

}  // namespace

TEST(FileTreeDrag, TargetFollowsThePointerWithItsEdges) {
  DragFixture f;
  SidebarPanel& panel = *f.panel;
  ASSERT_EQ(f.rowOf("小说资料"), 0);
  const QString dragged = QStringLiteral("章节内容/第2章.md");
  std::unique_ptr<QMimeData> data(panel.makeDragData(dragged));
  // Only the tree's own types: the window's drop handling sees nothing to
  // import in it, and other applications' text is no move.
  EXPECT_FALSE(data->hasText());
  EXPECT_FALSE(data->hasUrls());
  EXPECT_FALSE(data->hasFormat(QString::fromLatin1(kInAppPathMimeType)));
  EXPECT_EQ(WorkspaceFileDrops::inAppDraggedPath(data.get(), f.panel->treeView()), QString());

  ASSERT_TRUE(f.enter(data.get(), f.inRow(dragged)));
  EXPECT_FALSE(panel.dropTarget());  // a file row is no target

  const QRect material = f.panel->treeView()->rowRect(f.rowOf("小说资料"));
  const QRect world = f.panel->treeView()->rowRect(f.rowOf("小说资料/世界观.md"));
  const int areaWidth = f.viewport()->width();
  struct Step {
    QPoint at;
    std::optional<QString> target;
    const char* what;
  } steps[] = {
      {f.inRow("章节内容"), std::nullopt, "its own folder"},
      {f.inRow("设定"), QString("设定"), "another folder"},
      {material.topLeft(), QString("小说资料"), "a row's top-left corner belongs to it"},
      {QPoint(material.left(), world.top()), std::nullopt, "its bottom edge belongs to the file row below"},
      {QPoint(areaWidth - 1, material.center().y()), QString("小说资料"), "last pixel inside the row"},
      {QPoint(areaWidth, material.center().y()), std::nullopt, "the right edge is outside the area"},
      {f.belowRows(), QString(""), "empty space: the top level"},
      {QPoint(-1, 5), std::nullopt, "left of the area"},
  };
  for (const Step& s : steps) {
    f.moveTo(data.get(), s.at);
    EXPECT_EQ(panel.dropTarget(), s.target) << s.what;
  }

  // A folder lit up while its row is dragged at 40 %: kept for a look.
  f.moveTo(data.get(), f.inRow("设定"));
  panel.setDraggedRow(dragged);
  const QString shot = pnd::test::testBuildFolder() + "/file-tree-drag-folder.png";
  EXPECT_TRUE(panel.grab().save(shot));
  const QPixmap chip = panel.dragChip(*panel.rows()[f.rowOf(dragged)].node);
  EXPECT_GT(chip.width(), 40);
  EXPECT_TRUE(chip.save(pnd::test::testBuildFolder() + "/file-tree-drag-chip.png"));
  // The target row's outline is drawn in the accent at full strength, even
  // right below the faded dragged row.
  const auto redDrop = [&](const QImage& img, const QPoint& at, const QPoint& plain) {
    const auto red = [&](const QPoint& p) { return qRed(img.pixel(f.viewport()->mapTo(&panel, p))); };
    return red(plain) - red(at);
  };
  const QRect folderRow = f.panel->treeView()->rowRect(f.rowOf("设定"));
  QImage img = panel.grab().toImage();
  EXPECT_GT(redDrop(img, QPoint(4, folderRow.center().y()), QPoint(4, world.center().y())), 60);
  f.moveTo(data.get(), f.belowRows());
  EXPECT_TRUE(panel.grab().save(pnd::test::testBuildFolder() + "/file-tree-drag-top.png"));
  img = panel.grab().toImage();
  const int bottom = f.viewport()->height() - 2;
  EXPECT_GT(redDrop(img, QPoint(40, bottom), QPoint(40, bottom - 3)), 15);  // the area's border
  panel.setDraggedRow(std::nullopt);

  f.leave();
  EXPECT_FALSE(panel.dropTarget());

  // The whole area is the zone, but only for this panel's own rows.
  QMimeData text;
  text.setText(dragged);
  EXPECT_FALSE(f.enter(&text, f.inRow("设定")));
  QMimeData windowDrag;
  windowDrag.setData(QString::fromLatin1(kInAppPathMimeType), dragged.toUtf8());
  EXPECT_FALSE(f.enter(&windowDrag, f.inRow("设定")));
  QMimeData forged;
  forged.setData(QString::fromLatin1(SidebarPanel::kTreeDragMimeType), dragged.toUtf8());
  EXPECT_FALSE(f.enter(&forged, f.inRow("设定")));
  EXPECT_FALSE(panel.dropTarget());
}

TEST(FileTreeDrag, DropsMoveOnDiskAndTellWhere) {
  DragFixture f;
  SidebarPanel& panel = *f.panel;

  // Onto another folder: moved, the folder opened, the tree reloaded.
  EXPECT_EQ(f.dragAndDrop("章节内容/第2章.md", f.inRow("设定")), QStringLiteral("已移动到「设定」"));
  EXPECT_TRUE(f.has("设定/第2章.md"));
  EXPECT_FALSE(f.has("章节内容/第2章.md"));
  EXPECT_TRUE(panel.expandedFolders().contains("设定"));
  EXPECT_GE(f.rowOf("设定/第2章.md"), 0);

  // Onto its own folder, and a folder onto its own subfolder: nowhere to go.
  const QString nowhere = QStringLiteral("拖到文件夹上可移进去，拖到空白处则放回最外层");
  EXPECT_EQ(f.dragAndDrop("章节内容/第1章.md", f.inRow("章节内容")), nowhere);
  EXPECT_TRUE(f.has("章节内容/第1章.md"));
  EXPECT_EQ(f.dragAndDrop("设定", f.inRow("设定/人物")), nowhere);
  EXPECT_TRUE(f.has("设定/人物/主角.md"));

  // Onto empty space: the top level.
  EXPECT_EQ(f.dragAndDrop("设定/第2章.md", f.belowRows()), QStringLiteral("已移动到项目根目录"));
  EXPECT_TRUE(f.has("第2章.md"));
  EXPECT_FALSE(f.has("设定/第2章.md"));

  // An open folder moved stays open.
  panel.toggleFolder("设定/人物");
  EXPECT_EQ(f.dragAndDrop("设定/人物", f.inRow("小说资料")), QStringLiteral("已移动到「小说资料」"));
  EXPECT_TRUE(f.has("小说资料/人物/主角.md"));
  EXPECT_TRUE(panel.expandedFolders().contains("小说资料/人物"));
  EXPECT_GE(f.rowOf("小说资料/人物/主角.md"), 0);

  // A taken name: refused, nothing overwritten, the tree as it was.
  f.home.writeFile("Documents/Pendraleth/长夜行/小说资料/第1章.md", "资料里的第1章");
  auto reloading = f.panel->reload();
  ASSERT_TRUE(test::waitUntil([&] { return f.rowOf("小说资料/第1章.md") >= 0; }));
  EXPECT_EQ(f.dragAndDrop("章节内容/第1章.md", f.inRow("小说资料")),
            QStringLiteral("移动失败：那个文件夹里已经有「第1章.md」了"));
  EXPECT_TRUE(f.has("章节内容/第1章.md"));
  QFile kept(f.root + QStringLiteral("/小说资料/第1章.md"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("资料里的第1章"));
}

TEST(FileTreeDrag, AClickOpensOnRelease) {
  DragFixture f;
  const QPoint at = f.inRow("章节内容/第1章.md");

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), f.viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.viewport(), &press);
  EXPECT_TRUE(f.opened.isEmpty());  // a press may still become a drag
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), f.viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(f.viewport(), &release);
  ASSERT_EQ(f.opened.size(), 1);
  EXPECT_EQ(f.opened[0].filePath, f.root + QStringLiteral("/章节内容/第1章.md"));
}



TEST(FileTreeDrag, ARealDragFromPressToRelease) {
  // The window system's own drag loop, on the virtual X display.
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) GTEST_SKIP() << "needs a window system";
  DragFixture f;
  const QString dragged = QStringLiteral("章节内容/第2章.md");
  const QPoint from = f.inRow(dragged);
  const QPoint to = f.inRow("设定");
  std::optional<QString> rowWhileDragging;
  std::optional<QString> targetWhileDragging;
  // The drag runs its own loop: the pointer moves and lets go from inside it.
  QTimer::singleShot(100, f.panel.get(), [&] {
    QTest::mouseMove(f.viewport(), to);
    QTest::qWait(50);
    QTest::mouseMove(f.viewport(), to + QPoint(1, 0));
    QTest::qWait(50);
    rowWhileDragging = f.panel->draggedRow();
    targetWhileDragging = f.panel->dropTarget();
    QTest::mouseRelease(f.viewport(), Qt::LeftButton, Qt::NoModifier, to + QPoint(1, 0));
  });
  // However it went, the drag ends.
  bool ended = false;
  QTimer::singleShot(3000, f.panel.get(), [&] {
    if (!ended) QTest::keyClick(f.viewport(), Qt::Key_Escape);
  });
  QTest::mousePress(f.viewport(), Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(f.viewport(), from + QPoint(0, QApplication::startDragDistance() + 2));
  ended = true;
  EXPECT_EQ(rowWhileDragging, dragged);  // painted at 40 % meanwhile
  EXPECT_EQ(targetWhileDragging, QString("设定"));
  EXPECT_TRUE(test::waitUntil([&] { return f.panel->lastToast() == QStringLiteral("已移动到「设定」"); }));
  EXPECT_TRUE(f.has("设定/第2章.md"));
  EXPECT_FALSE(f.panel->draggedRow());
  EXPECT_FALSE(f.panel->dropTarget());
  EXPECT_TRUE(f.opened.isEmpty());  // a drag is no click
}
