// The notice centre against the loopback fake (parsing, order, failures,
// one shared fetch, the read set), and its screens offscreen: the
// notification centre's items and two-line bodies, the start-up overlay's
// size rules and its once-per-run showing.
#include "account_fake.h"
#include "qt_wait.h"
#include "temp_home.h"

#include "core/api_url.h"
#include "service_info/notice_center.h"
#include "service_info/ui/notice_screens.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::AccountFake;

namespace {

// A notice centre wired to its own fake server and temporary home. Members are destroyed in
// reverse order, so the centre goes first, while the server and the folder of its read state still
// exist.
struct NoticeRig {
  test::TempHome home;
  AccountFake api;
  std::unique_ptr<NoticeCenterService> centre;

  // `base`: another address than the fake's (a port nobody listens on).
  explicit NoticeRig(const QString& otherBase = {}) {
    // EXPECT and not ASSERT, because the fatal form contains a return statement that a constructor
    // does not allow.
    EXPECT_TRUE(api.started());
    NoticeCenterService::Config c;
    const QString base = otherBase.isEmpty() ? api.base() : otherBase;
    // Captured by value: the centre calls this long after the constructor's local is gone.
    c.apiBase = [base] { return base; };
    c.readStatePath = home.documents() + "/pendraleth_data/notice_read_state.json";
    c.timeout = std::chrono::milliseconds(3000);
    centre = std::make_unique<NoticeCenterService>(c);
  }
  void serve(int status, const std::string& body) { api.script("/client/notices", {status, body}); }
};

// The items are pasted in as raw JSON, so the caller separates them with commas and leaves none
// after the last.
std::string noticesBody(const std::string& items) { return R"({"ok":true,"data":[)" + items + "]}"; }

}  // namespace

TEST(NoticeCentre, ParsingAndOrderTable) {
  // The first entry of a repeated id wins, a blank id is dropped and a numeric one becomes text.
  // Level and kind ignore case, and the level is trimmed too. A time without a zone is read as
  // UTC.
  const Json data = Json::parse(R"([
    {"id":"a","title":"甲","level":" Critical ","publishedAt":"2026-03-01T10:00:00Z"},
    {"id":"a","title":"重复","publishedAt":"2026-03-09T10:00:00Z"},
    {"id":"  ","title":"空 id"},
    {"id":7,"title":"数字","level":"error","kind":"UPDATE","publishedAt":"2026-03-01T10:00:00Z"},
    {"id":"c","publishedAt":""},
    {"id":"d","publishedAt":"2026-03-02T00:00:00","targeted":"true"},
    {"id":"e","publishedAt":"2026-03-02T07:00:00+08:00","targeted":true},
    "not an object"
  ])");
  const QList<ClientNotice> list = parseNotices(data);
  QStringList ids;
  for (const auto& n : list) ids << n.id;
  // d (00:00 UTC) is later than e (07:00 +08:00 = 23:00 UTC the day before);
  // a and 7 share a time and keep the server's order; c has no time.
  EXPECT_EQ(ids, QStringList({"d", "e", "a", "7", "c"}));
  // Shows that the duplicate was dropped before sorting: with its date of 9 March, a would have
  // come first.
  EXPECT_EQ(list[2].title, "甲");
  EXPECT_EQ(list[2].level, NoticeLevel::critical);
  // The level "error" is not one that is known and falls back to info; the notice is kept.
  EXPECT_EQ(list[3].level, NoticeLevel::info);
  EXPECT_EQ(list[3].kind, NoticeKind::update);
  // Only the boolean true marks a notice as targeted. This entry, d, has it as text.
  EXPECT_FALSE(list[0].targeted);
  EXPECT_TRUE(list[1].targeted);
}

TEST(NoticeCentre, RelativeTimesTable) {
  const QDateTime now = QDateTime::fromString("2026-03-07T12:00:00Z", Qt::ISODate);
  struct Case {
    qint64 secondsAgo;
    QString expected;
  };
  // The rows sit on the edges of the steps: 59 s is still "just now" and 60 s is a minute; 3599 /
  // 60 gives 59 whole minutes; a full 24 hours turns into "yesterday"; three days give the date.
  // The negative row is a time five minutes ahead, as when the clocks disagree, and also reads as
  // "just now".
  for (const Case& c : std::vector<Case>{{59, "刚刚"},
                                         {-300, "刚刚"},
                                         {60, "1 分钟前"},
                                         {3599, "59 分钟前"},
                                         {23 * 3600 + 59 * 60, "23 小时前"},
                                         {24 * 3600, "昨天"},
                                         {3 * 86400, "2026-03-04"}}) {
    const QString t = now.addSecs(-c.secondsAgo).toString(Qt::ISODate);
    EXPECT_EQ(noticeRelativeTime(t, now), c.expected) << c.secondsAgo;
  }
  // A notice without a time gets a dash, not an empty text.
  EXPECT_EQ(noticeRelativeTime("", now), "—");
}

