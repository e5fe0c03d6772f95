// The draft preview bar's texts, buttons and running line.
#include "assistant/ui/lists/draft_preview_bar.h"
#include "assistant/ui/lists/list_widgets.h"
#include "lists_rig.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>

using namespace pnd;
using namespace pnd::test;

namespace {

// Drives one bar through draft and run updates, then through clicks, and reads the result from
// child widgets found by object name. setDraft decides the title, the content and whether the
// reasoning section shows, while setRun decides the running line. The bar is reused across the
// steps, so the order matters: the content stays expanded after the view click, and the later
// draft with reasoning relies on that. The two callbacks write into locals checked at the end.
PreviewDraft worldDraft(QString reasoning = {}) {
  return {QStringLiteral("世界观"), QStringLiteral("# 世界观\n\n九州分为三域。"), std::move(reasoning),
          QStringLiteral("小说资料/世界观.md")};
}

}  // namespace

TEST(DraftPreviewBar, TextsButtonsAndTheRunningLine) {
  ThemedWindow window;
  QList<bool> finished;
  int histories = 0;
  auto* bar = new DraftPreviewBar([&finished](bool a) { finished << a; }, [&histories] { ++histories; }, window.top.get());
  window.column->addWidget(bar);
  window.column->addStretch(1);
  bar->setDraft(worldDraft());
  bar->setRun(DraftRunView{true, {}});
  QCoreApplication::processEvents();
  auto at = [&](const QString& key) { return named(key, bar); };
  EXPECT_EQ(static_cast<ElidedLabel*>(at(QStringLiteral("draft-title")))->fullText(),
            QStringLiteral("AI 写好了《世界观》草稿　→　将保存到 小说资料/世界观.md"));
  auto* running = named<QLabel>(QStringLiteral("draft-running"), bar);
  EXPECT_EQ(running->text(), QStringLiteral("AI 正在思考…"));
  bar->setRun(DraftRunView{true, {QStringLiteral("读取设定"), QStringLiteral("整理三域的规则")}});
  // The line names the last step of the list: of the two given here, the second one shows.
  EXPECT_EQ(running->text(), QStringLiteral("AI 正在做什么：整理三域的规则"));
  bar->setRun(DraftRunView{false, {QStringLiteral("完成")}});
  // A finished run hides the line even though its list still holds a step.
  EXPECT_FALSE(running->isVisibleTo(bar));

  // Collapsed at first; a draft without reasoning shows no reasoning section.
  EXPECT_FALSE(at(QStringLiteral("draft-content"))->isVisibleTo(bar));
  clickOn(at(QStringLiteral("draft-view")));
  EXPECT_EQ(named<QPushButton>(QStringLiteral("draft-view"), bar)->text(), QStringLiteral("收起草稿"));
  EXPECT_TRUE(at(QStringLiteral("draft-content"))->isVisibleTo(bar));
  EXPECT_EQ(named<QTextBrowser>(QStringLiteral("draft-content"), bar)->toPlainText(), worldDraft().content);
  EXPECT_FALSE(at(QStringLiteral("world-rules-thinking"))->isVisibleTo(bar));
  bar->setDraft(worldDraft(QStringLiteral("先定三域，再定规则。")));
  // The new draft brings the section up at once in the expanded bar, with the reasoning text
  // itself still folded.
  EXPECT_TRUE(at(QStringLiteral("world-rules-thinking"))->isVisibleTo(bar));
  EXPECT_FALSE(at(QStringLiteral("world-rules-thinking-text"))->isVisibleTo(bar));
  clickOn(at(QStringLiteral("world-rules-thinking-toggle")));
  EXPECT_TRUE(at(QStringLiteral("world-rules-thinking-text"))->isVisibleTo(bar));

  clickOn(at(QStringLiteral("draft-history")));
  clickOn(at(QStringLiteral("draft-cancel")));
  clickOn(at(QStringLiteral("draft-adopt")));
  EXPECT_EQ(histories, 1);
  // Cancel reports false and adopt true, in click order; the history click goes to its own
  // callback and adds no entry here.
  EXPECT_EQ(finished, (QList<bool>{false, true}));

  // Without a history action the button is there but disabled.
  auto* plain = new DraftPreviewBar([](bool) {}, {}, window.top.get());
  // Both bars use the same object names, so the lookup must start at the second bar.
  EXPECT_FALSE(named<QPushButton>(QStringLiteral("draft-history"), plain)->isEnabled());
  EXPECT_FALSE(named<QPushButton>(QStringLiteral("draft-history"), plain)->toolTip().isEmpty());
  window.column->addWidget(plain);
  plain->setDraft(worldDraft());
  window.shoot(QStringLiteral("lists-draft-preview-bar"));
}
