// The About page against a loopback server: its entries, the entries that
// wait for parts not built yet, the dialogs it opens, the customer-service
// row, the tutorial flow, the filing block, and pictures of it in the
// settings frame at two widths in both themes.
#include "service_info/ui/about_page.h"

#include "core/crash_log_store.h"
#include "core/diagnostics_journal.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "core/ui/crash_logs_dialog.h"
#include "core/ui/diagnostics_dialog.h"
#include "http_fake.h"
#include "qt_wait.h"
#include "ui_shots.h"
#include "service_info/support_qr.h"
#include "service_info/ui/community_groups_dialog.h"
#include "service_info/ui/community_groups_panel.h"
#include "service_info/ui/feedback_form.h"
#include "service_info/ui/filing_info_block.h"
#include "service_info/ui/support_contact_card.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/settings/settings_frame.h"
#include "shell/ui/theme_controller.h"
#include "temp_home.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

using namespace pnd;
using pnd::test::HttpFake;
using pnd::test::HttpRequest;
using pnd::test::HttpResponse;
using pnd::test::waitUntil;

namespace {

// The groups reply behind every page in these tests. The group's id becomes part of its button's
// key, so g1 here is what makes community-join-g1 findable below; changing the id breaks those
// lookups.
const char* kGroups =
    R"({"ok":true,"data":{"groups":[{"id":"g1","title":"作者交流一群","qqNumber":"123456","joinUrl":"https://qm.qq.com/q/abc","full":false}]}})";

// Each test gets its own loopback server, home folder and journal. The usual order is deps(), then
// whatever extra fields the test sets, then shownPage(), and only then lookups by key.
class AboutPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All routes are in place before the server starts, so no request can arrive ahead of its
    // handler, and deps() asks for the base URL only afterwards.
    fake.onGet("/api/v1/community/groups", [](const HttpRequest&, HttpResponse& res) {
      res.setContent(kGroups, "application/json");
    });
    fake.onPost("/api/v1/feedback", [](const HttpRequest&, HttpResponse& res) {
      res.setContent(R"({"ok":true,"data":{"id":"fb-1"}})", "application/json");
    });
    fake.onGet("/api/v1/support/info", [this](const HttpRequest&, HttpResponse& res) {
      // This handler runs on the server's thread while tests rewrite supportInfo, so both sides
      // take the mutex. The body is read afresh for each request, which lets a test change the
      // answer between two refreshes of one service.
      std::lock_guard lock(mutex);
      res.setContent(supportInfo, "application/json");
    });
    // With this 404 and the empty fallbackImage set in supportService, neither the server nor the
    // fallback supplies a picture, so a test waiting for isOffered rests on the info reply.
    fake.onGet("/api/v1/support/qr", [](const HttpRequest&, HttpResponse& res) { res.status = 404; });
    ASSERT_TRUE(fake.start());
    // Points the log folder into the temporary home, so the crash logs dialog does not read the
    // machine's real logs. The setting is not held by the fixture, which is why TearDown has to
    // clear it.
    setLogsFolderPath(home.appSupport() + QStringLiteral("/logs"));
  }
  void TearDown() override { setLogsFolderPath(QString()); }

  // Leaves the support service and the update, agreement, privacy and support-QR actions unset;
  // tests add the ones they need. The result points at the fixture's journal and its opener
  // captures the fixture, so a page built from it must not outlive the test.
  AboutPageDeps deps() {
    AboutPageDeps d;
    d.community.apiBase = fake.baseUrl().toString();
    d.community.timeout = std::chrono::milliseconds(3000);
    d.journal = &journal;
    // The first link is the one the tutorial tests expect to open. The second is there to show
    // that a configured Android guide still gets no button.
    d.tutorials = {QStringLiteral("https://docs.example.com/tutorial"), QStringLiteral("https://pendraleth.example/guide/android")};
    d.icpFilingSite = QStringLiteral("https://beian.example.gov.cn/");
    // The answer is read at the moment of the call, so a test can set openerAnswer to false after
    // the page is built and so act out a browser that refuses. The address is recorded either way.
    d.openUrl = [this](const QUrl& url) {
      opened.append(url);
      return openerAnswer;
    };
    return d;
  }
  // The reply is stored before the service exists, so its first fetch already sees it. The reply
  // belongs to the fixture, not to the service: a second call also changes what an earlier service
  // gets at its next refresh.
  std::unique_ptr<SupportQrService> supportService(std::string info) {
    {
      std::lock_guard lock(mutex);
      supportInfo = std::move(info);
    }
    SupportQrService::Config config;
    const QString base = fake.baseUrl().toString();
    // The address and the folder are captured by value because the service calls these functions
    // long after this one has returned.
    config.client.apiBase = [base] { return base; };
    config.client.timeout = std::chrono::milliseconds(3000);
    const QString folder = home.appSupport() + QStringLiteral("/support");
    config.cacheFolder = [folder] { return folder; };
    config.fallbackImage = [] { return std::optional<QByteArray>(); };
    return std::make_unique<SupportQrService>(config);
  }
  // A page shown on its own, with its groups loaded.
  std::unique_ptr<AboutPage> shownPage(AboutPageDeps d) {
    // The page has no parent, so it is its own window; tests that compare a dialog host's parent
    // with page->window() are comparing it with the page. The caller owns the page, while the
    // panel belongs to it.
    auto page = std::make_unique<AboutPage>(std::move(d));
    page->resize(820, 900);
    page->show();
    auto* panel = page->findChild<CommunityGroupsPanel*>();
    waitUntil([&] { return panel && !panel->isLoading(); });
    return page;
  }
  // Searches all descendants by object name and gives null when there is none of that type. The
  // default type is a button, so a label or text field must be asked for explicitly or the lookup
  // finds nothing.
  template <typename T = QPushButton>
  static T* child(const QWidget& w, const QString& key) {
    return w.findChild<T*>(key);
  }
  // The widget with the key, once it is shown (dialogs come up through the
  // event loop).
  template <typename T = QWidget>
  static T* shown(const QWidget& root, const QString& key) {
    // The lookup is repeated on every poll because the widget may not exist at the first one.
    // Visibility is checked once more after the wait, so a timeout gives null and not a widget
    // that is still hidden.
    T* found = nullptr;
    waitUntil([&] {
      found = root.findChild<T*>(key);
      return found && found->isVisible();
    }, 3000);
    return found && found->isVisible() ? found : nullptr;
  }

  // Members are built in this order and destroyed in reverse. The home must come first because the
  // journal's initialiser asks it for its folder.
  test::TempHome home;
  DiagnosticsJournal journal{home.appSupport()};
  std::mutex mutex;
  std::string supportInfo = R"({"ok":true,"data":{"enabled":true}})";
  QList<QUrl> opened;
  bool openerAnswer = true;
  HttpFake fake;  // last: its handler thread ends before the state above goes
};

}  // namespace

