// Pictures of the tool dialogs at 1024 and 1440, light and dark, for the
// eye: <build>/screenshots/tools.

#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/theme_controller.h"
#include "tools/ui/blurb_tool_dialog.h"
#include "tools/ui/idea_tool_dialog.h"
#include "tools/ui/naming_tool_dialog.h"
#include "tools/ui/quick_tool_skill_picker.h"
#include "tools/ui/ranking_tool_dialog.h"
#include "tools_fixture.h"
#include "ui_shots.h"
#include "web_fixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace pnd;
using namespace pnd::test;

namespace {

// Drives the real tool dialogs against canned model and rankings replies and saves a picture of
// each state. The test prepares skills, memos and a local rankings server once, then repeats the
// same tour for each theme and width, rebuilding settings, window and theme on every pass. Each
// stop opens a dialog, waits for a named widget, grabs the whole window and closes the dialog. The
// width and dark fields set by setUpWindow also name the picture files, so it must run before any
// shot.
class ToolPictures : public ToolsTest {
 protected:
  // Waiting runs the event loop so pending layout and painting finish before the grab. The name
  // carries width and theme, as in naming-1024-light.png, so passes don't overwrite each other. A
  // failed save marks the test failed but lets the tour go on.
  void shoot(const QString& name) {
    QTest::qWait(80);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(screenshotFolder(QStringLiteral("tools")) + u'/' + name +
                                    QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
  }
  void open(std::function<QWidget*(AppDialog&)> builder) {
    // The coroutine takes the builder and window as parameters, because parameters are kept in its
    // frame while captures would die with the temporary lambda. It stays suspended while the
    // dialog is up, so open returns and the test can go on clicking.
    spawnGuarded([](std::function<QWidget*(AppDialog&)> b, QWidget* w) -> QCoro::Task<void> {
      co_await showAppDialogValue(std::move(b), w);
    }(std::move(builder), window.get()), QStringLiteral("picture"));
    QCoreApplication::processEvents();
  }
  void closeAll() {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* d = qobject_cast<AppDialog*>(w)) d->close();
    // Gives the event loop time to finish the closing before the next dialog opens.
    QTest::qWait(30);
  }
  void setUpWindow(bool isDark, int w) {
    dark = isDark;
    width = w;
    settings = std::make_unique<SettingsService>(&endpoints, nullptr);
    runTask(settings->load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings->setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    window = std::make_unique<QWidget>();
    theme = std::make_unique<AppThemeController>(settings.get());
    // A fixed answer keeps the machine's own colour scheme out of the pictures.
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(window.get());
    theme->refresh();
    window->resize(w, w == 1024 ? 720 : 900);
    window->show();
  }
  void tearDownWindow() {
    closeAll();
    // The theme controller holds raw pointers to the window and the settings, so it goes first and
    // the settings go last.
    theme.reset();
    window.reset();
    settings.reset();
  }

  // Declared before settings, which keeps a pointer to it, so it is destroyed after them.
  EndpointList endpoints;
  std::unique_ptr<SettingsService> settings;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<AppThemeController> theme;
  bool dark = false;
  int width = 1024;
};

// Categories hang on a platform and board pair: 都市高武 belongs to board nm of the first platform.
// The second platform has boards without gender or categories, so both shapes reach the dialog.
const char* kRankingMeta = R"({"ok":true,"data":{"sourceNote":"数据来自各站公开榜单","latestStats":{"date":"2026-03-14","snapshots":12,"entries":600},
  "platforms":[{"key":"fanqie","label":"番茄"},{"key":"qidian","label":"起点"}],
  "boards":[{"platform":"fanqie","boardKey":"nm","boardTitle":"男频新书榜","gender":"男频"},
            {"platform":"fanqie","boardKey":"nf","boardTitle":"女频新书榜","gender":"女频"},
            {"platform":"qidian","boardKey":"yp","boardTitle":"月票榜"},{"platform":"qidian","boardKey":"xs","boardTitle":"新书榜"}],
  "categories":[{"platform":"fanqie","boardKey":"nm","categoryId":"1","categoryName":"都市高武"},
                {"platform":"fanqie","boardKey":"nm","categoryId":"2","categoryName":"玄幻脑洞"},
                {"platform":"fanqie","boardKey":"nf","categoryId":"3","categoryName":"现言脑洞"},
                {"platform":"fanqie","boardKey":"nf","categoryId":"4","categoryName":"古言"}]}})";

}  // namespace

