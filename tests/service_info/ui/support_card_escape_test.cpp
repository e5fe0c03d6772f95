// Escape on the customer-service card closes the card, not what lies behind
// it: the settings frame under the card closes on Escape through a window
// shortcut, which a key on the card must not reach.
#include "qt_wait.h"
#include "service_info/support_qr.h"
#include "service_info/ui/support_qr_dialog.h"
#include "shell/ui/app_dialog.h"
#include "temp_home.h"

#include <QApplication>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <gtest/gtest.h>

using namespace pnd;

TEST(SupportCardEscape, ClosesTheCardAndLeavesTheFrameBehindIt) {
  // A server that is not there: the card shows its missing state, which is
  // all this needs.
  test::TempHome home;
  SupportQrService::Config config;
  config.client.apiBase = [] { return QStringLiteral("http://127.0.0.1:1"); };
  config.client.timeout = std::chrono::milliseconds(2000);
  const QString folder = home.appSupport() + QStringLiteral("/support");
  config.cacheFolder = [folder] { return folder; };
  SupportQrService service(config);
  QWidget window;
  window.resize(1024, 768);
  int behindClosed = 0;
  // Stands in for the settings frame's dismiss, as the workspace binds it.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
  esc->setContext(Qt::WindowShortcut);
  QObject::connect(esc, &QShortcut::activated, &window, [&] { ++behindClosed; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  const auto card = [&] { return window.findChild<AppDialog*>(); };
  const struct {
    const char* name;
    bool focusOnTheCloseButton;
  } cases[] = {{"focus on the card", false}, {"focus on its close button", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opening = SupportQrDialog::open(service, &window);
    ASSERT_TRUE(test::waitUntil([&] { return card() != nullptr; }));
    if (c.focusOnTheCloseButton) card()->findChild<QPushButton*>(QStringLiteral("support-qr-close"))->setFocus();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && (focus == card() || card()->isAncestorOf(focus)));
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_TRUE(test::waitUntil([&] { return card() == nullptr; }));
    EXPECT_EQ(behindClosed, 0);
    test::runTask(std::move(opening));
  }
  // With no card over it, Escape reaches the frame.
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(behindClosed, 1);
}
