// The sign-in-again dialog: its error box, busy state, answers, and a
// sign-in that outlives the dialog.
#include "ui_shots.h"
#include "qt_wait.h"
#include "account/ui/sign_in_again_dialog.h"
#include "shell/ui/theme_controller.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

using namespace pnd;

namespace {

const QString kFillBoth = QStringLiteral("请把用户名（或手机号）和密码都填上");

// A sign-in step like the first-login screen's: the texts checked first,
// then (for a good pair) a wait on `gate` when one is given. A gate is a
// timer held shut with an hour to run; the test opens it by restarting it
// at 0. It is awaited as a timer, not through its timeout signal: that
// signal's private tag comes to a queued signal awaiter as a null reference.
struct FakeSignIn {
  QList<QPair<QString, QString>> calls;
  QTimer* gate = nullptr;
  std::optional<QString> serverAnswer;  // none: signed in
  SignInSubmit step() {
    return [this](QString account, QString password) -> QCoro::Task<std::optional<QString>> {
      calls.append({account, password});
      if (account.trimmed().isEmpty() || password.isEmpty()) co_return kFillBoth;
      if (gate) co_await qCoro(gate).waitForTimeout();
      co_return serverAnswer;
    };
  }
};

struct Host {
  QWidget top;
  Host() {
    top.resize(700, 560);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
  SignInAgainDialog* dialog() const { return top.findChild<SignInAgainDialog*>("first-login-login-dialog"); }
};

}  // namespace

TEST(SignInAgainDialog, EnterWithoutAccountShowsTheStepsTextAndTypingClearsIt) {
  Host host;
  AppThemeController theme(nullptr);  // the fallback theme, for the screenshot
  theme.setTarget(&host.top);
  theme.refresh();
  auto fields = std::make_shared<SignInAgainFields>();
  FakeSignIn signIn;
  auto answer = SignInAgainDialog::open(fields, signIn.step(), &host.top);
  SignInAgainDialog* d = host.dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->width(), 360);
  ASSERT_TRUE(d->findChild<QLabel*>("first-login-login-title"));
  EXPECT_EQ(d->findChild<QLabel*>("first-login-login-title")->text(), "登录已有账号");
  EXPECT_EQ(d->passwordField()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(d->errorBox()->isVisible());

  QTest::keyClicks(d->passwordField(), "pw");
  QTest::keyClick(d->passwordField(), Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return d->error().has_value(); }, 2000));
  EXPECT_EQ(*d->error(), kFillBoth);
  EXPECT_TRUE(d->errorBox()->isVisible());
  EXPECT_EQ(d->errorBox()->text(), kFillBoth);
  EXPECT_FALSE(d->busy());
  EXPECT_TRUE(d->accountField()->isEnabled());
  EXPECT_EQ(signIn.calls.size(), 1);
  const QString shots = pnd::test::testBuildFolder() + QStringLiteral("/screenshots/sidebar");
  QDir().mkpath(shots);
  QTest::qWait(20);  // the dialog box grows around the error first
  host.top.grab().save(shots + QStringLiteral("/sign-in-again-error.png"));

  QTest::keyClicks(d->accountField(), "u");
  EXPECT_FALSE(d->error().has_value());
  EXPECT_FALSE(d->errorBox()->isVisible());
  // What was typed lives in the caller's fields.
  EXPECT_EQ(fields->account, "u");
  EXPECT_EQ(fields->password, "pw");

  d->cancelButton()->click();
  EXPECT_FALSE(test::runTask(std::move(answer)));
  // Opening again shows the same texts.
  auto again = SignInAgainDialog::open(fields, signIn.step(), &host.top);
  ASSERT_TRUE(test::waitUntil([&] { return host.dialog() && host.dialog()->isVisible(); }, 2000));
  EXPECT_EQ(host.dialog()->accountField()->text(), "u");
  EXPECT_EQ(host.dialog()->passwordField()->text(), "pw");
  host.dialog()->cancelButton()->click();
  EXPECT_FALSE(test::runTask(std::move(again)));
}

