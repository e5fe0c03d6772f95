/*
 * Drives the community groups panel against a loopback HTTP server whose JSON answer is chosen by
 * the test. The fixture stores the answer, builds the panel, waits for its first load to end and
 * records the addresses given to the browser callback instead of opening them. Tests then find
 * widgets by object name, click them or call joinGroup directly, and compare label texts, dialogs
 * and recorded addresses. The answer is shared with the server's handler, so it is written and
 * read under a mutex.
 */
#include "service_info/ui/community_groups_panel.h"

#include "http_fake.h"
#include "qt_wait.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::HttpFake;
using pnd::test::HttpRequest;
using pnd::test::HttpResponse;
using pnd::test::runTask;
using pnd::test::waitUntil;

namespace {

// Collects the labels that are not hidden within their window. isVisibleTo asks about the chain of
// parents up to the window, so a label in a hidden section is left out even though findChildren
// returns it.
QStringList labelTexts(const QWidget* root) {
  QStringList out;
  for (const QLabel* l : root->findChildren<QLabel*>()) {
    if (l->isVisibleTo(root->window())) out.append(l->text());
  }
  return out;
}

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The answer is read when a request arrives, not when the handler is set, so a test can change
    // it between the first load and a retry.
    fake.onGet("/api/v1/community/groups", [this](const HttpRequest&, HttpResponse& res) {
      std::lock_guard lock(mutex);
      res.setContent(answer, "application/json");
    });
    ASSERT_TRUE(fake.start());
  }
  // Stores the body before the panel exists, so even the first request gets it, then waits for
  // loading to end. The callback captures the fixture, so the panel must not outlive it.
  std::unique_ptr<CommunityGroupsPanel> makePanel(const std::string& body) {
    {
      std::lock_guard lock(mutex);
      answer = body;
    }
    CommunityApiConfig c;
    c.apiBase = fake.baseUrl().toString();
    auto panel = std::make_unique<CommunityGroupsPanel>(c, nullptr, [this](const QUrl& url) {
      opened.append(url);
      // Read at the moment of the call; false plays a browser that did not open.
      return openerAnswer;
    });
    panel->show();
    waitUntil([&] { return !panel->isLoading(); });
    return panel;
  }
  // The dialog with the key, once it is shown.
  static QDialog* dialog(QWidget* panel, const QString& key) {
    QDialog* found = nullptr;
    waitUntil([&] {
      found = panel->findChild<QDialog*>(key);
      return found && found->isVisible();
    }, 2000);
    // The wait can also end by running out of time, so the state is asked again: null means no
    // such dialog was visible within 2000 ms, and callers must check for it.
    return found && found->isVisible() ? found : nullptr;
  }

  std::mutex mutex;
  std::string answer;
  QList<QUrl> opened;
  bool openerAnswer = true;
  // Declared last and so destroyed first, while the mutex and the answer its handler uses still
  // exist.
  HttpFake fake;
};

// One open group whose number has blanks around it, and one full group without a number. The
// blanks must be gone on screen: " 123456 " shows as 群 123456.
const char* kTwoGroups =
    R"({"ok":true,"data":{"groups":[{"id":"g1","title":"作者交流一群","qqNumber":" 123456 ","joinUrl":"https://qm.qq.com/q/abc","full":false},)"
    R"({"id":"g2","title":"作者交流二群","joinUrl":"https://qm.qq.com/q/def","full":true}]}})";

}  // namespace

TEST_F(PanelTest, ListsOpenGroupsAndFoldsFullOnes) {
  auto panel = makePanel(kTwoGroups);
  EXPECT_FALSE(panel->error());
  EXPECT_TRUE(labelTexts(panel.get()).contains(QStringLiteral("群 123456 · 可加入")));
  ASSERT_TRUE(panel->findChild<QPushButton*>(QStringLiteral("community-join-g1")));
  // findChild also finds hidden widgets, so a null here means the full group's label is not in the
  // panel at all while the section is folded.
  EXPECT_FALSE(panel->findChild<QLabel*>(QStringLiteral("community-full-g2")));
  auto* toggle = panel->findChild<QPushButton*>(QStringLiteral("community-toggle-full"));
  ASSERT_TRUE(toggle);
  EXPECT_TRUE(toggle->text().startsWith(QStringLiteral("展开已满群")));
  toggle->click();
  ASSERT_TRUE(panel->findChild<QLabel*>(QStringLiteral("community-full-g2")));
  EXPECT_TRUE(labelTexts(panel.get()).contains(QStringLiteral("已满"))) << labelTexts(panel.get()).join(u'|').toStdString();
  // The button is looked up again by name instead of through the earlier pointer, so the check
  // does not depend on the click keeping the same widget.
  EXPECT_TRUE(panel->findChild<QPushButton*>(QStringLiteral("community-toggle-full"))->text().startsWith(QStringLiteral("收起已满群")));
}

