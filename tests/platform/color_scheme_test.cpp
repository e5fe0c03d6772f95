#include "platform/color_scheme.h"

#include "qt_wait.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace pnd::platform;

namespace {

// A stand-in for the desktop's settings portal, on the private session bus of
// the test run (with-keyring gives each run its own bus). It is served on its
// own connection and thread, so the calls travel over the bus for real.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  std::atomic<uint> scheme{0};

 public Q_SLOTS:
  QDBusVariant Read(const QString& ns, const QString& key) {
    if (ns != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme")) return {};
    // The portal wraps the value in a second variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme.load()))));
  }
  void announce(uint value) {
    scheme = value;
    Q_EMIT SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                          QDBusVariant(QVariant::fromValue(value)));
  }

 Q_SIGNALS:
  void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

class PortalOnBus {
 public:
  PortalOnBus() {
    thread.start();
    portal->moveToThread(&thread);
    QMetaObject::invokeMethod(
        portal,
        [this] {
          auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
          ok = bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
               bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
        },
        Qt::BlockingQueuedConnection);
  }
  ~PortalOnBus() {
    // Everything of the portal's connection ends on the portal's own thread.
    QMetaObject::invokeMethod(
        portal,
        [this] {
          delete portal;
          QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
  }
  void announce(uint value) {
    QMetaObject::invokeMethod(portal, [this, value] { portal->announce(value); }, Qt::BlockingQueuedConnection);
  }
  FakePortal* portal = new FakePortal;
  QThread thread;
  bool ok = false;
};

}  // namespace

TEST(ColorScheme, PortalValuesMapToLightOrDark) {
  EXPECT_EQ(colorSchemeFromPortalValue(0), ColorScheme::light);  // no preference
  EXPECT_EQ(colorSchemeFromPortalValue(1), ColorScheme::dark);
  EXPECT_EQ(colorSchemeFromPortalValue(2), ColorScheme::light);
  EXPECT_EQ(colorSchemeFromPortalValue(7), ColorScheme::light);
}

TEST(ColorScheme, NoPortalOnTheBusReadsAsLight) {
  EXPECT_EQ(desktopColorScheme(), ColorScheme::light);
}

TEST(ColorScheme, ReadsThePortalAndFollowsItsChanges) {
  PortalOnBus bus;
  ASSERT_TRUE(bus.ok);
  bus.portal->scheme = 1;
  EXPECT_EQ(desktopColorScheme(), ColorScheme::dark);
  bus.portal->scheme = 2;
  EXPECT_EQ(desktopColorScheme(), ColorScheme::light);

  ColorSchemeWatcher watcher;
  QSignalSpy changed(&watcher, &ColorSchemeWatcher::changed);
  bus.announce(1);
  ASSERT_TRUE(pnd::test::waitUntil([&] { return changed.count() == 1; }));
  EXPECT_EQ(changed.at(0).at(0).value<ColorScheme>(), ColorScheme::dark);
}

#include "color_scheme_test.moc"
