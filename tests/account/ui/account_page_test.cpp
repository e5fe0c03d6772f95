// The account page and its dialogs, offscreen, against the loopback fake:
// the build without a server, the status view, the full page with its
// devices and invite code, and each dialog by its element keys.
#include "account/account_rules.h"
#include "account/ui/account_dialogs.h"
#include "account/ui/account_page.h"
#include "core/endpoint_config.h"
#include "core/error_hooks.h"
#include "core/settings_service.h"
#include "shell/ui/theme_controller.h"

#include "../account_rig.h"
#include "ui_rig.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// Puts an AccountPage into a shown window on top of the service and fake server of SignedInRig. A
// test sets up the fake's data, calls make() or signedIn(), then open(), and from there drives the
// page by object names: find() and text() for what is on the page. Answers and rebuilds arrive
// through the event loop, so a test waits before it looks. The window is a member of the derived
// struct and so is destroyed before the base: the page is gone before the service it was given a
// raw pointer to.
struct PageRig : SignedInRig {
  QWidget window;
  AccountPage* page = nullptr;
  int providersOpened = 0;

  PageRig() {
    window.resize(1024, 820);
    // Installed on the window through its parent argument, which also owns it; open() later
    // reaches it through window.layout().
    new QVBoxLayout(&window);
    window.show();
  }
  // Takes the service pointer at the moment of the call, so make() or signedIn() has to come
  // first. The account and openProviders entries are overwritten whatever the caller passed, while
  // maxDevices gets its limit of 3 only when left unset. The page is a child of the window; a test
  // may delete it earlier by itself.
  AccountPage& open(AccountPageDeps deps = {}) {
    deps.account = service.get();
    if (!deps.maxDevices) deps.maxDevices = [] { return std::optional<int>(3); };
    deps.openProviders = [this](QWidget*) { ++providersOpened; };
    page = new AccountPage(std::move(deps), &window);
    window.layout()->addWidget(page);
    page->show();
    return *page;
  }
  // Looks through the whole tree below the window and takes the first visible match. A hidden
  // widget counts as absent, so a null result means "not shown", and a leftover of the same name
  // that is hidden during a rebuild isn't picked by mistake.
  template <typename T = QWidget>
  T* find(const QString& key) const {
    for (T* w : window.findChildren<T*>(key))
      if (w->isVisible()) return w;
    return nullptr;
  }
  // The marker for a missing label differs from an empty string, so a comparison tells a label
  // without text from no visible label at all.
  QString text(const QString& key) const {
    auto* l = find<QLabel>(key);
    return l ? l->text() : QStringLiteral("<none>");
  }
  // Both widths, light and dark.
  void shoot(const QString& name, QWidget* target = nullptr) {
    shootThemed(window, home.documents() + QStringLiteral("/pendraleth_data/settings.json"), name, target);
  }
};

// One device marked as the current one and one without the "current" entry, which the page has to
// read as not current. The second label is markup on purpose: shown as rich text it would turn
// into an image instead of the characters.
Json twoDevices() {
  return Json{{"used", 2},
              {"devices", Json::array({Json{{"id", "d-1"}, {"label", "书房的台式机"}, {"platform", "windows"},
                                            {"lastSeenAt", "2026-03-07T16:30:00Z"}, {"current", true}},
                                       Json{{"id", "d-2"}, {"label", "<img src=x>"}, {"platform", "Android"},
                                            {"lastSeenAt", "2026-03-06T01:05:00Z"}}})}};
}

}  // namespace

// Opens the page on a service made without a server and checks the texts, the disabled switch
// button and the silence on the network. The providers button has to work all the same, since it
// needs no account.
TEST(AccountPageNoServer, SaysSoSendsNothingAndNeverRetries) {
  PageRig rig;
  AccountService& s = rig.make(false);
  runTask(s.start(rig.folder));
  AccountPageDeps deps;
  // With 5 ms between retries the 200 ms wait below would hold about forty of them, so a page that
  // retried here would be noticed.
  deps.retryDelayMs = [](int) { return 5; };
  deps.cooldownTickMs = 5;
  AccountPage& page = rig.open(std::move(deps));
  EXPECT_EQ(rig.text("account-profile-status"), kNoServerConfigured);
  EXPECT_TRUE(rig.find("account-no-server-hint"));
  EXPECT_FALSE(rig.find("account-profile-retry"));
  EXPECT_FALSE(rig.find("account-profile-logout"));  // no saved login
  auto* other = rig.find<QPushButton>("account-profile-switch-login");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->isEnabled());
  EXPECT_EQ(other->toolTip(), kNoServerConfigured);
  click(rig.find<QPushButton>("account-open-providers"));
  EXPECT_EQ(rig.providersOpened, 1);
  // A minute of injected retry intervals: nothing.
  QTest::qWait(200);
  EXPECT_FALSE(page.retryPending());
  EXPECT_EQ(page.automaticRetries(), 0);
  EXPECT_FALSE(rig.find("account-profile-busy"));
  // The whole request log is checked, not one path: neither the service's start nor the page may
  // have sent anything.
  EXPECT_EQ(rig.fake.requests().size(), 0u);
  rig.shoot(QStringLiteral("page-no-server"));
}

