// Pictures of the panel for the lead to look at (build/screenshots/, never
// committed): the welcome view, a conversation in the middle of a turn with
// its tool timeline, and the composer holding a long text; at the two
// window widths, light and dark.
#include "ui_shots.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "panel_rig.h"
#include "themed_panel_window.h"
#include "shell/ui/theme_controller.h"

#include <QDir>
#include <QHBoxLayout>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScopeGuard>
#include <QTextBrowser>

using namespace pnd;
using namespace pnd::test;

namespace {

void midTurn(AssistantThread& thread) {
  thread.messages << ThreadMessage::user(QStringLiteral("把第一章的开头改得更紧张一些，雨夜那段节奏太慢。"));
  ThreadMessage earlier;
  earlier.content = QStringLiteral("## 第一章 雨夜\n\n好的，我先读了**第一章**，开头有三处可以收紧：\n\n1. 删掉天气的重复描写\n2. 让敲门声提前\n3. 结尾留一个钩子");
  earlier.contextTokens = 12345;
  thread.messages << earlier;
  thread.messages << ThreadMessage::user(QStringLiteral("按你说的改吧，改完让我确认。"));
  ThreadMessage live;
  live.pending = true;
  live.working = true;
  live.processContent = QStringLiteral("先读第一章，再找雨夜那一段……");
  auto step = [](const char* kind, const QString& text, std::optional<QString> tool = std::nullopt) {
    TimelineStep s;
    s.kind = QString::fromLatin1(kind);
    s.text = text;
    s.toolName = tool;
    return s;
  };
  live.toolSteps << step("tool", QStringLiteral("读取 章节内容/第1章.md"), QStringLiteral("file_read"))
                 << step("tool", QStringLiteral("搜索「雨夜」"), QStringLiteral("file_search"))
                 << step("error", QStringLiteral("第2章.md 不存在"))
                 << step("running", QStringLiteral("修改 章节内容/第1章.md"), QStringLiteral("file_edit"))
                 << step("stream", QStringLiteral("雨点砸在青石板上，门外忽然传来三声急促的敲门声——"));
  live.toolSteps[3].startedAt = MicroTime::now() - std::chrono::seconds(4);
  thread.messages << live;
  thread.running = true;
  thread.statistics.rounds = 2;
  thread.statistics.modelCalls = 5;
}

// The reply of a finished agent turn, as the runtime leaves its timeline:
// the last call's text both as a thinking step and as the final step.
void afterTurn(AssistantThread& thread, const QString& answer) {
  thread.running = false;
  ThreadMessage& live = thread.messages.last();
  live.pending = false;
  live.working = false;
  live.toolSteps.removeLast();
  live.toolSteps[3].kind = QStringLiteral("tool");
  live.toolSteps[3].startedAt.reset();
  TimelineStep thinking;
  thinking.kind = QStringLiteral("thinking");
  thinking.text = answer;
  TimelineStep final;
  final.kind = QStringLiteral("final");
  final.text = answer;
  live.toolSteps << thinking << final;
  live.content = answer;
}

// Every shown label and button of the panel lies inside it, and a label
// that does not wrap shows its whole text.
void expectWholeInside(QWidget* panel) {
  const QRect frame(panel->mapTo(panel->window(), QPoint(0, 0)), panel->size());
  for (QWidget* w : panel->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(panel->window()) || (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w))) continue;
    bool scrolled = false;
    for (QWidget* p = w->parentWidget(); p && p != panel; p = p->parentWidget())
      scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(p);
    if (scrolled) continue;  // a list's rows may lie beyond its visible part
    const QRect r(w->mapTo(panel->window(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(frame.contains(r)) << w->objectName().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && l->objectName() != QLatin1String("ai-live-metrics")) {
      EXPECT_GE(l->width(), l->sizeHint().width()) << l->objectName().toStdString();
    }
  }
}

}  // namespace