TEST_F(AboutPageTest, ShowsEveryEntryWithItsTexts) {
  auto page = shownPage(deps());
  EXPECT_EQ(page->objectName(), QStringLiteral("about-page"));
  EXPECT_EQ(child<QLabel>(*page, "about-title")->text(), QStringLiteral("Pendraleth"));
  // The version is written out here and again in the update row's text below, so a new version
  // number means changing both.
  EXPECT_EQ(child<QLabel>(*page, "about-version")->text(), QStringLiteral("版本 1.2.9"));
  struct Entry {
    const char* key;
    const char* button;
    const char* title;
  };
  const std::vector<Entry> entries = {
      {"about-tutorial", "打开", "使用教程"},       {"about-feedback", "反馈", "意见反馈"},
      {"about-report", "举报", "投诉与举报"},        {"about-check-update", "检查", "检查更新"},
      {"about-diagnostics", "查看", "查看诊断日志"}, {"about-crash-logs", "导出", "导出崩溃日志"},
      {"about-agreement", "查看", "用户协议"},       {"about-privacy", "查看", "隐私政策"},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.key);
    QPushButton* b = child(*page, QString::fromLatin1(e.key));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text(), QString::fromUtf8(e.button));
    QStringList rowTexts;
    // The button's parent is its row, so only labels of that same row are collected. The check
    // that follows needs a whole label equal to the title, not a label that merely contains it,
    // and so ties each title to its own button.
    for (QLabel* l : b->parentWidget()->findChildren<QLabel*>()) rowTexts << l->text();
    EXPECT_TRUE(rowTexts.contains(QString::fromUtf8(e.title))) << rowTexts.join(u'|').toStdString();
  }
  QStringList updateTexts;
  for (QLabel* l : child(*page, "about-check-update")->parentWidget()->findChildren<QLabel*>()) updateTexts << l->text();
  EXPECT_TRUE(updateTexts.contains(QStringLiteral("看看有没有新版本（当前 v1.2.9）")));
  // The groups panel sits on the page; its rows come from the server.
  ASSERT_TRUE(child(*page, "community-join-g1"));
  for (const char* key : {"about-licence-card", "about-third-party-card", "about-filings-card"})
    EXPECT_TRUE(page->findChild<QWidget*>(QString::fromLatin1(key))) << key;
  // Every label shows its text as plain text.
  for (QLabel* l : page->findChildren<QLabel*>())
    EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString() << " " << l->text().toStdString();
}

