#include "runner/main_window.h"
#include "runner/close_watchdog.h"

#include "platform/plugins.h"
#include "qt_wait.h"
#include "temp_home.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWindow>
#include <gtest/gtest.h>

using namespace pnd::runner;
using pnd::test::waitUntil;

TEST(HitTest, ZonesAlongTheBorder) {
  const QRect r(100, 200, 1440, 900);  // right 1540, bottom 1100 (exclusive)
  struct Case {
    QPoint p;
    HitZone zone;
  };
  const Case cases[] = {
      {{103, 650}, HitZone::left},          // 3 px inside the left edge
      {{108, 650}, HitZone::client},        // 8 px inside: past the 6 px band
      {{108, 208}, HitZone::topLeft},       // 8 px from top and left: in the corner square
      {{800, 208}, HitZone::client},        // 8 px below the top, away from corners
      {{800, 203}, HitZone::top},
      {{1535, 650}, HitZone::right},
      {{1533, 650}, HitZone::client},
      {{800, 1095}, HitZone::bottom},
      {{1531, 205}, HitZone::topRight},
      {{105, 1092}, HitZone::bottomLeft},
      {{1539, 1099}, HitZone::bottomRight},
  };
  for (const Case& c : cases) EXPECT_EQ(hitTest(r, c.p, false), c.zone) << c.p.x() << "," << c.p.y();
  for (const Case& c : cases) EXPECT_EQ(hitTest(r, c.p, true), HitZone::client);
}

TEST(ScaledLength, TruncatesTowardZero) {
  EXPECT_EQ(scaledLength(10, 1.5), 15);
  EXPECT_EQ(scaledLength(1440, 1.5), 2160);
  EXPECT_EQ(scaledLength(900, 1.5), 1350);
  EXPECT_EQ(scaledLength(1000, 1.5), 1500);
  EXPECT_EQ(scaledLength(640, 1.5), 960);
  EXPECT_EQ(scaledLength(10, 1.25), 12);
  EXPECT_EQ(scaledLength(7, 1.75), 12);
}

class MainWindowTest : public ::testing::Test {
 protected:
  pnd::test::TempHome home;
};

TEST_F(MainWindowTest, CreatedHiddenFramelessAndShownOnceTheRootViewIsMounted) {
  MainWindow window;
  ASSERT_TRUE(window.create(QString::fromUtf8(kWindowTitle), kWindowOrigin, kWindowSize));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Pendraleth - AI Writing Assistant"));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.size(), QSize(1440, 900));
  EXPECT_EQ(window.pos(), QPoint(10, 10));
  EXPECT_EQ(window.minimumSize(), QSize(1000, 640));
  EXPECT_NE(window.windowHandle(), nullptr);

  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());

  auto* root = new QLabel(QStringLiteral("根视图"));
  window.mountRootView(root);
  EXPECT_FALSE(window.isVisible());  // not before the next turn of the loop
  EXPECT_TRUE(waitUntil([&] { return window.isVisible(); }));
  EXPECT_EQ(root->window(), &window);
  EXPECT_EQ(root->size(), window.size());  // the content fills the window
}

// A root view built inside the window is styled once: mounting it moves
// nothing, so the toolkit does not style its widgets again. A view built on
// its own is styled again when it is moved in, every widget of it.
TEST_F(MainWindowTest, ARootViewBuiltInsideTheWindowIsNotStyledAgainAtMount) {
  qApp->setStyleSheet(QStringLiteral("QLabel { color: #123456; }"));
  struct Restyles : QObject {
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::StyleChange) ++count;
      return QObject::eventFilter(watched, event);
    }
  };
  const auto restylesAtMount = [](bool inside) {
    MainWindow window;
    EXPECT_TRUE(window.create(QString::fromUtf8(kWindowTitle), kWindowOrigin, kWindowSize));
    auto* root = new QWidget(inside ? window.rootViewParent() : nullptr);
    auto* label = new QLabel(QStringLiteral("正文"), root);
    label->ensurePolished();  // as a layout asking for its size does while the view is built
    Restyles restyles;
    label->installEventFilter(&restyles);
    window.mountRootView(root);
    EXPECT_TRUE(waitUntil([&] { return window.isVisible(); }));
    EXPECT_EQ(root->window(), &window);
    label->removeEventFilter(&restyles);
    return restyles.count;
  };
  EXPECT_EQ(restylesAtMount(true), 0);
  EXPECT_GT(restylesAtMount(false), 0);
  qApp->setStyleSheet(QString());
}

TEST_F(MainWindowTest, RegistersTheFourPluginsInOrder) {
  MainWindow window;
  ASSERT_TRUE(window.create(QStringLiteral("plugin order"), kWindowOrigin, kWindowSize));
  const auto& registry = pnd::platform::plugins();
  EXPECT_EQ(registry.registrationOrder().mid(registry.registrationOrder().size() - 4),
            (QStringList{"file_drop", "file_dialogs", "protected_storage", "url_opener"}));
  EXPECT_NE(registry.fileDrop(), nullptr);
  EXPECT_NE(registry.fileDialogs(), nullptr);
  EXPECT_NE(registry.protectedStorage(), nullptr);
  EXPECT_NE(registry.urlOpener(), nullptr);
}

TEST_F(MainWindowTest, CloseWaitsForTheApplicationsAnswer) {
  setCloseWatchdogDelay(std::chrono::hours(1));  // never fires in this process
  MainWindow window;
  ASSERT_TRUE(window.create(QStringLiteral("close test"), kWindowOrigin, kWindowSize));
  window.mountRootView(new QLabel);
  ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));

  int asked = 0;
  std::function<void()> pendingExit;
  window.setExitRequestHandler([&](std::function<void()> exitNow) {
    ++asked;
    pendingExit = std::move(exitNow);
  });
  window.close();
  window.close();  // a second request while the first is pending asks nothing more
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(closeWatchdogStartCount(), 1);

  pendingExit();
  EXPECT_TRUE(waitUntil([&] { return !window.isVisible(); }));
  EXPECT_EQ(closeWatchdogStartCount(), 1);
}