TEST(AccountPageStatus, TextsForEachFailure) {
  // One status with the error behind it. A missing code or HTTP status stays nullopt, which is not
  // the same as zero or an empty string.
  struct Row {
    std::optional<QString> code;
    std::optional<int> http;
    AccountStatus status;
    const char16_t* text;
  };
  // The code decides before the status does: 40102 shows the expired login even while the service
  // is working, and 40101 does so with HTTP 200. Only the rows without a code fall back to the
  // text for offline or working.
  const Row rows[] = {{QStringLiteral("50001"), 401, AccountStatus::offline, u"登录已过期，请重新登录"},
                      {QStringLiteral("40101"), 200, AccountStatus::offline, u"登录已过期，请重新登录"},
                      {QStringLiteral("40102"), std::nullopt, AccountStatus::working, u"登录已过期，请重新登录"},
                      {std::nullopt, std::nullopt, AccountStatus::offline, u"连不上服务器，暂时读不到账号资料"},
                      {std::nullopt, std::nullopt, AccountStatus::working, u"正在读取账号资料…"}};
  PageRig rig;
  AccountService& s = rig.make();
  AccountPageDeps deps;
  // A minute between retries keeps the automatic ones out of this test, so the status changes only
  // through setStatus() below.
  deps.retryDelayMs = [](int) { return 60'000; };
  rig.open(std::move(deps));
  for (const Row& r : rows) {
    const ApiError e(QStringLiteral("x"), r.code, r.http);
    s.setStatus(r.status, QStringLiteral("x"), &e);
    // The page follows the service's notification in the event loop; without this turn the labels
    // could still be those of the row before.
    QTest::qWait(5);
    EXPECT_EQ(rig.text("account-profile-status"), QString::fromUtf16(r.text)) << r.code.value_or(QString()).toStdString();
    // Retry is offered when offline or when there is an error code. Of the five rows only the
    // last, working without a code, has no button.
    EXPECT_EQ(rig.find("account-profile-retry") != nullptr, r.status == AccountStatus::offline || r.code.has_value());
  }
  rig.shoot(QStringLiteral("page-status"));
}

TEST(AccountPageStatus, OfflineRetriesThreeTimesThenStops) {
  PageRig rig;
  AccountService& s = rig.make();
  std::vector<int> asked;
  AccountPageDeps deps;
  // Records which attempt number the page asks a delay for, and answers with 10 ms so that all
  // attempts fit into the test.
  deps.retryDelayMs = [&asked](int n) {
    asked.push_back(n);
    return 10;
  };
  // Set before the page exists: the page has to start its retries from the status it finds on
  // opening, without a change being announced to it.
  s.setStatus(AccountStatus::offline, QStringLiteral("连不上"));
  AccountPage& page = rig.open(std::move(deps));
  ASSERT_TRUE(waitUntil([&] { return page.automaticRetries() == 3; }, 5000));
  // Ten times the retry delay, enough for a fourth attempt to show itself. The recorded numbers 0,
  // 1, 2 below also prove that no delay was even asked for a fourth.
  QTest::qWait(100);
  EXPECT_EQ(page.automaticRetries(), 3);
  EXPECT_FALSE(page.retryPending());
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(rig.find("account-profile-retry"));
}

TEST(AccountPageFull, DevicesShownAsPlainTextAndOneRemoved) {
  PageRig rig;
  rig.fake.setDevices(twoDevices());
  rig.signedIn();
  AccountPage& page = rig.open();
  ASSERT_TRUE(waitUntil([&] { return page.devices().has_value(); }));
  // Having the device data doesn't mean the rows are built yet; this lets the page catch up before
  // its widgets are read.
  QTest::qWait(10);
  // The 2 is the "used" number from the fake, the 3 is the limit open() fills in when the test
  // gives none.
  EXPECT_EQ(rig.text("login-devices-count"), QStringLiteral("已用 2 / 3 台"));
  EXPECT_TRUE(rig.find("login-device-current-d-1"));
  EXPECT_TRUE(rig.find("login-device-self-d-1"));
  // The device in use carries no remove button, so the writer can't remove it from this list; d-2
  // does have one.
  EXPECT_FALSE(rig.find("login-device-remove-d-1"));
  auto* label = rig.find<QLabel>("login-device-label-d-2");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), QStringLiteral("<img src=x>"));
  // The server's time is UTC and is shown eight hours on: 16:30 on the 7th becomes 00:30 on the
  // 8th, so the date changes as well.
  EXPECT_EQ(rig.text("login-device-lastseen-d-1"), QStringLiteral("最近使用：2026-03-08 00:30"));
  rig.shoot(QStringLiteral("page-full"));

  // Cancelling sends nothing.
  click(rig.find<QPushButton>("login-device-remove-d-2"));
  click(waitShown<QPushButton>(QStringLiteral("login-device-remove-cancel")));
  // Gives a request sent in spite of the cancel time to reach the fake; checking at once would
  // pass too early.
  QTest::qWait(30);
  EXPECT_EQ(rig.fake.lastDeleteTarget(), "");
  click(rig.find<QPushButton>("login-device-remove-d-2"));
  click(waitShown<QPushButton>(QStringLiteral("login-device-remove-confirm")));
  ASSERT_TRUE(waitUntil([&] { return page.lastMessage() == QStringLiteral("已移除那台设备"); }));
  EXPECT_EQ(rig.fake.lastDeleteTarget(), "/me/devices/d-2");
  // The page's own list has shrunk from two to one, not just the server's.
  EXPECT_EQ(page.devices()->devices.size(), 1);
}

