// Files dropped on the workspace window: the split, the notices, and which
// drags are accepted at all.
#include "qt_wait.h"
#include "projects/workspace/workspace_file_drops.h"

#include <QLabel>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

// Drives WorkspaceFileDrops without a real window: its callbacks read and write the plain fields
// here. A test sets accepts and top, sends a drop or a drag, then reads hover, notices and
// imported. The lambdas capture this, so a Window must stay where it was built, and drops is
// declared last so the fields exist before it and outlive it.
struct Window {
  bool accepts = true;
  bool top = true;
  bool hover = false;
  QStringList notices;
  QStringList imported;
  WorkspaceFileDrops drops{WorkspaceFileDropInputs{
      [this] { return accepts; }, [this] { return top; }, [this](bool h) { hover = h; },
      [this](const QString& n) { notices << n; },
      [this](QString path) -> QCoro::Task<void> {
        imported << path;
        co_return;
      }}};
};

const QString kRefused = QStringLiteral("导入失败: 仅支持导入 Markdown (.md)、纯文本 (.txt) 或 Word (.docx / .doc) 文件");

}  // namespace

// The last case walks through the whole split: the path with spaces is trimmed, its duplicate
// falls away and the pdf is left out, so 3 files count and only the first is imported. Blank paths
// give no notice at all, while a lone pdf or a folder is refused.
TEST(FileDrops, SplitNoticesAndImport) {
  struct Case {
    QStringList paths;
    QStringList notices;
    QStringList imported;
  } cases[] = {
      {{"/a/第1章.MD"}, {}, {"/a/第1章.MD"}},
      {{"/a/book.pdf"}, {kRefused}, {}},
      {{"", "   "}, {}, {}},
      {{"/a/folder"}, {kRefused}, {}},
      {{" /a/1.txt ", "/a/2.md", "/a/3.docx", "/a/1.txt", "/a/x.pdf"},
       {QStringLiteral("一次只能处理一份，先用拖进来的第一份（共 3 份）。")},
       {"/a/1.txt"}},
  };
  // A fresh Window for each case keeps notices and imports from adding up.
  for (const Case& c : cases) {
    Window w;
    w.drops.drop(c.paths);
    EXPECT_EQ(w.notices, c.notices) << c.paths.join('|').toStdString();
    EXPECT_EQ(w.imported, c.imported) << c.paths.join('|').toStdString();
    EXPECT_FALSE(w.hover);
  }
}

TEST(FileDrops, IgnoredUnderDialogsSettingsAndPublish) {
  Window w;
  w.top = false;
  w.drops.dragHover(true);
  EXPECT_FALSE(w.hover);
  w.drops.drop({"/a/1.md"});
  EXPECT_TRUE(w.imported.isEmpty());
  // With top back on, only accepts blocks now, so each switch is shown to be enough by itself.
  w.top = true;
  w.accepts = false;
  w.drops.drop({"/a/1.md"});
  w.drops.dropInAppPath("/a/1.md");
  EXPECT_TRUE(w.imported.isEmpty());
  w.accepts = true;
  w.drops.dragHover(true);
  EXPECT_TRUE(w.hover);
}

TEST(FileDrops, InAppTextOnlyFromThisProcessOrThePrivateType) {
  QLabel ownWidget;
  QMimeData text;
  text.setText(QStringLiteral("/home/w/secret.md"));
  // Plain text dragged from another application carries no source widget.
  EXPECT_EQ(WorkspaceFileDrops::inAppDraggedPath(&text, nullptr), QString());
  EXPECT_EQ(WorkspaceFileDrops::inAppDraggedPath(&text, &ownWidget), QStringLiteral("/home/w/secret.md"));

  QMimeData typed;
  typed.setData(QString::fromLatin1(kInAppPathMimeType), QByteArray("/n/章节内容/第1章.md"));
  EXPECT_EQ(WorkspaceFileDrops::inAppDraggedPath(&typed, nullptr), QStringLiteral("/n/章节内容/第1章.md"));

  QMimeData pdf;
  pdf.setText(QStringLiteral("/a/b.pdf"));
  // Coming from an own widget is not enough: the text must also name a file that can be imported.
  EXPECT_EQ(WorkspaceFileDrops::inAppDraggedPath(&pdf, &ownWidget), QString());
  QMimeData empty;
  empty.setText(QString());
  EXPECT_EQ(WorkspaceFileDrops::inAppDraggedPath(&empty, &ownWidget), QString());

  Window w;
  w.drops.dropInAppPath(WorkspaceFileDrops::inAppDraggedPath(&typed, nullptr));
  EXPECT_EQ(w.imported, QStringList{"/n/章节内容/第1章.md"});
}