TEST_F(AboutPageTest, EntriesOfPartsNotBuiltYetAreDisabledWithATooltip) {
  auto page = shownPage(deps());
  struct Case {
    const char* key;
    const char* tooltip;
  };
  for (const Case& c : std::vector<Case>{{"about-check-update", "这一版还不能检查更新"},
                                         {"about-agreement", "这一版还不能查看用户协议"},
                                         {"about-privacy", "这一版还不能查看隐私政策"}}) {
    SCOPED_TRACE(c.key);
    QPushButton* b = child(*page, QString::fromLatin1(c.key));
    EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(b->toolTip(), QString::fromUtf8(c.tooltip));
    // The whole row says it, so hovering the text explains the grey button.
    EXPECT_EQ(b->parentWidget()->toolTip(), QString::fromUtf8(c.tooltip));
  }

  // Once a part supplies its action, the entry runs it on this page.
  QList<QWidget*> calls;
  // The actions are added before the page is built, since the page takes its dependencies at
  // construction. They all append to one list, which therefore has to outlive the page.
  AboutPageDeps d = deps();
  d.runUpdateCheck = [&](QWidget* p) { calls << p; };
  d.openUserAgreement = [&](QWidget* p) { calls << p; };
  d.openPrivacyPolicy = [&](QWidget* p) { calls << p; };
  auto wired = shownPage(std::move(d));
  for (const char* key : {"about-check-update", "about-agreement", "about-privacy"}) {
    QPushButton* b = child(*wired, QString::fromLatin1(key));
    EXPECT_TRUE(b->isEnabled()) << key;
    EXPECT_TRUE(b->toolTip().isEmpty()) << key;
    b->click();
  }
  // Comparing the whole list shows two things at once: three clicks ran three actions, none twice,
  // and each was handed the page itself as the widget to work over.
  EXPECT_EQ(calls, (QList<QWidget*>{wired.get(), wired.get(), wired.get()}));
}

TEST_F(AboutPageTest, EntriesOpenTheirDialogs) {
  auto page = shownPage(deps());
  struct Case {
    const char* button;
    const char* dialog;
    const char* className;
    const char* title;
  };
  // Class names carry the namespace, as Qt's meta object reports them. The comparison is exact, so
  // a subclass or a class moved to another namespace fails here even if the dialog still opens.
  const std::vector<Case> cases = {
      {"about-diagnostics", "diagnostics-dialog", "pnd::DiagnosticsDialog", "诊断日志"},
      {"about-crash-logs", "crash-logs-dialog", "pnd::CrashLogsDialog", "崩溃日志"},
      {"about-feedback", "feedback-dialog", "pnd::FeedbackForm", "意见反馈"},
      {"about-report", "report-dialog", "pnd::ReportForm", "投诉与举报"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    child(*page, QString::fromLatin1(c.button))->click();
    QDialog* dialog = shown<QDialog>(*page, QString::fromLatin1(c.dialog));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(QByteArray(dialog->metaObject()->className()), QByteArray(c.className));
    // The program's own framed dialog over the window, headed by its
    // title: no window of its own with the window manager's title bar.
    EXPECT_FALSE(dialog->isWindow());
    const AppDialog* host = nullptr;
    // Climbs from the dialog through its parents and stops at the nearest AppDialog, or at the top
    // with host still null, which the next check catches.
    for (QWidget* up = dialog->parentWidget(); up && !host; up = up->parentWidget()) host = qobject_cast<AppDialog*>(up);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->parentWidget(), page->window());
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
    // The frame derives the heading's key from the dialog's: feedback-dialog gives
    // feedback-dialog-title.
    const auto* heading = host->findChild<QLabel*>(QString::fromLatin1(c.dialog) + QStringLiteral("-title"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), QString::fromUtf8(c.title));
    // Closing it releases it.
    QPointer<QDialog> guard(dialog);
    // The QPointer turns null only when the dialog is really deleted, which happens later through
    // the event loop; a dialog merely hidden would keep it set and fail the wait.
    dialog->reject();
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
  }
  // The diagnostics dialog reads the application's journal.
  child(*page, "about-diagnostics")->click();
  auto* diagnostics = shown<DiagnosticsDialog>(*page, QStringLiteral("diagnostics-dialog"));
  ASSERT_TRUE(diagnostics);
  EXPECT_TRUE(waitUntil([&] { return !diagnostics->isLoading(); }));
  EXPECT_TRUE(child<QLabel>(*diagnostics, "diagnostics-path")->text().contains(home.appSupport()));
  diagnostics->reject();
}

