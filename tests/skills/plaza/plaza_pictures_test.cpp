// Pictures of the library page at 1024 and 1440 wide, light and dark, and
// after a live switch of the theme: the unconfigured page, the browse list,
// the detail, the form, the submissions and the phone dialog.
#include "plaza_rig.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>

using namespace pnd;
using namespace pnd::test;

namespace {

// Walks the library page through its main states and saves a picture of each, eight per round over
// two themes and two widths, 32 in all. The fixture is used here as a plain object: the empty
// TestBody makes it concrete, and begin and end open up the protected SetUp and TearDown. Each rig
// goes through begin, the fake's answers, signIn, window, open and end in that order. One rig per
// round has no server, the other a filled library.
struct PlazaShots : PlazaRig {
  void TestBody() override {}
  void begin() { SetUp(); }
  void end() { TearDown(); }
};

// The id doubles as the slug. The entry carries the detail's fields as well, so the same object
// can answer both the list and the detail request.
Json shotEntry(const std::string& id, const std::string& name, const std::string& summary, int useful, bool downloaded) {
  Json e = plazaEntry(id, id, name);
  e["summary"] = summary;
  e["contributor"] = "青柠";
  e["tags"] = Json::array({"写作", "仙侠"});
  e["downloads"] = 128;
  e["usefulCount"] = useful;
  e["notUsefulCount"] = 2;
  e["sizeBytes"] = 18432;
  e["downloaded"] = downloaded;
  e["fileCount"] = 3;
  e["updatedAt"] = "2026-03-07T10:00:00Z";
  e["version"] = 2;
  return e;
}

// The result looks like "-1024-dark" and keeps the pictures of the four rounds apart.
QString suffix(int width, bool dark) { return QStringLiteral("-%1-%2").arg(width).arg(dark ? QStringLiteral("dark") : QStringLiteral("light")); }

TEST(SkillPlazaShots, PicturesOfTheLibrary) {
  for (const bool dark : {false, true})
    for (const int width : {1024, 1440}) {
      const QString tail = suffix(width, dark);
      {
        // This rig lives in a block of its own, so it is destroyed before the second one is built.
        PlazaShots rig;
        rig.begin();
        rig.signIn(false);
        rig.window(dark, width);
        rig.open();
        EXPECT_TRUE(rig.shoot(QStringLiteral("unconfigured") + tail));
        click(rig.key<QAbstractButton>(QStringLiteral("plaza-tab-upload")));
        EXPECT_TRUE(rig.shoot(QStringLiteral("unconfigured-upload") + tail));
        rig.end();
      }
      PlazaShots rig;
      rig.begin();
      const Json items = Json::array({shotEntry("e1", "长篇大纲助手", "按三幕结构拆出分卷大纲，再细化到每章的冲突与钩子，适合动笔前理清主线。", 9, true),
                                      shotEntry("e2", "仙侠设定顾问", "境界、宗门、法宝一套成体系的设定检查，写到哪里都不崩。", 3, false),
                                      shotEntry("e3", "对话润色", "把生硬的对白改得有来有回，保留人物口吻。", 12, false)});
      // Three entries out of a total of 45 leave 42 to load, so the picture includes the button
      // for loading more.
      rig.fake.setLibrary("GET /skills/plaza", plazaPage(items, 45));
      rig.fake.setLibrary("GET /skills/plaza/:id", items[0]);
      Json approved = shotEntry("sub-1", "对话润色", "把生硬的对白改得有来有回。", 12, false);
      approved["status"] = "approved";
      Json pending = shotEntry("sub-2", "章节钩子", "每章结尾留一个钩子。", 0, false);
      pending["status"] = "pending";
      Json rejected = shotEntry("sub-3", "起名大全", "人名地名功法名。", 0, false);
      rejected["status"] = "rejected";
      rejected["reviewNote"] = "简介太短，说说它在什么时候用。";
      // One submission per review state, and a review note on the rejected one alone, so that a
      // single picture shows them all.
      rig.fake.setLibrary("GET /skills/plaza/mine", Json{{"items", Json::array({approved, pending, rejected})}});
      // The folder's name is what the form's skill list is searched for below.
      rig.putSkill(QStringLiteral("写作助手"), "---\nname: 写作助手\ndescription: 帮忙\n---\n正文\n");
      rig.signIn();
      rig.window(dark, width);
      rig.open();
      EXPECT_TRUE(rig.shoot(QStringLiteral("browse") + tail));
      QTest::mouseClick(rig.key(QStringLiteral("plaza-card-e1"), QStringLiteral("plaza-browse-browse")), Qt::LeftButton);
      // A fixed pause for the detail to load and settle; nothing is asserted about its content
      // here.
      waitUntil([] { return false; }, 300);
      EXPECT_TRUE(rig.shoot(QStringLiteral("detail") + tail));

      click(rig.key<QAbstractButton>(QStringLiteral("plaza-tab-upload")));
      waitUntil([] { return false; }, 50);
      auto* combo = rig.key<QComboBox>(QStringLiteral("plaza-upload-skill"));
      if (combo) {
        const int at = combo->findData(QStringLiteral("写作助手"));
        combo->setCurrentIndex(at);
        // QComboBox emits activated for a user's choice and not for setCurrentIndex, so the signal
        // is sent by hand to make the form react.
        Q_EMIT combo->activated(at);
      }
      typeText(rig.key<QPlainTextEdit>(QStringLiteral("plaza-upload-summary")), QStringLiteral("帮你把一段话写顺"));
      click(rig.key<QAbstractButton>(QStringLiteral("plaza-upload-tag-写作")));
      waitUntil([] { return false; }, 50);
      EXPECT_TRUE(rig.shoot(QStringLiteral("upload") + tail));

      click(rig.key<QAbstractButton>(QStringLiteral("plaza-tab-manage")));
      EXPECT_TRUE(rig.shoot(QStringLiteral("manage") + tail));

      // The pointers are passed as arguments and not captured: a coroutine keeps its parameters in
      // its own frame, while captures would die with this temporary lambda. QPointer turns null if
      // the account or the page goes first.
      spawnGuarded([](QPointer<AccountService> a, QPointer<QWidget> c) -> QCoro::Task<void> {
        auto asking = PlazaRig::askPhoneThrough(a, true, c);
        co_await std::move(asking);
      }(rig.account.get(), rig.page.data()));
      ASSERT_TRUE(waitShown<QWidget>(QStringLiteral("plaza-phone-field")));
      // Seven of eleven digits, so the picture shows a number still being typed.
      QTest::keyClicks(shown<QWidget>(QStringLiteral("plaza-phone-field")), QStringLiteral("1380013"));
      EXPECT_TRUE(rig.shoot(QStringLiteral("phone") + tail));
      click(shown<QAbstractButton>(QStringLiteral("plaza-phone-cancel")));
      // The dialog must be gone before the page behind it is used and pictured again.
      waitUntil([] { return !shown<QWidget>(QStringLiteral("plaza-phone-field")); });

      // The other theme while the page is shown.
      click(rig.key<QAbstractButton>(QStringLiteral("plaza-tab-browse")));
      rig.settings.setThemeMode(dark ? ThemeMode::light : ThemeMode::dark);
      rig.theme.refresh();
      waitUntil([] { return false; }, 100);
      // The suffix still names the theme the round began with: browse-switched-1024-dark shows the
      // light theme.
      EXPECT_TRUE(rig.shoot(QStringLiteral("browse-switched") + tail));
      rig.end();
    }
}

}  // namespace