TEST(NoticeCentre, FetchFailuresTable) {
  struct Case {
    int status;
    std::string body;
    QString error;
    NoticeLoadState state;
  };
  // Missing and null data both mean an empty list and count as ready, while data of another type
  // fails. A server message is trimmed, and when nothing is left of it the sentence with the
  // status takes its place.
  const std::vector<Case> cases = {
      {204, "", "服务器返回了 HTTP 204", NoticeLoadState::failed},
      {200, R"({"ok":false,"message":"   "})", "请求失败（HTTP 200）", NoticeLoadState::failed},
      {200, R"({"ok":false,"message":" 暂停服务 "})", "暂停服务", NoticeLoadState::failed},
      {200, R"({"ok":true})", "", NoticeLoadState::ready},
      {200, R"({"ok":true,"data":null})", "", NoticeLoadState::ready},
      {200, R"({"ok":true,"data":{}})", "服务器返回的通知数据不是列表", NoticeLoadState::failed},
      {200, "[1]", "服务器返回的信封不是对象（HTTP 200）", NoticeLoadState::failed},
  };
  for (const Case& c : cases) {
    NoticeRig rig;
    rig.serve(c.status, c.body);
    // loadAll does not throw on these answers; the failure is left in loadState and lastError,
    // where the screens find it.
    test::runTask(rig.centre->loadAll());
    EXPECT_EQ(rig.centre->loadState(), c.state) << c.body;
    // value_or makes "no error" compare equal to the empty text of the successful rows.
    EXPECT_EQ(rig.centre->lastError().value_or(""), c.error) << c.body;
  }

  // Nobody listens: the call's sentence once, with the system's reason.
  quint16 port = 0;
  {
    // The probe lives only in this block. Its destructor closes the port, so nobody listens there
    // when the rig below connects.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    port = probe.serverPort();
  }
  NoticeRig rig(QStringLiteral("http://127.0.0.1:%1").arg(port));
  test::runTask(rig.centre->loadAll());
  EXPECT_EQ(rig.centre->loadState(), NoticeLoadState::failed);
  const QString error = rig.centre->lastError().value_or("");
  EXPECT_TRUE(error.startsWith("连不上服务器：")) << error.toStdString();
  EXPECT_EQ(error.count("连不上服务器"), 1) << error.toStdString();
  EXPECT_GT(error.size(), QString("连不上服务器：").size()) << error.toStdString();
}

TEST(NoticeCentre, WithoutServerItFailsAtOnceAndSendsNothing) {
  test::TempHome home;
  NoticeCenterService::Config c;
  // An empty base is how the centre learns that there is no server.
  c.apiBase = [] { return QString(); };
  NoticeCenterService centre(c);
  test::runTask(centre.startOnce());
  EXPECT_EQ(centre.loadState(), NoticeLoadState::failed);
  EXPECT_EQ(centre.lastError().value_or(""), "未配置账号服务器");
  // The centre says it once, with no 重试 that could never help.
  NoticeCenterDialog dialog(&centre, {}, {});
  ASSERT_TRUE(dialog.findChild<QLabel*>("notice-error"));
  EXPECT_EQ(dialog.findChild<QLabel*>("notice-error")->text(), "未配置账号服务器");
  EXPECT_FALSE(dialog.findChild<QPushButton*>("notice-retry"));
}

