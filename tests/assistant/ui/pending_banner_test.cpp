// The banner over the versions waiting in a novel: each counted by where it
// came from, and a long list cut to its first chapters.
#include "assistant/ui/assistant_panel.h"
#include "panel_rig.h"
#include "qt_wait.h"
#include "ui_shots.h"
#include "shell/ui/theme_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QFileInfo>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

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

// The panel at the widths a laptop screen gives it (its strip at 1024, its
// compact width beside the file tree at 1366): the round jump buttons never
// lie over the last answer's own badge and actions. Pictures in both
// themes, each after a live switch.
namespace {

QRect inPanel(const QWidget* w, const QWidget* panel) { return QRect(w->mapTo(panel, QPoint(0, 0)), w->size()); }

void fillLaptopThread(PanelRig& rig, int count) {
  for (int i = 0; i < count; ++i) {
    ThreadMessage m = i % 2 == 0 ? ThreadMessage::user(QStringLiteral("第%1条指令：把这一段改得紧一些。").arg(i)) : ThreadMessage{};
    if (i % 2 == 1) m.content = QStringLiteral("## 第%1章\n\n雨夜里，他推开那扇门，**灯还亮着**。\n\n- 伏笔：玉佩").arg(i);
    if (i % 2 == 1) m.contextTokens = 12000;
    rig.thread().messages << m;
  }
  rig.panel->session().notifyChanged();
  rig.settle();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

TEST(AssistantOnALaptop, TheJumpButtonsNeverLieOverTheLastAnswersControls) {
  for (const bool dark : {false, true}) {
    for (const int width : {476, 422}) {
      SCOPED_TRACE(testing::Message() << width << (dark ? " dark" : " light"));
      PanelRig rig;
      AppThemeController theme(nullptr);
      theme.setSystemDarkProvider([&dark] { return !dark; });
      theme.setTarget(&rig.host);
      theme.refresh();
      rig.host.resize(width, 768 - 52);
      fillLaptopThread(rig, 12);
      // A live switch to the theme pictured.
      theme.setSystemDarkProvider([&dark] { return dark; });
      theme.refresh();
      QCoreApplication::processEvents();
      // The writer scrolls up and back down to the end by hand: the buttons
      // show.
      rig.panel->scroller()->stopFollowing();
      auto* jumps = rig.find<QWidget>("ai-transcript-jumps");
      ASSERT_TRUE(jumps);
      ASSERT_TRUE(waitUntil([&] { return jumps->isVisible(); }));
      QScrollBar* bar = rig.panel->messageArea()->verticalScrollBar();
      for (int i = 0; i < 3; ++i) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
      }
      ASSERT_TRUE(jumps->isVisible());
      auto* last = rig.find<QWidget>("ai-message-11");
      ASSERT_TRUE(last);
      auto* tag = last->findChild<QWidget*>(QStringLiteral("ai-generated-tag"));
      auto* save = last->findChild<QAbstractButton*>(QStringLiteral("ai-action-单独保存为文档"));
      ASSERT_TRUE(tag && save);
      const QRect buttons = inPanel(jumps, rig.panel);
      EXPECT_FALSE(buttons.intersects(inPanel(tag, rig.panel)));
      EXPECT_FALSE(buttons.intersects(inPanel(save, rig.panel)));
      // Both still in sight above the composer.
      EXPECT_TRUE(liesInside(save, rig.panel->messageArea()->viewport()));
      EXPECT_TRUE(rig.host.grab().save(screenshotFolder(QStringLiteral("laptop")) +
                                       QStringLiteral("/assistant-jumps-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
    }
  }
}