TEST_F(AboutPageTest, AFormsConfirmationBecomesThePagesNotice) {
  auto page = shownPage(deps());
  // Closed without sending: no notice.
  child(*page, "about-feedback")->click();
  auto* cancelled = shown<FeedbackForm>(*page, QStringLiteral("feedback-dialog"));
  ASSERT_TRUE(cancelled);
  child(*cancelled, "feedback-cancel")->click();
  // Gives the cancelled form's result a turn of the event loop to reach the page. Without it the
  // empty notice would prove nothing, as the page might not have handled the closing yet.
  QApplication::processEvents();
  EXPECT_EQ(page->lastNotice(), QString());

  child(*page, "about-feedback")->click();
  auto* form = shown<FeedbackForm>(*page, QStringLiteral("feedback-dialog"));
  ASSERT_TRUE(form);
  child<QPlainTextEdit>(*form, "feedback-content")->setPlainText(QStringLiteral("大纲页面偶尔卡顿"));
  child(*form, "feedback-submit")->click();
  // The notice depends on the server's reply to the submitted form, so it cannot be read straight
  // after the click.
  ASSERT_TRUE(waitUntil([&] { return !page->lastNotice().isEmpty(); }));
  EXPECT_EQ(page->lastNotice(), QStringLiteral("感谢反馈，我们已经收到了。"));
  auto* snack = child<QLabel>(*page, "snack-bar");
  ASSERT_TRUE(snack);
  EXPECT_TRUE(snack->isVisible());
  EXPECT_EQ(snack->text(), QStringLiteral("感谢反馈，我们已经收到了。"));

  child(*page, "about-report")->click();
  auto* report = shown<ReportForm>(*page, QStringLiteral("report-dialog"));
  ASSERT_TRUE(report);
  child<QPlainTextEdit>(*report, "report-reason")->setPlainText(QStringLiteral("某章节抄袭了我的作品"));
  child(*report, "report-submit")->click();
  // Waits for the exact text because lastNotice still holds the thanks for the feedback; waiting
  // for any non-empty notice would end at once on the old one.
  EXPECT_TRUE(waitUntil([&] { return page->lastNotice() == QStringLiteral("举报已经收到，我们会在 1 个工作日内回执。"); }));
}

TEST_F(AboutPageTest, SupportRowFollowsTheCustomerServiceCard) {
  // Offered: the row shows and opens the "联系客服" dialog through the host.
  auto offered = supportService(R"({"ok":true,"data":{"enabled":true,"caption":"加客服"}})");
  QList<QWidget*> openedFor;
  AboutPageDeps d = deps();
  // The page gets a plain pointer and the test keeps ownership. The service is declared before the
  // page, so the page is destroyed first and does not hold a dead pointer.
  d.support = offered.get();
  d.openSupportQr = [&](QWidget* p) { openedFor << p; };
  auto page = shownPage(std::move(d));
  ASSERT_TRUE(waitUntil([&] { return page->supportCard()->isOffered(); }));
  QPushButton* support = child(*page, "about-support");
  ASSERT_TRUE(support);
  EXPECT_TRUE(support->isVisible());
  EXPECT_EQ(support->text(), QStringLiteral("查看"));
  support->click();
  EXPECT_EQ(openedFor, QList<QWidget*>{page.get()});

  // Switched off by the server: the row disappears when the refresh lands.
  {
    std::lock_guard lock(mutex);
    supportInfo = R"({"ok":true,"data":{"enabled":false}})";
  }
  // Runs one refresh to its end, so the new reply has been fetched by now. The card reacts to it
  // separately, hence the wait on the next line. The button pointer stays usable afterwards,
  // because the row is hidden and not deleted.
  test::runTask(offered->refreshOnce());
  EXPECT_TRUE(waitUntil([&] { return !page->supportCard()->isVisible(); }));
  EXPECT_FALSE(support->isVisible());

  // Without a support service the row never shows; without an opener its
  // button says why it cannot open.
  auto bare = shownPage(deps());
  EXPECT_FALSE(bare->supportCard()->isVisible());
  // This call also puts supportInfo back to enabled, replacing the switched-off reply from the
  // step above.
  auto noOpener = supportService(R"({"ok":true,"data":{"enabled":true}})");
  AboutPageDeps n = deps();
  n.support = noOpener.get();
  auto unwired = shownPage(std::move(n));
  ASSERT_TRUE(waitUntil([&] { return unwired->supportCard()->isOffered(); }));
  EXPECT_FALSE(child(*unwired, "about-support")->isEnabled());
  EXPECT_EQ(child(*unwired, "about-support")->toolTip(), QStringLiteral("这一版还不能打开客服二维码"));
}