TEST(NoticeCentre, OneSharedFetchAndTheReadSet) {
  NoticeRig rig;
  // The delay of 300 ms keeps the first request in flight while the next two calls are made; with
  // an instant answer they might not overlap.
  rig.api.script("/client/notices", {200, noticesBody(R"({"id":"n1","title":"一"},{"id":"n2","title":"二"})"),
                                     "application/json", std::chrono::milliseconds(300)});
  // QCoro tasks start running when they are called, not when they are awaited. All three have
  // therefore joined the fetch before the first runTask waits for it.
  auto first = rig.centre->startOnce();
  auto second = rig.centre->startOnce();
  auto joined = rig.centre->fetchOnce();
  test::runTask(std::move(first));
  test::runTask(std::move(second));
  test::runTask(std::move(joined));
  EXPECT_EQ(rig.api.count("/client/notices"), 1);
  EXPECT_EQ(rig.centre->unreadCount(), 2);
  EXPECT_TRUE(rig.centre->newArrivals());
  // Acknowledging only clears the sign of new arrivals. Nothing becomes read by it: the unread
  // count drops from 2 to 1 only through the markRead that follows.
  rig.centre->acknowledgeArrivals();
  EXPECT_FALSE(rig.centre->newArrivals());
  rig.centre->markRead(" n1 ");
  EXPECT_EQ(rig.centre->unreadCount(), 1);
  // A later fetch asks again; the read set survives a new centre.
  rig.serve(200, noticesBody(R"({"id":"n1"},{"id":"n2"})"));
  test::runTask(rig.centre->fetchOnce());
  EXPECT_EQ(rig.api.count("/client/notices"), 2);
  // Stands for the next run: a separate centre on the same read state file. It finds n1 already
  // read there, so one of the two notices remains unread.
  NoticeCenterService::Config c;
  const QString base = rig.api.base();
  c.apiBase = [base] { return base; };
  c.readStatePath = rig.home.documents() + "/pendraleth_data/notice_read_state.json";
  NoticeCenterService again(c);
  rig.serve(200, noticesBody(R"({"id":"n1"},{"id":"n2"})"));
  test::runTask(again.loadAll());
  EXPECT_EQ(again.unreadCount(), 1);
}

TEST(NoticeScreens, ImportantNoticeShowsTheOverlayOncePerRun) {
  NoticeRig rig;
  std::string items;
  // Nineteen info notices spread over 1 to 8 March; each ends in a comma, so the warning must be
  // appended last. That warning dates from February and is the oldest of the twenty, which keeps
  // it out of the five latest.
  for (int i = 0; i < 19; ++i)
    items += R"({"id":"i)" + std::to_string(i) + R"(","title":"速览","publishedAt":"2026-03-0)" +
             std::to_string(1 + i % 8) + R"(T08:00:00Z"},)";
  items += R"({"id":"w","title":"维护通知","level":"warning","publishedAt":"2026-02-01T08:00:00Z"})";
  rig.serve(200, noticesBody(items));
  test::runTask(rig.centre->loadAll());
  const StartupGate gate = startupNoticesGate(rig.centre.get(), {});
  EXPECT_EQ(gate.priority, 90);
  EXPECT_TRUE(gate.applies());
  rig.centre->markRead("w");
  EXPECT_TRUE(gate.applies()) << "read or not, it shows until closed in this run";
  QWidget host;
  host.resize(1024, 700);
  // The host is passed as parent, so it owns the view.
  QWidget* view = gate.makeView(&host);
  view->setGeometry(host.rect());
  host.show();
  auto* overlay = qobject_cast<StartupNoticesDialog*>(view);
  ASSERT_TRUE(overlay);
  // The highlight is older than the five latest: six notices, and "知道了"
  // leaves it unread.
  NoticeRig fresh;
  // The first centre already has w marked as read, so counting what the button marks needs a fresh
  // one with all twenty unread.
  fresh.serve(200, noticesBody(items));
  test::runTask(fresh.centre->loadAll());
  StartupNoticesDialog overlay2(fresh.centre.get(), {}, nullptr);
  overlay2.resize(1024, 700);
  overlay2.show();
  ASSERT_TRUE(overlay2.card());
  EXPECT_TRUE(overlay2.findChild<QWidget*>("notice-startup-highlight"));
  EXPECT_EQ(overlay2.findChildren<QWidget*>(QRegularExpression("^notice-startup-item-")).size(), 5);
  // The same upper bounds as in StartupCardSizeTable: 600 wide and 620 high, whatever the window
  // offers.
  EXPECT_LE(overlay2.card()->width(), 600);
  EXPECT_LE(overlay2.card()->height(), 620);
  auto* ok = overlay2.findChild<QPushButton*>("notice-startup-ok");
  ASSERT_TRUE(ok);
  ok->click();
  EXPECT_FALSE(overlay2.card());
  // The dismissal is kept in the centre, not in the overlay, which is why a newly made gate no
  // longer applies below.
  EXPECT_TRUE(fresh.centre->startupDismissed());
  // 20 notices less the 5 latest leave 15, with the warning among them.
  EXPECT_EQ(fresh.centre->unreadCount(), 15) << "the five latest were marked, the highlight was not";
  EXPECT_FALSE(startupNoticesGate(fresh.centre.get(), {}).applies());

  // Only info notices: never shown.
  NoticeRig quiet;
  // No level is given, so it is read as info.
  quiet.serve(200, noticesBody(R"({"id":"q","title":"小事"})"));
  test::runTask(quiet.centre->loadAll());
  EXPECT_FALSE(startupNoticesGate(quiet.centre.get(), {}).applies());
}