// A notification that leaves the devices as they were keeps their built
// rows: they must stay shown in the new page and still answer clicks; a
// changed list builds them again.
TEST(AccountPageFull, ANotificationKeepsTheDeviceRowsShownAndWorking) {
  PageRig rig;
  rig.fake.setDevices(twoDevices());
  rig.signedIn();
  AccountPage& page = rig.open();
  ASSERT_TRUE(waitUntil([&] { return page.devices().has_value(); }));
  QTest::qWait(10);
  // A QPointer turns null when its widget is destroyed. That lets the test tell a row that was
  // moved into the new page from a new row that merely has the same name.
  QPointer<QWidget> kept = rig.find("login-device-d-2");
  ASSERT_TRUE(kept);
  QPointer<QWidget> oldPage = rig.find("account-full-page");
  Q_EMIT rig.service->changed();
  QTest::qWait(10);
  // The old container is gone while the row survives, so the row must have been taken out of it
  // before it was deleted.
  EXPECT_FALSE(oldPage);
  EXPECT_EQ(rig.find("login-device-d-2"), kept.data());
  EXPECT_EQ(rig.text("login-devices-count"), QStringLiteral("已用 2 / 3 台"));
  EXPECT_EQ(rig.text("login-device-label-d-2"), QStringLiteral("<img src=x>"));

  click(rig.find<QPushButton>("login-device-remove-d-2"));
  click(waitShown<QPushButton>(QStringLiteral("login-device-remove-confirm")));
  ASSERT_TRUE(waitUntil([&] { return page.lastMessage() == QStringLiteral("已移除那台设备"); }));
  QTest::qWait(10);
  // The list has changed now, so the kept row is really destroyed, and d-1 has to appear again
  // among the newly built ones.
  EXPECT_FALSE(kept);
  EXPECT_FALSE(rig.find("login-device-d-2"));
  EXPECT_TRUE(rig.find("login-device-d-1"));
}

