// The kit's two small questions: what the text prompt answers for what was
// typed, and which ways end a confirmation.
#include "shell/ui/app_dialog.h"

#include "qt_wait.h"
#include "ui_shots.h"

#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace pnd;
using namespace pnd::test;

namespace {

// These tests ask each question over a fresh window, act on the widgets the dialog shows, and
// check the answer that comes back. collectText and collectYes await the dialog's task and write
// its result through a pointer to a local of the test, so that local must outlive the coroutine.
// The local stays empty while the question is open, which is what the tests poll with waitUntil
// before they read it.
QCoro::Task<void> collectText(QCoro::Task<std::optional<QString>> asking, std::optional<std::optional<QString>>* out) {
  *out = co_await std::move(asking);
}

QCoro::Task<void> collectYes(QCoro::Task<bool> asking, std::optional<bool>* out) { *out = co_await std::move(asking); }

struct DialogWindow {
  QWidget window;
  DialogWindow() {
    window.resize(800, 600);
    window.show();
  }
};

}  // namespace

TEST(KitDialogs, TheTextPromptAnswersWhatWasTypedOrNone) {
  struct Case {
    const char* name;
    bool named;  // namePrompt (trimmed, empty is none) or a plain prompt
    QString typed;
    std::optional<QString> answer;
  };
  const std::vector<Case> cases = {
      {"plain: as typed", false, QStringLiteral("  第一卷 "), QStringLiteral("  第一卷 ")},
      {"plain: empty is an answer", false, QString(), QString()},
      {"name: trimmed", true, QStringLiteral("  第一卷 "), QStringLiteral("第一卷")},
      {"name: blank is none", true, QStringLiteral(" \u3000 "), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogWindow w;
    TextPrompt prompt = c.named ? namePrompt(QStringLiteral("起个名字")) : TextPrompt{QStringLiteral("起个名字")};
    // The two kinds of prompt name their field and confirm button differently, so the lookups
    // follow the same flag that built the prompt.
    const QString field = c.named ? QStringLiteral("name-input-field") : QStringLiteral("text-prompt-field");
    const QString ok = c.named ? QStringLiteral("name-input-confirm") : QStringLiteral("text-prompt-ok");
    // The outer optional says whether the prompt has ended, the inner one what it answered. For
    // the blank name, got holds a nullopt, which a single optional could not tell from a prompt
    // still open.
    std::optional<std::optional<QString>> got;
    auto running = collectText(askText(std::move(prompt), &w.window), &got);
    QLineEdit* input = waitShown<QLineEdit>(field);
    ASSERT_NE(input, nullptr);
    input->setText(c.typed);
    click(shown<QPushButton>(ok));
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, c.answer);
  }
  // Cancelled: none, whatever was typed.
  DialogWindow w;
  std::optional<std::optional<QString>> got;
  auto running = collectText(askText(TextPrompt{QStringLiteral("起个名字")}, &w.window), &got);
  // A plain prompt would return this text if confirmed, so the none expected below can only come
  // from cancelling.
  waitShown<QLineEdit>(QStringLiteral("text-prompt-field"))->setText(QStringLiteral("第一卷"));
  click(shown<QPushButton>(QStringLiteral("text-prompt-cancel")));
  ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
  EXPECT_EQ(*got, std::nullopt);
}

TEST(KitDialogs, AConfirmationEndsAsItsRequestAllows) {
  for (const bool dismissible : {true, false}) {
    SCOPED_TRACE(dismissible ? "dismissible" : "buttons only");
    DialogWindow w;
    // The last string names the widgets: the box is found as "kit-confirm-dialog" and the yes
    // button as "kit-confirm".
    ConfirmRequest request{QStringLiteral("移到回收站？"), QStringLiteral("「第1章」"), QStringLiteral("移到回收站"),
                           QStringLiteral("kit-confirm")};
    request.dismissible = dismissible;
    std::optional<bool> got;
    auto running = collectYes(askConfirm(std::move(request), &w.window), &got);
    QWidget* box = waitShown<QWidget>(QStringLiteral("kit-confirm-dialog"));
    ASSERT_NE(box, nullptr);
    EXPECT_NE(shown<QPushButton>(QStringLiteral("confirm-cancel")), nullptr);
    QTest::keyClick(box, Qt::Key_Escape);
    if (dismissible) {
      ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
      // An empty optional does not equal false, so this holds only for a delivered no.
      EXPECT_EQ(got, false);
      continue;
    }
    // Escape changes nothing; the filled button answers yes.
    QCoreApplication::processEvents();
    EXPECT_FALSE(got.has_value());
    click(shown<QPushButton>(QStringLiteral("kit-confirm")));
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got, true);
  }
}