// The overlay comes in over the workspace dimmed and blurred from the first
// frame; its card fades in and rises 12 pixels into place over 180 ms with
// an ease-out cubic. The icons are the kit's drawings, not letters.
TEST(NoticeScreens, TheOverlayEntersOverABlurredWorkspace) {
  NoticeRig rig;
  rig.serve(200, noticesBody(R"({"id":"w","title":"维护通知","level":"warning","publishedAt":"2026-02-01T08:00:00Z"})"));
  test::runTask(rig.centre->loadAll());
  QWidget host;
  host.resize(800, 600);
  // A sharp edge beneath: black to the left of x = 400, white to its right.
  auto* beneath = new QLabel(&host);
  QPixmap edge(800, 600);
  edge.fill(Qt::white);
  {
    // The painter is confined to this block because it must be finished before the pixmap is used.
    QPainter p(&edge);
    p.fillRect(0, 0, 400, 600, Qt::black);
  }
  beneath->setPixmap(edge);
  beneath->setGeometry(host.rect());
  // Owned by the host, which deletes it; the overlay needs this parent to have something beneath
  // it to blur.
  auto* overlay = new StartupNoticesDialog(rig.centre.get(), {}, &host);
  overlay->setGeometry(host.rect());
  EXPECT_FALSE(overlay->entrance()) << "nothing plays before the card is seen";
  host.show();
  QWidget* card = overlay->card();
  ASSERT_TRUE(card);
  ASSERT_TRUE(overlay->entrance());
  EXPECT_EQ(overlay->entrance()->duration(), 180);
  EXPECT_EQ(overlay->entrance()->easingCurve().type(), QEasingCurve::OutCubic);
  const int placedY = (600 - card->height()) / 2;
  // The card starts 12 pixels below its place. This and the opacity have to be checked right after
  // show(), before the event loop gets time to move the animation on.
  EXPECT_EQ(card->y(), placedY + 12);
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
  ASSERT_TRUE(fade);
  EXPECT_LT(fade->opacity(), 0.1);

  ASSERT_TRUE(test::waitUntil([&] { return overlay->entranceProgress() >= 1.0; }));
  // The card is fetched again and its height measured anew, so the check does not rest on values
  // from before the entrance.
  card = overlay->card();
  EXPECT_EQ(card->y(), (600 - card->height()) / 2);
  // The opacity effect is removed once the card has arrived, rather than left in place at full
  // opacity.
  EXPECT_FALSE(card->graphicsEffect());

  const QImage& backdrop = overlay->backdrop();
  // The backdrop has one pixel for each pixel of the host, so the coordinates below are those of
  // the picture beneath.
  ASSERT_EQ(backdrop.size(), QSize(800, 600));
  // Far from the edge the picture is as it was; near it, blurred across.
  EXPECT_LT(backdrop.pixelColor(40, 300).lightness(), 20);
  EXPECT_GT(backdrop.pixelColor(760, 300).lightness(), 235);
  // Six pixels inside the black half. Unblurred it would have a lightness of 0, so more than 40
  // means white has bled across; x = 406 is the mirror case.
  EXPECT_GT(backdrop.pixelColor(394, 300).lightness(), 40);
  EXPECT_LT(backdrop.pixelColor(406, 300).lightness(), 215);

  QList<NoticeIcon> icons;
  for (QWidget* w : card->findChildren<QWidget*>())
    if (auto* icon = dynamic_cast<NoticeLevelIcon*>(w)) icons << icon->icon();
  ASSERT_GE(icons.size(), 2);
  // Relies on findChildren returning the card's first icon first, which is the megaphone; the icon
  // for the notice's level comes somewhere after it.
  EXPECT_EQ(icons[0], NoticeIcon::megaphone);
  EXPECT_TRUE(icons.contains(NoticeIcon::warning));
}