TEST(AccountPageFull, InviteGeneratedAndItsPromotionCopied) {
  PageRig rig;
  // The invite has no code yet, which is why the promotion can't be copied until one is generated.
  rig.fake.setInvite(Json{{"promoUrl", "https://d.example/i"}, {"invitedCount", 2}});
  rig.signedIn();
  AccountPage& page = rig.open();
  ASSERT_TRUE(waitUntil([&] { return page.invite().has_value(); }));
  QTest::qWait(10);
  EXPECT_EQ(rig.text("invite-promo-text"), QStringLiteral("先生成邀请码，再复制推广信息"));
  EXPECT_FALSE(rig.find<QPushButton>("invite-copy-promo")->isEnabled());
  click(rig.find<QPushButton>("invite-generate"));
  ASSERT_TRUE(waitUntil([&] { return page.lastMessage() == QStringLiteral("邀请码已生成"); }));
  QTest::qWait(10);
  EXPECT_EQ(rig.text("invite-code"), QStringLiteral("K7Q2MX"));
  EXPECT_EQ(rig.text("invite-count"), QStringLiteral("已邀请 2 位用户"));
  click(rig.find<QPushButton>("invite-copy-promo"));
  // The link is the promoUrl of the fake with a slash and the code added, so the promotion depends
  // on both the loaded invite and the generated code.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("我在用 Pendraleth 写小说，填我的邀请码 K7Q2MX 注册。下载：https://d.example/i/K7Q2MX"));
  EXPECT_EQ(page.lastMessage(), QStringLiteral("已复制推广信息"));
  click(rig.find<QPushButton>("invite-copy-code"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("K7Q2MX"));
}

TEST(AccountPageFull, AnUnreadableInviteOffersRetry) {
  PageRig rig;
  // The count is a string where a number belongs. The page must treat the whole answer as
  // unreadable instead of showing a guessed count.
  rig.fake.setInvite(Json{{"invitedCount", "3"}});
  rig.signedIn();
  rig.open();
  ASSERT_TRUE(waitUntil([&] { return rig.find("invite-retry") != nullptr; }));
  EXPECT_EQ(rig.text("invite-error"), QStringLiteral("暂时读不到邀请码，请稍后重试"));
  // While the retried load runs, 重试 waits.
  rig.fake.script("/me/invite", {200, envelopeOk(Json{{"invitedCount", 1}}), "application/json", std::chrono::milliseconds(300)});
  auto* retry = rig.find<QPushButton>("invite-retry");
  ASSERT_TRUE(retry->isEnabled());
  click(retry);
  EXPECT_FALSE(retry->isEnabled());
  ASSERT_TRUE(waitUntil([&] { return rig.text("invite-count") == QStringLiteral("已邀请 1 位用户"); }));
}

// The writer scrolled down and put the focus on a control: whatever
// rebuilds the page (a notification, a device removed, an invite code made,
// the refresh cooldown counting down) leaves the page where it was and the
// focus on the control of the same key.
TEST(AccountPageFull, ARebuildKeepsTheScrollAndTheFocus) {
  // Eight rows make the page taller than its window, so there is something to scroll. Only the
  // first device is the current one, which leaves d-8 removable.
  Json many = Json::array();
  for (int i = 1; i <= 8; ++i)
    many.push_back(Json{{"id", "d-" + std::to_string(i)}, {"label", "设备 " + std::to_string(i)}, {"platform", "windows"},
                        {"lastSeenAt", "2026-03-07T16:30:00Z"}, {"current", i == 1}});
  struct Case {
    const char* name;
    bool clicked;  // the click takes the focus to its own button
    // Does the one thing that rebuilds the page and waits until it has settled. A failed ASSERT in
    // here returns from this function only; the loop body goes on with its own checks.
    std::function<void(PageRig&, AccountPage&)> rebuild;
  };
  const std::vector<Case> cases = {
      {"notification", false, [](PageRig& rig, AccountPage&) {
         Q_EMIT rig.service->changed();
         QTest::qWait(10);
       }},
      {"device removed", true, [](PageRig& rig, AccountPage& page) {
         click(rig.find<QPushButton>("login-device-remove-d-8"));
         click(waitShown<QPushButton>(QStringLiteral("login-device-remove-confirm")));
         ASSERT_TRUE(waitUntil([&] { return page.lastMessage() == QStringLiteral("已移除那台设备"); }));
         QTest::qWait(10);
       }},
      {"invite code made", true, [](PageRig& rig, AccountPage& page) {
         click(rig.find<QPushButton>("invite-generate"));
         ASSERT_TRUE(waitUntil([&] { return page.lastMessage() == QStringLiteral("邀请码已生成"); }));
         QTest::qWait(10);
       }},
      {"cooldown", false, [](PageRig& rig, AccountPage& page) {
         // The button's own click() instead of the mouse helper: it triggers the refresh without
         // moving the focus, which this case checks afterwards.
         rig.find<QPushButton>("account-refresh")->click();
         ASSERT_TRUE(waitUntil([&] { return page.lastMessage() == QStringLiteral("已刷新"); }));
         // Below 57 means at least four ticks have passed since the count began at 60; above 0
         // means the cooldown is still running.
         ASSERT_TRUE(waitUntil([&] { return page.cooldownLeft() > 0 && page.cooldownLeft() < 57; }));
         // The count is the button's own: the page is not built again for
         // it. An answer of the refresh that arrives late may still build
         // the page once, so what counts is a stretch of two ticks or more
         // that leaves the page as it was.
         const auto twoTicksKeepThePage = [&] {
           // Remembers the page and the count at the start of a stretch. With 56 left the stretch
           // ends at 54, and if the page was replaced in between, the pointer is null or differs
           // from what find() returns.
           const QPointer<QWidget> before = rig.find("account-full-page");
           const int from = page.cooldownLeft();
           if (!waitUntil([&] { return page.cooldownLeft() <= from - 2; }, 5000)) return false;
           return before && rig.find("account-full-page") == before.data() &&
                  rig.find<QPushButton>("account-refresh")->text().endsWith(QStringLiteral("s 后可再刷新"));
         };
         // A stretch broken by the late answer is tried again with a freshly remembered page, so
         // one rebuild is tolerated but a rebuild at each tick is not.
         EXPECT_TRUE(waitUntil(twoTicksKeepThePage, 10000));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRig rig;
    rig.fake.setDevices(Json{{"used", 8}, {"devices", many}});
    rig.fake.setInvite(Json{{"promoUrl", "https://d.example/i"}, {"invitedCount", 2}});
    rig.signedIn();
    AccountPageDeps deps;
    // Sixty counts at 15 ms take about 0.9 s instead of a real minute, yet leave time to watch
    // single ticks.
    deps.cooldownTickMs = 15;
    deps.maxDevices = [] { return std::optional<int>(10); };
    AccountPage& page = rig.open(std::move(deps));
    ASSERT_TRUE(waitUntil([&] { return page.devices().has_value() && page.invite().has_value(); }));
    QTest::qWait(20);
    // The focus widget is that of the active window; without one, the setFocus() below would not
    // show in QApplication::focusWidget().
    QApplication::setActiveWindow(&rig.window);
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // The bar is read again after the rebuild, so this test relies on the page keeping its scroll
    // area and exchanging only what is inside.
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    // Halfway down, a jump to either end would be seen, and there is room for the page to become a
    // row shorter without forcing the position to change.
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    auto* focused = rig.find<QPushButton>("account-delete");
    ASSERT_TRUE(focused);
    focused->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), focused);

    c.rebuild(rig, page);
    EXPECT_EQ(bar->value(), scrolled);
    // The click has moved the focus to its own button in these cases, so only the scroll position
    // can be compared.
    if (c.clicked) continue;
    ASSERT_TRUE(QApplication::focusWidget());
    // Compared by name, not by pointer, because the rebuild may have put a new button in the place
    // of the old one.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("account-delete"));
  }
}

TEST(AccountPageFull, RefreshCoolsDownAndSaysRefreshed) {
  PageRig rig;
  rig.signedIn();
  AccountPageDeps deps;
  // The full count of 60 runs down in roughly 120 ms.
  deps.cooldownTickMs = 2;
  AccountPage& page = rig.open(std::move(deps));
  ASSERT_TRUE(waitUntil([&] { return page.devices().has_value(); }));
  EXPECT_FALSE(rig.find<QPushButton>("account-refresh")->icon().isNull());
  click(rig.find<QPushButton>("account-refresh"));
  // Read directly after the click, before the test waits for anything, so the count is still at
  // its start.
  EXPECT_EQ(page.cooldownLeft(), 60);
  ASSERT_TRUE(waitUntil([&] { return page.lastMessage() == QStringLiteral("已刷新"); }));
  ASSERT_TRUE(waitUntil([&] { return page.cooldownLeft() == 0; }));
  QTest::qWait(10);
  EXPECT_TRUE(rig.find<QPushButton>("account-refresh")->isEnabled());
}

// The server refuses the first name with 42201. The dialog must come back with the reason and the
// typed name, so that the writer corrects it instead of typing it anew; the second name then goes
// through.
TEST(AccountPageNickname, A42201IsCorrectedInTheReopenedDialog) {
  PageRig rig;
  rig.signedIn();
  AccountPage& page = rig.open();
  rig.fake.script("/me/nickname", {422, envelopeFail("昵称里有不允许的字", "42201")});
  click(rig.find<QPushButton>("account-edit-nickname"));
  auto* f = waitShown<QLineEdit>(QStringLiteral("nickname-field"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->maxLength(), 24);
  f->setText(QStringLiteral("  坏名字 "));
  click(shown<QPushButton>(QStringLiteral("nickname-save")));
  ASSERT_TRUE(waitUntil([&] { return shown<QLabel>(QStringLiteral("nickname-rejected")) != nullptr; }));
  EXPECT_EQ(shown<QLabel>(QStringLiteral("nickname-rejected"))->text(), QStringLiteral("昵称里有不允许的字"));
  // Looked up again because the reopened dialog has its own field; the earlier pointer must not be
  // used any more.
  f = shown<QLineEdit>(QStringLiteral("nickname-field"));
  // The spaces around the name were cut off before sending, and the reopened field holds that
  // trimmed form, the same as the request body.
  EXPECT_EQ(f->text(), QStringLiteral("坏名字"));
  EXPECT_EQ(rig.fake.lastBody("/me/nickname"), Json({{"nickname", "坏名字"}}));
  rig.shoot(QStringLiteral("dialog-nickname"));
  f->setText(QStringLiteral("青衫"));
  QTest::keyClick(f, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return page.lastMessage() == QStringLiteral("昵称已更新"); }));
  QTest::qWait(10);
  EXPECT_EQ(rig.text("account-nickname"), QStringLiteral("青衫"));
  EXPECT_FALSE(rig.find("account-edit-nickname"));  // 15 days now
}

