// The library page's browse tabs against the loopback fake, by key: nothing
// sent without a server, search, sort, tags and paging on the wire, only
// the newest answer shown, the detail with its feedback, the download
// beside a foreign folder, and a page closed mid-load that loads no more.
#include "plaza_rig.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

using namespace pnd;
using namespace pnd::test;

namespace {

// Drives the library page through widgets found by object name, then compares what the page shows
// with the requests the loopback fake recorded. The class adds nothing to its rig and serves as
// the suite's name. A test sets the fake's answers before opening the page, because opening it
// with a server already sends requests. Clicks return before the answer is in, so a test waits for
// the tab to go idle or for a notice before reading results. Where a request must not happen, the
// test checks the recorded list instead of the screen.
class SkillPlaza : public PlazaRig {};

// These keys complete object names such as plaza-tab-week and plaza-browse-week. Their order
// matches the tab indexes used below: tab(0) and waitIdle(0) go with browse, waitIdle(2) with
// month.
const QStringList kBrowseKeys{QStringLiteral("browse"), QStringLiteral("week"), QStringLiteral("month")};

// 45 matches in all; a day window has none.
void answerFortyFive(AccountFake& fake) {
  fake.handle("GET /skills/plaza", [](const HttpRequest& req, HttpResponse& res) {
    // The month tab sends days=30 and gets an empty page, with or without a search text; the
    // browse tab sends no days and falls through to the paged list.
    if (req.hasParam("days")) {
      res.setContent(envelopeOk(plazaPage(Json::array(), 0)), "application/json");
      return;
    }
    // std::stoi throws on text that is not a number, so a request without days has to carry an
    // offset.
    const int offset = std::stoi(req.param("offset"));
    Json items = Json::array();
    // The names are appended to their prefix: GCC's optimiser takes a literal
    // put in front of a number's text for an overlapping copy.
    for (int i = offset; i < std::min(offset + 20, 45); ++i)
      items.push_back(plazaEntry(std::string("e").append(std::to_string(i)), "s", std::string("技能 ").append(std::to_string(i))));
    // The total stays 45 whatever the offset. At offset 40 the loop stops at min(60, 45), so the
    // last page holds the five entries e40 to e44.
    res.setContent(envelopeOk(plazaPage(items, 45)), "application/json");
  });
}

TEST_F(SkillPlaza, NoServerSendsNothing) {
  signIn(false);
  open();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->pageError(), kNoServerConfigured);
  auto* pageError = key<QLabel>(QStringLiteral("plaza-page-error"));
  ASSERT_TRUE(pageError);
  EXPECT_TRUE(pageError->isVisible());
  EXPECT_EQ(pageError->text(), QStringLiteral("未配置账号服务器"));
  // Each tab says it once, at the top: no line of its own, no "nothing
  // matched" for a search that never ran, and the search it cannot run is
  // disabled with the reason.
  const auto timesSaid = [&] {
    // isVisibleTo(page) looks at hidden ancestors up to the page, so a label inside a tab that is
    // not shown does not count. The text is matched as a part, which also catches a longer line
    // that repeats the message.
    int n = 0;
    for (auto* l : page->findChildren<QLabel*>())
      if (l->isVisibleTo(page) && l->text().contains(QStringLiteral("未配置账号服务器"))) ++n;
    return n;
  };
  // The list is walked twice, so each tab is also entered a second time. Coming back to a tab must
  // neither add a line of its own nor send a request.
  for (const QString& k : kBrowseKeys + kBrowseKeys) {
    SCOPED_TRACE(k.toStdString());
    click(key<QAbstractButton>(QStringLiteral("plaza-tab-") + k));
    auto* error = key<QLabel>(QStringLiteral("plaza-error-") + k);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isVisible());
    QWidget* tab = key<QWidget>(QStringLiteral("plaza-browse-") + k);
    ASSERT_TRUE(tab);
    for (auto* empty : tab->findChildren<QLabel*>(QStringLiteral("plaza-empty"))) EXPECT_FALSE(empty->isVisible());
    // The search button has the same object name in each tab, so the lookup is limited to the
    // tab's own container.
    auto* go = key<QAbstractButton>(QStringLiteral("plaza-search-go"), QStringLiteral("plaza-browse-") + k);
    ASSERT_TRUE(go);
    EXPECT_FALSE(go->isEnabled());
    EXPECT_EQ(go->toolTip(), QStringLiteral("未配置账号服务器"));
    EXPECT_EQ(timesSaid(), 1);
  }
  // 投稿 has the local skills but nowhere to send one: the line at the top
  // says so, and its button waits for a server instead of asking for a skill.
  click(key<QAbstractButton>(QStringLiteral("plaza-tab-upload")));
  EXPECT_EQ(timesSaid(), 1);
  // These look for the widget itself and not for its visibility: a hidden line with this name
  // would fail the test too.
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("plaza-upload-no-server")));
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("plaza-upload-empty")));
  auto* submit = key<QAbstractButton>(QStringLiteral("plaza-upload-submit"));
  ASSERT_TRUE(submit);
  EXPECT_FALSE(submit->isEnabled());
  EXPECT_EQ(submit->toolTip(), QStringLiteral("未配置账号服务器"));
  EXPECT_FALSE(key<QAbstractButton>(QStringLiteral("plaza-upload-consent"))->isEnabled());
  click(key<QAbstractButton>(QStringLiteral("plaza-tab-manage")));
  EXPECT_TRUE(pageError->isVisible());
  EXPECT_FALSE(page->busy());
  EXPECT_EQ(network.created, 0);
  // Checked last, so it covers the opening, both rounds over the browse tabs, and the upload and
  // manage tabs.
  EXPECT_TRUE(fake.libraryRequests().empty());
}

