/*
 * Submits the feedback and report forms to a loopback HTTP server and checks what was sent, what
 * the form shows and what the diagnostics journal holds. The fixture can hold back the server's
 * reply, which lets a test inspect or even delete a form in the middle of sending. Status and body
 * of the reply sit behind a mutex because the server's thread reads them. Journal and settings
 * files live in a temporary home, and the last test also saves pictures of both forms in each
 * theme.
 */
#include "service_info/ui/feedback_form.h"

#include "core/diagnostics_journal.h"
#include "core/endpoint_config.h"
#include "core/settings_service.h"
#include "http_fake.h"
#include "qt_wait.h"
#include "shell/ui/theme_controller.h"
#include "temp_home.h"
#include "ui_shots.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace pnd;
using pnd::test::HttpFake;
using pnd::test::HttpRequest;
using pnd::test::HttpResponse;
using pnd::test::runTask;
using pnd::test::waitUntil;

namespace {

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // While hold is set the handler keeps the request waiting, polling every 5 ms. The reply is
    // read after that, so a test may still change it during the wait.
    fake.onPost("/api/v1/feedback", [this](const HttpRequest&, HttpResponse& res) {
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard lock(answerMutex);
      res.status = answerStatus;
      res.setContent(answer, "application/json");
    });
    ASSERT_TRUE(fake.start());
  }
  // A test that stops at a failed ASSERT may leave hold set. Clearing it here lets the handler
  // leave its loop before the server is destroyed.
  void TearDown() override { hold = false; }

  CommunityApiConfig config() const {
    CommunityApiConfig c;
    c.apiBase = fake.baseUrl().toString();
    return c;
  }
  // Sets the reply for the submissions that follow; it stays in force until the next call.
  void answerWith(int status, std::string body) {
    std::lock_guard lock(answerMutex);
    answerStatus = status;
    answer = std::move(body);
  }
  // Reads the journal back from the start on each call, so the sizes compared in the tests are
  // totals for the whole test, not additions since the last look.
  QList<DiagnosticEvent> journalEvents() { return runTask(journal.readAll()).events; }

  // Works for both forms because their fields share a naming scheme: the prefix "feedback" with
  // "-content", or "report" with "-reason", and "-contact" after either. The looked-up fields are
  // not checked for null, so a renamed field crashes here. Leaving out the contact clears that
  // field.
  template <typename Form>
  static void fill(Form& form, const QString& keyPrefix, const QString& mainKey, const QString& text,
                   const QString& contact = {}) {
    form.template findChild<QPlainTextEdit*>(keyPrefix + mainKey)->setPlainText(text);
    form.template findChild<QLineEdit*>(keyPrefix + QStringLiteral("-contact"))->setText(contact);
  }

  // Must come before the journal, whose initialiser asks it for a folder; members are built in the
  // order they are declared.
  test::TempHome home;
  DiagnosticsJournal journal{home.appSupport()};
  // Atomic because the test's thread writes it while the handler's thread polls it without the
  // mutex.
  std::atomic<bool> hold{false};
  std::mutex answerMutex;
  int answerStatus = 200;
  std::string answer = R"({"ok":true,"data":{"id":"fb-1"}})";
  HttpFake fake;  // last: its handler thread ends before the state above goes
};

}  // namespace

// Object names are checked along with the texts because the other tests find the widgets through
// them.
TEST_F(FormTest, ElementsAndTexts) {
  FeedbackForm feedback(config(), &journal);
  EXPECT_EQ(feedback.objectName(), QStringLiteral("feedback-dialog"));
  EXPECT_EQ(feedback.windowTitle(), QStringLiteral("意见反馈"));
  EXPECT_EQ(feedback.findChild<QPlainTextEdit*>(QStringLiteral("feedback-content"))->placeholderText(),
            QStringLiteral("说说遇到的问题，或者想要的功能…"));
  EXPECT_EQ(feedback.findChild<QLineEdit*>(QStringLiteral("feedback-contact"))->placeholderText(),
            QStringLiteral("联系方式（选填，QQ/微信/邮箱）"));
  EXPECT_EQ(feedback.findChild<QLineEdit*>(QStringLiteral("feedback-contact"))->maxLength(), 200);
  EXPECT_EQ(feedback.findChild<QPushButton*>(QStringLiteral("feedback-submit"))->text(), QStringLiteral("提交"));
  EXPECT_EQ(feedback.findChild<QPushButton*>(QStringLiteral("feedback-cancel"))->text(), QStringLiteral("取消"));

  ReportForm report(config(), &journal);
  EXPECT_EQ(report.objectName(), QStringLiteral("report-dialog"));
  EXPECT_EQ(report.windowTitle(), QStringLiteral("投诉与举报"));
  EXPECT_EQ(report.findChild<QPlainTextEdit*>(QStringLiteral("report-reason"))->placeholderText(),
            QStringLiteral("要举报什么？请写清对象与问题（必填）"));
  EXPECT_TRUE(report.findChild<QLabel*>(QStringLiteral("report-sla"))->text().startsWith(QStringLiteral("处理流程：")));
  ASSERT_TRUE(report.findChild<QLabel*>(QStringLiteral("report-scope")));
  // Plain text keeps markup in the scope note from being rendered.
  EXPECT_EQ(report.findChild<QLabel*>(QStringLiteral("report-scope"))->textFormat(), Qt::PlainText);
  EXPECT_EQ(report.findChild<QPushButton*>(QStringLiteral("report-submit"))->text(), QStringLiteral("提交举报"));
}