// Goes through both forms of the dialog on one account. Without a password there is a hint and no
// field for the old one; once the first is set, the next visit asks for it and sends it along.
TEST(AccountPagePassword, AFirstPasswordSetThenChanged) {
  PageRig rig;
  rig.signedIn();
  AccountPage& page = rig.open();
  click(rig.find<QPushButton>("account-change-password"));
  auto* next = waitShown<QLineEdit>(QStringLiteral("pwd-new"));
  ASSERT_TRUE(next);
  EXPECT_TRUE(shown<QWidget>(QStringLiteral("pwd-first-time-hint")));
  EXPECT_FALSE(shown<QWidget>(QStringLiteral("pwd-old")));
  auto* repeat = shown<QLineEdit>(QStringLiteral("pwd-repeat"));
  auto* submit = shown<QPushButton>(QStringLiteral("pwd-submit"));
  next->setText(QStringLiteral("password"));
  EXPECT_EQ(shown<QLabel>(QStringLiteral("pwd-strength"))->text(), QStringLiteral("弱"));
  EXPECT_TRUE(shown<QLabel>(QStringLiteral("pwd-checklist"))->text().contains(QStringLiteral("✕ 这是常见弱密码，换一个")));
  next->setText(QStringLiteral("Zq7!mLp2xw"));
  // The last letter is missing, nine characters against ten, so the mismatch is reported and the
  // button stays off although the new password itself is good.
  repeat->setText(QStringLiteral("Zq7!mLp2x"));
  EXPECT_EQ(shown<QLabel>(QStringLiteral("pwd-mismatch"))->text(), QStringLiteral("两次输入不一致"));
  EXPECT_FALSE(submit->isEnabled());
  repeat->setText(QStringLiteral("Zq7!mLp2xw"));
  EXPECT_TRUE(submit->isEnabled());
  click(shown<QToolButton>(QStringLiteral("pwd-new-eye")));
  EXPECT_EQ(next->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(shown<QToolButton>(QStringLiteral("pwd-new-eye"))->toolTip(), QStringLiteral("隐藏密码"));
  rig.shoot(QStringLiteral("dialog-password-set"));
  QTest::keyClick(repeat, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return page.lastMessage().startsWith(QStringLiteral("密码已设置")); }));
  // The key must be absent altogether in a first setting, not sent as an empty text.
  EXPECT_FALSE(rig.fake.lastBody("/me/password").contains("oldPassword"));
  EXPECT_TRUE(rig.service->savedLogin()->manual);

  QTest::qWait(20);
  // The number of revoked sessions in this answer is where the "2" in the message below comes
  // from.
  rig.fake.script("/me/password", {200, envelopeOk(Json{{"firstTime", false}, {"revokedSessions", 2}})});
  click(rig.find<QPushButton>("account-change-password"));
  auto* old = waitShown<QLineEdit>(QStringLiteral("pwd-old"));
  ASSERT_TRUE(old);
  shown<QLineEdit>(QStringLiteral("pwd-new"))->setText(QStringLiteral("Yq7!mLp2xw"));
  shown<QLineEdit>(QStringLiteral("pwd-repeat"))->setText(QStringLiteral("Yq7!mLp2xw"));
  // Both new entries match and are strong enough; only the empty current password holds the button
  // back.
  EXPECT_FALSE(shown<QPushButton>(QStringLiteral("pwd-submit"))->isEnabled());  // no current password yet
  old->setText(QStringLiteral("Zq7!mLp2xw"));
  rig.shoot(QStringLiteral("dialog-password-change"));
  click(shown<QPushButton>(QStringLiteral("pwd-submit")));
  ASSERT_TRUE(waitUntil([&] { return page.lastMessage() == QStringLiteral("密码已修改，已退出其它 2 个设备"); }));
  EXPECT_EQ(rig.fake.lastBody("/me/password")["oldPassword"], "Zq7!mLp2xw");
}