TEST(SignInAgainDialog, BusyWhileSigningInThenClosesWithTrue) {
  Host host;
  auto fields = std::make_shared<SignInAgainFields>(SignInAgainFields{" user_3fa2c1d0 ", "secret"});
  QTimer gate;
  gate.setSingleShot(true);
  gate.start(std::chrono::hours(1));
  FakeSignIn signIn;
  signIn.gate = &gate;
  auto answer = SignInAgainDialog::open(fields, signIn.step(), &host.top);
  SignInAgainDialog* d = host.dialog();
  ASSERT_NE(d, nullptr);
  d->loginButton()->click();
  EXPECT_TRUE(d->busy());
  for (QWidget* w : {static_cast<QWidget*>(d->accountField()), static_cast<QWidget*>(d->passwordField()),
                     static_cast<QWidget*>(d->loginButton()), static_cast<QWidget*>(d->cancelButton())})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_TRUE(d->busyIndicator()->isVisible());
  EXPECT_TRUE(d->loginButton()->text().isEmpty());
  // A second submit while busy does nothing.
  auto second = d->submit();
  EXPECT_EQ(signIn.calls.size(), 1);
  EXPECT_EQ(signIn.calls.first().first, " user_3fa2c1d0 ");

  gate.start(0);
  EXPECT_TRUE(test::runTask(std::move(answer)));
}

TEST(SignInAgainDialog, ServerMessagesStayInTheBoxAsPlainText) {
  Host host;
  auto fields = std::make_shared<SignInAgainFields>(SignInAgainFields{"user_x", "bad"});
  FakeSignIn signIn;
  signIn.serverAnswer = QStringLiteral("<b>密码不对</b>");
  auto answer = SignInAgainDialog::open(fields, signIn.step(), &host.top);
  SignInAgainDialog* d = host.dialog();
  ASSERT_NE(d, nullptr);
  QTest::keyClick(d->passwordField(), Qt::Key_Enter);
  ASSERT_TRUE(test::waitUntil([&] { return d->error().has_value(); }, 2000));
  EXPECT_EQ(d->errorBox()->textFormat(), Qt::PlainText);
  EXPECT_EQ(d->errorBox()->text(), "<b>密码不对</b>");
  EXPECT_TRUE(d->loginButton()->isEnabled());
  EXPECT_FALSE(d->busyIndicator()->isVisible());
  EXPECT_EQ(d->loginButton()->text(), "登录");
  EXPECT_EQ(fields->password, "bad");

  // A step that throws is a failure with its message, not a crash.
  auto throwing = std::make_shared<SignInAgainFields>(SignInAgainFields{"user_x", "pw"});
  SignInAgainDialog thrower(throwing, [](QString, QString) -> QCoro::Task<std::optional<QString>> {
    throw std::runtime_error("服务器开小差了");
    co_return std::nullopt;
  });
  test::runTask(thrower.submit());
  EXPECT_EQ(thrower.error(), QString("服务器开小差了"));
  EXPECT_FALSE(thrower.busy());

  // Escape dismisses: not signed in.
  QTest::keyClick(d->accountField(), Qt::Key_Escape);
  EXPECT_FALSE(test::runTask(std::move(answer)));
}

TEST(SignInAgainDialog, GoneWhileTheStepRunsIsNoCrash) {
  QTimer gate;
  gate.setSingleShot(true);
  gate.start(std::chrono::hours(1));
  auto resumed = std::make_shared<int>(0);
  auto fields = std::make_shared<SignInAgainFields>(SignInAgainFields{"user_x", "pw"});
  int finished = 0;
  auto* d = new SignInAgainDialog(fields, [&gate, resumed](QString, QString) -> QCoro::Task<std::optional<QString>> {
    co_await qCoro(gate).waitForTimeout();
    // The step's own captures are still alive after the dialog went.
    ++*resumed;
    co_return QStringLiteral("太晚了");
  });
  QObject::connect(d, &SignInAgainDialog::finished, [&] { ++finished; });
  auto running = d->submit();
  EXPECT_TRUE(d->busy());
  delete d;
  gate.start(0);
  test::runTask(std::move(running));
  EXPECT_EQ(*resumed, 1);
  EXPECT_EQ(finished, 0);
  // The typed texts are the caller's and remain.
  EXPECT_EQ(fields->account, "user_x");
}
