// Pictures of the panel for the lead to look at (build/screenshots/, never
// committed): the welcome view, a conversation in the middle of a turn with
// its tool timeline, and the composer holding a long text; at the two
// window widths, light and dark.
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "panel_rig.h"
#include "shell/ui/theme_controller.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>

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

}  // namespace

TEST(AssistantPanelScreens, Pictures) {
  const QString dir = qEnvironmentVariable("PND_BUILD_DIR", ".") + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  for (const bool dark : {false, true}) {
    for (const int width : {1024, 1440}) {
      SCOPED_TRACE(width);
      PanelRig rig;
      EndpointList registry;
      SettingsService settings(&registry, nullptr);
      runTask(settings.load(rig.world.home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
      settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
      QWidget window;
      AppThemeController theme(&settings);
      theme.setSystemDarkProvider([] { return false; });
      theme.setTarget(&window);
      theme.refresh();
      auto* row = new QHBoxLayout(&window);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(0);
      auto* page = new QLabel(QStringLiteral("（章节编辑区）"), &window);
      page->setAlignment(Qt::AlignCenter);
      row->addWidget(page, 1);
      rig.panel->setParent(&window);
      rig.panel->setFixedWidth(width == 1024 ? 420 : 560);
      row->addWidget(rig.panel);
      window.resize(width, width == 1024 ? 700 : 900);
      window.show();
      const QString suffix = QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light");
      auto shoot = [&](const QString& name) {
        rig.settle();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/panel-") + name + suffix));
      };
      shoot(QStringLiteral("welcome"));
      midTurn(rig.thread());
      rig.panel->session().notifyChanged();
      rig.panel->session().thread().choices.webSearch = true;
      shoot(QStringLiteral("conversation"));
      QString longText;
      while (longText.size() < 26000) longText += QStringLiteral("雨夜里，他推开那扇门。");
      rig.composer()->setText(longText);
      rig.thread().running = false;
      shoot(QStringLiteral("composer"));
      rig.composer()->setText(longText + QString(25000, u'字'));
      shoot(QStringLiteral("composer-over"));
      rig.panel->setParent(&rig.host);  // the rig deletes it
    }
  }
}