TEST_F(AboutPageTest, TutorialChoiceOpensTheChosenGuideWithoutAskingAgain) {
  auto page = shownPage(deps());
  child(*page, "about-tutorial")->click();
  QWidget* choice = shown(*page, QStringLiteral("tutorial-choice"));
  ASSERT_TRUE(choice);
  EXPECT_EQ(child<QLabel>(*choice, "tutorial-choice-title")->text(), QStringLiteral("打开使用教程"));
  EXPECT_EQ(child<QLabel>(*choice, "tutorial-choice-text")->text(),
            QStringLiteral("将在浏览器中打开使用教程，请选择要打开哪一版："));
  // Only this program's edition, named without another system's name.
  EXPECT_EQ(child(*choice, "about-tutorial-windows")->text(), QStringLiteral("电脑版"));
  EXPECT_FALSE(child(*choice, "about-tutorial-android"));
  for (QAbstractButton* b : choice->findChildren<QAbstractButton*>())
    EXPECT_FALSE(b->text().contains(QStringLiteral("Windows")) || b->text().contains(QStringLiteral("安卓")))
        << b->text().toStdString();
  child(*choice, "about-tutorial-windows")->click();
  // The address reaches the opener only after the choice has been answered and the flow has gone
  // on, so the test waits for it before comparing.
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://docs.example.com/tutorial"))});
  // The choice already counts as consent, so the question that openTutorial can ask before opening
  // must not appear on this path.
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("tutorial-open-confirm")));

  // Cancelled: nothing opens.
  opened.clear();
  child(*page, "about-tutorial")->click();
  choice = shown(*page, QStringLiteral("tutorial-choice"));
  ASSERT_TRUE(choice);
  child(*choice, "tutorial-choice-cancel")->click();
  // The check for an empty list counts only once the dialog has gone. Made right after the click,
  // it would pass even if the flow were still about to open something.
  EXPECT_TRUE(waitUntil([&] { return !page->findChild<QWidget*>(QStringLiteral("tutorial-choice")); }));
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(AboutPageTest, OpenTutorialCases) {
  // The flow needs only a widget to show its dialogs over, so a bare one serves here and no About
  // page is involved.
  QWidget screen;
  screen.resize(800, 600);
  screen.show();
  ExternalUrlOpener opener = [this](const QUrl& url) {
    opened.append(url);
    return openerAnswer;
  };
  // The title bar's entry: asks first, naming the online document.
  auto asking = openTutorial(&screen, kDefaultTutorialTitle, true, QStringLiteral(" https://docs.example.com/t "), opener);
  QWidget* confirm = shown(screen, QStringLiteral("tutorial-open-confirm"));
  ASSERT_TRUE(confirm);
  EXPECT_EQ(child<QLabel>(*confirm, "tutorial-open-confirm-title")->text(), QStringLiteral("打开飞书文档"));
  EXPECT_EQ(child<QLabel>(*confirm, "tutorial-open-confirm-text")->text(),
            QStringLiteral("将在浏览器中打开飞书文档，确定继续？"));
  child(*confirm, "tutorial-open-cancel")->click();
  // The flow waits for the user's answer, so its task is kept while the test finds and clicks the
  // button, and is run to its end only then. Running it before the click would leave it waiting
  // for an answer that cannot come.
  test::runTask(std::move(asking));
  EXPECT_TRUE(opened.isEmpty());

  auto agreeing = openTutorial(&screen, kDefaultTutorialTitle, true, QStringLiteral("https://docs.example.com/t"), opener);
  confirm = shown(screen, QStringLiteral("tutorial-open-confirm"));
  ASSERT_TRUE(confirm);
  child(*confirm, "tutorial-open-confirm-yes")->click();
  test::runTask(std::move(agreeing));
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://docs.example.com/t"))});

  // The notices: no link yet, a link that is no address, a browser that
  // does not open.
  struct Case {
    const char* name;
    QString link;
    bool openerWorks;
    QString notice;
  };
  // Two blanks count as no link at all. The relative link has no scheme, and the third has a space
  // in its host and a broken percent escape, so both get the same notice. The last link is good,
  // but the opener answers false, and the notice then repeats the address for the user to type.
  const std::vector<Case> cases = {
      {"no link", QStringLiteral("  "), true, QStringLiteral("使用教程还没做好，做好后会在这里打开飞书文档")},
      {"relative link", QStringLiteral("docs/tutorial"), true, QStringLiteral("教程链接不对，请稍后再试")},
      {"not an address", QStringLiteral("http://exa mple.com/%zz"), true, QStringLiteral("教程链接不对，请稍后再试")},
      {"browser refuses", QStringLiteral("https://docs.example.com/t"), false,
       QStringLiteral("没能打开浏览器，请手动访问：https://docs.example.com/t")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openerAnswer = c.openerWorks;
    // Passing false skips the question, so a flow that fails goes straight to its notice.
    auto flow = openTutorial(&screen, kDefaultTutorialTitle, false, c.link, opener);
    QWidget* notice = shown(screen, QStringLiteral("tutorial-notice"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(child<QLabel>(*notice, "tutorial-notice-text")->text(), c.notice);
    child(*notice, "tutorial-notice-ok")->click();
    test::runTask(std::move(flow));
    // Every case uses the same key, so the old notice must be gone before the next flow starts.
    // The second and third cases even share their text: a leftover from one would pass as the
    // result of the other.
    EXPECT_TRUE(waitUntil([&] { return !screen.findChild<QWidget*>(QStringLiteral("tutorial-notice")); }));
  }
}

TEST_F(AboutPageTest, FilingBlockFollowsTheConfigurationAndOpensTheLookupSite) {
  auto page = shownPage(deps());
  // Adds the suffix, so filings-icp finds filings-icp-value. It looks the label up anew on each
  // call, because setFilings may replace the widgets and a pointer kept from before could be
  // stale.
  auto value = [&](const char* key) { return child<QLabel>(*page, QString::fromLatin1(key) + "-value"); };
  // The built-in configuration holds no filings.
  EXPECT_EQ(value("filings-operator")->text(), QStringLiteral("备案办理中"));
  EXPECT_EQ(value("filings-icp")->text(), QStringLiteral("备案办理中"));
  EXPECT_EQ(child(*page, "filings-app-icp-link")->text(), QStringLiteral("备案办理中"));
  // An empty algorithm number gives no row at all, unlike the operator and ICP rows, which show
  // the placeholder.
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("filings-algorithm")));
  EXPECT_EQ(value("filings-models-empty")->text(), QStringLiteral("备案办理中"));

  // A configuration arrives while the page is open.
  Filings f;
  f.icp = QStringLiteral("京ICP备00000000号-1");
  f.appIcp = QStringLiteral("京ICP备00000000号-2A");
  f.algorithm = QStringLiteral("网信算备1100");
  // The model's middle field is left empty on purpose: its row then shows the placeholder in that
  // place, followed by the third field. The row's key comes from the position in the list, hence
  // filings-model-0.
  f.models = {{QStringLiteral("对话模型"), QString(), QStringLiteral("深度合成")}};
  page->setFilings(f);
  QApplication::processEvents();
  EXPECT_EQ(value("filings-icp")->text(), QStringLiteral("京ICP备00000000号-1"));
  EXPECT_EQ(value("filings-algorithm")->text(), QStringLiteral("网信算备1100"));
  EXPECT_EQ(value("filings-model-0")->text(), QStringLiteral("备案办理中　·　深度合成"));
  EXPECT_TRUE(waitUntil([&] { return !page->findChild<QWidget*>(QStringLiteral("filings-models-empty")); }));
  ASSERT_TRUE(child(*page, "filings-app-icp-link"));
  // The replaced link can linger for a moment beside the new one under the same key. Waiting until
  // exactly one is left makes sure the text check and the click below reach the new button.
  EXPECT_TRUE(waitUntil([&] { return page->findChildren<QPushButton*>(QStringLiteral("filings-app-icp-link")).size() == 1; }));
  EXPECT_EQ(child(*page, "filings-app-icp-link")->text(), QStringLiteral("京ICP备00000000号-2A"));

  // The App number opens the lookup site; a refusing browser says nothing.
  openerAnswer = false;
  child(*page, "filings-app-icp-link")->click();
  // The refused address is still recorded, exactly once, so the silence checked next is not due to
  // the opener never having been called.
  EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://beian.example.gov.cn/"))});
  EXPECT_EQ(page->lastNotice(), QString());
}

TEST_F(AboutPageTest, CommunityGroupsDialogHoldsThePanel) {
  QWidget window;
  window.resize(900, 700);
  window.show();
  // As with the tutorial flow, the task is held while the test works in the dialog and is run to
  // its end after the close button has been clicked.
  auto showing = showCommunityGroupsDialog(deps().community, &window, [](const QUrl&) { return true; });
  QWidget* dialog = shown(window, QStringLiteral("community-dialog"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->width(), 420);
  auto* panel = dialog->findChild<CommunityGroupsPanel*>();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(waitUntil([&] { return !panel->isLoading(); }));
  EXPECT_TRUE(child(*dialog, "community-join-g1"));
  child(*dialog, "community-dialog-close")->click();
  test::runTask(std::move(showing));
}

// ---- pictures ----------------------------------------------------------------

namespace {

// No two visible children of one row overlap, and no wrapped text is cut
// short by its row.
void expectRowsLaidOut(const QWidget& page) {
  // Finds rows through their buttons: any visible button whose key starts with about- stands for
  // its parent row. Hidden ones are passed over, such as the support row while it is not offered.
  for (QPushButton* b : page.findChildren<QPushButton*>()) {
    if (!b->objectName().startsWith(QStringLiteral("about-")) || !b->isVisible()) continue;
    const QWidget* row = b->parentWidget();
    QList<QWidget*> parts;
    // Only direct children are taken, so a container with labels inside counts as one part and its
    // contents are not compared with each other.
    for (QObject* o : row->children())
      if (auto* w = qobject_cast<QWidget*>(o); w && w->isVisible()) parts << w;
    for (int i = 0; i < parts.size(); ++i) {
      // Starting at i + 1 compares each pair once and no part with itself: three parts give 0-1,
      // 0-2 and 1-2.
      for (int j = i + 1; j < parts.size(); ++j)
        EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
            << b->objectName().toStdString() << ": " << i << " overlaps " << j;
      // A wrapped label needs more height as it gets narrower, so its real height is held against
      // what the text needs at its present width. A smaller height means lines are cut off.
      if (auto* l = qobject_cast<QLabel*>(parts[i]); l && l->wordWrap()) {
        EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
      }
    }
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
  }
}

}  // namespace

TEST_F(AboutPageTest, PicturesInTheSettingsFrameFollowALiveThemeSwitch) {
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  test::runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  settings.setThemeMode(ThemeMode::light);
  AppThemeController theme(&settings);
  // Fixes the system's answer to light, so the machine's own theme cannot change the pictures; the
  // refresh after it applies the theme with this provider in place.
  theme.setSystemDarkProvider([] { return false; });
  theme.refresh();
  auto support = supportService(R"({"ok":true,"data":{"enabled":true}})");
  // The frame's page factory captures these dependencies by reference and the fresh page at the
  // end is built from them too, so they and the support service are declared ahead of both.
  AboutPageDeps base = deps();
  base.support = support.get();
  base.openSupportQr = [](QWidget*) {};
  SettingsFrame frame(SettingsFrameInputs{{}, 7, [&](int index, QWidget* parent) -> QWidget* {
                                            return index == 7 ? new AboutPage(base, parent) : nullptr;
                                          }, &settings});
  auto* page = qobject_cast<AboutPage*>(frame.currentPage());
  ASSERT_TRUE(page);
  const AppPalette pal = AppPalette::of(&frame);
  struct Size {
    int width, height;
  };
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    // The second round switches while everything is shown.
    settings.setThemeMode(mode);
    for (Size s : {Size{1024, 768}, Size{1440, 900}}) {
      SCOPED_TRACE(s.width);
      // The sizes are those of the whole program window. The frame gets what remains after the
      // rail's width and the title bar's height are taken off.
      frame.resize(s.width - int(pal.metrics().railWidth()), s.height - int(pal.metrics().titleBarHeight()));
      frame.show();
      auto* panel = page->findChild<CommunityGroupsPanel*>();
      // Both the groups and the support row arrive from the server and change the layout, so
      // measuring or taking a picture earlier could catch a half-filled page.
      ASSERT_TRUE(waitUntil([&] { return !panel->isLoading() && page->supportCard()->isOffered(); }));
      QApplication::processEvents();
      expectRowsLaidOut(*page);
      const QString name = QStringLiteral("about-%1-%2.png").arg(s.width).arg(valueName(mode));
      EXPECT_TRUE(frame.grab().save(test::screenshotFolder(QStringLiteral("about")) + u'/' + name));
      // The whole page at once, for reading every row: the frame made as
      // tall as the page's content.
      auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("about-scroll"));
      // The content's height depends on how its labels wrap, so it is asked for at the viewport's
      // present width. The width is left alone when the frame is made taller, which keeps that
      // answer valid.
      const int tall = scroll->widget()->layout()->totalHeightForWidth(scroll->viewport()->width());
      frame.resize(frame.width(), tall);
      QApplication::processEvents();
      expectRowsLaidOut(*page);
      EXPECT_TRUE(frame.grab().save(test::screenshotFolder(QStringLiteral("about")) +
                                    QStringLiteral("/about-full-%1-%2.png").arg(s.width).arg(valueName(mode))));
    }
  }
  // The tutorial question over the frame: its text on one or two lines,
  // its buttons side by side.
  child(*page, "about-tutorial")->click();
  QWidget* choice = shown(frame, QStringLiteral("tutorial-choice"));
  ASSERT_TRUE(choice);
  QApplication::processEvents();
  auto* question = child<QLabel>(*choice, "tutorial-choice-text");
  // The limit of three line spacings leaves room for margins around two lines: at a spacing of 20
  // a label up to 60 high passes.
  EXPECT_LE(question->height(), 3 * question->fontMetrics().lineSpacing());
  EXPECT_EQ(child(*choice, "about-tutorial-windows")->y(), child(*choice, "tutorial-choice-cancel")->y());
  EXPECT_TRUE(frame.grab().save(test::screenshotFolder(QStringLiteral("about")) + QStringLiteral("/about-tutorial-choice-dark.png")));
  child(*choice, "tutorial-choice-cancel")->click();
  ASSERT_TRUE(waitUntil([&] { return !frame.findChild<QWidget*>(QStringLiteral("tutorial-choice")); }));

  // After the live switch the page looks as a page built fresh in dark.
  auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("about-scroll"));
  // Takes the scrolled content alone, so the settings frame around it does not enter the
  // comparison with a page that has no frame.
  const QImage switched = scroll->widget()->grab().toImage();
  AboutPage fresh(base);
  // The same size makes the text wrap the same way; any other width would make the two pictures
  // differ for reasons unrelated to the theme.
  fresh.resize(page->size());
  fresh.show();
  auto* freshPanel = fresh.findChild<CommunityGroupsPanel*>();
  ASSERT_TRUE(waitUntil([&] { return !freshPanel->isLoading() && fresh.supportCard()->isOffered(); }));
  QApplication::processEvents();
  const QImage again = fresh.findChild<QScrollArea*>(QStringLiteral("about-scroll"))->widget()->grab().toImage();
  // Sizes are compared separately, so a failure tells a different layout from a mere difference in
  // colours.
  EXPECT_EQ(switched.size(), again.size());
  EXPECT_TRUE(switched == again) << "the live-switched page differs from a fresh dark page";
  // The style sheet and the installed palette belong to the whole process and would outlast this
  // test, so both are cleared for the tests that run after it.
  qApp->setStyleSheet(QString());
  setInstalledPalette(std::nullopt);
}