TEST(NoticeScreens, StartupCardSizeTable) {
  struct Case {
    int available;
    int margin;
    int maxHeight;
    bool compact;
  };
  // From 360 up the margin is 20 on each side, below that 8; the height is what remains, held
  // between 0 and 620. So 360 - 40 = 320, but 359 - 16 = 343, a taller card in a smaller window.
  // 1200 - 40 is cut to 620, and 10 - 16 would be negative and becomes 0. The compact form is
  // already off at a height of 320 and on at 259.
  for (const Case& c : std::vector<Case>{{360, 20, 320, false},
                                         {359, 8, 343, false},
                                         {275, 8, 259, true},
                                         {1200, 20, 620, false},
                                         {10, 8, 0, true}}) {
    const StartupCardSize s = startupCardSize(c.available);
    EXPECT_EQ(s.margin, c.margin) << c.available;
    EXPECT_EQ(s.maxHeight, c.maxHeight) << c.available;
    EXPECT_EQ(s.compact, c.compact) << c.available;
    EXPECT_EQ(s.maxWidth, 600);
  }
}

TEST(NoticeScreens, CentreListsItemsWithTwoLineBodies) {
  NoticeRig rig;
  std::string longBody;
  // 150 wide characters are meant to overflow two lines, which is what makes the toggle appear;
  // the other notice has a single short line.
  for (int i = 0; i < 150; ++i) longBody += "字";
  rig.serve(200, noticesBody(R"({"id":"long","title":"长公告","body":")" + longBody +
                             R"(","targeted":true,"kind":"update","publishedAt":"2026-03-01T08:00:00Z"},)"
                             R"({"id":"short","title":"","body":"一行"})"));
  // Created before the fetch on purpose: the same dialog must go from the placeholders to the list
  // when the centre changes.
  NoticeCenterDialog dialog(rig.centre.get(), {}, {});
  EXPECT_TRUE(dialog.findChild<QWidget*>("notice-loading")) << "the placeholders while the first fetch runs";
  test::runTask(rig.centre->loadAll());
  dialog.show();
  EXPECT_TRUE(dialog.findChild<QWidget*>("notice-item-long"));
  EXPECT_TRUE(dialog.findChild<QWidget*>("notice-targeted-long"));
  EXPECT_TRUE(dialog.findChild<QWidget*>("notice-update-long"));
  EXPECT_FALSE(dialog.findChild<QWidget*>("notice-update-long")->isEnabled());
  EXPECT_EQ(dialog.findChild<QLabel*>("notice-title-short")->text(), "（无标题）");
  auto* toggle = dialog.findChild<QPushButton*>("notice-toggle-long");
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->text(), "展开");
  EXPECT_FALSE(dialog.findChild<QWidget*>("notice-toggle-short"));
  toggle->click();
  // The button is looked up by name on every round instead of reusing toggle, since the list may
  // be rebuilt after the click and the old pointer would then be stale.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* t = dialog.findChild<QPushButton*>("notice-toggle-long");
    return t && t->text() == "收起";
  }));
  EXPECT_EQ(rig.centre->unreadCount(), 1) << "opening a body marks it read";
  auto* markAll = dialog.findChild<QPushButton*>("notice-mark-all-read");
  ASSERT_TRUE(markAll && markAll->isEnabled());
  markAll->click();
  EXPECT_EQ(rig.centre->unreadCount(), 0);
  // With nothing left unread the button stays but is disabled, while the count disappears
  // altogether.
  EXPECT_FALSE(dialog.findChild<QPushButton*>("notice-mark-all-read")->isEnabled());
  EXPECT_FALSE(dialog.findChild<QWidget*>("notice-unread-count"));

  // Two lines exactly get no button.
  QFont font = QApplication::font();
  // Starts as true, so the false expected below proves that twoLineBody wrote the value itself.
  bool overflow = true;
  twoLineBody("一\n二", font, 300, &overflow);
  EXPECT_FALSE(overflow);
  twoLineBody("一\n二\n三", font, 300, &overflow);
  EXPECT_TRUE(overflow);
}

TEST(NoticeScreens, FailedCentreOffersRetry) {
  NoticeRig rig;
  // For a status like 500 the sentence names the status; the envelope without ok is not what gets
  // reported.
  rig.serve(500, "{}");
  test::runTask(rig.centre->loadAll());
  NoticeCenterDialog dialog(rig.centre.get(), {}, {});
  ASSERT_TRUE(dialog.findChild<QWidget*>("notice-failed"));
  EXPECT_EQ(dialog.findChild<QLabel*>("notice-error")->text(), "服务器返回了 HTTP 500");
  // The good answer is put in place before the click, because the click itself starts the new
  // fetch.
  rig.serve(200, noticesBody(R"({"id":"x","title":"好了"})"));
  dialog.findChild<QPushButton*>("notice-retry")->click();
  // The fetch runs on after click() returns, so the item has to be waited for.
  ASSERT_TRUE(test::waitUntil([&] { return dialog.findChild<QWidget*>("notice-item-x") != nullptr; }));
}
