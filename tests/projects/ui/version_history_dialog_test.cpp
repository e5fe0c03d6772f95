// The "修改记录" dialog over a real novel folder and its version store: the
// list, the preview, going back to a version through the document service
// (the chapter not open anywhere) from the file tree's menu, and versions
// that cannot be read.
#include "core/endpoint_config.h"
#include "core/json.h"
#include "core/settings_service.h"
#include "projects/store/document_scanner.h"
#include "projects/ui/sidebar_panel.h"
#include "projects/ui/version_history_dialog.h"
#include "shell/ui/theme_controller.h"
#include "store_world.h"
#include "ui_shots.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using test::readAt;
using test::runTask;
using test::waitUntil;
using test::writeAt;

using test::shown;
using test::waitShown;
using test::click;

namespace {

const QString kChapter = QStringLiteral("章节内容/第1章.md");
const QString kWorld = QStringLiteral("小说资料/世界观.md");
const QString kPeople = QStringLiteral("小说资料/人物库.md");

// A themed window with the file tree of a novel whose files go back to a
// version through the document service, as when no tab has them open.
struct HistoryWindow {
  test::StoreWorld world;
  EndpointList registry;
  SettingsService settings{&registry, nullptr};
  std::unique_ptr<QWidget> top;
  std::unique_ptr<AppThemeController> theme;
  QString root = world.novel(QStringLiteral("长夜行"));
  VersionHistoryStore versions{world.s().files};
  SidebarPanel* panel = nullptr;
  // The folder the restore is given, when not the novel's (a root that
  // went stale).
  std::optional<QString> restoreRoot;

  explicit HistoryWindow(bool dark = false, int width = 1024) {
    runTask(settings.load(world.dataFolder + QStringLiteral("/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    writeAt(at(kChapter), "第三稿：雨停了。");
    writeAt(at(kWorld), "世界观");
    writeAt(at(kPeople), "人物");
    top = std::make_unique<QWidget>();
    theme = std::make_unique<AppThemeController>(&settings);
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(top.get());
    theme->refresh();
    auto* row = new QHBoxLayout(top.get());
    row->setContentsMargins(0, 0, 0, 0);
    SidebarInputs in;
    in.projectId = QStringLiteral("p1");
    in.rootPath = root;
    in.loadDocuments = [](QString r, QString id) -> QCoro::Task<MutationResult<QList<ProjectDocument>>> {
      co_return DocumentScanner::listDocuments(r, id);
    };
    in.versions = versions;
    // No page holds these files: the version goes back as a whole-file
    // write, which in the program is the manuscript store's.
    in.versionRestoreFor = [this](const ProjectDocument& doc) {
      auto files = world.s().files;
      DocumentTextWrite write = [files](QString r, QString rel, QString text) -> QCoro::Task<VoidResult> {
        co_return co_await files->writeText(r + u'/' + rel, text);
      };
      return documentVersionRestore({}, &world.s().documents, write, restoreRoot.value_or(root), doc);
    };
    panel = new SidebarPanel(std::move(in), top.get());
    row->addWidget(panel);
    row->addStretch(1);
    top->resize(width, width == 1024 ? 700 : 900);
    top->show();
    EXPECT_TRUE(waitUntil([&] { return panel->loadCount() >= 1; }));
  }

  QString at(const QString& rel) const { return root + u'/' + rel; }

  // A version written as the store writes it, at a chosen time.
  void keep(const QString& key, const QString& id, const QString& time, const QString& text, const QString& reason) {
    const QString folder = VersionHistoryStore::versionFolder(key, root);
    writeAt(folder + u'/' + id + QStringLiteral(".md"), text.toUtf8());
    const QString listPath = folder + QStringLiteral("/metadata.json");
    Json list = parseJson(readAt(listPath)).value_or(Json::array());
    DocumentVersion v{id, key, QDateTime::fromString(time, Qt::ISODateWithMs), int(text.size()), reason};
    list.push_back(v.toJson());
    writeAt(listPath, dumpJson(list));
  }

  // The chapter's three versions, oldest written first; the full-path one
  // is what the chapter pipeline keeps.
  void keepChapterVersions() {
    keep(kChapter, QStringLiteral("v_1"), QStringLiteral("2026-03-01T14:05:09.123"), QStringLiteral("第一稿：雨夜。"),
         QStringLiteral("AI 直改前"));
    keep(at(kChapter), QStringLiteral("v_2"), QStringLiteral("2026-03-02T09:00:00.000"),
         QStringLiteral("第二稿：雨夜来客。"), QStringLiteral("commitChapter 写前快照"));
    keep(kChapter, QStringLiteral("v_3"), QStringLiteral("2026-03-03T20:30:00.456"),
         QStringLiteral("第二稿半：雨夜来客，灯火一盏一盏熄灭。"), QStringLiteral("AI 改动确认前"));
  }

  // A right click on the file's row, then the menu entry of that key.
  void menu(const QString& path, const QString& key) {
    int row = -1;
    for (int i = 0; i < panel->rows().size(); ++i) {
      if (panel->rows()[i].node->relativePath == path) row = i;
    }
    ASSERT_GE(row, 0) << path.toStdString();
    QWidget* viewport = panel->treeView()->viewport();
    const QPoint p = panel->treeView()->rowRect(row).center();
    QContextMenuEvent e(QContextMenuEvent::Mouse, p, viewport->mapToGlobal(p));
    QApplication::sendEvent(viewport, &e);
    QAction* action = nullptr;
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* m = qobject_cast<QMenu*>(w);
        if (!m || !m->isVisible()) continue;
        for (QAction* a : m->actions()) {
          if (a->objectName() == QStringLiteral("sidebar-menu-") + key) {
            action = a;
            menu = m;
          }
        }
      }
      return action != nullptr;
    }));
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    menu->close();  // as a click on the entry closes it
  }

