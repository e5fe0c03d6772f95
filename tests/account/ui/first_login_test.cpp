/*
 * Exercises the first-start card, which creates an account or logs in once the writer has accepted
 * the documents. The shared rig prepares the fake server, starts the account service and only then
 * builds the card, whose exit action and installer code are replaced by lambdas. From there the
 * tests type and click as a writer would, and compare the card's messages with the requests the
 * fake received and the files and secrets left behind. Several checks depend on background loads,
 * so they wait for the documents, or for the loading flags to clear, before touching the card.
 */
#include "account/account_service.h"
#include "account/consent_stores.h"
#include "account/ui/first_login_screen.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/theme_controller.h"

#include "ui_rig.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

struct CardRig : AccountScreenRig {
  FirstLoginScreen* card = nullptr;
  int exits = 0;

  // With documents set to false the fake has none to give, which leads the card into its
  // unreadable state. They are set before the start, since loading begins there.
  explicit CardRig(bool documents = true) {
    if (documents) {
      fake.setAgreement("", agreementDoc("u3", "Pendraleth 用户协议", "第一条 本协议是你与我们之间的约定。\n第二条 请爱护你的作品。"));
      fake.setAgreement("privacy", agreementDoc("p7", "Pendraleth 隐私政策", "我们只收集提供服务所必需的信息。"));
    }
    runTask(service->start(folder));
    FirstLoginScreen::Deps deps;
    deps.account = service.get();
    // Counts instead of quitting, so declining can be checked without ending the test process.
    deps.exitApp = [this] { ++exits; };
    // Padded with spaces to show that the card trims the installer's code before it fills the
    // field.
    deps.readInstallSource = [] { return std::optional<QString>(QStringLiteral(" 1234 ")); };
    // The window owns the card as its Qt parent, so the raw pointer is never deleted here and is
    // valid only as long as the window.
    card = new FirstLoginScreen(std::move(deps), &window);
  }
  // Returns hidden widgets as well, so a result that is not null does not mean the widget is on
  // screen; tests ask isVisible separately.
  template <typename T>
  T* find(const char* key) const {
    return window.findChild<T*>(QString::fromLatin1(key));
  }
  void click(const char* key) {
    auto* b = find<QAbstractButton>(key);
    ASSERT_TRUE(b) << key;
    // A simulated click on a disabled button does nothing, and the test would fail later for no
    // visible reason. This stops it at the button's name.
    ASSERT_TRUE(b->isEnabled()) << key;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  QString errorText() const {
    auto* l = find<QLabel>("first-login-error-text");
    // The label may keep its old text while the error box is hidden, so a hidden box counts as no
    // error.
    return l && find<QWidget>("first-login-error")->isVisible() ? l->text() : QString();
  }
};

const QString kAgreeFirst = QStringLiteral("请先阅读并同意《用户协议》和《隐私政策》，并确认你已年满 18 周岁");

}  // namespace