TEST(AccountPageSwitch, TheDangerousWarningAndEnterOnlyInThePassword) {
  PageRig rig;
  rig.signedIn();
  rig.open();
  click(rig.find<QPushButton>("account-switch-login"));
  auto* warning = waitShown<QLabel>(QStringLiteral("login-other-warning-danger"));
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->text().contains(QStringLiteral("当前账号（user_fake）")));
  auto* id = shown<QLineEdit>(QStringLiteral("login-other-identifier"));
  auto* pwd = shown<QLineEdit>(QStringLiteral("login-other-password"));
  auto* submit = shown<QPushButton>(QStringLiteral("login-other-submit"));
  // The spaces don't count: this leaves two characters and is too short, while " wri " leaves
  // three and is accepted.
  id->setText(QStringLiteral(" wr "));
  pwd->setText(QStringLiteral("secret-1"));
  EXPECT_FALSE(submit->isEnabled());
  id->setText(QStringLiteral(" wri "));
  EXPECT_TRUE(submit->isEnabled());
  // The button is enabled at this point, so the missing request shows that Enter in this field
  // doesn't submit, not that the input was incomplete.
  QTest::keyClick(id, Qt::Key_Return);
  QTest::qWait(50);
  EXPECT_EQ(rig.fake.count("/auth/login"), 0);
  rig.shoot(QStringLiteral("dialog-switch-danger"));
  rig.fake.script("/auth/login", {400, envelopeFail("用户名或密码不对", "40001")});
  QTest::keyClick(pwd, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return shown<QLabel>(QStringLiteral("login-other-error")) != nullptr; }));
  EXPECT_EQ(shown<QLabel>(QStringLiteral("login-other-error"))->text(), QStringLiteral("用户名或密码不对"));
  // Editing the password takes the old error away at once, before another attempt is made.
  pwd->setText(QStringLiteral("secret-2"));
  EXPECT_FALSE(shown<QLabel>(QStringLiteral("login-other-error")));
}