  VersionHistoryView* openFor(const QString& path) {
    menu(path, QStringLiteral("history"));
    return waitShown<VersionHistoryView>(QStringLiteral("version-history-dialog"));
  }

  void closeDialog() {
    click(shown<QPushButton>(QStringLiteral("version-history-done")));
    waitUntil([] { return !shown<VersionHistoryView>(QStringLiteral("version-history-dialog")); });
  }
};

QStringList ids(const QList<DocumentVersion>& versions) {
  QStringList out;
  for (const DocumentVersion& v : versions) out << v.id;
  return out;
}

// Rows in the order the writer sees them, top to bottom.
QStringList rowOrder(VersionHistoryView* view) {
  QList<QWidget*> rows;
  for (QWidget* w : view->findChildren<QWidget*>()) {
    if (w->objectName().startsWith(QStringLiteral("version-row-")) && w->isVisible()) rows << w;
  }
  std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  QStringList out;
  for (QWidget* w : rows) out << w->objectName().mid(QStringLiteral("version-row-").size());
  return out;
}

}  // namespace

TEST(VersionHistoryDialogUi, ListsThisFilesVersionsNewestFirstAndPreviewsTheChosenOne) {
  HistoryWindow w;
  w.keepChapterVersions();
  // 世界观.md and 人物库.md differ only in characters the folder name cannot
  // hold: their versions share one folder.
  w.keep(kWorld, QStringLiteral("v_10"), QStringLiteral("2026-03-04T08:00:00.000"), QStringLiteral("旧世界观"),
         QStringLiteral("回滚到历史版本"));
  w.keep(kPeople, QStringLiteral("v_11"), QStringLiteral("2026-03-05T08:00:00.000"), QStringLiteral("旧人物"),
         QStringLiteral("AI 直改前"));
  ASSERT_EQ(VersionHistoryStore::versionFolder(kWorld, w.root), VersionHistoryStore::versionFolder(kPeople, w.root));

  VersionHistoryView* view = w.openFor(kChapter);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !rowOrder(view).isEmpty(); }));
  EXPECT_EQ(ids(view->versions()), (QStringList{"v_3", "v_2", "v_1"}));
  EXPECT_EQ(rowOrder(view), (QStringList{"v_3", "v_2", "v_1"}));
  EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("version-summary-v_1"))->text(), QStringLiteral("AI 直改前（7 字）"));
  const QDateTime first = QDateTime::fromString(QStringLiteral("2026-03-01T14:05:09.123"), Qt::ISODateWithMs);
  EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("version-time-v_1"))->text(),
            first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
  // The newest is shown at first; a press on another row shows that one.
  EXPECT_EQ(view->preview()->toPlainText(), QStringLiteral("第二稿半：雨夜来客，灯火一盏一盏熄灭。"));
  QWidget* second = view->findChild<QWidget*>(QStringLiteral("version-row-v_2"));
  QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  EXPECT_EQ(view->selectedId(), QStringLiteral("v_2"));
  EXPECT_EQ(view->preview()->toPlainText(), QStringLiteral("第二稿：雨夜来客。"));
  w.closeDialog();

  view = w.openFor(kWorld);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(ids(view->versions()), QStringList{"v_10"});
  w.closeDialog();

  view = w.openFor(QStringLiteral("小说资料/人物库.md"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(ids(view->versions()), QStringList{"v_11"});
  w.closeDialog();
  EXPECT_EQ(readAt(w.at(kPeople)), QByteArray("人物"));  // looking changes nothing
}

TEST(VersionHistoryDialogUi, ALongVersionNameKeepsItsRowInsideTheList) {
  HistoryWindow w;
  const QString longName = QStringLiteral("第1章.云端版本-20261218-0754.md（另一台电脑上的那一版，两边都改过）");
  w.keep(kChapter, QStringLiteral("v_7"), QStringLiteral("2026-12-17T23:54:52.916"), QStringLiteral("云端的"), longName);
  VersionHistoryView* view = w.openFor(kChapter);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !rowOrder(view).isEmpty(); }));
  auto* list = view->findChild<QScrollArea*>(QStringLiteral("version-history-list"));
  ASSERT_NE(list, nullptr);
  QApplication::processEvents();
  // Nothing lies beyond a sideways scroll, and 回到这一版 is wholly in sight.
  EXPECT_GE(list->viewport()->width(), list->widget()->width());
  auto* back = view->findChild<QPushButton*>(QStringLiteral("restore-v_7"));
  ASSERT_NE(back, nullptr);
  const QRect inList(back->mapTo(list->viewport(), QPoint(0, 0)), back->size());
  EXPECT_TRUE(list->viewport()->rect().contains(inList)) << inList.x() << "+" << inList.width();
  auto* summary = view->findChild<QLabel*>(QStringLiteral("version-summary-v_7"));
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->text().startsWith(longName));  // the whole name stays its text and tooltip
  EXPECT_TRUE(summary->toolTip().startsWith(longName));
  w.closeDialog();
}