TEST_F(ToolPictures, Screenshots) {
  writeSkill(QStringLiteral("short-style"), "---\nname: 短句简介\ndescription: 只用短句，一句一个钩子\n---\n正文\n");
  writeSkill(QStringLiteral("crowd"), "---\nname: 群像写法\ndescription: 先立三个人物\n---\n正文\n");
  HttpFake rankings;
  rankings.onGet("/rankings/meta", [](const HttpRequest&, HttpResponse& res) { res.setContent(kRankingMeta, "application/json"); });
  // Stops the test here if the server can't start, since the base address below depends on it.
  ASSERT_TRUE(rankings.start());
  EnvelopeServerApi api(rankings.baseUrl());
  // The blurb dialog is later given this same path, so its memo picker reads from the file this
  // store uses.
  MemoStore memos(home.appSupport() + QStringLiteral("/memos.json"));
  memos.load();
  for (const char* text : {"主角设定\n林清寒，外门弟子，身负血仇。", "世界观\n九州分裂，宗门林立。", "伏笔：第12章的玉佩"}) {
    const auto m = memos.createMemo(memos.groups().first().id);
    memos.updateMemoText(m->id, QString::fromUtf8(text));
  }
  // Two themes by two widths make four passes of eight pictures, 32 files in all.
  for (const bool isDark : {false, true}) {
    for (const int w : {1024, 1440}) {
      setUpWindow(isDark, w);
      // One fake server serves three tools, told apart by the purpose header. Any purpose other
      // than naming or blurb gets the idea reply.
      server.setHandler([](const FakeRequest& r) {
        const QString purpose = QString::fromUtf8(r.header("x-pendraleth-purpose"));
        QString text;
        if (purpose == QLatin1String("tool_naming"))
          text = QStringLiteral("1. 林清寒｜冷冽清雅，带一点孤高\n2. 苏慕白｜温润如玉的书生气\n3. 沈砚｜砚台之意，沉静内敛\n4. 顾长歌｜豪迈洒脱，一身侠气\n5. 慕容长歌·落雪无声听风吟·月下独酌｜长名，悬停看全名");
        else if (purpose == QLatin1String("tool_blurb"))
          text = QStringLiteral("【悬念式】\n那一夜，外门弟子林清寒在后山捡到一枚会说话的玉佩。它说：三天后，宗门会死一半的人。\n"
                                "【爽点式】\n被退婚？被废修为？林清寒笑了。他等这一天，等了整整三年。\n"
                                "【群像式】\n宗主的女儿、叛出师门的剑客、一心求死的药师——他们都在找同一个人。");
        else
          text = QStringLiteral("【脑洞 1】雨夜借命\n一句话卖点：每救一个人，就要还一天寿命。\n主角设定：林清寒，急诊医生。\n\n"
                                "【脑洞 2】旧城电台\n一句话卖点：深夜电台能接通三十年前的电话。\n主角设定：苏慕白，电台主播。");
        return FakeReply::json(200, textReply(text));
      });

      open([](AppDialog& d) -> QWidget* {
        return new NamingToolDialog(namingRequestThroughRunner(), QStringLiteral("雾隐"), &d, d.box());
      });
      // The first lookup after open waits for the dialog to appear; later ones can expect their
      // widgets to be there already.
      click(waitShown<QPushButton>(QStringLiteral("naming-type-male")));
      click(shown<QPushButton>(QStringLiteral("naming-generate")));
      waitShown<QWidget>(QStringLiteral("naming-item-3"));
      shoot(QStringLiteral("naming"));
      closeAll();

      BlurbToolDeps blurb;
      blurb.projectId = QStringLiteral("p1");
      blurb.title = QStringLiteral("雾隐");
      blurb.historyPath = home.appSupport() + QStringLiteral("/quick_tools_blurb_history.json");
      blurb.memosPath = home.appSupport() + QStringLiteral("/memos.json");
      open([blurb](AppDialog& d) -> QWidget* { return new BlurbToolDialog(blurb, &d, d.box()); });
      waitShown<QWidget>(QStringLiteral("quick-tool-dialog-blurb"));
      // The builder hands the dialog to the coroutine and not to the test, so it is found again
      // among all widgets. Adding the material directly skips the pickers and shows two entries,
      // 3200 and 800 characters long.
      for (QWidget* x : QApplication::allWidgets())
        if (auto* b = dynamic_cast<BlurbToolDialog*>(x)) {
          b->addMaterial({QStringLiteral("设定/人物.md"), QString(3200, u'字')});
          b->addMaterial({QStringLiteral("备忘录：世界观"), QString(800, u'字')});
        }
      shown<QPlainTextEdit>(QStringLiteral("blurb-extra-field"))->setPlainText(QStringLiteral("主打悬疑感，结尾留个钩子"));
      click(shown<QPushButton>(QStringLiteral("blurb-generate")));
      // The reply has three styled sections, and the shot waits until results are on screen.
      waitShown<QWidget>(QStringLiteral("blurb-result-2"));
      shoot(QStringLiteral("blurb-generate"));
      click(shown<QPushButton>(QStringLiteral("blurb-tab-history")));
      shoot(QStringLiteral("blurb-history"));
      // Back to the generate tab, where the memo button is, before the picker can be opened.
      click(shown<QPushButton>(QStringLiteral("blurb-tab-generate")));
      click(shown<QPushButton>(QStringLiteral("blurb-pick-memos")));
      waitShown<QWidget>(QStringLiteral("blurb-memo-picker"));
      shoot(QStringLiteral("memo-picker"));
      closeAll();

      IdeaToolDeps idea;
      idea.historyPath = home.appSupport() + QStringLiteral("/idea_history.json");
      open([idea](AppDialog& d) -> QWidget* { return new IdeaToolDialog(idea, &d, d.box()); });
      click(waitShown<QPushButton>(QStringLiteral("idea-frequency-男频")));
      click(shown<QPushButton>(QStringLiteral("idea-generate-button")));
      waitShown<QWidget>(QStringLiteral("idea-card-2"));
      shoot(QStringLiteral("idea"));
      closeAll();

      RankingToolDeps ranking;
      // The client borrows api by reference, which works because api is declared outside the loops
      // and outlives every dialog.
      ranking.makeClient = [&api] { return std::make_unique<RankingsClient>(&api, std::nullopt); };
      open([ranking](AppDialog& d) -> QWidget* { return new RankingToolDialog(ranking, &d, d.box()); });
      waitShown<QWidget>(QStringLiteral("ranking-index-directory"));
      shoot(QStringLiteral("ranking"));
      closeAll();
      RankingToolDeps none;
      // With a null api the dialog must reach its error state, which is the picture wanted here.
      none.makeClient = [] { return std::make_unique<RankingsClient>(nullptr, std::nullopt); };
      open([none](AppDialog& d) -> QWidget* { return new RankingToolDialog(none, &d, d.box()); });
      waitShown<QWidget>(QStringLiteral("ranking-index-error"));
      shoot(QStringLiteral("ranking-no-server"));
      closeAll();

      // The picker is awaited through its own function and not a builder, so it needs its own
      // coroutine in place of open.
      spawnGuarded([](QWidget* w) -> QCoro::Task<void> {
        co_await showQuickToolSkillPickerDialog(w, QStringLiteral("crowd"), QuickTool::blurb);
      }(window.get()), QStringLiteral("picture"));
      waitShown<QWidget>(QStringLiteral("quick-tool-skill-picker"));
      shoot(QStringLiteral("skill-picker"));
      // Starts with closeAll, so the picker needs no separate close.
      tearDownWindow();
    }
  }
}