// "诊断日志" and "意见反馈" open in the program's own frame over the window,
// in both themes (the second after a live switch), at two widths: the box
// inside the window, its heading and buttons not cut.
TEST_F(AboutPageTest, DialogsOpenFramedOverTheWindowInBothThemes) {
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  test::runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  settings.setThemeMode(ThemeMode::light);
  AppThemeController theme(&settings);
  theme.setSystemDarkProvider([] { return false; });
  theme.refresh();
  auto page = shownPage(deps());
  struct Entry {
    const char* button;
    const char* dialog;
    const char* lastButton;
  };
  for (const Entry& e : {Entry{"about-diagnostics", "diagnostics-dialog", "diagnostics-close"},
                         Entry{"about-feedback", "feedback-dialog", "feedback-submit"}}) {
    SCOPED_TRACE(e.dialog);
    child(*page, QString::fromLatin1(e.button))->click();
    QDialog* dialog = shown<QDialog>(*page, QString::fromLatin1(e.dialog));
    ASSERT_TRUE(dialog);
    const AppDialog* host = page->window()->findChild<AppDialog*>(QString::fromLatin1(e.dialog) + QStringLiteral("-host"));
    ASSERT_TRUE(host);
    // The dialog is opened once in light and stays open through both themes and both widths, so
    // the dark round tests a live switch and not a dialog built in dark.
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
      settings.setThemeMode(mode);
      for (const QSize size : {QSize(1024, 768), QSize(1440, 900)}) {
        page->window()->resize(size);
        // The host covers the whole window but follows a resize with a delay. Measuring before the
        // two match would check the box against the previous size.
        ASSERT_TRUE(waitUntil([&] { return host->geometry() == page->window()->rect(); }));
        QApplication::processEvents();
        const QRect box = host->box()->geometry();
        EXPECT_TRUE(host->rect().contains(box));
        for (const QString& key : QStringList{QString::fromLatin1(e.dialog) + QStringLiteral("-title"), QString::fromLatin1(e.lastButton)}) {
          const QWidget* w = host->findChild<QWidget*>(key);
          ASSERT_TRUE(w) << key.toStdString();
          // The box's geometry is in the host's coordinates, but the heading and the button may
          // sit deeper inside it. Their corner is therefore mapped into the box's own coordinates,
          // where the box starts at 0,0, before testing that they fit.
          const QRect inBox(w->mapTo(host->box(), QPoint(0, 0)), w->size());
          EXPECT_TRUE(host->box()->rect().contains(inBox)) << key.toStdString();
        }
        EXPECT_TRUE(page->window()->grab().save(test::screenshotFolder(QStringLiteral("about")) +
                                                QStringLiteral("/%1-%2-%3.png").arg(QString::fromLatin1(e.dialog)).arg(size.width()).arg(valueName(mode))));
      }
    }
    // Goes back to light before the next entry, so the second dialog also opens in light and then
    // meets the live switch.
    settings.setThemeMode(ThemeMode::light);
    QPointer<QDialog> guard(dialog);
    dialog->reject();
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
  }
}
