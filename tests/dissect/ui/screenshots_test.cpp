// Pictures of 小说拆解 and 风格蒸馏 at 1024 and 1440, light and dark, for
// the eye: <build>/screenshots/dissect.

#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "dissect/ui/book_dissect_dialog.h"
#include "dissect/ui/style_distill_dialog.h"
#include "dissect_fixture.h"
#include "novel_sites_fake.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/theme_controller.h"
#include "ui_shots.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace pnd;
using namespace pnd::test;

namespace {

// Renders both dialogs inside a real window and saves each stage as a PNG. One test loops over two
// themes and two widths: setUpWindow builds settings, window and theme anew, open puts a dialog in
// the window, its tasks are run to the end, and shoot grabs the result. shoot takes the file
// name's suffix from dark and width, so setUpWindow has to run first. The assertions cover opening
// and saving, not what the pictures look like.
class DissectPictures : public ToolsTest {
 protected:
  void shoot(const QString& name) {
    // Turning the event loop for a moment lets pending layout and paint work happen before the
    // grab.
    QTest::qWait(80);
    QCoreApplication::processEvents();
    // The theme and width end the name, as in dissect-hint-1024-light.png, so the four rounds do
    // not overwrite each other.
    EXPECT_TRUE(window->grab().save(screenshotFolder(QStringLiteral("dissect")) + u'/' + name +
                                    QStringLiteral("-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
  }
  template <typename T>
  T* open(std::function<T*(AppDialog&)> make) {
    // Filled in by the builder through a reference, so the builder has to run before this function
    // returns. If it has not, the caller gets nullptr and its ASSERT_NE stops the test.
    T* made = nullptr;
    // The lambda is a coroutine without captures: builder and window are parameters, which are
    // kept in the coroutine frame. Captures would die with the temporary lambda while the task is
    // still suspended.
    spawnGuarded([](std::function<QWidget*(AppDialog&)> b, QWidget* w) -> QCoro::Task<void> {
      co_await showAppDialogValue(std::move(b), w);
    }([&made, make](AppDialog& d) -> QWidget* { return made = make(d); }, window.get()), QStringLiteral("picture"));
    QCoreApplication::processEvents();
    return made;
  }
  void closeAll() {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* d = qobject_cast<AppDialog*>(w)) d->close();
    // Gives the events that closing has queued a chance to run while the window still exists.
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
    // A fixed answer keeps the desktop's own dark setting out of the pictures.
    theme->setSystemDarkProvider([] { return false; });
    theme->setTarget(window.get());
    theme->refresh();
    window->resize(w, w == 1024 ? 720 : 900);
    window->show();
  }
  void tearDownWindow() {
    closeAll();
    // The theme controller was given raw pointers to the window and the settings, so it goes
    // first. The members are declared so that plain destruction follows the same order.
    theme.reset();
    window.reset();
    settings.reset();
  }

  // Declared before settings, which receives its address, so it outlives it.
  EndpointList endpoints;
  std::unique_ptr<SettingsService> settings;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<AppThemeController> theme;
  bool dark = false;
  int width = 1024;
  NovelSitesFake sites;
};

TEST_F(DissectPictures, Pictures) {
  QString book = QStringLiteral("书名：雾隐山河\n");
  const QStringList titles{QStringLiteral("序章 雾起"), QStringLiteral("第一章 外门弟子林清寒"), QStringLiteral("第二章 血仇"),
                           QStringLiteral("第三章 玉佩的来历，与一段很长很长的章节标题用来看看两行以内能否放下"),
                           QStringLiteral("第四章 夜探藏经阁"), QStringLiteral("第五章 初入内门"), QStringLiteral("第六章 比试"),
                           QStringLiteral("第七章 山门之外"), QStringLiteral("第八章 归途")};
  // Each title stands on its own line above a body of 900 characters, giving the upload nine
  // headed sections to split.
  for (const QString& t : titles) book += t + QStringLiteral("\n") + QString(900, u'山') + QStringLiteral("\n");
  const QString txt = home.writeFile(QStringLiteral("雾隐山河.txt"), book.toUtf8());
  const QString sample = home.writeFile(QStringLiteral("范文.txt"), QString(3000, u'风').toUtf8());
  // One handler serves both dialogs in every round. A first message that mentions 文体分析师 is the
  // distill request and gets JSON; other requests get the Markdown outline.
  server.setHandler([](const FakeRequest& r) {
    if (r.json()["messages"][0]["content"].get<std::string>().find("文体分析师") != std::string::npos)
      return FakeReply::json(200, textReply(QStringLiteral(
                                       "{\"description\":\"冷峻克制的短句风\",\"sentencePatterns\":[\"多用四到八字短句\"],"
                                       "\"taboos\":[\"不写大段环境描写\"],\"rhythm\":{\"avgSentenceLength\":12}}")));
    return FakeReply::json(200, textReply(QStringLiteral("## 第 1 章 · 序章 雾起\n- 一句话：雾起时林清寒下山。\n- 细纲：他在山门外遇到旧识。\n\n## 世界观\n## 世界背景\n九州分裂，宗门林立。")));
  });
  int round = 0;
  for (const bool isDark : {false, true}) {
    for (const int w : {1024, 1440}) {
      setUpWindow(isDark, w);
      // The skill store outlives the rounds, so the number keeps the saved names apart: 冷锋1 to
      // 冷锋4.
      const QString tag = QString::number(++round);
      // 小说拆解: hint, chapters, outline.
      BookDissectDeps deps;
      deps.title = QStringLiteral("我的书");
      // Stands in for the file dialog, which would block the test, and returns the prepared path.
      deps.pickTxt = [txt](QWidget*) { return std::optional<QString>(txt); };
      auto* d = open<BookDissectDialog>([deps](AppDialog& a) { return new BookDissectDialog(deps, &a, a.box()); });
      ASSERT_NE(d, nullptr);
      // No sources were set in these deps, unlike the later online run, so the picture shows what
      // a search leaves behind in that case.
      d->findChild<QLineEdit*>(QStringLiteral("dissect-keyword"))->setText(QStringLiteral("斗破苍穹"));
      runTask(d->search());
      shoot(QStringLiteral("dissect-hint"));
      runTask(d->uploadTxt());
      QCoreApplication::processEvents();
      // Row 2 stays unticked, so the picture holds both row states.
      for (int i : {0, 1, 3}) {
        QWidget* row = d->findChild<QWidget*>(QStringLiteral("dissect-chapter-%1").arg(i));
        QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, {20, 20});
        QTest::mouseRelease(row, Qt::LeftButton, Qt::NoModifier, {20, 20});
      }
      shoot(QStringLiteral("dissect-chapters"));
      runTask(d->startDissection());
      shoot(QStringLiteral("dissect-outline"));
      closeAll();
      // 小说拆解 against the two sites (loopback): the results.
      BookDissectDeps online;
      online.sources = sites.options();
      auto* o = open<BookDissectDialog>([online](AppDialog& a) { return new BookDissectDialog(online, &a, a.box()); });
      ASSERT_NE(o, nullptr);
      o->findChild<QLineEdit*>(QStringLiteral("dissect-keyword"))->setText(QStringLiteral("斗破苍穹"));
      {
        // While the search runs: the ring on 搜索 (taken before the answer
        // is in, so without the wait of shoot()).
        auto searching = o->search();
        EXPECT_TRUE(window->grab().save(screenshotFolder(QStringLiteral("dissect")) +
                                        QStringLiteral("/dissect-searching-%1-%2.png").arg(width).arg(dark ? "dark" : "light")));
        // The task has to end before the results are shot and the dialog is closed.
        runTask(std::move(searching));
      }
      shoot(QStringLiteral("dissect-results"));
      closeAll();
      // 风格蒸馏: the file page with a result, then the online page.
      StyleDistillDeps sd;
      sd.skills = store.get();
      sd.sources = sites.options();
      sd.pickFile = [sample](QWidget*) { return std::optional<QString>(sample); };
      auto* s = open<StyleDistillDialog>([sd](AppDialog& a) { return new StyleDistillDialog(sd, &a, a.box()); });
      ASSERT_NE(s, nullptr);
      shoot(QStringLiteral("distill-empty"));
      runTask(s->chooseFile());
      s->findChild<QLineEdit*>(QStringLiteral("style-distill-name"))->setText(QStringLiteral("冷锋") + tag);
      runTask(s->run());
      shoot(QStringLiteral("distill-result"));
      s->openOnline();
      s->findChild<QLineEdit*>(QStringLiteral("style-distill-online-keyword"))->setText(QStringLiteral("斗破苍穹"));
      runTask(s->search());
      shoot(QStringLiteral("distill-online"));
      runTask(s->openHit(0));
      click(s->findChild<QPushButton*>(QStringLiteral("style-distill-online-select-all")));
      shoot(QStringLiteral("distill-online-chapters"));
      // Also closes the distill dialog, so no closeAll is needed before it.
      tearDownWindow();
    }
  }
}

}  // namespace
