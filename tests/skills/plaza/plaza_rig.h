/*
 * Drives the library page end to end for tests. SetUp registers empty default answers on the fake,
 * signIn builds the account service and the skill store, window applies settings and theme, and
 * open shows the dialog and waits until its first load is over. signIn has to run before open,
 * because deps hands the page raw pointers to the account and the store, which are null until
 * then. Tests then click through key, wait with waitIdle, and read the outcome from the page, the
 * request counter or the fake's recorded requests.
 */
#pragma once

// The library page over the real account service, signed in against the
// maker's loopback fake (or with no server at all), and a real skill store
// in a temporary home, in a themed window. The page opens as the program
// opens it, through showSkillPlazaDialog; the phone the page asks for goes
// through the account's own dialog, as the composition root wires it.

#include "account/account_service.h"
#include "account/identity_store.h"
#include "account/ui/account_dialogs.h"
#include "core/endpoint_config.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"
#include "skills/ui/skill_plaza_page.h"

#include "account_fake.h"
#include "skills_fixture.h"
#include "ui_shots.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QNetworkAccessManager>
#include <QVBoxLayout>
#include <QWidget>

namespace pnd::test {

// Counts every request the account service puts on the wire.
class CountingNetwork : public QNetworkAccessManager {
 public:
  // Nothing here resets the count, so the cost of a single step is the difference between two
  // readings.
  int created = 0;

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override {
    ++created;
    return QNetworkAccessManager::createRequest(op, request, data);
  }
};

// Text put in as typed; the test key clicks know only ASCII.
inline void typeText(QWidget* w, const QString& text) {
  // Both inserts go in at the cursor and replace a selection; a widget of neither kind is left
  // unchanged.
  if (auto* line = qobject_cast<QLineEdit*>(w)) line->insert(text);
  else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) plain->insertPlainText(text);
}

inline Json plazaEntry(const std::string& id, const std::string& slug, const std::string& name) {
  Json e = Json::object();
  e["id"] = id;
  e["slug"] = slug;
  e["name"] = name;
  e["summary"] = name + " 的简介";
  e["version"] = 1;
  return e;
}

// The total is separate from the items, so a test can announce more entries than it puts on the
// page.
inline Json plazaPage(const Json& items, int total) {
  Json p = Json::object();
  p["items"] = items;
  p["total"] = total;
  return p;
}

class PlazaRig : public SkillsTest {
 public:
  using SkillsTest::home;
  using SkillsTest::put;
  using SkillsTest::putSkill;
  using SkillsTest::read;
  using SkillsTest::root;
  void SetUp() override {
    SkillsTest::SetUp();
    // The page loads tags and lists as it opens, so these answers must exist before a test adds
    // its own.
    Json tags = Json::object();
    tags["tags"] = Json::array({"写作", "仙侠", "工具"});
    tags["limits"] = Json{{"fileBytes", 204800}, {"downloadPerDay", 100}};
    fake.setLibrary("GET /skills/plaza/tags", tags);
    fake.setLibrary("GET /skills/plaza", plazaPage(Json::array(), 0));
    fake.setLibrary("GET /skills/plaza/mine", Json{{"items", Json::array()}});
  }
  void TearDown() override {
    // The page works through pointers to the account and the store, so it is closed while both
    // still exist.
    closePage();
    SkillsTest::TearDown();
  }

  // The account, signed in on this machine (or with no server address).
  void signIn(bool withServer = true) {
    // The identity file and the stored session must both be in place before start is called on
    // this folder. The session carries the token "access-0", which is the bearer the wire tests
    // expect on their first call.
    Json f = Json::object();
    f["username"] = "user_fake";
    f["deviceHash"] = "dev_00000000000000000001";
    put(home.appSupport(), QStringLiteral("account.json"), QByteArray::fromStdString(f.dump()));
    runTask(memory.write(kSessionKey, QString::fromStdString(sessionJson("user_fake", "access-0", "rt").dump())));
    AccountService::Options o;
    o.network = &network;
    o.secure = &memory;
    // An empty address is how the account is told that it has no server.
    const QString base = withServer ? fake.base() : QString();
    o.api.base = [base] { return base; };
    o.deviceLabel = [] { return QStringLiteral("test-host"); };
    account = std::make_unique<AccountService>(std::move(o));
    runTask(account->start(home.appSupport()));
    store = makeStore();
    ASSERT_TRUE(runTask(store->initialize()).isSuccess());
  }

