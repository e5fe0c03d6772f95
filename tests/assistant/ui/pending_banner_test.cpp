// The banner over the versions waiting in a novel: each counted by where it
// came from, and a long list cut to its first chapters.
#include "assistant/ui/assistant_panel.h"
#include "panel_rig.h"
#include "qt_wait.h"

#include <QApplication>
#include <QFileInfo>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace pnd;

namespace {

PendingEdit waitingVersion(const QString& name, bool fromSync) {
  PendingEdit e;
  e.relativePath = QStringLiteral("章节内容/") + name;
  if (fromSync) e.origin = QString::fromUtf16(kSyncEditOrigin);
  return e;
}

}  // namespace

TEST(PendingBanner, SaysWhoWroteEachVersionAndCutsALongList) {
  struct Case {
    const char* name;
    QList<PendingEdit> edits;
    QString line;
  };
  QList<PendingEdit> many;
  for (int i = 1; i <= 12; ++i) many << waitingVersion(QStringLiteral("第%1章.md").arg(i), true);
  const QList<Case> cases{
      {"one AI edit", {waitingVersion(QStringLiteral("第1章.md"), false)},
       QStringLiteral("AI 写了 1 份改动，等你打开对照确认：第1章.md")},
      {"one arriving chapter", {waitingVersion(QStringLiteral("第4章.md"), true)},
       QStringLiteral("云同步带来了 1 章新版本，等你打开对照确认：第4章.md")},
      {"both on one chapter",
       {waitingVersion(QStringLiteral("第1章.md"), false), waitingVersion(QStringLiteral("第1章.md"), true)},
       QStringLiteral("AI 写了 1 份改动，云同步带来了 1 章新版本，等你打开对照确认：第1章.md")},
      {"twelve arriving chapters", many,
       QStringLiteral("云同步带来了 12 章新版本，等你打开对照确认：第1章.md、第2章.md、第3章.md 等 12 章")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pendingBannerText(c.edits).toStdString(), c.line.toStdString());
  }
}

// A file the agent wrote waits for review before it is on disk: "去看" opens
// that review (never the notice that the document is missing), and taking
// it writes the file and says so, without a kept earlier text that never
// was.
TEST(PendingBanner, GoToANewFileOpensItsReviewAndTakingItKeepsNoVersion) {
  QStringList opened;
  AssistantPanelHooks hooks;
  hooks.openProjectDocument = [&opened](QString path) { opened << path; };
  test::PanelRig rig({true, true, hooks});
  const QString rel = QStringLiteral("小说资料/配角设定.md");
  ASSERT_TRUE(test::runTask(rig.world.s().pendingEdits.add(rig.novel, rel, QString(), QStringLiteral("# 配角\n林素：药铺掌柜。\n")))
                  .isSuccess());
  rig.settle();
  ASSERT_TRUE(rig.find<QWidget>("ai-pending-edit-banner")->isVisible());
  rig.click("ai-open-pending-edit");
  ASSERT_TRUE(test::waitUntil([] { return PendingEditReviewDialog::openCount() == 1; }));
  EXPECT_TRUE(opened.isEmpty());
  PendingEditReviewDialog* dialog = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<PendingEditReviewDialog*>(w)) dialog = d;
  if (!dialog) dialog = rig.host.findChild<PendingEditReviewDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->afterField()->toPlainText().contains(QStringLiteral("药铺掌柜")));
  dialog->findChild<QPushButton*>(QStringLiteral("pending-ai-apply"))->click();
  const QString file = rig.novel + u'/' + rel;
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(file).isFile(); }));
  ASSERT_TRUE(test::waitUntil([&] { return rig.toasts.contains(QStringLiteral("已把「配角设定.md」写进项目。")); }));
  for (const QString& t : rig.toasts) EXPECT_FALSE(t.contains(QStringLiteral("替换前的内容"))) << t.toStdString();
  rig.settle();
  EXPECT_FALSE(rig.find<QWidget>("ai-pending-edit-banner")->isVisible());
}