TEST_F(FormTest, LengthChecksCountUtf16UnitsAfterTrimming) {
  struct Case {
    QString text;
    bool sent;
  };
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  // The limits are 4 to 2000 units after trimming. The first text has 8 units, but 3 are left once
  // the blanks, the ideographic space and the line break are gone. The second keeps exactly 4 and
  // the third has exactly 2000, so both are sent.
  const std::vector<Case> cases = {
      {QStringLiteral("  \u3000abc\n "), false},
      {QStringLiteral(" abcd "), true},
      {QString(2000, u'字'), true},
      // 2,000 characters the writer could type, 2,001 units.
      {QString(1999, u'a') + emoji, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    // The server is shared by the cases, so each compares against the count before its own
    // submission.
    const size_t before = fake.requestCount();
    FeedbackForm form(config(), &journal);
    fill(form, QStringLiteral("feedback"), QStringLiteral("-content"), c.text);
    runTask(form.submit());
    EXPECT_EQ(fake.requestCount(), before + (c.sent ? 1 : 0));
    if (!c.sent) {
      EXPECT_FALSE(form.isSubmitting());
      // The untrimmed length is enough to pick the message: the refused texts have 8 and 2001
      // units, so 100 separates the short one from the long one.
      EXPECT_EQ(form.errorText(), c.text.size() > 100 ? QStringLiteral("写得有点长，请压到 2000 字以内。")
                                                     : QStringLiteral("还差一点：请至少写 4 个字，我们才看得懂问题。"));
    }
  }
  // Nothing refused by a check is journaled.
  EXPECT_EQ(journalEvents().size(), 2);

  ReportForm report(config(), &journal);
  // Two units are left after trimming, below the report's minimum of 4, and the report has its own
  // wording for it.
  fill(report, QStringLiteral("report"), QStringLiteral("-reason"), QStringLiteral(" 举报 "));
  runTask(report.submit());
  EXPECT_EQ(report.errorText(), QStringLiteral("还差一点：请至少写 4 个字，说清要举报什么。"));
}

TEST_F(FormTest, TypingStopsAtTwoThousandCharacters) {
  FeedbackForm form(config(), &journal);
  auto* field = form.findChild<QPlainTextEdit*>(QStringLiteral("feedback-content"));
  // The limit also applies to text set by code or pasted in one go: 2050 characters come back as
  // the first 2000.
  field->setPlainText(QString(2050, u'x'));
  EXPECT_EQ(field->toPlainText().size(), 2000);
}

TEST_F(FormTest, SuccessClosesWithTheThanksAndJournalsOk) {
  FeedbackForm form(config(), &journal);
  form.show();
  // Both values carry outer blanks, which must be missing from the request body checked below.
  fill(form, QStringLiteral("feedback"), QStringLiteral("-content"), QStringLiteral("  大纲页面卡顿  "),
       QStringLiteral(" wx: pen "));
  hold = true;
  // The task runs up to its wait for the server, which hold keeps from answering, so the form can
  // be examined while it is sending.
  auto task = form.submit();
  ASSERT_TRUE(waitUntil([&] { return fake.requestCount() == 0 && form.isSubmitting(); }));
  auto* submitButton = form.findChild<QPushButton*>(QStringLiteral("feedback-submit"));
  EXPECT_EQ(submitButton->text(), QStringLiteral("提交中…"));
  EXPECT_FALSE(submitButton->isEnabled());
  EXPECT_FALSE(form.findChild<QPushButton*>(QStringLiteral("feedback-cancel"))->isEnabled());
  form.reject();  // Escape while sending does not close the form
  EXPECT_TRUE(form.isVisible());
  hold = false;
  runTask(std::move(task));

  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(form.resultText(), std::optional<QString>(QStringLiteral("感谢反馈，我们已经收到了。")));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Matches content and contact as one piece, so their order and the trimming are checked
  // together.
  EXPECT_NE(requests[0].body.find(R"("content":"大纲页面卡顿","contact":"wx: pen")"), std::string::npos);
  // Feedback and reports go to the same path; kind and reason mark a report and must not appear
  // here.
  EXPECT_EQ(requests[0].body.find("\"kind\""), std::string::npos);
  EXPECT_EQ(requests[0].body.find("\"reason\""), std::string::npos);
  const auto events = journalEvents();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].type, std::optional<QString>(QStringLiteral("feedback_submit")));
  EXPECT_EQ(events[0].field(QStringLiteral("feature")), QStringLiteral("feedback"));
  EXPECT_EQ(events[0].field(QStringLiteral("data")), QStringLiteral("ok"));
}

