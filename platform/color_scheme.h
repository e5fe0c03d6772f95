#pragma once

#include <QDBusVariant>
#include <QObject>

namespace pnd::platform {

enum class ColorScheme { light, dark };

// The desktop's preferred colour scheme, from the settings portal
// (org.freedesktop.appearance color-scheme); light when it is unknown.
ColorScheme desktopColorScheme();

// Emits changed() when the desktop switches its colour scheme.
class ColorSchemeWatcher : public QObject {
  Q_OBJECT
 public:
  explicit ColorSchemeWatcher(QObject* parent = nullptr);

 Q_SIGNALS:
  void changed(pnd::platform::ColorScheme scheme);

 private Q_SLOTS:
  void onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

// 1 is "prefer dark"; 0 (no preference) and 2 (prefer light) read as light.
ColorScheme colorSchemeFromPortalValue(uint value);

}  // namespace pnd::platform

Q_DECLARE_METATYPE(pnd::platform::ColorScheme)