TEST_F(PanelTest, EmptyAndErrorStates) {
  // A null data field in a successful answer counts as an empty list, not as an error.
  auto empty = makePanel(R"({"ok":true,"data":null})");
  EXPECT_TRUE(labelTexts(empty.get()).contains(QStringLiteral("还没配置群，稍后再看")));

  // Groups exist but none can be joined, which has its own text, apart from the one for no groups.
  auto allFull = makePanel(R"({"ok":true,"data":{"groups":[{"id":"g9","title":"满了","full":true}]}})");
  EXPECT_TRUE(labelTexts(allFull.get()).contains(QStringLiteral("暂时没有可加入的群")));

  // With ok false the server's own message becomes the error, while the label shows the panel's
  // general text.
  auto failed = makePanel(R"({"ok":false,"message":"群服务维护中"})");
  EXPECT_EQ(failed->error(), std::optional<QString>(QStringLiteral("群服务维护中")));
  EXPECT_TRUE(labelTexts(failed.get()).contains(QStringLiteral("群列表没拉到")));
  {
    std::lock_guard lock(mutex);
    answer = kTwoGroups;
  }
  failed->findChild<QPushButton*>(QStringLiteral("community-retry"))->click();
  ASSERT_TRUE(waitUntil([&] { return !failed->isLoading(); }));
  EXPECT_FALSE(failed->error());
  EXPECT_TRUE(failed->findChild<QPushButton*>(QStringLiteral("community-join-g1")));
}

// This build names no server: the panel says so in the account's words and
// shows no address of the server's API.
TEST_F(PanelTest, WithoutAServerItSaysSoAndSendsNothing) {
  // Built without makePanel because the config must stay without an address; the fixture's server
  // still runs, so a stray request to it would show up in its record.
  CommunityGroupsPanel panel(CommunityApiConfig{}, nullptr, [](const QUrl&) { return true; });
  panel.show();
  ASSERT_TRUE(waitUntil([&] { return !panel.isLoading(); }));
  EXPECT_EQ(panel.error(), std::optional<QString>(QStringLiteral("未配置账号服务器")));
  for (const QString& text : labelTexts(&panel)) EXPECT_FALSE(text.contains(QStringLiteral("/api/"))) << text.toStdString();
  // Once, and no 重试 that could never help.
  EXPECT_EQ(labelTexts(&panel).filter(QStringLiteral("未配置账号服务器")).size(), 1) << labelTexts(&panel).join(u'|').toStdString();
  EXPECT_FALSE(labelTexts(&panel).contains(QStringLiteral("群列表没拉到")));
  EXPECT_FALSE(panel.findChild<QPushButton*>(QStringLiteral("community-retry")));
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PanelTest, JoinAsksNamingTheHostThenOpens) {
  auto panel = makePanel(kTwoGroups);
  panel->findChild<QPushButton*>(QStringLiteral("community-join-g1"))->click();
  QDialog* confirm = dialog(panel.get(), QStringLiteral("community-join-confirm"));
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->windowTitle(), QStringLiteral("加入群聊"));
  const QStringList texts = labelTexts(confirm);
  EXPECT_TRUE(texts.contains(QStringLiteral("将在浏览器中打开加群页面，确定继续？")));
  // Exactly one label names the host, so the writer sees where the link leads before agreeing.
  EXPECT_TRUE(texts.filter(QStringLiteral("qm.qq.com")).size() == 1);
  EXPECT_TRUE(opened.isEmpty());
  confirm->findChild<QPushButton*>(QStringLiteral("community-join-confirm-yes"))->click();
  // The click answers the dialog, and the link is handed over when the waiting task runs on, so
  // the check waits instead of looking at once.
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://qm.qq.com/q/abc")));
}

