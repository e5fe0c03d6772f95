// "用户协议" and "隐私政策", offscreen, against the loopback fake: the build
// without a server, the documents the server publishes, a failed load and
// its retry, agreeing to the privacy policy with the server up and down,
// and dialogs closed while their load runs.
#include "account/agreement_documents.h"
#include "account/consent_stores.h"
#include "account/ui/agreement_pages.h"
#include "core/error_hooks.h"

#include "../account_rig.h"
#include "ui_rig.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;
using namespace std::chrono_literals;

namespace {

// The default time is late in the UTC day on purpose: 16:30Z plus eight hours is 00:30 in Beijing,
// so pages must show 2026-03-07. A page that printed the date part as received would show the 6th
// and fail.
Json document(const std::string& version, const std::string& title, const std::string& content,
              const std::string& publishedAt = "2026-03-06T16:30:00Z") {
  return Json{{"version", version}, {"title", title}, {"content", content}, {"publishedAt", publishedAt}};
}

// The head stays at the very start, so a test can check the shown text with startsWith. The thirty
// paragraphs after it give the screenshots a realistic document length.
std::string longText(const std::string& head) {
  std::string out = head + "\n\n";
  for (int i = 1; i <= 30; ++i)
    out += "第" + std::to_string(i) + "条　你在本软件中写下的小说、设定与笔记保存在你自己的电脑上，版权归你本人所有。"
           "我们不会在你不知情的情况下读取、上传或使用这些内容。\n\n";
  return out;
}

// One window hosts the dialogs under test, and each opener runs as a coroutine whose end sets
// closed. Tests go through open, waitFor and close in that order; close relies on the flag that
// open cleared.
struct AgreementRig : SignedInRig {
  QWidget window;
  bool opened = false;
  bool closed = false;

  AgreementRig() {
    // The consent store is a process-wide instance, so it is loaded from this rig's own folder
    // before a page can ask it what was agreed. The destructor resets it; otherwise a version
    // agreed in one test would hide the consent row in the next.
    runTask(PrivacyConsentStore::load(consentFile()));
    window.resize(1024, 820);
    // The window must be shown, because find accepts only visible widgets and a child of a hidden
    // window never counts as visible.
    window.show();
  }
  ~AgreementRig() { PrivacyConsentStore::resetForTest(); }
  QString consentFile() const { return folder + QStringLiteral("/privacy_policy_consent.json"); }

