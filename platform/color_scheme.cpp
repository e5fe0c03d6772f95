/*
 * Reads the desktop's colour-scheme setting from the settings portal over the session bus, once on
 * demand with a blocking call and afterwards through a change signal. Both ways share the same
 * unwrapping and mapping to light or dark. Each first checks that a bus can be reached, so that
 * none is launched just for this, and a failed read counts as light.
 */
#include "platform/color_scheme.h"
#include "platform/session_bus.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace pnd::platform {
namespace {

constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kSettingsInterface[] = "org.freedesktop.portal.Settings";

// Peels at most three layers, so the loop is bounded however deep the nesting. A value that is not
// a number gives 0, which maps to light.
uint unwrapUint(QVariant v) {
  // The portal answers a variant inside a variant.
  for (int i = 0; i < 3 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>(); ++i)
    v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint n = v.toUInt(&ok);
  return ok ? n : 0;
}

}  // namespace

ColorScheme colorSchemeFromPortalValue(uint value) {
  return value == 1 ? ColorScheme::dark : ColorScheme::light;
}

ColorScheme desktopColorScheme() {
  if (!sessionBusReachable()) return ColorScheme::light;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return ColorScheme::light;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                                     QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // Holds up the calling thread for at most 300 ms; a timeout arrives as an error message and so
  // reads as light.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return ColorScheme::light;
  return colorSchemeFromPortalValue(unwrapUint(reply.arguments().constFirst()));
}

ColorSchemeWatcher::ColorSchemeWatcher(QObject* parent) : QObject(parent) {
  // Without a bus the object still exists but never emits.
  if (!sessionBusReachable()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath), QString::fromLatin1(kSettingsInterface),
              QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

void ColorSchemeWatcher::onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
  if (ns != QStringLiteral("org.freedesktop.appearance") || key != QStringLiteral("color-scheme")) return;
  Q_EMIT changed(colorSchemeFromPortalValue(unwrapUint(value.variant())));
}

}  // namespace pnd::platform