TEST_F(PanelTest, CancelOpensNothingAndSaysNothing) {
  auto panel = makePanel(kTwoGroups);
  // The task starts running at this call and pauses at the question, which is why the dialog can
  // be found and answered before the task is awaited.
  auto task = panel->joinGroup({QStringLiteral("g1"), QStringLiteral("一群"), {}, QStringLiteral("https://qm.qq.com/q/abc"), false});
  QDialog* confirm = dialog(panel.get(), QStringLiteral("community-join-confirm"));
  ASSERT_TRUE(confirm);
  confirm->findChild<QPushButton*>(QStringLiteral("community-join-cancel"))->click();
  // Runs the task to its end first; otherwise the two checks below could pass merely because it
  // had not got that far.
  runTask(std::move(task));
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_FALSE(panel->findChild<QDialog*>(QStringLiteral("community-notice")));
}

TEST_F(PanelTest, LinksThatAreNotOpenedExplainThemselves) {
  struct Case {
    QString link;
    QString notice;
  };
  // No link, a link without a scheme, and a scheme that is not a web address. The last two are
  // shown to the writer as text and are not opened.
  const std::vector<Case> cases = {
      {QStringLiteral(""), QStringLiteral("这个群还没配置加群链接，请稍后再试。")},
      {QStringLiteral("qm.qq.com/q/abc"), QStringLiteral("加群链接不对，请手动访问：qm.qq.com/q/abc")},
      {QStringLiteral("javascript:alert(1)"), QStringLiteral("加群链接不对，请手动访问：javascript:alert(1)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.toStdString());
    // A new panel for each case, so a notice left open by the previous case cannot be mistaken for
    // this one's.
    auto panel = makePanel(kTwoGroups);
    // The task ends while its notice is still on screen, so it can be awaited first and the notice
    // looked up afterwards.
    runTask(panel->joinGroup({QStringLiteral("g"), QStringLiteral("群"), {}, c.link, false}));
    EXPECT_FALSE(panel->findChild<QDialog*>(QStringLiteral("community-join-confirm")));
    QDialog* notice = dialog(panel.get(), QStringLiteral("community-notice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(labelTexts(notice).contains(c.notice));
    EXPECT_EQ(notice->findChild<QPushButton*>(QStringLiteral("community-notice-ok"))->text(), QStringLiteral("知道了"));
  }
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(PanelTest, BrowserThatDoesNotOpenShowsTheLink) {
  openerAnswer = false;
  auto panel = makePanel(kTwoGroups);
  // The blanks around the link are part of the case: the notice must show the address without
  // them.
  auto task = panel->joinGroup({QStringLiteral("g1"), QStringLiteral("一群"), {}, QStringLiteral(" https://qm.qq.com/q/abc "), false});
  QDialog* confirm = dialog(panel.get(), QStringLiteral("community-join-confirm"));
  ASSERT_TRUE(confirm);
  confirm->findChild<QPushButton*>(QStringLiteral("community-join-confirm-yes"))->click();
  runTask(std::move(task));
  QDialog* notice = dialog(panel.get(), QStringLiteral("community-notice"));
  ASSERT_TRUE(notice);
  EXPECT_TRUE(labelTexts(notice).contains(QStringLiteral("没能打开浏览器，请手动访问：https://qm.qq.com/q/abc")));
}

TEST_F(PanelTest, PanelClosedWhileAskingEndsQuietly) {
  auto panel = makePanel(kTwoGroups);
  auto task = panel->joinGroup({QStringLiteral("g1"), QStringLiteral("一群"), {}, QStringLiteral("https://qm.qq.com/q/abc"), false});
  ASSERT_TRUE(dialog(panel.get(), QStringLiteral("community-join-confirm")));
  // Destroys the panel, and the dialog found beneath it, while the task is paused on the answer.
  // The task must still finish, and without opening the link.
  panel.reset();
  runTask(std::move(task));
  EXPECT_TRUE(opened.isEmpty());
}