TEST_F(SkillPlaza, SearchSortTagsAndPagingOnTheWire) {
  answerFortyFive(fake);
  signIn();
  open();
  const QString tab = QStringLiteral("plaza-browse-browse");
  EXPECT_EQ(page->tab(0).items.size(), 20);
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-summary"), tab)->text(), QStringLiteral("共 45 条 · 单个文件上限 200 KB · 每天可下 100 个"));
  // The pointer is kept over the following loads. The test relies on the button being relabelled
  // and finally hidden, not deleted and rebuilt.
  auto* more = key<QPushButton>(QStringLiteral("plaza-load-more"), tab);
  EXPECT_EQ(more->text(), QStringLiteral("加载更多（还有 25 条）"));
  click(more);
  // The next offset follows from what is loaded, so the first answer must be in before the second
  // click. The remaining counts are 45 - 20 = 25 and 45 - 40 = 5.
  ASSERT_TRUE(waitIdle(0));
  EXPECT_EQ(more->text(), QStringLiteral("加载更多（还有 5 条）"));
  click(more);
  ASSERT_TRUE(waitIdle(0));
  EXPECT_EQ(page->tab(0).items.size(), 45);
  EXPECT_FALSE(more->isVisible());
  EXPECT_TRUE(key(QStringLiteral("plaza-card-e44"), tab));
  // Comparing the whole list proves the order of the offsets 0, 20 and 40, and that no further
  // list request went out. Requests to longer paths such as /skills/plaza/tags are not part of
  // this list.
  EXPECT_EQ(targets("GET", "/skills/plaza"),
            (std::vector<std::string>{"/skills/plaza?by=name&sort=new&limit=20&offset=0", "/skills/plaza?by=name&sort=new&limit=20&offset=20",
                                      "/skills/plaza?by=name&sort=new&limit=20&offset=40"}));

  // The field alone changes the hint and sends nothing.
  const size_t sent = fake.libraryRequests().size();
  auto* search = key<QLineEdit>(QStringLiteral("plaza-search"), tab);
  click(key<QAbstractButton>(QStringLiteral("plaza-search-by-summary"), tab));
  EXPECT_EQ(search->placeholderText(), QStringLiteral("按简介搜…"));
  EXPECT_EQ(fake.libraryRequests().size(), sent);

  struct Step {
    std::function<void()> act;
    const char* target;
  };
  // The steps build on each other, so their order matters. The summary field chosen above stays in
  // each target. The tag 仙侠 goes out as percent-encoded UTF-8, 工具 then replaces it, and a second
  // click on 工具 drops the tag again. Each step asks for offset 0, although 45 entries were loaded
  // before.
  const QList<Step> steps = {
      {[&] {
         // The outer spaces are trimmed and the inner one is encoded as a plus sign, so the query
         // becomes q=a+b.
         QTest::keyClicks(search, QStringLiteral("  a b  "));
         click(key<QAbstractButton>(QStringLiteral("plaza-search-go"), tab));
       },
       "/skills/plaza?q=a+b&by=summary&sort=new&limit=20&offset=0"},
      {[&] { click(key<QAbstractButton>(QStringLiteral("plaza-tag-仙侠"), tab)); },
       "/skills/plaza?q=a+b&by=summary&tag=%E4%BB%99%E4%BE%A0&sort=new&limit=20&offset=0"},
      {[&] { click(key<QAbstractButton>(QStringLiteral("plaza-tag-工具"), tab)); },
       "/skills/plaza?q=a+b&by=summary&tag=%E5%B7%A5%E5%85%B7&sort=new&limit=20&offset=0"},
      {[&] { click(key<QAbstractButton>(QStringLiteral("plaza-tag-工具"), tab)); }, "/skills/plaza?q=a+b&by=summary&sort=new&limit=20&offset=0"},
      {[&] { click(key<QAbstractButton>(QStringLiteral("plaza-sort-hot"), tab)); }, "/skills/plaza?q=a+b&by=summary&sort=hot&limit=20&offset=0"},
      {[&] {
         search->clear();
         // A text of spaces alone trims to nothing, and then q is left out of the request
         // altogether. Return starts the search just as the button does.
         QTest::keyClicks(search, QStringLiteral("   "));
         QTest::keyClick(search, Qt::Key_Return);
       },
       "/skills/plaza?by=summary&sort=hot&limit=20&offset=0"},
  };
  for (const Step& s : steps) {
    s.act();
    ASSERT_TRUE(waitIdle(0));
    // The last target is compared, so the wait above must come first and each step has to end with
    // its own request.
    EXPECT_EQ(targets("GET", "/skills/plaza").back(), s.target);
  }
  EXPECT_EQ(search->maxLength(), 64);

  // A day window with nothing in it, then with a search text.
  click(key<QAbstractButton>(QStringLiteral("plaza-tab-month")));
  ASSERT_TRUE(waitIdle(2));
  const QString month = QStringLiteral("plaza-browse-month");
  // The browse tab now stands at summary and hot, yet this request says name and new: each tab
  // keeps its own search field and sort order.
  EXPECT_EQ(targets("GET", "/skills/plaza").back(), "/skills/plaza?by=name&sort=new&limit=20&offset=0&days=30");
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-empty"), month)->text(), QStringLiteral("最近 30 天没有新投稿或更新的技能"));
  typeText(key<QLineEdit>(QStringLiteral("plaza-search"), month), QStringLiteral("仙"));
  click(key<QAbstractButton>(QStringLiteral("plaza-search-go"), month));
  ASSERT_TRUE(waitIdle(2));
  // The fake's answer is the same empty page as before. The search text alone makes the page
  // choose the other message.
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-empty"), month)->text(), QStringLiteral("没有匹配的技能（换个词或换个标签试试）"));
}