TEST(FirstLoginCard, AgreeAndStartCreatesTheAccountAndTheCardGoes) {
  CardRig rig;
  AppThemeController theme(nullptr);
  theme.setTarget(&rig.window);
  theme.refresh();
  ASSERT_TRUE(rig.card->shouldShow());
  // The titles, versions and links come from both documents, so nothing about them is checked
  // until both have arrived.
  ASSERT_TRUE(waitUntil([&] { return rig.service->userAgreement() && rig.service->privacyPolicy(); }));
  EXPECT_TRUE(rig.card->isVisible());
  EXPECT_EQ(rig.find<QLabel>("first-login-title")->text(), QStringLiteral("✦ 欢迎使用 Pendraleth"));
  ASSERT_TRUE(rig.find<QLabel>("agreement-doc-title-0"));
  EXPECT_EQ(rig.find<QLabel>("agreement-doc-title-0")->text(), QStringLiteral("Pendraleth 用户协议（u3）"));
  EXPECT_EQ(rig.find<QLabel>("agreement-doc-title-1")->text(), QStringLiteral("Pendraleth 隐私政策（p7）"));
  EXPECT_FALSE(rig.find<QWidget>("first-login-docs-pending")->isVisible());
  EXPECT_EQ(rig.find<QLineEdit>("first-login-invite-code")->text(), QStringLiteral("1234"));
  rig.shoot(QStringLiteral("first-login"));

  // Unticked: the agreement sentence; ticking clears it.
  rig.click("first-login-create-btn");
  EXPECT_EQ(rig.errorText(), kAgreeFirst);
  rig.shoot(QStringLiteral("first-login-unticked"));
  rig.click("first-login-agreement-check");
  EXPECT_EQ(rig.errorText(), QString());

  // A five-digit invite code is refused before anything is sent.
  rig.find<QLineEdit>("first-login-invite-code")->setText(QStringLiteral("12345"));
  rig.click("first-login-create-btn");
  EXPECT_EQ(rig.errorText(), QStringLiteral("邀请码是 4 位数字或 6 位字母数字，请检查一下"));
  EXPECT_EQ(rig.fake.count("/auth/signup"), 0);
  rig.find<QLineEdit>("first-login-invite-code")->setText(QStringLiteral("ab12cd"));

  rig.click("first-login-create-btn");
  // Waits for busy to clear as well as for the card to hide, so that the submission has ended
  // before its results are inspected.
  ASSERT_TRUE(waitUntil([&] { return !rig.card->isVisible() && !rig.card->busy(); }));
  EXPECT_EQ(rig.service->hasSavedLogin(), true);
  EXPECT_EQ(rig.fake.lastBody("/auth/signup")["inviteCode"], "ab12cd");
  EXPECT_EQ(rig.fake.count("/me/agreements/confirm"), 1);
  // The consent report may still be under way when the card has gone, so it is waited for, whereas
  // the confirmation is already expected at that point.
  ASSERT_TRUE(waitUntil([&] { return rig.fake.count("/me/consents") == 1; }));
  EXPECT_EQ(rig.fake.lastBody("/me/consents")["version"], "p7");
  EXPECT_TRUE(PrivacyConsentStore::instance().hasAgreedPrivacy(QStringLiteral("p7")));
  EXPECT_TRUE(QFile::exists(rig.folder + QStringLiteral("/age_confirmation.json")));
  QFile file(rig.folder + QStringLiteral("/account.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  // Session tokens belong in the secure storage only. The account file must not even contain the
  // word, and the line below shows that the token did go to the storage.
  EXPECT_FALSE(text.contains("access")) << text.toStdString();
  EXPECT_TRUE(rig.storage.entries.value(kSessionKey).contains(QStringLiteral("accessToken")));
}

TEST(FirstLoginCard, UnreadableDocumentsDarkThemeDeclineAndLoginValidation) {
  CardRig rig(false);
  SettingsService* none = nullptr;
  (void)none;
  // The flags can clear before the card has rebuilt itself, so the wait also needs the label with
  // its final text. The label is tested for null first, because it may not exist yet.
  ASSERT_TRUE(waitUntil([&] {
    return !rig.service->userAgreementLoading() && !rig.service->privacyPolicyLoading() &&
           rig.find<QLabel>("first-login-agreement-unreadable") &&
           rig.find<QLabel>("first-login-agreement-unreadable")->text() == QStringLiteral("暂时读不到协议正文");
  }));
  EXPECT_TRUE(rig.find<QWidget>("first-login-docs-pending")->isVisible());
  EXPECT_EQ(rig.find<QLabel>("first-login-docs-pending")->text(), QStringLiteral("连不上服务器，请检查网络后重试"));
  // Ticking is not enough when there is nothing to read: the click shows the connection message,
  // sends no signup and leaves the age unconfirmed.
  rig.click("first-login-agreement-check");
  rig.click("first-login-create-btn");
  EXPECT_EQ(rig.errorText(), QStringLiteral("连不上服务器，请检查网络后重试"));
  EXPECT_EQ(rig.fake.count("/auth/signup"), 0);
  EXPECT_FALSE(AgeConfirmationStore::instance().confirmed());

  // The login needs both fields; a password of spaces is sent as typed.
  rig.card->setLoginName(QStringLiteral("   "));
  rig.card->setPassword(QStringLiteral("pw"));
  EXPECT_EQ(runTask(rig.card->submitLogin()), QStringLiteral("请把用户名（或手机号）和密码都填上"));
  rig.card->setLoginName(QStringLiteral(" writer "));
  // The name is sent trimmed, but the password is not, since spaces can be part of it. Trimming
  // here would lock out a writer who has such a password.
  rig.card->setPassword(QStringLiteral("  "));
  EXPECT_EQ(runTask(rig.card->submitLogin()), std::nullopt);
  EXPECT_EQ(rig.fake.lastBody("/auth/login")["password"], "  ");
  EXPECT_EQ(rig.fake.lastBody("/auth/login")["username"], "writer");
  EXPECT_FALSE(rig.card->isVisible());

  // A second rig with its own window and account, because the login above has already hidden the
  // first card.
  CardRig dark(false);
  AppThemeController theme(nullptr);
  theme.setSystemDarkProvider([] { return true; });
  theme.setTarget(&dark.window);
  theme.refresh();
  ASSERT_TRUE(waitUntil([&] { return !dark.service->userAgreementLoading() && !dark.service->privacyPolicyLoading(); }));
  // Gives the card a moment to draw the result of the finished loads before the picture is taken.
  QTest::qWait(30);
  dark.shoot(QStringLiteral("first-login-unreadable-dark"));
  dark.click("first-login-skip-btn");
  EXPECT_EQ(dark.exits, 1);
}

// A build without a server: the account is offline with its one line and
// the card never covers the workspace.
TEST(FirstLoginCard, WithoutAServerTheCardStaysAway) {
  TempHome home;
  // Declared before the service, which keeps a pointer to it. Locals are destroyed in reverse
  // order, so the storage outlives the service, and the window with its card goes before both.
  MemoryStorage storage;
  AccountService::Options o;
  o.secure = &storage;
  // An empty base address stands for a build without a server, and so no fake is needed here.
  o.api.base = [] { return QString(); };
  AccountService service(std::move(o));
  QWidget window;
  window.resize(800, 600);
  window.show();
  FirstLoginScreen::Deps deps;
  deps.account = &service;
  // Built before the account starts, so the card has to stay away because of the status it learns
  // later and not because of one it found at creation.
  auto* card = new FirstLoginScreen(std::move(deps), &window);
  runTask(service.start(home.appSupport()));
  EXPECT_EQ(service.status(), AccountStatus::offline);
  EXPECT_EQ(service.statusMessage(), kNoServerConfigured);
  EXPECT_FALSE(card->shouldShow());
  EXPECT_FALSE(card->isVisible());
}

// The two links of the confirmation line: a link without a document is
// plain text and its handler opens nothing; a link with one opens it in a
// dialog whose long text scrolls inside a box that keeps its size, closed by
// a click outside or by "关闭".
TEST(FirstLoginCard, AgreementLinksOpenTheirDocumentOrNothing) {
  struct OneDocumentRig : AccountScreenRig {
    FirstLoginScreen* card = nullptr;
    OneDocumentRig() {
      std::string text;
      // Two hundred lines are far more than the 420-pixel box can hold, which makes the scroll
      // range below greater than zero.
      for (int i = 1; i <= 200; ++i) text += "第" + std::to_string(i) + "条 本协议是你与我们之间的约定，请仔细阅读。\n";
      fake.setAgreement("", agreementDoc("u3", "Pendraleth 用户协议", text));
      runTask(service->start(folder));
      FirstLoginScreen::Deps deps;
      deps.account = service.get();
      deps.exitApp = [] {};
      deps.readInstallSource = [] { return std::optional<QString>(); };
      card = new FirstLoginScreen(std::move(deps), &window);
    }
  } rig;
  AppThemeController theme(nullptr);
  theme.setTarget(&rig.window);
  theme.refresh();
  ASSERT_TRUE(waitUntil([&] {
    return rig.service->userAgreement() && !rig.service->userAgreementLoading() && !rig.service->privacyPolicyLoading();
  }));
  ASSERT_FALSE(rig.service->privacyPolicy());
  auto* line = rig.window.findChild<QLabel*>(QStringLiteral("first-login-agreement-text"));
  ASSERT_TRUE(line);
  // The line gains its link when the card is rebuilt with the loaded document, which can come
  // after the service reports it.
  ASSERT_TRUE(waitUntil([&] { return line->text().contains(QStringLiteral("href=\"user\"")); }));
  EXPECT_FALSE(line->text().contains(QStringLiteral("href=\"privacy\"")));
  EXPECT_TRUE(line->text().contains(QStringLiteral("《隐私政策》")));

  // No privacy policy: its handler ends at once and opens nothing.
  runTask(rig.card->showPrivacyPolicy());
  // Emitted directly, since the text has no such link to click. The handler itself must cope with
  // a document that is not there.
  Q_EMIT line->linkActivated(QStringLiteral("privacy"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(rig.window.findChild<AppDialog*>());
  EXPECT_FALSE(rig.window.findChild<QWidget*>(QStringLiteral("first-login-privacy-dialog")));

  // The user agreement opens from its link.
  Q_EMIT line->linkActivated(QStringLiteral("user"));
  auto* dialog = waitShown<QWidget>(QStringLiteral("first-login-agreement-dialog"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("first-login-agreement-dialog-title"))->text(),
            QStringLiteral("Pendraleth 用户协议"));
  auto* body = dialog->findChild<QScrollArea*>(QStringLiteral("first-login-agreement-dialog-body"));
  ASSERT_TRUE(body);
  // Lets the pending layout run first; sizes read before it would not be the final ones.
  QCoreApplication::processEvents();
  EXPECT_EQ(body->size(), QSize(560, 420));
  EXPECT_GT(body->verticalScrollBar()->maximum(), 0);
  // Allows 200 pixels for the title, the button and the margins around the box. A dialog that grew
  // with its text would be far taller.
  EXPECT_LT(dialog->height(), 420 + 200);
  rig.shoot(QStringLiteral("first-login-agreement-dialog"));
  // A click outside the dialog closes it.
  auto* barrier = rig.window.findChild<AppDialog*>();
  ASSERT_TRUE(barrier);
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(waitUntil([&] { return !shown<QWidget>(QStringLiteral("first-login-agreement-dialog")); }));

  // Through the handler: it completes when "关闭" closes the dialog.
  bool finished = false;
  // Capturing by reference works here because both the lambda and the flag live until the test
  // ends, longer than the coroutine that uses them.
  auto run = [&]() -> QCoro::Task<void> {
    auto showing = rig.card->showUserAgreement();
    co_await std::move(showing);
    finished = true;
  };
  // A QCoro task starts running at once, up to its first suspension, so the dialog opens from this
  // call. The flag is still false below, which shows that the handler waits for the dialog.
  auto task = run();
  auto* again = waitShown<QWidget>(QStringLiteral("first-login-agreement-dialog"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(finished);
  auto* close = again->findChild<QPushButton*>(QStringLiteral("first-login-agreement-dialog-close"));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->text(), QStringLiteral("关闭"));
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return finished; }));
  EXPECT_FALSE(shown<QWidget>(QStringLiteral("first-login-agreement-dialog")));
}

// A code from the installer is marked as such under the field; the writer's
// own edit takes the mark away, and without a code there is none.
TEST(FirstLoginCard, AnInstallSourceCodeIsMarkedAsTheInstallersOwn) {
  CardRig rig;
  auto* invite = rig.find<QLineEdit>("first-login-invite-code");
  auto* mark = rig.find<QLabel>("first-login-invite-source");
  ASSERT_TRUE(invite && mark);
  EXPECT_EQ(invite->text(), QStringLiteral("1234"));
  EXPECT_EQ(mark->text(), QStringLiteral("已按安装包自动填写"));
  EXPECT_TRUE(mark->isVisible());
  EXPECT_GT(mark->geometry().top(), invite->geometry().bottom());
  invite->setFocus();
  // A key press counts as an edit by the user, while setText is how a program fills the field.
  // Only a simulated key therefore tests that the mark goes with the writer's own change.
  QTest::keyClick(invite, Qt::Key_Backspace);
  EXPECT_EQ(invite->text(), QStringLiteral("123"));
  EXPECT_FALSE(mark->isVisible());

  struct NoSourceRig : AccountScreenRig {
    NoSourceRig() {
      runTask(service->start(folder));
      FirstLoginScreen::Deps deps;
      deps.account = service.get();
      deps.exitApp = [] {};
      // Four characters, but with a letter among them, so it is neither four digits nor a
      // six-character code. The card must drop it: the field stays empty and no mark is shown.
      deps.readInstallSource = [] { return std::optional<QString>(QStringLiteral("12a4")); };
      new FirstLoginScreen(std::move(deps), &window);
    }
  } none;
  auto* noMark = none.window.findChild<QLabel*>(QStringLiteral("first-login-invite-source"));
  ASSERT_TRUE(noMark);
  EXPECT_FALSE(noMark->isVisible());
  EXPECT_TRUE(none.window.findChild<QLineEdit*>(QStringLiteral("first-login-invite-code"))->text().isEmpty());
}