TEST(AccountPageSwitch, AStoredLoginWhoseReloadFailedStillSwitched) {
  PageRig rig;
  rig.signedIn();
  AccountPage& page = rig.open();
  click(rig.find<QPushButton>("account-switch-login"));
  auto* id = waitShown<QLineEdit>(QStringLiteral("login-other-identifier"));
  ASSERT_TRUE(id);
  id->setText(QStringLiteral("writer"));
  shown<QLineEdit>(QStringLiteral("login-other-password"))->setText(QStringLiteral("secret-1"));
  // Set after signing in and opening the page, so that it meets the profile reload that follows
  // the new login. The login itself succeeds; the failed reload may only add the remark in
  // brackets, not keep the dialog open or report a failure.
  rig.fake.script("/me", {503, envelopeFail("服务器忙", "50300")});
  click(shown<QPushButton>(QStringLiteral("login-other-submit")));
  ASSERT_TRUE(waitUntil([&] { return !page.lastMessage().isEmpty(); }));
  EXPECT_EQ(page.lastMessage(), QStringLiteral("已切换到 writer（账号资料暂时没刷新）"));
  EXPECT_FALSE(shown<QWidget>(QStringLiteral("login-other-dialog")));
}

TEST(AccountPageDeletion, TheNovelsStayUntouched) {
  PageRig rig;
  // A novel in the writer's folder, compared byte by byte at the end to prove that deleting the
  // account leaves local files alone.
  const QString works = rig.home.writeFile(QStringLiteral("Documents/Pendraleth/长夜/第一章.md"), "# 第一章\n夜里下了雪。\n");
  rig.signedIn();
  rig.open();
  click(rig.find<QPushButton>("account-delete"));
  auto* input = waitShown<QLineEdit>(QStringLiteral("account-deletion-confirm-input"));
  ASSERT_TRUE(input);
  EXPECT_TRUE(shown<QWidget>(QStringLiteral("account-deletion-consequences")));
  auto* submit = shown<QPushButton>(QStringLiteral("account-deletion-submit"));
  // The name has to match in upper and lower case, so this is refused. Spaces around it are
  // ignored, as the accepted entry further down shows.
  input->setText(QStringLiteral("USER_FAKE"));
  EXPECT_FALSE(submit->isEnabled());
  // Enter must not get round the disabled button; the request count after the wait confirms it.
  QTest::keyClick(input, Qt::Key_Return);
  QTest::qWait(30);
  EXPECT_EQ(rig.fake.count("/me/deletion"), 0);
  input->setText(QStringLiteral("  user_fake "));
  EXPECT_TRUE(submit->isEnabled());
  rig.shoot(QStringLiteral("dialog-deletion"));
  click(submit);
  auto* done = waitShown<QLabel>(QStringLiteral("account-deletion-done-text"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text(), QStringLiteral("账号 user_fake 已于 2026-03-08 00:30 注销。"));
  rig.shoot(QStringLiteral("dialog-deletion-done"));
  EXPECT_EQ(rig.service->status(), AccountStatus::awaitingUser);
  EXPECT_EQ(fileBytes(works), QByteArray("# 第一章\n夜里下了雪。\n"));
  click(shown<QPushButton>(QStringLiteral("account-deletion-done-ok")));
}

TEST(AccountPageInfo, SixRowsCopiedAsText) {
  PageRig rig;
  Json profile{{"username", "user_fake"}, {"nickname", "青衫"}, {"phone", "13800138000"},
               {"createdAt", "2026-03-07T16:30:00Z"}, {"passwordSet", true}};
  rig.fake.setProfile(profile);
  rig.signedIn();
  rig.open();
  EXPECT_TRUE(rig.find("account-credential-warning") == nullptr);
  click(rig.find<QPushButton>("account-personal-info"));
  ASSERT_TRUE(waitShown<QLabel>(QStringLiteral("personal-info-phone")));
  // The first three and the last four digits stay, the four between become stars. The copied text
  // carries the same masked form, never the full number.
  EXPECT_EQ(shown<QLabel>(QStringLiteral("personal-info-phone"))->text(), QStringLiteral("已绑定 138****8000"));
  rig.shoot(QStringLiteral("dialog-personal-info"));
  click(shown<QPushButton>(QStringLiteral("personal-info-copy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("账号 ID：u-1\n用户名：user_fake\n昵称：青衫\n手机号：已绑定 138****8000\n注册时间：2026-03-08\n密码：已设置"));
  click(shown<QPushButton>(QStringLiteral("personal-info-close")));
}

TEST(AccountPagePhone, PublishingAsksForAValidNumberAndBindsIt) {
  PageRig rig;
  AccountService& s = rig.signedIn();
  // Two flags, because false is also a possible answer: done tells that the coroutine has ended,
  // answer what it returned.
  bool answer = false, done = false;
  // The coroutine uses the captures of this lambda after its first suspension, so the lambda has
  // to be a named object that lives until the task is done.
  auto run = [&]() -> QCoro::Task<void> {
    answer = co_await ensurePublishingPhone(s, &rig.window);
    done = true;
  };
  // Starts the task without waiting for it, since the test itself has to fill in the dialog the
  // task is waiting on.
  spawnGuarded(run(), QStringLiteral("test publishing phone"));
  auto* f = waitShown<QLineEdit>(QStringLiteral("plaza-phone-field"));
  ASSERT_TRUE(f);
  // An unaccepted second digit, a number one digit short, and a text of eleven characters that has
  // a country prefix and isn't all digits: counting characters alone would let the first and the
  // last pass.
  for (const char* bad : {"12800138000", "1380013800", "+8613800138"}) {
    f->setText(QString::fromLatin1(bad));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("plaza-phone-hint"))->text(), QStringLiteral("请输入 11 位手机号，例如 13800138000"));
    click(shown<QPushButton>(QStringLiteral("plaza-phone-submit")));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("plaza-phone-error"))->text(), QStringLiteral("请输入 11 位手机号，例如 13800138000"));
  }
  // Three clicks on submit and no request: the number is checked before anything is sent.
  EXPECT_EQ(rig.fake.count("/me/phone"), 0);
  f->setText(QStringLiteral("13800138000"));
  EXPECT_FALSE(shown<QLabel>(QStringLiteral("plaza-phone-error")));
  rig.shoot(QStringLiteral("dialog-bind-phone"));
  QTest::keyClick(f, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(answer);
  EXPECT_EQ(s.profile()->phone, QStringLiteral("13800138000"));
  // With a phone on the profile no dialog opens.
  EXPECT_TRUE(runTask(ensurePublishingPhone(s, &rig.window)));
}

// What the page set up goes with it: closed while its device and invite
// loads still wait on the server, their late answers change nothing; the
// service's notifications no longer reach it; a pending offline retry
// never fires.
TEST(AccountPageRelease, AClosedPageIgnoresLateAnswersAndRetriesNothing) {
  PageRig rig;
  rig.fake.setDevices(twoDevices());
  rig.signedIn();
  rig.fake.script("/me/devices", {200, envelopeOk(twoDevices()), "application/json", std::chrono::milliseconds(300)});
  rig.fake.script("/me/invite", {200, envelopeOk(Json{{"code", "K7Q2MX"}}), "application/json", std::chrono::milliseconds(300)});
  QPointer<AccountPage> page(&rig.open());
  // Both requests must have reached the server before the page is deleted; otherwise no answer
  // would be under way to arrive late.
  ASSERT_TRUE(waitUntil([&] { return rig.fake.count("/me/devices") == 1 && rig.fake.count("/me/invite") == 1; }));
  delete page.data();
  QTest::qWait(450);  // both answers arrive after the page went
  Q_EMIT rig.service->changed();
  QTest::qWait(20);
  EXPECT_TRUE(rig.window.findChildren<AccountPage*>().isEmpty());
  // Still the one request from before the deletion, so the notification above didn't start another
  // load.
  EXPECT_EQ(rig.fake.count("/me/devices"), 1);

  // Offline with a retry pending: the page goes, the retry with it.
  PageRig offline;
  AccountService& s = offline.make();
  s.setStatus(AccountStatus::offline, QStringLiteral("连不上"));
  AccountPageDeps deps;
  // Long enough that the retry is still waiting when the page is deleted; the 800 ms wait
  // afterwards is twice this delay.
  deps.retryDelayMs = [](int) { return 400; };
  AccountPage& again = offline.open(std::move(deps));
  // What the page asks for as it opens (the two documents) arrives first.
  ASSERT_TRUE(waitUntil([&] { return offline.fake.count("/agreements/latest") == 2; }));
  ASSERT_TRUE(again.retryPending());
  // Counted after the opening requests are in, so that any growth from here could come only from a
  // retry that outlived the page.
  const size_t before = offline.fake.requests().size();
  delete &again;
  QTest::qWait(800);
  EXPECT_EQ(offline.fake.requests().size(), before);
}