  // Opens a dialog and notes when it has ended.
  void open(QCoro::Task<void> (*opener)(AccountService*, QWidget*)) {
    // Cleared before the new dialog starts. A rig that opens a second dialog would otherwise still
    // hold true from the first, and close would return without waiting.
    closed = false;
    // The lambda takes the rig and the opener as parameters and captures nothing. Parameters are
    // copied into the coroutine frame, while captures live in the lambda object, which is gone
    // once open returns and the dialog is still up.
    auto run = [](AgreementRig* rig, QCoro::Task<void> (*o)(AccountService*, QWidget*)) -> QCoro::Task<void> {
      auto showing = o(rig->service.get(), &rig->window);
      co_await std::move(showing);
      rig->closed = true;
    };
    // open returns while the dialog is still showing; the coroutine resumes from the event loop
    // and sets closed when the opener's task ends.
    spawnGuarded(run(this, opener));
  }
  template <typename T = QWidget>
  T* find(const QString& key) const {
    // Looks at each widget of that name instead of taking the first, since a hidden one may share
    // the name with the one on screen. Null means that nothing visible matches, which the tests
    // use to assert absence.
    for (T* w : window.findChildren<T*>(key))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QString text(const QString& key) const {
    auto* l = find<QLabel>(key);
    // A missing label yields a marker text, so a comparison fails with a readable message instead
    // of dereferencing null.
    return l ? l->text() : QStringLiteral("<none>");
  }
  bool waitFor(const QString& key) { return waitUntil([&] { return find(key) != nullptr; }); }
  void close(const QString& key) {
    click(find<QPushButton>(key));
    // Waits for the opener's task to finish, which is stricter than the dialog disappearing.
    // ASSERT_TRUE leaves only this helper: after a timeout the test is marked failed but its
    // remaining lines still run.
    ASSERT_TRUE(waitUntil([&] { return closed; }));
  }
  void shoot(const QString& name) {
    shootThemed(window, home.documents() + QStringLiteral("/pendraleth_data/settings.json"), name);
  }
};

using Opener = QCoro::Task<void> (*)(AccountService*, QWidget*);

}  // namespace

TEST(AgreementVersionLine, PartsThatArePresentOnly) {
  struct Row {
    QString version, publishedAt, line;
  };
  // The first row trims the version and moves the date to Beijing time. In the third the time
  // already carries +08:00 and keeps its day, although in UTC it is still 5 March. When one part
  // is blank the separator goes with it, and two blank parts give an empty line.
  const Row rows[] = {
      {QStringLiteral(" 2026.03 "), QStringLiteral("2026-03-06T16:30:00Z"), QStringLiteral("版本 2026.03　·　发布 2026-03-07")},
      {QStringLiteral("v2"), QString(), QStringLiteral("版本 v2")},
      {QString(), QStringLiteral("2026-03-06T01:00:00+08:00"), QStringLiteral("发布 2026-03-06")},
      {QStringLiteral("  "), QStringLiteral(" "), QString()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line.toStdString());
    AgreementDocument d;
    d.version = r.version;
    d.publishedAt = r.publishedAt;
    d.content = QStringLiteral("正文");
    EXPECT_EQ(agreementVersionLine(d), r.line);
  }
}

TEST(AgreementPages, WithoutAServerTheySaySoAndSendNothing) {
  AgreementRig rig;
  rig.signedIn(false);
  struct Case {
    Opener open;
    const char* key;
    const char* title;
    const char* shot;
  };
  // Both pages run through the same checks, since their object names differ only in the prefix.
  // They share one rig, so the request count at the end covers the two dialogs and the start-up
  // together.
  for (const Case& c : {Case{openUserAgreementPage, "user-agreement", "用户协议", "agreement-no-server"},
                        Case{openPrivacyPolicyPage, "privacy-policy", "隐私政策", "privacy-no-server"}}) {
    const QString key = QString::fromLatin1(c.key);
    SCOPED_TRACE(c.key);
    rig.open(c.open);
    ASSERT_TRUE(rig.waitFor(key + QStringLiteral("-dialog")));
    EXPECT_EQ(rig.text(key + QStringLiteral("-title")), QString::fromUtf8(c.title));
    EXPECT_EQ(rig.text(key + QStringLiteral("-no-server")), kNoServerConfigured);
    EXPECT_TRUE(rig.find(key + QStringLiteral("-no-server-hint")));
    // Absence cannot be waited for, so a fixed pause gives a load started by mistake time to show
    // its widgets before the checks below.
    QTest::qWait(100);
    for (const char* absent : {"-loading", "-retry", "-content", "-pending", "-unreadable", "-version"})
      EXPECT_FALSE(rig.find(key + QString::fromLatin1(absent))) << absent;
    EXPECT_FALSE(rig.find("privacy-agree-checkbox"));
    rig.shoot(QString::fromLatin1(c.shot));
    rig.close(key + QStringLiteral("-close"));
  }
  EXPECT_EQ(rig.fake.requests().size(), 0u);
}

TEST(AgreementPages, TheUserAgreementFromTheServerShownAsPlainText) {
  AgreementRig rig;
  // Set before signedIn, because the account fetches the documents as it starts. Title and text
  // carry markup that has to reach the screen letter for letter.
  rig.fake.setAgreement("", document("2026.03", "<b>用户协议</b>", longText("<img src=x> 欢迎使用")));
  rig.signedIn();
  rig.open(openUserAgreementPage);
  ASSERT_TRUE(rig.waitFor(QStringLiteral("user-agreement-content")));
  EXPECT_EQ(rig.text("user-agreement-title"), QStringLiteral("<b>用户协议</b>"));
  EXPECT_EQ(rig.text("user-agreement-version"), QStringLiteral("版本 2026.03　·　发布 2026-03-07"));
  EXPECT_TRUE(rig.text("user-agreement-content-text").startsWith(QStringLiteral("<img src=x> 欢迎使用")));
  // QLabel's default format guesses from the content and would render the tags above as rich text.
  // Each label in the window must therefore be set to plain text explicitly, hidden ones included.
  for (QLabel* l : rig.window.findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
  // The account held it since start-up: no request of its own (the one
  // document request is the start's look at the privacy policy).
  EXPECT_EQ(rig.fake.count("/agreements/latest"), 1);
  rig.shoot(QStringLiteral("agreement-loaded"));
  rig.close(QStringLiteral("user-agreement-close"));
}

// A failed load ends with no document and the loading flag clear; "重试"
// sets the flag again, in one rebuild, before the next load.
TEST(AgreementPages, AFailedUserAgreementLoadOffersRetry) {
  AgreementRig rig;
  // No user agreement was given to the fake, so the load ends without a document and the page
  // falls back to its built-in title.
  rig.signedIn();
  rig.open(openUserAgreementPage);
  ASSERT_TRUE(rig.waitFor(QStringLiteral("user-agreement-retry")));
  auto* page = rig.find<UserAgreementPage>("user-agreement-dialog");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->loading());
  EXPECT_FALSE(page->document());
  EXPECT_EQ(rig.text("user-agreement-unreadable"), QStringLiteral("暂时读不到协议全文，请检查网络后重试。"));
  EXPECT_EQ(rig.text("user-agreement-title"), QStringLiteral("用户协议"));
  EXPECT_FALSE(rig.find("user-agreement-version"));
  rig.shoot(QStringLiteral("agreement-failed"));

  // Scripted only after the first failure, so that the retry receives it. The 400 ms delay keeps
  // the loading state on screen long enough to be checked after the click.
  rig.fake.script("/agreements/latest",
                  {200, envelopeOk(document("2026.04", "用户协议", longText("重试后读到的协议"), "")), "application/json", 400ms});
  // The click must rebuild once, at once, and the answer once more. A total above two would mean
  // that the flag and the document were applied in separate steps, with a half-updated page in
  // between.
  const int before = page->rebuilds();
  click(rig.find<QPushButton>("user-agreement-retry"));
  EXPECT_TRUE(page->loading());
  EXPECT_EQ(page->rebuilds(), before + 1);
  EXPECT_EQ(rig.text("user-agreement-loading"), QStringLiteral("正在读取协议全文…"));
  ASSERT_TRUE(rig.waitFor(QStringLiteral("user-agreement-content")));
  EXPECT_EQ(page->rebuilds(), before + 2);
  EXPECT_FALSE(page->loading());
  // The document came with an empty publication time, so the line ends after the version, with no
  // separator.
  EXPECT_EQ(rig.text("user-agreement-version"), QStringLiteral("版本 2026.04"));
  rig.close(QStringLiteral("user-agreement-close"));
}

TEST(AgreementPages, APrivacyPolicyWithoutReadableTextIsPending) {
  struct Case {
    const char* name;
    std::optional<Json> doc;  // none: the server has none (404)
  };
  // A document made only of spaces and a line break is treated like one the server does not have.
  // Neither case counts as a failed load: the page says the policy is pending and offers no retry
  // and no consent row.
  for (const Case& c : {Case{"missing", std::nullopt}, Case{"blank", document("2026.03", "隐私政策", "  \n ")}}) {
    SCOPED_TRACE(c.name);
    AgreementRig rig;
    if (c.doc) rig.fake.setAgreement("privacy", *c.doc);
    rig.signedIn();
    rig.open(openPrivacyPolicyPage);
    ASSERT_TRUE(rig.waitFor(QStringLiteral("privacy-policy-pending")));
    EXPECT_EQ(rig.text("privacy-policy-pending"), QStringLiteral("隐私政策正在办理中"));
    EXPECT_EQ(rig.text("privacy-policy-pending-hint"), QStringLiteral("我们正在办理相关手续，这不影响你继续使用本软件的任何功能。"));
    EXPECT_EQ(rig.text("privacy-policy-title"), QStringLiteral("隐私政策"));
    EXPECT_FALSE(rig.find("privacy-policy-retry"));
    EXPECT_FALSE(rig.find("privacy-agree-checkbox"));
    if (!c.doc) rig.shoot(QStringLiteral("privacy-failed"));
    rig.close(QStringLiteral("privacy-policy-close"));
  }
}

// Agreeing records the version on this machine first and hides the row
// whatever the server answers; a version already recorded is not offered
// (nor reported) again.
TEST(AgreementPages, AgreeingToThePrivacyPolicyWithTheServerUpAndDown) {
  for (bool serverUp : {true, false}) {
    SCOPED_TRACE(serverUp);
    AgreementRig rig;
    // The version is padded with spaces to show that it is trimmed once for all uses: the store,
    // the file and the report to the server must all hold 2026.03.
    rig.fake.setAgreement("privacy", document(" 2026.03 ", "隐私政策", longText("我们如何处理你的信息")));
    rig.signedIn();
    // Only the consent report is refused. The policy itself still loads, so the row appears in
    // both runs and all later expectations are the same.
    if (!serverUp) rig.fake.script("/me/consents", {503, envelopeFail("维护中", 50300)});
    rig.open(openPrivacyPolicyPage);
    ASSERT_TRUE(rig.waitFor(QStringLiteral("privacy-agree-submit")));
    EXPECT_EQ(rig.text("privacy-policy-version"), QStringLiteral("版本 2026.03　·　发布 2026-03-07"));
    auto* submit = rig.find<QPushButton>("privacy-agree-submit");
    auto* box = rig.find<QCheckBox>("privacy-agree-checkbox");
    ASSERT_TRUE(submit && box);
    EXPECT_EQ(submit->text(), QStringLiteral("同意"));
    EXPECT_FALSE(submit->isEnabled());
    if (serverUp) rig.shoot(QStringLiteral("privacy-loaded"));
    box->setChecked(true);
    EXPECT_TRUE(submit->isEnabled());
    click(submit);
    ASSERT_TRUE(waitUntil([&] { return !rig.find("privacy-agree-checkbox"); }));
    EXPECT_TRUE(rig.find("privacy-policy-content"));
    EXPECT_TRUE(PrivacyConsentStore::instance().hasAgreedPrivacy(QStringLiteral("2026.03")));
    // Read from disk, because the store's answer above could come from memory alone and would not
    // survive a restart.
    const QByteArray file = fileBytes(rig.consentFile());
    EXPECT_TRUE(file.contains("\"privacy\":\"2026.03\"")) << file.toStdString();
    // The row may go before the report reaches the server, so the count is waited for. A refused
    // request counts too, which is why one is expected in both runs.
    ASSERT_TRUE(waitUntil([&] { return rig.fake.count("/me/consents") == 1; }));
    EXPECT_EQ(rig.fake.lastBody("/me/consents"), (Json{{"docType", "privacy"}, {"version", "2026.03"}}));
    rig.close(QStringLiteral("privacy-policy-close"));

    rig.open(openPrivacyPolicyPage);
    ASSERT_TRUE(rig.waitFor(QStringLiteral("privacy-policy-content")));
    // Leaves time for a late consent row or a second report to appear; without the pause both
    // checks below could pass too early.
    QTest::qWait(50);
    EXPECT_FALSE(rig.find("privacy-agree-checkbox"));
    EXPECT_EQ(rig.fake.count("/me/consents"), 1);
    rig.close(QStringLiteral("privacy-policy-close"));
  }
}

// A policy without a version keeps its row, and its button says why it
// records nothing.
TEST(AgreementPages, APrivacyPolicyWithoutAVersionRecordsNothing) {
  AgreementRig rig;
  // With version and time both empty there is no version line at all, while the readable text
  // still brings up the consent row.
  rig.fake.setAgreement("privacy", document("", "隐私政策", "正文", ""));
  rig.signedIn();
  rig.open(openPrivacyPolicyPage);
  ASSERT_TRUE(rig.waitFor(QStringLiteral("privacy-agree-checkbox")));
  EXPECT_FALSE(rig.find("privacy-policy-version"));
  rig.find<QCheckBox>("privacy-agree-checkbox")->setChecked(true);
  auto* submit = rig.find<QPushButton>("privacy-agree-submit");
  // Ticking normally enables the button. Here it stays disabled, as there is no version to store,
  // and the tooltip carries the reason.
  EXPECT_FALSE(submit->isEnabled());
  EXPECT_FALSE(submit->toolTip().isEmpty());
  EXPECT_TRUE(PrivacyConsentStore::instance().agreedPrivacyVersion().isEmpty());
  rig.close(QStringLiteral("privacy-policy-close"));
}

// Closed while the server is still answering: the late result changes
// nothing, and nothing is left behind.
TEST(AgreementPages, ClosedWhileLoadingDropsTheResult) {
  for (Opener opener : {openUserAgreementPage, openPrivacyPolicyPage}) {
    AgreementRig rig;
    rig.signedIn();
    const QString key = opener == openUserAgreementPage ? QStringLiteral("user-agreement") : QStringLiteral("privacy-policy");
    SCOPED_TRACE(key.toStdString());
    // The 300 ms delay holds the load open, so the dialog can be closed in the middle of it.
    rig.fake.script("/agreements/latest",
                    {200, envelopeOk(document("1", "协议", "晚到的正文")), "application/json", 300ms});
    rig.open(opener);
    ASSERT_TRUE(rig.waitFor(key + QStringLiteral("-loading")));
    // A QPointer turns null when its widget is destroyed, so the wait below proves deletion and
    // not just hiding.
    QPointer<QWidget> page = rig.find(key + QStringLiteral("-dialog"));
    rig.close(key + QStringLiteral("-close"));
    ASSERT_TRUE(waitUntil([&] { return rig.fake.count("/agreements/latest") == 1 && !page; }));
    QTest::qWait(400);  // the answer arrives after the dialog went
    EXPECT_FALSE(rig.find(key + QStringLiteral("-content")));
    // Unlike find, findChildren also returns hidden widgets, so a page that was closed but kept
    // alive would be caught here.
    EXPECT_TRUE(rig.window.findChildren<AgreementPageBase*>().isEmpty());
  }
}