TEST_F(FormTest, ServerRefusalStaysOpenWithTheMessage) {
  // The blanks around the message must not reach the form.
  answerWith(400, R"({"ok":false,"message":"  内容包含敏感词  ","code":"blocked"})");
  ReportForm form(config(), &journal);
  form.show();
  fill(form, QStringLiteral("report"), QStringLiteral("-reason"), QStringLiteral("某某书抄袭了我的作品"));
  runTask(form.submit());
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.resultText());
  EXPECT_EQ(form.errorText(), QStringLiteral("内容包含敏感词"));
  EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("report-submit"))->isEnabled());
  EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("report-submit"))->text(), QStringLiteral("提交举报"));
  // The text stays after a refusal, so the writer can change it and send again without retyping.
  EXPECT_EQ(form.findChild<QPlainTextEdit*>(QStringLiteral("report-reason"))->toPlainText(),
            QStringLiteral("某某书抄袭了我的作品"));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(R"("kind":"report","reason":"某某书抄袭了我的作品")"), std::string::npos);
  // A refusal by the server is journaled as failed, unlike a text stopped by the length check,
  // which leaves no entry.
  const auto events = journalEvents();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].field(QStringLiteral("feature")), QStringLiteral("report"));
  EXPECT_EQ(events[0].field(QStringLiteral("data")), QStringLiteral("failed"));

  // Sends the same form again. This answer has no message, so the error text is made from the HTTP
  // status.
  answerWith(500, R"({"ok":false})");
  runTask(form.submit());
  EXPECT_EQ(form.errorText(), QStringLiteral("请求失败（HTTP 500）"));
}

TEST_F(FormTest, AnswerAfterTheDialogIsGoneIsOnlyJournaled) {
  // On the heap because it is deleted while its request is still waiting.
  auto* form = new FeedbackForm(config(), &journal);
  form->show();
  fill(*form, QStringLiteral("feedback"), QStringLiteral("-content"), QStringLiteral("关掉窗口之后才回来"));
  hold = true;
  auto task = form->submit();
  ASSERT_TRUE(waitUntil([&] { return form->isSubmitting(); }));
  // From here on the task must not touch the form. The journal belongs to the fixture and is still
  // there to take the entry.
  delete form;
  hold = false;
  runTask(std::move(task));
  const auto events = journalEvents();
  ASSERT_EQ(events.size(), 1);
  EXPECT_EQ(events[0].field(QStringLiteral("data")), QStringLiteral("ok"));
}

TEST_F(FormTest, WithoutAJournalNothingIsRecordedAndSubmitStillWorks) {
  // The second argument is the journal, and null is a legal value for it: the submission succeeds
  // and the fixture's own journal stays empty.
  FeedbackForm form(config(), nullptr);
  fill(form, QStringLiteral("feedback"), QStringLiteral("-content"), QStringLiteral("没有日志也照样能发"));
  runTask(form.submit());
  EXPECT_TRUE(form.resultText());
  EXPECT_TRUE(journalEvents().isEmpty());
}

// Both forms in light and then dark, switched while they are shown; no
// wrapped text is cut short.
TEST_F(FormTest, PicturesOfBothFormsFollowALiveThemeSwitch) {
  EndpointList registry;
  SettingsService settings(&registry, nullptr);
  runTask(settings.load(home.documents() + QStringLiteral("/pendraleth_data/settings.json")));
  settings.setThemeMode(ThemeMode::light);
  AppThemeController theme(&settings);
  // Fixes the system's answer, so the desktop the test runs on has no say in the theme.
  theme.setSystemDarkProvider([] { return false; });
  theme.refresh();
  FeedbackForm feedback(config(), &journal);
  ReportForm report(config(), &journal);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    // No refresh follows this change, unlike the first one above: the theme has to follow the
    // setting by itself while the forms are open.
    settings.setThemeMode(mode);
    // The casts give the list one element type, since the two forms are different classes.
    for (QWidget* form : {static_cast<QWidget*>(&feedback), static_cast<QWidget*>(&report)}) {
      form->show();
      // Lets the new style and layout take effect before labels are measured and the picture is
      // taken.
      QApplication::processEvents();
      for (QLabel* l : form->findChildren<QLabel*>()) {
        if (!l->isVisible() || !l->wordWrap() || l->text().isEmpty()) continue;
        // One pixel of slack for rounding; beyond that, a label lower than its wrapped text needs
        // at this width is cut off.
        EXPECT_GE(l->height() + 1, l->heightForWidth(l->width())) << l->text().toStdString();
      }
      EXPECT_TRUE(form->grab().save(test::screenshotFolder(QStringLiteral("service_info")) + u'/' + form->objectName() +
                                    u'-' + valueName(mode) + QStringLiteral(".png")));
    }
  }
}