TEST_F(SkillPlaza, ATabShowsOnlyItsNewestAnswer) {
  fake.handle("GET /skills/plaza", [](const HttpRequest& req, HttpResponse& res) {
    const std::string q = req.param("q");
    // Holds back the first search so that the second one, sent later, is answered earlier.
    if (q == "old") std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // The entry's id repeats the query, so the card shown tells which answer the page took. The
    // request sent on opening has no query and yields "first".
    const std::string id = q.empty() ? "first" : q;
    res.setContent(envelopeOk(plazaPage(Json::array({plazaEntry(id, id, id)}), 1)), "application/json");
  });
  signIn();
  open();
  const QString tab = QStringLiteral("plaza-browse-browse");
  auto* search = key<QLineEdit>(QStringLiteral("plaza-search"), tab);
  QTest::keyClicks(search, QStringLiteral("old"));
  QTest::keyClick(search, Qt::Key_Return);
  search->clear();
  QTest::keyClicks(search, QStringLiteral("new"));
  QTest::keyClick(search, Qt::Key_Return);
  // Both answers have come back, the slow one last.
  ASSERT_TRUE(waitUntil([&] { return targets("GET", "/skills/plaza").size() == 3; }));
  // A condition that stays false turns waitUntil into a fixed pause that still lets the page work.
  // It ends by timeout, so its result is not asserted.
  waitUntil([] { return false; }, 400);
  ASSERT_TRUE(waitIdle(0));
  ASSERT_EQ(page->tab(0).items.size(), 1);
  EXPECT_EQ(page->tab(0).items[0].id, QStringLiteral("new"));
  EXPECT_TRUE(key(QStringLiteral("plaza-card-new"), tab));
  EXPECT_FALSE(key(QStringLiteral("plaza-card-old"), tab));
}