TEST(VersionHistoryDialogUi, GoingBackFromTheTreeKeepsTheCurrentTextFirst) {
  HistoryWindow w;
  w.keepChapterVersions();
  VersionHistoryView* view = w.openFor(kChapter);
  ASSERT_NE(view, nullptr);
  click(waitShown<QPushButton>(QStringLiteral("restore-v_2")));
  ASSERT_TRUE(waitUntil([] { return !shown<VersionHistoryView>(QStringLiteral("version-history-dialog")); }));

  EXPECT_EQ(QString::fromUtf8(readAt(w.at(kChapter))), QStringLiteral("第二稿：雨夜来客。"));
  const QList<DocumentVersion> now = w.versions.list(kChapter, w.root);
  ASSERT_EQ(now.size(), 3);
  EXPECT_EQ(now.first().summary, QStringLiteral("回滚到历史版本"));
  EXPECT_EQ(w.versions.readVersion(kChapter, w.root, now.first().id), QStringLiteral("第三稿：雨停了。"));
  // The notice follows once the closed dialog's answer has come back.
  EXPECT_TRUE(waitUntil([&] { return w.panel->lastToast() == QStringLiteral("已回到那一版（当前内容也存了一版，可以再退回来）。"); }))
      << w.panel->lastToast().toStdString();

  // The version the restore kept takes the text back.
  view = w.openFor(kChapter);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->versions().first().id, now.first().id);
  click(waitShown<QPushButton>(QStringLiteral("restore-") + now.first().id));
  ASSERT_TRUE(waitUntil([] { return !shown<VersionHistoryView>(QStringLiteral("version-history-dialog")); }));
  EXPECT_EQ(QString::fromUtf8(readAt(w.at(kChapter))), QStringLiteral("第三稿：雨停了。"));
  EXPECT_EQ(w.versions.list(kChapter, w.root).size(), 4);
}

TEST(VersionHistoryDialogUi, AVersionThatCannotBeReadRestoresNothing) {
  HistoryWindow w;
  w.keepChapterVersions();
  const QString folder = VersionHistoryStore::versionFolder(kChapter, w.root);
  const QString unreadable = QStringLiteral("这一版的文件读不出来了（可能被移走或删掉了），没有还原。");
  // The file of one version was removed; that of another is a folder now.
  ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/v_1.md")));
  ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/v_3.md")));
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/v_3.md")));
  VersionHistoryView* view = w.openFor(kChapter);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->preview()->toPlainText(), unreadable);
  for (const char* id : {"v_1", "v_3"}) {
    click(waitShown<QPushButton>(QStringLiteral("restore-") + QLatin1String(id)));
    ASSERT_TRUE(waitUntil([&] { return view->message() == unreadable; })) << id;
    EXPECT_TRUE(shown<QLabel>(QStringLiteral("version-history-message")));
    EXPECT_EQ(QString::fromUtf8(readAt(w.at(kChapter))), QStringLiteral("第三稿：雨停了。"));
    EXPECT_EQ(w.versions.list(kChapter, w.root).size(), 2);  // no version of the current text either
  }
  w.closeDialog();

  // A file with no versions says so.
  view = w.openFor(kWorld);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(waitShown<QLabel>(QStringLiteral("version-history-empty"))->text(),
            QStringLiteral("还没有历史版本 —— 第一次保存之后才会有。"));
  w.closeDialog();
}

// A restore that cannot write (the file is not inside the folder it was
// given) says so and keeps no version first: the list gets no row of a
// restore that never happened.
TEST(VersionHistoryDialogUi, ARefusedRestoreAddsNoRow) {
  HistoryWindow w;
  w.keepChapterVersions();
  w.restoreRoot = QString();
  VersionHistoryView* view = w.openFor(kChapter);
  ASSERT_NE(view, nullptr);
  click(waitShown<QPushButton>(QStringLiteral("restore-v_2")));
  ASSERT_TRUE(waitUntil([&] { return !view->message().isEmpty(); }));
  EXPECT_EQ(view->message(), QStringLiteral("还原失败：这份文件现在不能还原。"));
  EXPECT_EQ(QString::fromUtf8(readAt(w.at(kChapter))), QStringLiteral("第三稿：雨停了。"));
  EXPECT_EQ(w.versions.list(kChapter, w.root).size(), 2);
  w.closeDialog();
}