TEST(AssistantPanelScreens, Pictures) {
  const QString dir = pnd::test::testBuildFolder() + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      SCOPED_TRACE(width);
      PanelRig rig;
      pnd::test::ThemedPanelWindow themed(rig, dark ? ThemeMode::dark : ThemeMode::light,
                                          QSize(width, width == 1024 ? 700 : 900), width == 1024 ? 420 : 560);
      QWidget& window = themed.window;
      window.show();
      const QString suffix = QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light");
      auto shoot = [&](const QString& name) {
        rig.settle();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/panel-") + name + suffix));
        expectWholeInside(rig.panel);
      };
      shoot(QStringLiteral("welcome"));
      midTurn(rig.thread());
      rig.panel->session().notifyChanged();
      rig.panel->session().thread().choices.webSearch = true;
      shoot(QStringLiteral("conversation"));
      const QString answer = QStringLiteral("改好了：删掉了重复的天气描写，敲门声提前到第二段，结尾留了钩子。改动在等你对照确认。");
      afterTurn(rig.thread(), answer);
      rig.panel->session().notifyChanged();
      shoot(QStringLiteral("after-turn"));
      int told = 0;
      for (QLabel* l : rig.panel->findChildren<QLabel*>()) told += l->isVisibleTo(&window) && l->text().contains(answer);
      for (QTextBrowser* b : rig.panel->findChildren<QTextBrowser*>())
        told += b->isVisibleTo(&window) && b->toPlainText().contains(answer);
      EXPECT_EQ(told, 1);
      rig.thread().running = true;
      QString longText;
      while (longText.size() < 26000) longText += QStringLiteral("雨夜里，他推开那扇门。");
      rig.composer()->setText(longText);
      rig.thread().running = false;
      shoot(QStringLiteral("composer"));
      rig.composer()->setText(longText + QString(25000, u'字'));
      shoot(QStringLiteral("composer-over"));
    }
  }
}

// A fresh start with no model at all, as the recommended chat-first new
// novel begins: the first turn answers where to add a model, in a plain
// reply, neither saying it fell back to another way of writing nor failing
// in red; pictured at both laptop widths, light and dark, after a live
// switch.
TEST(AssistantPanelScreens, WithNoModelTheFirstTurnSaysOnlyWhereToAddOne) {
  const QString dir = pnd::test::screenshotFolder(QStringLiteral("no-model"));
  PanelRigOptions options;
  options.noModel = true;
  PanelRig rig(options);
  pnd::test::ThemedPanelWindow themed(rig, ThemeMode::light, QSize(1024, 768));
  QWidget& window = themed.window;
  SettingsService& settings = themed.settings;
  window.show();
  rig.typeAndEnter(QStringLiteral("我们从零开始写一本新小说吧。"));
  ASSERT_TRUE(waitUntil([&] { return !rig.thread().running && rig.thread().messages.size() >= 2; }));
  rig.settle();
  const QString guidance = NoModelClient::noModelMessage();
  EXPECT_EQ(rig.thread().messages.last().content, guidance);
  for (const auto& [mode, name] : {std::pair{ThemeMode::dark, "dark"}, std::pair{ThemeMode::light, "light"}}) {
    settings.setThemeMode(mode);
    for (const int width : {1024, 1366}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(width));
      rig.panel->setFixedWidth(width == 1024 ? 380 : 460);
      window.resize(width, 768);
      rig.settle();
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
      QString shown;
      for (QWidget* w : rig.panel->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window)) continue;
        EXPECT_NE(w->objectName(), QStringLiteral("ai-message-bubble-error"));
        EXPECT_NE(w->objectName(), QStringLiteral("ai-reply-failure"));
        if (auto* l = qobject_cast<QLabel*>(w)) shown += l->text() + u'\n';
        if (auto* b = qobject_cast<QTextBrowser*>(w)) shown += b->toPlainText() + u'\n';
      }
      EXPECT_TRUE(shown.contains(guidance)) << shown.toStdString();
      EXPECT_FALSE(shown.contains(QStringLiteral("确定性"))) << shown.toStdString();
      EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/no-model-%1-%2.png").arg(width).arg(name)));
    }
  }
}