TEST_F(SkillPlaza, DetailFeedbackAndDownloadBesideAForeignFolder) {
  Json entry = plazaEntry("e1", "writer", "写手");
  entry["usefulCount"] = 3;
  entry["notUsefulCount"] = 2;
  entry["tags"] = Json::array({"写作"});
  // 204800 bytes are 200 x 1024, which the card below shows as 200 KB.
  entry["sizeBytes"] = 204800;
  fake.setLibrary("GET /skills/plaza", plazaPage(Json::array({entry}), 1));
  Json full = entry;
  full["fileCount"] = 2;
  full["updatedAt"] = "2026-03-07T10:00:00Z";
  full["desktopOnly"] = true;
  full["version"] = 3;
  fake.setLibrary("GET /skills/plaza/:id", full);
  // The label after the vote shows these counts, 4 and 2, and myFeedback 1 makes the button for
  // taking the vote back appear.
  fake.setLibrary("POST /skills/plaza/:id/feedback", Json{{"usefulCount", 4}, {"notUsefulCount", 2}, {"myFeedback", 1}});
  // The slug carries spaces on both sides. They must be trimmed before the folder name is formed,
  // since the install is expected in writer-2 and its notice names the slug as writer.
  fake.setLibrary("GET /skills/plaza/:id/download",
                  Json::parse(R"({"slug":" writer ","name":"写手","files":[{"path":"SKILL.md","content":"# 技能库的写手\n"},{"path":"references/a.md","content":"参考"}]})"));
  // This folder has the download's slug but no sync record, so the page must treat it as someone
  // else's and leave it untouched.
  putSkill(QStringLiteral("writer"), "# 别人的写手\n");
  signIn();
  open();
  const QString tab = QStringLiteral("plaza-browse-browse");
  auto* card = key(QStringLiteral("plaza-card-e1"), tab);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("plaza-card-meta"))->text(),
            QStringLiteral("官方发布 · 贡献者 匿名 · 写作 · 下载量 0 · 好用 3 人 · 200 KB"));
  QTest::mouseClick(card, Qt::LeftButton);
  // The test sets fileCount on the detail answer and not on the list entry, so waiting for 2 shows
  // that the detail request has been answered.
  ASSERT_TRUE(waitUntil([&] { return page->tab(0).detail && page->tab(0).detail->fileCount == 2; }));
  waitUntil([] { return false; }, 50);
  // Looks the label up on each call, so no pointer is kept across a rebuild of the detail.
  auto cell = [&](int row) { return key<QLabel>(QStringLiteral("plaza-detail-table-%1").arg(row), tab)->text(); };
  EXPECT_EQ(cell(3), QStringLiteral("好用 3 人 · 不好用 2 人"));
  EXPECT_EQ(cell(5), QStringLiteral("2 个"));
  EXPECT_EQ(cell(6), QStringLiteral("v3"));
  EXPECT_EQ(cell(7), QStringLiteral("仅限电脑端可用"));
  EXPECT_EQ(cell(8), QStringLiteral("2026-03-07"));
  EXPECT_FALSE(key(QStringLiteral("plaza-unfeedback"), tab));

  click(key<QAbstractButton>(QStringLiteral("plaza-feedback-useful"), tab));
  ASSERT_TRUE(waitUntil([&] { return lastNotice() == QStringLiteral("已反馈：好用"); }));
  // The vote is the last request recorded when its notice is up; a useful vote is sent as the
  // value 1.
  EXPECT_EQ(fake.libraryRequests().back().body, R"({"value":1})");
  waitUntil([] { return false; }, 50);
  EXPECT_TRUE(key(QStringLiteral("plaza-unfeedback"), tab));
  EXPECT_EQ(key<QLabel>(QStringLiteral("plaza-detail-feedback"), tab)->text(), QStringLiteral("好用 4 人 · 不好用 2 人"));

  const QString renamed = QStringLiteral("已下载到「自定义 skill」：写手（2 个文件）；本地已有「writer」（不是同一份），这份装成了「writer-2」");
  // The first round installs into writer-2. The second finds that copy by its record and replaces
  // it in place, which is why the notice is the same and writer-3 must not exist.
  for (int round = 0; round < 2; ++round) {
    const size_t lists = targets("GET", "/skills/plaza").size();
    page->findChild<QWidget*>(tab)->findChild<QAbstractButton*>(QStringLiteral("plaza-download"))->click();
    // Both rounds end in the same text, so the wait counts notices: one from the vote plus one per
    // download gives 2, then 3.
    ASSERT_TRUE(waitUntil([&] { return page->notices().size() == 2 + round; })) << round;
    ASSERT_TRUE(waitIdle(0));
    EXPECT_EQ(lastNotice(), renamed) << round;
    // The tab is searched again; the detail stays.
    EXPECT_EQ(targets("GET", "/skills/plaza").size(), lists + 1);
    EXPECT_TRUE(page->tab(0).detail);
  }
  EXPECT_EQ(read(root() + QStringLiteral("/writer/SKILL.md")), QByteArray("# 别人的写手\n"));
  EXPECT_EQ(read(root() + QStringLiteral("/writer-2/references/a.md")), QByteArray("参考"));
  EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/writer-3")));
  // The record ties the folder writer-2 to the entry e1. A later download recognises its own copy
  // by it.
  const auto record = runTask(store->readPlazaSync(QStringLiteral("writer-2")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, QStringLiteral("e1"));

  // A payload the install refuses is reported without its reason.
  fake.setLibrary("GET /skills/plaza/:id/download",
                  Json::parse(R"({"slug":"writer","name":"写手","files":[{"path":"SKILL.md","content":"#"},{"path":"../x.md","content":"x"}]})"));
  page->findChild<QWidget*>(tab)->findChild<QAbstractButton*>(QStringLiteral("plaza-download"))->click();
  ASSERT_TRUE(waitUntil([&] { return page->notices().size() == 4; }));
  EXPECT_EQ(lastNotice(), QStringLiteral("下载成功但装不进去，请在「skill管理」里检查"));
  // SKILL.md in the refused payload is "#", so finding the earlier text proves that nothing of
  // that payload was written, not even the file whose path is valid.
  EXPECT_EQ(read(root() + QStringLiteral("/writer-2/SKILL.md")), QByteArray("# 技能库的写手\n"));
}

TEST_F(SkillPlaza, APageClosedMidLoadLoadsNothingMore) {
  Json tags = Json::object();
  tags["tags"] = Json::array({"写作"});
  // The tags answer is held for 600 ms, which leaves time to close the page while its first load
  // is still waiting.
  fake.script("GET /skills/plaza/tags", {200, envelopeOk(tags), "application/json", std::chrono::milliseconds(600)});
  signIn();
  window();
  // The dialog is started directly so that the test gets control back while the tags request is
  // pending.
  spawnGuarded(showSkillPlazaDialog(deps(), &top), QStringLiteral("test plaza"));
  ASSERT_TRUE(waitUntil([&] { return (page = shown<SkillPlazaPage>(QStringLiteral("skill-plaza-dialog"))) != nullptr; }));
  EXPECT_TRUE(page->busy());
  click(page->findChild<QAbstractButton*>(QStringLiteral("plaza-close")));
  // The pointer turns null when the page is destroyed, so this waits for the real end of the page
  // and not just for its hiding.
  ASSERT_TRUE(waitUntil([&] { return page.isNull(); }));
  // The late answer arrives to no page: nothing else is asked for.
  ASSERT_TRUE(waitUntil([&] { return !targets("GET", "/skills/plaza/tags").empty(); }));
  waitUntil([] { return false; }, 400);
  EXPECT_TRUE(targets("GET", "/skills/plaza").empty());
  EXPECT_TRUE(targets("GET", "/skills/plaza/mine").empty());
}

}  // namespace

// A search started while a download installs answers first: 下载 must stay
// blocked until the install ends, so two installs never race over one
// staging folder.
TEST_F(SkillPlaza, ASearchDuringADownloadKeepsTheDownloadBlocked) {
  const Json entry = plazaEntry("e1", "writer", "写手");
  fake.setLibrary("GET /skills/plaza", plazaPage(Json::array({entry}), 1));
  fake.setLibrary("GET /skills/plaza/:id", entry);
  // The handler runs on the fake's thread while the test runs on its own, so what they share is
  // atomic.
  std::atomic<bool> release{false};
  std::atomic<int> downloads{0};
  fake.handle("GET /skills/plaza/:id/download", [&](const HttpRequest&, HttpResponse& res) {
    ++downloads;
    // The wait is capped at 2000 x 5 ms, about 10 seconds, so a test that never releases it cannot
    // hang for good.
    for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.setContent(envelopeOk(Json::parse(R"({"slug":"writer","name":"写手","files":[{"path":"SKILL.md","content":"# 写手\n"}]})")),
                   "application/json");
  });
  // A failing ASSERT returns from the test early. The destructor then still sets the flag, and the
  // handler stops waiting.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } releaseAtEnd{release};
  signIn();
  open();
  const QString tab = QStringLiteral("plaza-browse-browse");
  QTest::mouseClick(key(QStringLiteral("plaza-card-e1"), tab), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return page->tab(0).detail.has_value(); }));
  auto downloadButton = [&] { return key<QAbstractButton>(QStringLiteral("plaza-download"), tab); };
  ASSERT_TRUE(waitUntil([&] { return downloadButton() && downloadButton()->isEnabled(); }));
  downloadButton()->click();
  // The handler has been entered and is holding its answer, so the install is certainly under way
  // from here on.
  ASSERT_TRUE(waitUntil([&] { return downloads == 1; }));
  EXPECT_FALSE(downloadButton()->isEnabled());

  const size_t lists = targets("GET", "/skills/plaza").size();
  click(key<QAbstractButton>(QStringLiteral("plaza-search-go"), tab));
  // The search has finished when the tab's loading flag drops, while installing() stays true. The
  // button must therefore follow the install and not the tab's own loading.
  ASSERT_TRUE(waitUntil([&] { return targets("GET", "/skills/plaza").size() == lists + 1 && !page->tab(0).loading; }));
  EXPECT_TRUE(page->installing());
  ASSERT_TRUE(downloadButton());
  EXPECT_FALSE(downloadButton()->isEnabled());

  release = true;
  ASSERT_TRUE(waitUntil([&] { return lastNotice().startsWith(QStringLiteral("已下载到「自定义 skill」：写手")); }))
      << lastNotice().toStdString();
  // The install ends after its notice (the local list and the tab are read
  // again first); then 下载 is offered again.
  ASSERT_TRUE(waitUntil([&] { return !page->installing(); }));
  ASSERT_TRUE(waitIdle(0));
  // One download in total: the search in between did not start another.
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(downloadButton()->isEnabled());
}