  void window(bool dark = false, int width = 1024) {
    // The settings are loaded first, so that what the file holds cannot replace the theme mode
    // chosen on the next line.
    runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
    settings.setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    // A fixed answer keeps the look from depending on the desktop the tests run on.
    theme.setSystemDarkProvider([] { return false; });
    theme.setTarget(&top);
    theme.refresh();
    // The height follows the width: 1024 gives 1024 x 720, while 1440 gives 1440 x 900.
    top.resize(width, width >= 1440 ? 900 : 720);
    top.show();
    QCoreApplication::processEvents();
  }

  SkillPlazaDeps deps() {
    SkillPlazaDeps d;
    d.server = account.get();
    d.store = store.get();
    QPointer<AccountService> svc = account.get();
    d.ensurePhone = [this, svc](bool force, QWidget* context) {
      // Counted before the account is consulted, so an ask that ends in a refusal counts too.
      ++phoneAsks;
      return askPhoneThrough(svc, force, context);
    };
    return d;
  }
  // The parameters are taken by value because a coroutine keeps its own copies across a
  // suspension, whereas the captures of a lambda coroutine would live only as long as the lambda
  // object. Both are QPointers, so an account or a widget deleted meanwhile reads as null.
  static QCoro::Task<bool> askPhoneThrough(QPointer<AccountService> svc, bool force, QPointer<QWidget> context) {
    if (!svc) co_return false;
    auto asking = ensurePublishingPhone(*svc, context.data(), force);
    co_return co_await std::move(asking);
  }

  // Opens the dialog and waits for its first load to end.
  void open() {
    // A test that wants the dark theme or another width calls window itself beforehand; this
    // default then stays out of the way.
    if (!top.isVisible()) window();
    // The dialog's task is started without waiting for its end, so the page has to be found by
    // polling afterwards.
    spawnGuarded(showSkillPlazaDialog(deps(), &top), QStringLiteral("test plaza"));
    ASSERT_TRUE(waitUntil([&] { return (page = shown<SkillPlazaPage>(QStringLiteral("skill-plaza-dialog"))) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return page && !page->busy() && !page->tab(0).loading; }));
  }
  void closePage() {
    if (page) click(page->findChild<QAbstractButton*>(QStringLiteral("plaza-close")));
    // The QPointer turns null once the page is deleted, which is what this waits for. Without an
    // open page the condition already holds.
    waitUntil([&] { return page.isNull(); }, 2000);
  }
  template <typename T = QWidget>
  T* key(const QString& k, const QString& under = {}) const {
    // Searches the whole page, or just the named child when under is given. A closed page or an
    // unknown name gives null, so callers check the result.
    QWidget* scope = page;
    if (page && !under.isEmpty()) scope = page->findChild<QWidget*>(under);
    return scope ? scope->findChild<T*>(k) : nullptr;
  }
  QString lastNotice() const { return page && !page->notices().isEmpty() ? page->notices().last() : QString(); }
  bool waitIdle(int tab) {
    return waitUntil([&] { return page && !page->busy() && !page->tab(tab).loading; });
  }
  // Matches on the bare path but returns the full target with its query string, in the order the
  // fake recorded the requests.
  std::vector<std::string> targets(const std::string& method, const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& r : fake.libraryRequests())
      if (r.method == method && r.path == path) out.push_back(r.target);
    return out;
  }
  bool shoot(const QString& name) {
    // Pending layout and paint events are handled first, so the picture shows the current state.
    QCoreApplication::processEvents();
    return top.grab().save(screenshotFolder(QStringLiteral("skills")) + QStringLiteral("/plaza-") + name + QStringLiteral(".png"));
  }

  AccountFake fake;
  MemoryStorage memory;
  CountingNetwork network;
  // Holds the addresses of memory and network, so it is declared after them and destroyed before
  // them.
  std::unique_ptr<AccountService> account;
  std::unique_ptr<SkillStore> store;
  EndpointList endpoints;
  SettingsService settings{&endpoints, nullptr};
  AppThemeController theme{&settings};
  // Declared after the account and the store, so a page still parented to this window is destroyed
  // before the objects it points to.
  QWidget top;
  QPointer<SkillPlazaPage> page;
  int phoneAsks = 0;
};

}  // namespace pnd::test
